# A figure that moves: the stage (set.rib) and a robot arm (arm.rib) whose
# three parts follow the limbs of the skeleton arm.ri3, posed every frame by
# the motion wave.cm2. Run it from this directory:
#     vorn8b run arm.ctl
# It writes arm.ri4 (24 frames) and renders arm0001.BMP ... arm0024.BMP.
cast "set.rib" "RIB"
     "arm.rib" "RIB" [ "link" "arm.ri3" "_World" ]
cmdfile "wave.cm2" "NOMAP"
fig2cast 1 [ 2 ]
render
