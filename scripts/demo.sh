#!/bin/sh
# Normalises the bundled example scene and shows where the result is.
set -eu
bin="$1"
out_dir="${TMPDIR:-/tmp}/vorn8-demo"
mkdir -p "$out_dir"
cp examples/cube_scene.rib "$out_dir/"
export VORN8_PROFILE="${VORN8_PROFILE:-$out_dir/win.ini}"
"$bin/vorn8b" rib2rib "$out_dir/cube_scene.rib"
echo
echo "Normalised RIB written to $out_dir/cube_scene.ri1"
head -n 20 "$out_dir/cube_scene.ri1" | tr -d '\r'
