#!/bin/sh
# Checks that every file under src/ and tests/ includes project headers only
# from its own layer and the layers below it:
#
#   platform            -> platform
#   core/geometry       -> core/geometry
#   core/rib            -> core/rib, platform
#   core/figures        -> core/figures, core/rib, core/geometry, platform
#   core                -> core (all of it), platform
#   direct, render, convert -> themselves, core (figures included), platform
#   batch_app           -> everything but the modeller
#   modeller            -> modeller, core/rib, core/geometry, core/figures, platform
#   modeller_app        -> modeller_app, modeller and what modeller may use
#
# Tests follow the layer of the library they test; tests/support/ headers are
# shared and checked like the layer that includes them.
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"

allowed() {
    case "$1" in
        platform/*) echo "platform" ;;
        core/geometry/*) echo "core/geometry" ;;
        core/rib/*) echo "core/rib platform" ;;
        core/figures/*) echo "core/figures core/rib core/geometry platform" ;;
        core/*) echo "core platform" ;;
        direct/*) echo "direct core platform" ;;
        render/*) echo "render core platform" ;;
        convert/*) echo "convert core platform" ;;
        batch_app/*) echo "batch_app direct render convert core platform" ;;
        modeller/*) echo "modeller core/figures core/rib core/geometry platform" ;;
        modeller_app/*) echo "modeller_app modeller core/figures core/rib core/geometry platform" ;;
        *) echo "" ;;
    esac
}

status=0
check() {  # FILE LAYER-PATH
    file=$1
    layers=$(allowed "$2")
    grep -o '^#include "[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/' | while read -r header; do
        case "$header" in
            support/*) continue ;;
            */*) ;;
            *) continue ;;
        esac
        ok=no
        for layer in $layers; do
            case "$header" in
                "$layer"/*) ok=yes ;;
            esac
        done
        if [ "$ok" = no ]; then
            echo "$file: includes $header, outside its layers ($layers)"
            echo x >> "$failures"
        fi
    done
}

failures=$(mktemp)
trap 'rm -f "$failures"' EXIT
for file in $(find src tests -name '*.h' -o -name '*.cpp' | sort); do
    case "$file" in
        src/*) check "$file" "${file#src/}" ;;
        tests/support/*) ;;
        tests/*) check "$file" "${file#tests/}" ;;
    esac
done
if [ -s "$failures" ]; then
    status=1
fi
exit $status
