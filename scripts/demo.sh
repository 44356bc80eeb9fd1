#!/bin/sh
# The main job on the bundled examples: renders the turntable animation to BMP
# frames and joins them into an AVI movie, directs and renders the bouncing
# ball cast, directs and renders the robot arm that follows its skeleton and
# motion, and normalises the cube scene.
set -eu
bin="$(cd "$1" && pwd)"
examples="$(cd "$(dirname "$0")/../examples" && pwd)"
out_dir="${TMPDIR:-/tmp}/vorn8-demo"
mkdir -p "$out_dir/ball" "$out_dir/figure" "$out_dir/fountain"
cp "$examples/ball/"* "$out_dir/ball/"
cp "$examples/figure/"* "$out_dir/figure/"
cp "$examples/fountain/"* "$out_dir/fountain/"
cp "$examples/turntable.rib" "$examples/checker.bmp" "$examples/cube_scene.rib" "$out_dir/"
export VORN8_PROFILE="${VORN8_PROFILE:-$out_dir/win.ini}"
cd "$out_dir"

echo "== Rendering examples/turntable.rib (24 frames)"
"$bin/vorn8b" render turntable.rib
echo
echo "== Joining the frames into a movie"
"$bin/vorn8b" avi turntable0001.BMP turntable0024.BMP --rate 12 --out turntable.avi
echo
echo "== Directing the cast of examples/ball (12 frames) and rendering them"
(cd ball && "$bin/vorn8b" run ball.ctl)
"$bin/vorn8b" avi ball/ball0001.BMP ball/ball0012.BMP --rate 8 --out ball/ball.avi
echo
echo "== Directing the robot arm of examples/figure (skeleton and motion, 24 frames) and rendering it"
(cd figure && "$bin/vorn8b" run arm.ctl)
"$bin/vorn8b" avi figure/arm0001.BMP figure/arm0024.BMP --rate 12 --out figure/arm.avi
echo
echo "== Directing the particle fountain of examples/fountain (frames 12 to 36) and rendering it"
(cd fountain && "$bin/vorn8b" run fountain.ctl)
"$bin/vorn8b" avi fountain/foun0012.BMP fountain/foun0036.BMP --rate 12 --out fountain/fountain.avi
echo
echo "== Normalising examples/cube_scene.rib"
"$bin/vorn8b" rib2rib --face2poly --normals cube_scene.rib
echo
echo "Pictures: $out_dir/turntable0001.BMP ... turntable0024.BMP"
echo "Movie:    $out_dir/turntable.avi"
echo "Cast:     $out_dir/ball/ball.ri4 (the directed frames), ball/ball.avi"
echo "Figure:   $out_dir/figure/arm.ri4, figure/arm.avi"
echo "Fountain: $out_dir/fountain/fountain.ri4, fountain/fountain.avi"
echo "RIB:      $out_dir/cube_scene.ri1"
