# Normalise the cube scene and add vertex normals to its meshes.
# File names are relative to the directory vorn8b is started in; run this
# from the top of the repository:
#     build/bin/vorn8b run examples/cube_scene.ctl
ribfile "examples/cube_scene.rib"
face2poly 1
smoothrender 1
