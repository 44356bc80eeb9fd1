#!/bin/sh
# Throughput and memory benchmark of `vorn8b rib2rib`, measured side by side
# with `LC_ALL=C wc -w` on the same generated scene.
#
#   bench/run_bench.sh [BUILD_DIR]        (default build-bench; `make bench`)
#
# Environment:
#   VORN8_BENCH_MB      size of the large scene in MiB (default 256); a second
#                       scene of a quarter of that size shows whether the peak
#                       memory grows with the input
#   VORN8_BENCH_SEED    generator seed (default 1)
#   VORN8_BENCH_RUNS    timed runs per command, the best one counts (default 3)
#   VORN8_BENCH_DIR     where the scenes live (default ${TMPDIR:-/tmp}/vorn8-bench);
#                       must lie outside the repository
#   VORN8_BENCH_STRICT  1: exit with status 1 when a goal is missed
#
# Goals: vorn8b at least as fast as wc -w (ratio >= 1.0); peak resident
# memory well under 64 MiB (checked as < 32 MiB) and the same for both scene
# sizes (checked as less than 1 MiB apart).
set -eu

build="${1:-build-bench}"
bin="$build/bin"
mb="${VORN8_BENCH_MB:-256}"
seed="${VORN8_BENCH_SEED:-1}"
runs="${VORN8_BENCH_RUNS:-3}"
dir="${VORN8_BENCH_DIR:-${TMPDIR:-/tmp}/vorn8-bench}"
strict="${VORN8_BENCH_STRICT:-0}"

fail() {
    echo "run_bench: $*" >&2
    exit 1
}

for tool in vorn8b vorn8_gen_rib vorn8_run_measured; do
    [ -x "$bin/$tool" ] || fail "$bin/$tool not found; build with -DVORN_BUILD_BENCH=ON"
done
case "$mb" in '' | *[!0-9]*) fail "VORN8_BENCH_MB must be a whole number of MiB" ;; esac
case "$runs" in '' | *[!0-9]* | 0) fail "VORN8_BENCH_RUNS must be a positive number" ;; esac
[ "$mb" -ge 4 ] || fail "VORN8_BENCH_MB must be at least 4"

repo=$(cd "$(dirname "$0")/.." && pwd -P)
dir=$(realpath -m "$dir")
case "$dir/" in "$repo"/*) fail "VORN8_BENCH_DIR ($dir) lies inside the repository" ;; esac
mkdir -p "$dir"
bin=$(cd "$bin" && pwd -P)

# vorn8b reads (and fills in) its profile; keep that away from the user's.
export VORN8_PROFILE="$dir/win.ini"
log="$dir/vorn8b.log"
: >"$log"

small_mb=$((mb / 4))
large="$dir/scene-${mb}m-s${seed}.rib"
small="$dir/scene-${small_mb}m-s${seed}.rib"

now() { date +%s.%N; }

generate() { # MiB FILE
    t0=$(now)
    how=$("$bin/vorn8_gen_rib" --mb "$1" --seed "$seed" "$2") || fail "cannot generate $2"
    t1=$(now)
    printf '  %-24s %7.1f MiB  %s in %.2f s\n' "$(basename "$2")" \
        "$(awk -v b="$(wc -c <"$2")" 'BEGIN { print b / 1048576 }')" "$how" \
        "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
}

# Runs a command once; sets wall (seconds) and rss (peak KiB).
run_once() {
    if ! result=$("$bin/vorn8_run_measured" --log "$log" -- "$@"); then
        tail -n 20 "$log" >&2
        fail "command failed: $* ($result)"
    fi
    wall=${result#wall_s=}
    wall=${wall%% *}
    rss=${result#*maxrss_kb=}
    rss=${rss%% *}
}

less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# Measures both commands on FILE, alternating them so that both see the same
# machine load. Sets wc_s, v_s (best wall time) and wc_kb, v_kb (largest
# peak RSS over the runs).
measure_file() {
    out="${1%.rib}.ri1"
    cat "$1" >/dev/null  # into the page cache before any timed run
    wc_s="" v_s="" wc_kb=0 v_kb=0
    i=0
    while [ "$i" -lt "$runs" ]; do
        run_once env LC_ALL=C wc -w "$1"
        if [ -z "$wc_s" ] || less "$wall" "$wc_s"; then wc_s=$wall; fi
        if [ "$rss" -gt "$wc_kb" ]; then wc_kb=$rss; fi
        # Truncating a large earlier result costs the writer noticeable time,
        # so each run starts without one.
        rm -f "$out"
        run_once "$bin/vorn8b" rib2rib "$1"
        [ -s "$out" ] || fail "vorn8b wrote no $out"
        rm -f "$out"
        if [ -z "$v_s" ] || less "$wall" "$v_s"; then v_s=$wall; fi
        if [ "$rss" -gt "$v_kb" ]; then v_kb=$rss; fi
        i=$((i + 1))
    done
}

echo "Vorn Eight benchmark: rib2rib against LC_ALL=C wc -w (best of $runs runs)"
echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Scenes in $dir:"
generate "$mb" "$large"
generate "$small_mb" "$small"

measure_file "$large"
L_bytes=$(wc -c <"$large")
L_wc_s=$wc_s L_wc_kb=$wc_kb L_v_s=$v_s L_v_kb=$v_kb
measure_file "$small"
S_bytes=$(wc -c <"$small")
S_wc_s=$wc_s S_wc_kb=$wc_kb S_v_s=$v_s S_v_kb=$v_kb

if grep -q "Unexpected" "$log"; then
    echo "warning: vorn8b reported unexpected tokens, see $log" >&2
fi

awk -v strict="$strict" \
    -v Lb="$L_bytes" -v Lws="$L_wc_s" -v Lwk="$L_wc_kb" -v Lvs="$L_v_s" -v Lvk="$L_v_kb" \
    -v Sb="$S_bytes" -v Sws="$S_wc_s" -v Swk="$S_wc_kb" -v Svs="$S_v_s" -v Svk="$S_v_kb" '
function row(name, bytes, secs, kb) {
    printf "%-24s %9.1f %9.3f %9.1f %12.1f\n", name, bytes / 1048576, secs, bytes / 1048576 / secs, kb / 1024
}
BEGIN {
    print ""
    printf "%-24s %9s %9s %9s %12s\n", "command", "file MiB", "wall s", "MiB/s", "peak RSS MiB"
    row("wc -w", Lb, Lws, Lwk)
    row("vorn8b rib2rib", Lb, Lvs, Lvk)
    row("wc -w (1/4 size)", Sb, Sws, Swk)
    row("vorn8b rib2rib (1/4)", Sb, Svs, Svk)
    print ""
    ratio = Lws / Lvs
    ratioSmall = Sws / Svs
    grow = Lvk - Svk
    speedOk = ratio >= 1.0
    memOk = Lvk < 32 * 1024 && grow < 1024
    printf "speed ratio vorn8b/wc -w:  %.2f (1/4 size: %.2f)   goal >= 1.00  %s\n",
        ratio, ratioSmall, speedOk ? "met" : "MISSED"
    printf "vorn8b peak RSS:           %.1f MiB at %.0f MiB, %.1f MiB at %.0f MiB   goal < 32 MiB, grows < 1 MiB  %s\n",
        Lvk / 1024, Lb / 1048576, Svk / 1024, Sb / 1048576, memOk ? "met" : "MISSED"
    exit (strict == 1 && !(speedOk && memOk)) ? 1 : 0
}'
