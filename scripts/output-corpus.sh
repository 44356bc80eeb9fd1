#!/bin/sh
# Output corpus: proves that a change leaves every output byte of vorn8b as it
# was.
#
#   scripts/output-corpus.sh BIN_DIR OUT_MANIFEST
#       Generates the corpus (scripts/generate_scenes.py: about 300 scenes from
#       a fixed seed, the sample RIB and DXF files, the examples, cast
#       descriptions, shadow passes) in a fresh temporary directory, runs
#       BIN_DIR/vorn8b in every mode over it and writes OUT_MANIFEST: one line
#       "<sha256>  <mode>/<scene>/<output>" per file a run wrote, one
#       "<sha256>  <mode>/<scene>/:stderr" (messages with the temporary and
#       binary folders replaced by <tmp> and <bin>) and one
#       "exit=<status>  <mode>/<scene>/:exit" per run, sorted by name; and
#       ":corpus", the hash of the inputs and the list of runs.
#   scripts/output-corpus.sh --compare A.manifest B.manifest
#       Lists the entries that differ and sums up; exit status 0 when equal.
#
# Environment: CORPUS_JOBS (parallel runs, 2 by default); CORPUS_KEEP=DIR (a
# new directory) keeps the corpus, the outputs and the messages for a closer
# look (diff -r two of them); CORPUS_TIMEOUT (seconds per run, 120 by
# default); TMPDIR (where the temporary directory goes; /dev/shm when unset).
set -eu

usage() {
    echo "usage: $0 BIN_DIR OUT_MANIFEST | --compare A.manifest B.manifest" >&2
    exit 2
}

compare() {
    for f in "$1" "$2"; do
        [ -f "$f" ] || { echo "$0: no manifest $f" >&2; exit 2; }
    done
    LC_ALL=C awk -v a_name="$1" -v b_name="$2" '
        function entry(line) { split_at = index(line, "  "); value = substr(line, 1, split_at - 1); return substr(line, split_at + 2) }
        FNR == NR { key = entry($0); a[key] = value; order[++count] = key; next }
        { key = entry($0); b[key] = value; if (!(key in a)) order[++count] = key }
        END {
            for (i = 1; i <= count; ++i) {
                key = order[i]
                if (key ~ /:(exit|stderr)$/) runs_seen[key] = 1
                else outputs++
                if (!(key in b)) print "only in " a_name ": " key
                else if (!(key in a)) print "only in " b_name ": " key
                else if (a[key] != b[key]) print "differs: " key (key ~ /:exit$/ ? " (" a[key] " / " b[key] ")" : "")
                else continue
                differ++
                mode = key; sub(/\/.*/, "", mode)
                if (!(mode in by_mode)) modes[++mode_count] = mode
                by_mode[mode]++
            }
            runs = 0
            for (key in runs_seen) if (key ~ /:exit$/) runs++
            printf "%d outputs, %d runs, %d entries differ", outputs, runs, differ
            for (i = 1; i <= mode_count; ++i) printf "%s %s %d", (i == 1 ? ":" : ","), modes[i], by_mode[modes[i]]
            printf "\n"
            if (a[":corpus"] != b[":corpus"]) print "the corpora differ: the manifests were made from different inputs"
            exit differ > 0
        }' "$1" "$2"
}

if [ "${1:-}" = "--compare" ]; then
    [ $# -eq 3 ] || usage
    compare "$2" "$3"
    exit $?
fi
[ $# -eq 2 ] || usage

[ -d "$1" ] || { echo "$0: no folder $1" >&2; exit 2; }
bin_dir=$(cd "$1" && pwd)
program="$bin_dir/vorn8b"
[ -x "$program" ] || { echo "$0: no vorn8b in $1" >&2; exit 2; }
manifest_dir=$(cd "$(dirname "$2")" && pwd)
manifest="$manifest_dir/$(basename "$2")"
repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${CORPUS_JOBS:-2}
limit=${CORPUS_TIMEOUT:-120}

if [ -n "${CORPUS_KEEP:-}" ] && [ -e "$CORPUS_KEEP" ]; then
    echo "$0: CORPUS_KEEP=$CORPUS_KEEP exists; name a new directory" >&2
    exit 2
fi

started=$(date +%s)
# Some thirty thousand small files: in memory when there is no TMPDIR, as
# deleting them from a disk takes longer than the runs.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=/dev/shm
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn8-corpus.XXXXXX")
# The real path, so that messages naming it are recognised.
work=$(cd "$work" && pwd -P)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

LC_ALL=C
TZ=UTC
VORN8_PROFILE="$work/profile/win.ini"
export LC_ALL TZ VORN8_PROFILE

python3 "$repo/scripts/generate_scenes.py" "$repo" "$work/corpus" "$work/jobs"
mkdir -p "$work/run" "$work/log" "$work/profile"

# The first run writes the settings file; the parallel runs then only read it.
: >"$work/profile/empty.rib"
(cd "$work/profile" && "$program" rib2rib empty.rib) >/dev/null 2>&1 || true
rm -f "$work/profile/empty.rib" "$work/profile/empty.ri1"

if command -v timeout >/dev/null 2>&1; then
    run_limited() { timeout "$limit" "$@"; }
else
    run_limited() { "$@"; }
fi

# Runs every JOBS-th job of the list, starting at line SHARD + 1.
run_shard() {
    awk -v n="$jobs" -v i="$1" '(NR - 1) % n == i' "$work/jobs" | while read -r mode scene args; do
        dir="$work/run/$mode/$scene"
        mkdir -p "$dir" "$work/log/$mode"
        cp -R "$work/corpus/$scene/." "$dir/"
        set -f
        status=0
        # shellcheck disable=SC2086 # the arguments are words by design
        (cd "$dir" && run_limited "$program" $args) </dev/null >"$work/log/$mode/$scene.out" \
            2>"$work/log/$mode/$scene.err" || status=$?
        set +f
        echo "exit=$status  $mode/$scene/:exit"
    done >"$work/status.$1"
}

i=0
while [ "$i" -lt "$jobs" ]; do
    run_shard "$i" &
    i=$((i + 1))
done
wait

hashes() {
    (cd "$1" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | tr '\n' '\0' | xargs -0 sha256sum)
}

escape() { printf '%s\n' "$1" | sed 's/[][\\.*^$|/]/\\&/g'; }
work_pattern=$(escape "$work")
bin_pattern=$(escape "$bin_dir")

{
    # Every file in a run folder except the unchanged copies of its inputs.
    hashes "$work/corpus" | sed 's/^\([0-9a-f]*\)  /\1 /' >"$work/corpus.sha"
    hashes "$work/run" | awk -v corpus="$work/corpus.sha" '
        BEGIN { while ((getline line < corpus) > 0) { split(line, f, " "); input[substr(line, length(f[1]) + 2)] = f[1] } }
        {
            name = substr($0, 67); rest = name
            sub(/^[^\/]*\//, "", rest)
            if (input[rest] != substr($0, 1, 64)) print
        }'
    cat "$work"/status.*
    # Messages (and standard output, where a run wrote any) without the
    # temporary and the binary folders.
    (cd "$work/log" && find . -type f | LC_ALL=C sort | sed 's|^\./||') | while read -r log; do
        case $log in
        *.out) [ -s "$work/log/$log" ] || continue; key="${log%.out}/:stdout" ;;
        *) key="${log%.err}/:stderr" ;;
        esac
        hash=$(sed -e "s/$work_pattern/<tmp>/g" -e "s/$bin_pattern/<bin>/g" "$work/log/$log" | sha256sum | cut -d' ' -f1)
        echo "$hash  $key"
    done
    echo "$(sha256sum <"$VORN8_PROFILE" | cut -d' ' -f1)  :profile/win.ini"
    # The inputs and the runs: a manifest made from another corpus differs here.
    echo "$(cat "$work/corpus.sha" "$work/jobs" | sha256sum | cut -d' ' -f1)  :corpus"
} | LC_ALL=C sort -k2 >"$manifest"

scenes=$(find "$work/corpus" -mindepth 1 -maxdepth 1 -type d | wc -l)
outputs=$(grep -c -v -e ':std[a-z]*$' -e ':exit$' "$manifest")
summary="$(wc -l <"$work/jobs") runs over $scenes scenes, $outputs outputs"
if [ -n "${CORPUS_KEEP:-}" ]; then
    mkdir -p "$CORPUS_KEEP"
    mv "$work/corpus" "$work/run" "$work/log" "$work/jobs" "$CORPUS_KEEP/"
fi

echo "$summary, $(($(date +%s) - started)) s; manifest: $manifest"
