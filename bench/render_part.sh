# The render part of bench/run_bench.sh (sourced by it): `vorn8b render` of a
# 24-frame animation (the turntable example at 1280 x 960) with -j 1 and
# -j 2, alternating, the best wall time of each counting. Goal: -j 2 at least
# 1.9 times as fast as -j 1 on a machine with two free processors.
render_part() {
    echo "== render: 24 frames, -j 1 against -j 2 =="
    rdir="$dir/render"
    mkdir -p "$rdir"
    sed 's/^\( *\)Format 320 240 1/\1Format 1280 960 1/' "$repo/examples/turntable.rib" >"$rdir/turntable.rib"
    cp "$repo/examples/checker.bmp" "$rdir/"
    printf '  processors: %s (others may be busy: the runs alternate so that both see the same load)\n' "$(nproc)"
    j1="" j2="" j1cpu="" j2cpu=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        for j in 1 2; do
            rm -f "$rdir"/turntable00*.BMP
            run_once "$bin/vorn8b" render -j "$j" "$rdir/turntable.rib"
            [ -s "$rdir/turntable0024.BMP" ] || fail "vorn8b render wrote no turntable0024.BMP"
            if [ "$j" = 1 ]; then
                if [ -z "$j1" ] || less "$wall" "$j1"; then j1=$wall j1cpu=$cpu; fi
            else
                if [ -z "$j2" ] || less "$wall" "$j2"; then j2=$wall j2cpu=$cpu; fi
            fi
        done
        i=$((i + 1))
    done
    rm -f "$rdir"/turntable00*.BMP
    speedup=$(awk -v a="$j1" -v b="$j2" 'BEGIN { printf "%.2f", a / b }')
    printf '  -j 1: %.3f s wall, %.3f s cpu\n  -j 2: %.3f s wall, %.3f s cpu\n  speed-up: %s (goal >= 1.9)\n' \
        "$j1" "$j1cpu" "$j2" "$j2cpu" "$speedup"
    if awk -v s="$speedup" 'BEGIN { exit !(s >= 1.9) }'; then
        echo "  goal met"
    else
        echo "  goal missed"
        missed=1
    fi
    render_band_part
}

# One frame of 200 000 triangles (the polygons mesh of vorn8_gen_rib, brought
# nearer to fill about 40 % of the picture) at 1280 x 960, -j 1 against -j 2,
# alternating: with one block and two threads the frame is filled by two
# threads, each owning every second band of rows. The pictures of both must be the same bytes. No goal: reading and
# placing the polygons stay on one thread; the figures are recorded.
render_band_part() {
    echo "== render: one frame of 200000 triangles at 1280 x 960, -j 1 against -j 2 (bands) =="
    rdir="$dir/render"
    mkdir -p "$rdir"
    "$bin/vorn8_gen_rib" --mesh polygons --triangles 200000 --seed "$seed" "$rdir/band-mesh-s$seed.rib" >/dev/null ||
        fail "cannot generate $rdir/band-mesh-s$seed.rib"
    sed -e 's/^Format 640 480 1/Format 1280 960 1/' -e 's/^\( *\)Translate 0 -2 60/\1Translate 0 -1 22/' \
        "$rdir/band-mesh-s$seed.rib" >"$rdir/band.rib"
    b1="" b2="" b1cpu="" b2cpu=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        for j in 1 2; do
            rm -f "$rdir/mesh.0001"
            run_once "$bin/vorn8b" render -j "$j" "$rdir/band.rib"
            [ -s "$rdir/mesh.0001" ] || fail "vorn8b render wrote no mesh.0001"
            if [ "$j" = 1 ]; then
                cp "$rdir/mesh.0001" "$rdir/band-j1.bmp"
                if [ -z "$b1" ] || less "$wall" "$b1"; then b1=$wall b1cpu=$cpu; fi
            else
                cmp -s "$rdir/mesh.0001" "$rdir/band-j1.bmp" || fail "-j 2 picture differs from -j 1"
                if [ -z "$b2" ] || less "$wall" "$b2"; then b2=$wall b2cpu=$cpu; fi
            fi
        done
        i=$((i + 1))
    done
    rm -f "$rdir/mesh.0001" "$rdir/band-j1.bmp"
    printf '  -j 1: %.3f s wall, %.3f s cpu\n  -j 2: %.3f s wall, %.3f s cpu\n  speed-up: %s (same bytes)\n' \
        "$b1" "$b1cpu" "$b2" "$b2cpu" "$(awk -v a="$b1" -v b="$b2" 'BEGIN { printf "%.2f", a / b }')"
}
