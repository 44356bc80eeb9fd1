#!/bin/sh
# Runs every fuzz target for SECONDS each, one after the other; stops at the
# first target that finds a crash, a leak, a timeout or an out-of-memory
# input (libFuzzer then exits non-zero and names the reproducer).
#
#   fuzz/run.sh BUILD_DIR SECONDS TARGET...
#
# New inputs go to BUILD_DIR/corpus/TARGET, so longer runs build on earlier
# ones; the seeds in fuzz/corpus/TARGET are read, never written. After a run
# that corpus is reduced to the inputs that still add coverage (-merge=1):
# libFuzzer never deletes a file it loaded, and every file is run again at
# the start of the next run.
# Reproducers go to BUILD_DIR/artifacts/TARGET-crash-..., -leak-, -timeout-,
# -oom-. FUZZ_FLAGS adds libFuzzer options (e.g. FUZZ_FLAGS=-jobs=2).
set -eu
cd "$(dirname "$0")/.."

[ $# -ge 3 ] || { echo "usage: $0 BUILD_DIR SECONDS TARGET..." >&2; exit 2; }
build=$1
seconds=$2
shift 2

# Public sample files of a target's format (tests/data/external), read in
# place as further seeds. Only the converter target takes them as they are:
# most DXF files start with a space or "0", a first byte that selects the DXF
# reader. The other targets' public samples are in fuzz/corpus with their
# selector bytes in front.
public_seeds() {
    case "$1" in
        fuzz_convert) echo tests/data/external/dxf ;;
        fuzz_tdmf) echo tests/data/external/3dmf ;;
    esac
    return 0
}

# Per-target libFuzzer options: the public DXF samples run to 370 KB, and
# inputs that large would take most of the converter target's time. The
# figures target reads motion files besides RIB: a dictionary of its own
# (given after rib.dict, so it is the one used).
target_flags() {
    case "$1" in
        fuzz_convert) echo "-max_len=65536" ;;
        fuzz_figures) echo "-dict=fuzz/figures.dict" ;;
        fuzz_tdmf) echo "-dict=fuzz/tdmf.dict" ;;
    esac
    return 0
}

mkdir -p "$build/artifacts"
for target in "$@"; do
    mkdir -p "$build/corpus/$target"
    echo "== $target: $seconds s"
    # shellcheck disable=SC2086
    if ! "$build/bin/$target" \
            -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=1 \
            -dict=fuzz/rib.dict -print_final_stats=1 \
            -artifact_prefix="$build/artifacts/$target-" \
            $(target_flags "$target") ${FUZZ_FLAGS:-} \
            "$build/corpus/$target" "fuzz/corpus/$target" $(public_seeds "$target"); then
        echo "$target failed: reproducer in $build/artifacts/" >&2
        exit 1
    fi
    corpus="$build/corpus/$target"
    rm -rf "$corpus.merged"
    mkdir "$corpus.merged"
    if "$build/bin/$target" -merge=1 -rss_limit_mb=1024 -timeout=1 \
            "$corpus.merged" "$corpus" >"$build/corpus/$target.merge.log" 2>&1; then
        rm -rf "$corpus"
        mv "$corpus.merged" "$corpus"
        echo "$target corpus: $(ls "$corpus" | wc -l) inputs"
    else
        rm -rf "$corpus.merged"
        echo "$target: corpus not reduced, see $build/corpus/$target.merge.log" >&2
    fi
done
