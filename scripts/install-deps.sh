#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need:
# as root directly, otherwise through sudo; without sudo it names the missing
# packages and fails.
set -eu

PACKAGES="build-essential cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev pkg-config libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg imagemagick python3-ezdxf povray libfltk1.3-dev xvfb xdotool x11-utils parallel"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    as_root="none"
fi

if [ "$as_root" != "none" ]; then
    echo "Installing:$missing"
    # shellcheck disable=SC2086
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq || true
    # shellcheck disable=SC2086
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install -y$missing" >&2
    exit 1
fi
