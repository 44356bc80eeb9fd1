# A cast description: the stage (set.rib) and a bouncing ball (bounce.rib,
# one frame block per frame). Member names are relative to the directory
# vorn8b is started in; run it from this directory:
#     vorn8b run ball.ctl
# It writes ball.ri4 (all twelve frames) and, because of "render", renders
# them to ball0001.BMP ... ball0012.BMP.
cast "set.rib" "RIB"
     "bounce.rib" "animRIB"
frames 1 12
render
