#!/bin/sh
# Benchmarks of `vorn8b rib2rib`, `vorn8b run` and `vorn8b rib23dmf`, in four parts:
#
#   throughput  normalising a large mixed scene, side by side with
#               `LC_ALL=C wc -w` on the same file, and its peak memory
#   mesh        how the time of the mesh rewrites grows with the size of one
#               mesh: a grid surface of N triangles as one PointsPolygons
#               (--face2poly --normals) and as N consecutive Polygons welded
#               into one mesh (--face2poly --merge-triangles)
#   figure      directing a cast member linked to a 20-part figure through a
#               motion file (`vorn8b run linked.ctl`), side by side with the
#               same member directed plain, without posing (`plain.ctl`)
#   tdmf        `vorn8b rib23dmf --binary` on the mesh part's PointsPolygons
#               scenes: linear in the triangle count
#   tdmf_input  `vorn8b 3dmf2rib` on the binary 3DMF of the mesh part's scenes:
#               linear in the triangle count
#   render      `vorn8b render` of a 24-frame animation with -j 1 and -j 2
#               (bench/render_part.sh), then one frame of 200 000
#               triangles filled in bands (render_band alone)
#   particles   the largest particle cast: 20 particle members of 727
#               particles each, directed over 1000 frames (the output goes to
#               /dev/null), against the same run that writes only its last
#               frame (the particles are still simulated in every frame)
#
#   bench/run_bench.sh [BUILD_DIR]        (default build-bench; `make bench`)
#
# Environment:
#   VORN8_BENCH_PART    throughput, mesh, figure, tdmf, tdmf_input, particles,
#                       render, render_band or all
#                       (default all)
#   VORN8_BENCH_MB      size of the large scene in MiB (default 256); a second
#                       scene of a quarter of that size shows whether the peak
#                       memory grows with the input
#   VORN8_BENCH_SEED    generator seed (default 1)
#   VORN8_BENCH_RUNS    timed runs per command, the best one counts (default 3)
#   VORN8_BENCH_DIR     where the scenes live (default ${TMPDIR:-/tmp}/vorn8-bench);
#                       must lie outside the repository
#   VORN8_BENCH_STRICT  1: exit with status 1 when a goal is missed
#   VORN8_BENCH_MESH_TRIANGLES
#                       triangle counts of the mesh part, ascending (default
#                       "250000 500000 1000000")
#   VORN8_BENCH_MESH_RUNS
#                       timed runs per mesh command, the best one counts
#                       (default 5)
#   VORN8_BENCH_FIGURE_FRAMES
#                       frames of the figure part (default 1000)
#   VORN8_BENCH_FIGURE_RUNS
#                       timed runs per figure command, the best one counts
#                       (default 5)
#   VORN8_BENCH_PARTICLE_FRAMES
#                       frames of the particle part (default 1000)
#
# Goals: vorn8b at least as fast as wc -w (ratio >= 1.0); peak resident
# memory well under 64 MiB (checked as < 32 MiB) and the same for both scene
# sizes (checked as less than 1 MiB apart). Mesh rewrites in linear time:
# from the smallest to the largest mesh, the time per triangle (start-up
# cost of the raised capacities taken off) grows by less than 25 %. Posing
# does not dominate a linked direction: its output per second of processor
# time (user + system) is at least half that of the plain direction. The
# particles are written at the speed of writing: simulating them takes less
# than half the processor time of the run that also writes them.
set -eu

build="${1:-build-bench}"
bin="$build/bin"
mb="${VORN8_BENCH_MB:-256}"
seed="${VORN8_BENCH_SEED:-1}"
runs="${VORN8_BENCH_RUNS:-3}"
dir="${VORN8_BENCH_DIR:-${TMPDIR:-/tmp}/vorn8-bench}"
strict="${VORN8_BENCH_STRICT:-0}"
part="${VORN8_BENCH_PART:-all}"
mesh_sizes="${VORN8_BENCH_MESH_TRIANGLES:-250000 500000 1000000}"
mesh_runs="${VORN8_BENCH_MESH_RUNS:-5}"
figure_frames="${VORN8_BENCH_FIGURE_FRAMES:-1000}"
figure_runs="${VORN8_BENCH_FIGURE_RUNS:-5}"
particle_frames="${VORN8_BENCH_PARTICLE_FRAMES:-1000}"

fail() {
    echo "run_bench: $*" >&2
    exit 1
}

for tool in vorn8b vorn8_gen_rib vorn8_gen_figure vorn8_run_measured; do
    [ -x "$bin/$tool" ] || fail "$bin/$tool not found; build with -DVORN_BUILD_BENCH=ON"
done
case "$mb" in '' | *[!0-9]*) fail "VORN8_BENCH_MB must be a whole number of MiB" ;; esac
case "$runs" in '' | *[!0-9]* | 0) fail "VORN8_BENCH_RUNS must be a positive number" ;; esac
[ "$mb" -ge 4 ] || fail "VORN8_BENCH_MB must be at least 4"
case "$part" in all | throughput | mesh | figure | tdmf | tdmf_input | particles | render | render_band) ;; *) fail "VORN8_BENCH_PART must be throughput, mesh, figure, tdmf, tdmf_input, particles, render, render_band or all" ;; esac
case "$particle_frames" in '' | *[!0-9]* | 0*) fail "VORN8_BENCH_PARTICLE_FRAMES must be a positive number" ;; esac
case "$figure_frames" in '' | *[!0-9]* | 0*) fail "VORN8_BENCH_FIGURE_FRAMES must be a positive number" ;; esac
[ "$figure_frames" -le 30000 ] || fail "VORN8_BENCH_FIGURE_FRAMES must be at most 30000"
case "$figure_runs" in '' | *[!0-9]* | 0) fail "VORN8_BENCH_FIGURE_RUNS must be a positive number" ;; esac
case "$mesh_runs" in '' | *[!0-9]* | 0) fail "VORN8_BENCH_MESH_RUNS must be a positive number" ;; esac
mesh_min="" mesh_max="" mesh_count=0
for n in $mesh_sizes; do
    case "$n" in '' | *[!0-9]* | 0*) fail "VORN8_BENCH_MESH_TRIANGLES must list positive whole numbers" ;; esac
    [ -z "$mesh_max" ] || [ "$n" -gt "$mesh_max" ] || fail "VORN8_BENCH_MESH_TRIANGLES must be ascending"
    [ -n "$mesh_min" ] || mesh_min=$n
    mesh_max=$n
    mesh_count=$((mesh_count + 1))
done
[ "$mesh_count" -ge 2 ] || fail "VORN8_BENCH_MESH_TRIANGLES needs at least two counts"

repo=$(cd "$(dirname "$0")/.." && pwd -P)
dir=$(realpath -m "$dir")
case "$dir/" in "$repo"/*) fail "VORN8_BENCH_DIR ($dir) lies inside the repository" ;; esac
mkdir -p "$dir"
bin=$(cd "$bin" && pwd -P)

# vorn8b reads (and fills in) its profile; keep that away from the user's.
# The throughput part runs with the built-in capacities, the mesh part with
# raised ones (mesh.ini, written below).
export VORN8_PROFILE="$dir/win.ini"
log="$dir/vorn8b.log"
: >"$log"
missed=0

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

# Runs a command once; sets wall (seconds), cpu (user + system seconds) and
# rss (peak KiB).
run_once() {
    if ! result=$("$bin/vorn8_run_measured" --log "$log" -- "$@"); then
        tail -n 20 "$log" >&2
        fail "command failed: $* ($result)"
    fi
    wall=${result#wall_s=}
    wall=${wall%% *}
    rss=${result#*maxrss_kb=}
    rss=${rss%% *}
    user=${result#*user_s=}
    user=${user%% *}
    sys=${result#*sys_s=}
    sys=${sys%% *}
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.4f", u + s }')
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

throughput_part() {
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

    if ! awk \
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
        exit (speedOk && memOk) ? 0 : 1
    }'; then
        missed=1
    fi
}

# --- Mesh part ---------------------------------------------------------------

# Capacities for the largest mesh; the same for every run, so that the
# start-up cost (the tables are allocated and cleared up front) is the same
# for all sizes and can be measured once.
write_mesh_profile() {
    verts=4000000 faces=4000000 edges=8000000
    [ "$mesh_max" -le "$verts" ] || verts=$mesh_max
    [ "$mesh_max" -le "$faces" ] || faces=$mesh_max
    [ $((2 * mesh_max)) -le "$edges" ] || edges=$((2 * mesh_max))
    printf '[Vorn Eight]\nNUMVERTS_MAX=%s\nNUMFACES_MAX=%s\nNUMEDGES_MAX=%s\n' \
        "$verts" "$faces" "$edges" >"$dir/mesh.ini"
}

# Counts what the written mesh statements hold: PointsPolygons statements,
# faces by corner count, indices, "P" and "N" points, and Polygon statements
# left over. Independent of how the values are spread over lines (which
# end with CR LF).
mesh_summary() { # FILE
    LC_ALL=C awk '
    function value(t) {
        if (arr == 0) {
            faces++
            if (t == 3) tris++
            else if (t == 4) quads++
        } else if (arr == 1) {
            idx++
        } else if (param == "\"P\"") {
            p++
        } else if (param == "\"N\"") {
            nn++
        }
    }
    {
        gsub(/\r/, "")
        gsub(/\[/, " [ ")
        gsub(/\]/, " ] ")
        for (i = 1; i <= NF; i++) {
            t = $i
            if (inArray) {
                if (t == "]") { inArray = 0; arr++ } else value(t)
                continue
            }
            if (inMesh) {
                if (t == "[") { inArray = 1; continue }
                if (t ~ /^"/) { param = t; continue }
                inMesh = 0  # the next statement
            }
            if (t == "PointsPolygons") { statements++; inMesh = 1; arr = 0; param = "" }
            else if (t == "Polygon") polygons++
        }
    }
    END {
        printf "statements=%d polygons=%d faces=%d triangles=%d quads=%d indices=%d points=%d normals=%d\n",
            statements, polygons, faces, tris, quads, idx, p / 3, nn / 3
    }' "$1"
}

# Generates (or reuses) a mesh scene; sets mesh_vertices.
mesh_scene() { # points|polygons TRIANGLES FILE
    t0=$(now)
    how=$("$bin/vorn8_gen_rib" --mesh "$1" --triangles "$2" --seed "$seed" "$3") ||
        fail "cannot generate $3"
    t1=$(now)
    mesh_vertices=${how#*vertices=}
    printf '  %-32s %7.1f MiB  %s in %.2f s\n' "$(basename "$3")" \
        "$(awk -v b="$(wc -c <"$3")" 'BEGIN { print b / 1048576 }')" "${how%% *}" \
        "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
}

# Best wall time and largest peak RSS of `vorn8b rib2rib OPTIONS FILE` over
# the mesh runs; the output of the first run is checked against EXPECTED
# (a mesh_summary line; empty: only that it is not empty). Sets v_s, v_kb.
measure_mesh() { # FILE EXPECTED OPTION...
    file=$1 expected=$2
    shift 2
    out="${file%.rib}.ri1"
    cat "$file" >/dev/null
    v_s="" v_kb=0
    i=0
    while [ "$i" -lt "$mesh_runs" ]; do
        rm -f "$out"
        run_once "$bin/vorn8b" rib2rib "$@" "$file"
        [ -s "$out" ] || fail "vorn8b wrote no $out"
        if [ "$i" -eq 0 ] && [ -n "$expected" ]; then
            got=$(mesh_summary "$out")
            [ "$got" = "$expected" ] ||
                fail "unexpected mesh in $out: $got (expected $expected)"
        fi
        if [ -z "$v_s" ] || less "$wall" "$v_s"; then v_s=$wall; fi
        if [ "$rss" -gt "$v_kb" ]; then v_kb=$rss; fi
        i=$((i + 1))
    done
    rm -f "$out"
}

mesh_part() {
    echo "Vorn Eight benchmark: mesh rewrites against mesh size (best of $mesh_runs runs)"
    echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    write_mesh_profile
    VORN8_PROFILE="$dir/mesh.ini"
    echo "Profile $VORN8_PROFILE: $(grep _MAX "$dir/mesh.ini" | tr '\n' ' ')"
    echo "Scenes in $dir:"
    rows=""
    for n in $mesh_sizes; do
        mesh_scene points "$n" "$dir/mesh-points-$n-s$seed.rib"
        mesh_scene polygons "$n" "$dir/mesh-polygons-$n-s$seed.rib"
    done
    # Start-up: the same profile and options on a scene of two triangles.
    mesh_scene points 2 "$dir/mesh-points-2-s$seed.rib"
    measure_mesh "$dir/mesh-points-2-s$seed.rib" "" --face2poly --normals
    rows="$rows startup 2 $(wc -c <"$dir/mesh-points-2-s$seed.rib") $v_s $v_kb"

    for n in $mesh_sizes; do
        a="$dir/mesh-points-$n-s$seed.rib"
        mesh_scene points "$n" "$a" >/dev/null
        v=$mesh_vertices
        measure_mesh "$a" \
            "statements=1 polygons=0 faces=$n triangles=$n quads=0 indices=$((3 * n)) points=$v normals=$v" \
            --face2poly --normals
        rows="$rows A $n $(wc -c <"$a") $v_s $v_kb"

        b="$dir/mesh-polygons-$n-s$seed.rib"
        odd=$((n % 2))
        measure_mesh "$b" \
            "statements=1 polygons=0 faces=$(((n + 1) / 2)) triangles=$odd quads=$((n / 2)) indices=$((4 * (n / 2) + 3 * odd)) points=$v normals=0" \
            --face2poly --merge-triangles
        rows="$rows B $n $(wc -c <"$b") $v_s $v_kb"
    done
    VORN8_PROFILE="$dir/win.ini"

    if grep -q -e "Too many" -e "broken" "$log"; then
        echo "warning: vorn8b reported a capacity or broken mesh, see $log" >&2
    fi

    # shellcheck disable=SC2086
    if ! echo $rows | awk -v min="$mesh_min" -v max="$mesh_max" '
    function label(n) {
        if (n >= 1000000 && n % 1000000 == 0) return (n / 1000000) "M"
        if (n >= 1000 && n % 1000 == 0) return (n / 1000) "k"
        return n
    }
    function verdict(c, name,    g, gn, ok) {
        g = t[c, max] / t[c, min]
        ok = t[c, min] > t0
        gn = ok ? sprintf("%.2f", (t[c, max] - t0) / (t[c, min] - t0)) : "n/a"
        ok = ok && gn / (max / min) < 1.25
        printf "%s  t(%s)/t(%s) = %.2f, start-up taken off %s   linear %.2f, goal < %.2f  %s\n",
            name, label(max), label(min), g, gn, max / min, 1.25 * max / min, ok ? "met" : "MISSED"
        return ok
    }
    {
        for (i = 1; i + 4 <= NF; i += 5) {
            c = $i; n = $(i + 1)
            bytes[c, n] = $(i + 2); t[c, n] = $(i + 3); kb[c, n] = $(i + 4)
            if (c == "startup") t0 = $(i + 3)
            else if (c == "A") sizes[++count] = n
        }
    }
    END {
        print ""
        printf "%-46s %10s %8s %8s %9s %9s %12s\n", "case", "triangles", "file MiB", "wall s",
            "ns/tri", "net ns/tri", "peak RSS MiB"
        printf "%-46s %10d %8.2f %8.3f %9s %9s %12.1f\n", "start-up (two triangles, same profile)", 2,
            bytes["startup", 2] / 1048576, t0, "", "", kb["startup", 2] / 1024
        split("A B", cases, " ")
        name["A"] = "A PointsPolygons, --face2poly --normals"
        name["B"] = "B Polygon run, --face2poly --merge-triangles"
        for (k = 1; k <= 2; k++) {
            c = cases[k]
            for (j = 1; j <= count; j++) {
                n = sizes[j]
                printf "%-46s %10s %8.1f %8.3f %9.0f %9.0f %12.1f\n", name[c], label(n),
                    bytes[c, n] / 1048576, t[c, n], t[c, n] / n * 1e9, (t[c, n] - t0) / n * 1e9,
                    kb[c, n] / 1024
            }
        }
        print ""
        okA = verdict("A", "A growth:")
        okB = verdict("B", "B growth:")
        exit (okA && okB) ? 0 : 1
    }'; then
        missed=1
    fi
}

# --- 3DMF part ----------------------------------------------------------------

# `vorn8b rib23dmf --binary` on the PointsPolygons mesh scenes of the mesh
# part: the time must grow linearly with the triangle count (start-up taken
# off, less than 25 % more per triangle from the smallest to the largest).
tdmf_part() {
    echo "Vorn Eight benchmark: binary 3DMF output against mesh size (best of $mesh_runs runs)"
    write_mesh_profile
    VORN8_PROFILE="$dir/mesh.ini"
    export VORN8_PROFILE
    rows=""
    for n in 2 $mesh_sizes; do
        file="$dir/mesh-points-$n-s$seed.rib"
        mesh_scene points "$n" "$file"
        out="${file%.rib}.b3D"
        cat "$file" >/dev/null
        best="" i=0
        while [ "$i" -lt "$mesh_runs" ]; do
            rm -f "$out"
            run_once "$bin/vorn8b" rib23dmf --binary "$file"
            [ -s "$out" ] || fail "vorn8b wrote no $out"
            if [ -z "$best" ] || less "$wall" "$best"; then best=$wall; fi
            i=$((i + 1))
        done
        rows="$rows $n $(wc -c <"$out") $best $rss"
        rm -f "$out"
    done
    # shellcheck disable=SC2086
    if ! echo $rows | awk -v min="$mesh_min" -v max="$mesh_max" '
    {
        for (i = 1; i + 3 <= NF; i += 4) {
            n = $i; order[++count] = n; bytes[n] = $(i + 1); t[n] = $(i + 2); kb[n] = $(i + 3)
        }
    }
    END {
        t0 = t[2]
        printf "\n%10s %10s %8s %9s %12s\n", "triangles", "3DMF MiB", "wall s", "net ns/tri", "peak RSS MiB"
        for (j = 1; j <= count; j++) {
            n = order[j]
            printf "%10d %10.1f %8.3f %9.0f %12.1f\n", n, bytes[n] / 1048576, t[n], (t[n] - t0) / n * 1e9, kb[n] / 1024
        }
        ok = (t[min] > t0) && ((t[max] - t0) / (t[min] - t0)) / (max / min) < 1.25
        g = (t[min] > t0) ? sprintf("%.2f", (t[max] - t0) / (t[min] - t0)) : "n/a"
        printf "\ngrowth t(%d)/t(%d), start-up taken off: %s, goal < %.2f  %s\n", max, min, g,
            1.25 * max / min, (ok ? "met" : "MISSED")
        exit ok ? 0 : 1
    }'; then
        missed=1
    fi
}

# `vorn8b 3dmf2rib` on the binary 3DMF that rib23dmf --binary writes of the
# mesh part's PointsPolygons scenes: reading must grow linearly with the
# triangle count (start-up taken off, less than 25 % more per triangle from
# the smallest to the largest).
tdmf_input_part() {
    echo "Vorn Eight benchmark: binary 3DMF input against mesh size (best of $mesh_runs runs)"
    write_mesh_profile
    VORN8_PROFILE="$dir/mesh.ini"
    export VORN8_PROFILE
    rows=""
    for n in 2 $mesh_sizes; do
        file="$dir/mesh-points-$n-s$seed.rib"
        mesh_scene points "$n" "$file"
        rm -f "${file%.rib}.b3D"
        "$bin/vorn8b" rib23dmf --binary "$file" 2>/dev/null || fail "rib23dmf failed on $file"
        in="$dir/tdmf-input-$n.b3D"
        mv "${file%.rib}.b3D" "$in"
        out="$dir/tdmf-input-$n.rib"
        cat "$in" >/dev/null
        best="" i=0
        while [ "$i" -lt "$mesh_runs" ]; do
            rm -f "$out"
            run_once "$bin/vorn8b" 3dmf2rib "$in"
            [ -s "$out" ] || fail "vorn8b wrote no $out"
            if [ -z "$best" ] || less "$wall" "$best"; then best=$wall; fi
            i=$((i + 1))
        done
        rows="$rows $n $(wc -c <"$in") $best $rss"
        rm -f "$out" "$in"
    done
    # shellcheck disable=SC2086
    if ! echo $rows | awk -v min="$mesh_min" -v max="$mesh_max" '
    {
        for (i = 1; i + 3 <= NF; i += 4) {
            n = $i; order[++count] = n; bytes[n] = $(i + 1); t[n] = $(i + 2); kb[n] = $(i + 3)
        }
    }
    END {
        t0 = t[2]
        printf "\n%10s %10s %8s %9s %12s\n", "triangles", "3DMF MiB", "wall s", "net ns/tri", "peak RSS MiB"
        for (j = 1; j <= count; j++) {
            n = order[j]
            printf "%10d %10.1f %8.3f %9.0f %12.1f\n", n, bytes[n] / 1048576, t[n], (t[n] - t0) / n * 1e9, kb[n] / 1024
        }
        ok = (t[min] > t0) && ((t[max] - t0) / (t[min] - t0)) / (max / min) < 1.25
        g = (t[min] > t0) ? sprintf("%.2f", (t[max] - t0) / (t[min] - t0)) : "n/a"
        printf "\ngrowth t(%d)/t(%d), start-up taken off: %s, goal < %.2f  %s\n", max, min, g,
            1.25 * max / min, (ok ? "met" : "MISSED")
        exit ok ? 0 : 1
    }'; then
        missed=1
    fi
}

# --- Figure part -------------------------------------------------------------

# Counts in a director's output: frames, part matrices (one per rigid part a
# frame) and the moved points of deformed parts: one point a line, with the
# six decimals the director writes (the model has four).
figure_summary() { # FILE
    LC_ALL=C awk '
    BEGIN { n = "-?[0-9]+\\.[0-9][0-9][0-9][0-9][0-9][0-9]"; point = "^ +" n " " n " " n "$" }
    { sub(/\r$/, "") }
    /^FrameBegin / { frames++ }
    /# BSD transform$/ { matrices++ }
    /^ *#</ { deformed = 1 }
    /^ *#>$/ { deformed = 0 }
    deformed && $0 ~ point { points++ }
    END { printf "frames=%d matrices=%d deformed_points=%d\n", frames, matrices, points }' "$1"
}

# Runs `vorn8b run NAME.ctl` in the figure directory once; sets wall, cpu,
# rss (run_once) and f_bytes, the size of the output NAME.ri4.
measure_figure_once() { # NAME
    out="$fdir/$1.ri4"
    rm -f "$out"
    run_once "$bin/vorn8b" run "$1.ctl"
    [ -s "$out" ] || fail "vorn8b wrote no $out"
    f_bytes=$(wc -c <"$out")
}

figure_part() {
    echo "Vorn Eight benchmark: directing a linked figure against the same member plain (best of $figure_runs runs)"
    echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    fdir="$dir/figure-$figure_frames"
    mkdir -p "$fdir"
    how=$("$bin/vorn8_gen_figure" --frames "$figure_frames" "$fdir") ||
        fail "cannot generate the figure scene"
    echo "Scene in $fdir: $how"
    here=$(pwd)
    cd "$fdir"
    L_wall="" L_cpu="" L_kb=0 P_wall="" P_cpu="" P_kb=0
    i=0
    # Alternating, so that both see the same machine load.
    while [ "$i" -lt "$figure_runs" ]; do
        measure_figure_once linked
        L_bytes=$f_bytes
        if [ "$i" -eq 0 ]; then
            # 15 rigid parts with a matrix each, 5 deformed parts of 24 points.
            got=$(figure_summary "$fdir/linked.ri4")
            expected="frames=$figure_frames matrices=$((15 * figure_frames)) deformed_points=$((5 * 24 * figure_frames))"
            [ "$got" = "$expected" ] || fail "unexpected linked output: $got (expected $expected)"
        fi
        if [ -z "$L_cpu" ] || less "$cpu" "$L_cpu"; then L_cpu=$cpu; fi
        if [ -z "$L_wall" ] || less "$wall" "$L_wall"; then L_wall=$wall; fi
        if [ "$rss" -gt "$L_kb" ]; then L_kb=$rss; fi
        measure_figure_once plain
        P_bytes=$f_bytes
        if [ "$i" -eq 0 ]; then
            got=$(figure_summary "$fdir/plain.ri4")
            expected="frames=$figure_frames matrices=0 deformed_points=0"
            [ "$got" = "$expected" ] || fail "unexpected plain output: $got (expected $expected)"
        fi
        if [ -z "$P_cpu" ] || less "$cpu" "$P_cpu"; then P_cpu=$cpu; fi
        if [ -z "$P_wall" ] || less "$wall" "$P_wall"; then P_wall=$wall; fi
        if [ "$rss" -gt "$P_kb" ]; then P_kb=$rss; fi
        i=$((i + 1))
    done
    rm -f "$fdir/linked.ri4" "$fdir/plain.ri4"
    cd "$here"
    if grep -q -e "cannot be inverted" -e "nested in itself" -e "No matrix" -e "linked to _World" "$log"; then
        echo "warning: vorn8b reported a problem with the figure, see $log" >&2
    fi

    if ! awk -v frames="$figure_frames" \
        -v Lb="$L_bytes" -v Lw="$L_wall" -v Lc="$L_cpu" -v Lk="$L_kb" \
        -v Pb="$P_bytes" -v Pw="$P_wall" -v Pc="$P_cpu" -v Pk="$P_kb" '
    function row(name, bytes, wall, cpu, kb) {
        printf "%-34s %8.1f %8.3f %8.3f %10.1f %9.0f %12.1f\n", name, bytes / 1048576, wall, cpu,
            bytes / 1048576 / cpu, cpu / frames * 1e6, kb / 1024
    }
    BEGIN {
        print ""
        printf "%-34s %8s %8s %8s %10s %9s %12s\n", "command (" frames " frames)", "out MiB", "wall s",
            "cpu s", "MiB/cpu s", "us/frame", "peak RSS MiB"
        row("vorn8b run linked.ctl (posed)", Lb, Lw, Lc, Lk)
        row("vorn8b run plain.ctl (not posed)", Pb, Pw, Pc, Pk)
        print ""
        ratio = (Lb / Lc) / (Pb / Pc)
        ok = ratio >= 0.5
        printf "output per cpu second, linked/plain: %.2f   goal >= 0.50  %s\n", ratio, ok ? "met" : "MISSED"
        printf "linked run beyond its output at the plain rate: %.0f %% of its cpu time\n",
            100 * (1 - Pc * (Lb / Pb) / Lc)
        exit ok ? 0 : 1
    }'; then
        missed=1
    fi
}

# --- Particle part -----------------------------------------------------------

# The largest particle cast: every cast slot a particle member with the full
# 727 slots, a point emitter releasing 727 particles at once and one more
# every frame after (the oldest overwritten), so that every frame writes
# 20 x 727 cones. Run twice alternately: writing every frame, and writing
# only the last (the earlier frames are simulated all the same).
particle_part() {
    echo "Vorn Eight benchmark: 20 particle members of 727 particles, $particle_frames frames (best of $runs runs)"
    echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    pdir="$dir/particles-$particle_frames"
    mkdir -p "$pdir"
    for name in written simulated; do
        ctl="$pdir/$name.ctl"
        : >"$ctl"
        m=1
        while [ "$m" -le 20 ]; do
            printf 'cast "p%d" "pclsRIB" "system%d" 727 1 2 "pointsource" "lifetime" 32767 "gravity" [ 0 -0.001 0 ]\n' "$m" "$m" >>"$ctl"
            m=$((m + 1))
        done
        ln -sf /dev/null "$pdir/$name.ri4"
    done
    printf 'frames 1 %d\n' "$particle_frames" >>"$pdir/written.ctl"
    printf 'frames %d %d\n' "$particle_frames" "$particle_frames" >>"$pdir/simulated.ctl"
    here=$(pwd)
    cd "$pdir"
    W_cpu="" S_cpu="" W_wall="" S_wall=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        run_once "$bin/vorn8b" run written.ctl
        if [ -z "$W_cpu" ] || less "$cpu" "$W_cpu"; then W_cpu=$cpu; fi
        if [ -z "$W_wall" ] || less "$wall" "$W_wall"; then W_wall=$wall; fi
        run_once "$bin/vorn8b" run simulated.ctl
        if [ -z "$S_cpu" ] || less "$cpu" "$S_cpu"; then S_cpu=$cpu; fi
        if [ -z "$S_wall" ] || less "$wall" "$S_wall"; then S_wall=$wall; fi
        i=$((i + 1))
    done
    # One frame written for real: its size times the frames is the output.
    rm -f "$pdir/one.ri4"
    sed "s/^frames .*/frames 2 2/" "$pdir/written.ctl" >"$pdir/one.ctl"
    "$bin/vorn8b" run one.ctl 2>/dev/null || fail "vorn8b could not direct the particle cast"
    frame_bytes=$(wc -c <"$pdir/one.ri4")
    cd "$here"
    if ! awk -v frames="$particle_frames" -v fb="$frame_bytes" \
        -v Wc="$W_cpu" -v Ww="$W_wall" -v Sc="$S_cpu" -v Sw="$S_wall" '
    BEGIN {
        printf "\n%-44s %8s %8s %12s\n", "command (" frames " frames)", "wall s", "cpu s", "us/frame"
        printf "%-44s %8.3f %8.3f %12.0f\n", "written: every frame written", Ww, Wc, Wc / frames * 1e6
        printf "%-44s %8.3f %8.3f %12.0f\n", "simulated: only the last frame written", Sw, Sc, Sc / frames * 1e6
        printf "\noutput: %.1f MiB a frame, %.0f MiB in all, %.0f MiB per cpu second\n",
            fb / 1048576, fb * frames / 1048576, fb * frames / 1048576 / Wc
        share = Sc / Wc
        ok = share < 0.5
        printf "cpu time of simulating over that of writing: %.2f   goal < 0.50  %s\n", share, ok ? "met" : "MISSED"
        exit ok ? 0 : 1
    }'; then
        missed=1
    fi
}

# shellcheck source=bench/render_part.sh
. "$repo/bench/render_part.sh"

case "$part" in
    throughput) throughput_part ;;
    mesh) mesh_part ;;
    figure) figure_part ;;
    tdmf) tdmf_part ;;
    tdmf_input) tdmf_input_part ;;
    particles) particle_part ;;
    render) render_part ;;
    render_band) render_band_part ;;
    all)
        throughput_part
        echo ""
        mesh_part
        echo ""
        figure_part
        echo ""
        tdmf_part
        echo ""
        tdmf_input_part
        echo ""
        particle_part
        echo ""
        render_part
        ;;
esac


[ "$strict" = 1 ] && [ "$missed" = 1 ] && exit 1
exit 0
