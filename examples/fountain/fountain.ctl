# A fountain: the stage (set.rib) and a particle system, a point emitter
# just above the floor shooting particles upwards (initbias) with random
# spread, pulled down by gravity. 120 particles per 12 frames from frame 1;
# the fountain appears at frame 12 and plays until frame 36.
#     vorn8b run fountain.ctl
# writes foun.ri4 and, because of "render", foun0012.BMP ... foun0036.BMP.
cast "set.rib" "RIB"
cast "fountain" "pclsRIB" "jet" 120 1 12 "pointsource"
     "initpdev" 0.05 "initvdev" 0.12 "velocity" 0.05 "initbias" [ 0 0.42 0 ]
     "gravity" [ 0 -0.035 0 ] "lifetime" 26 "sizefactor" 0.06
     "maxparticles" 400 "color" [ 0.6 0.85 1 ]
frames 12 36
render
