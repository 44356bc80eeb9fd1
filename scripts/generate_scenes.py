#!/usr/bin/env python3
"""Writes the input corpus of scripts/output-corpus.sh and the list of runs.

    generate_scenes.py REPO_DIR CORPUS_DIR JOB_LIST

CORPUS_DIR gets one folder per scene: generated RIB scenes (from a fixed
seed, so every run writes the same bytes), the repository's sample RIB and
DXF files and examples, cast descriptions for the director, command files
for shadow passes and pictures for movies. JOB_LIST gets one run per line: "MODE SCENE ARGUMENTS...",
to be started inside CORPUS_DIR/SCENE (a copy of it) as "vorn8b ARGUMENTS".
Only the standard library is used.
"""

import math
import os
import random
import shutil
import sys

SEED = 80486
SCENES = 300


class Dice:
    """Random choices that depend only on random() (stable across Pythons)."""

    def __init__(self, seed):
        self.r = random.Random(seed)

    def f(self, lo, hi):
        return lo + (hi - lo) * self.r.random()

    def i(self, lo, hi):
        return lo + int(self.r.random() * (hi - lo + 1))

    def pick(self, seq):
        return seq[int(self.r.random() * len(seq))]

    def chance(self, p):
        return self.r.random() < p


def n(x):
    s = "%.4g" % x
    return "0" if s == "-0" else s


def nums(values):
    return " ".join(n(v) for v in values)


def arr(values):
    return "[" + nums(values) + "]"


def ints(values):
    return "[" + " ".join(str(v) for v in values) + "]"


TEXTURES = ["checker.bmp", "checker.bmp", "checker.bmp", "g_rgb24.bmp", "g_pal8.bmp", "g_rgb32.bmp"]
TEXTURE_SOURCES = {
    "checker.bmp": "examples/checker.bmp",
    "g_rgb24.bmp": "tests/data/external/bmp/g_rgb24.bmp",
    "g_pal8.bmp": "tests/data/external/bmp/g_pal8.bmp",
    "g_rgb32.bmp": "tests/data/external/bmp/g_rgb32.bmp",
}

MALFORMED = [
    "Rotate 30 1 0",
    "ConcatTransform [1 0 0 0 1]",
    "Transform 1 0 0 0",
    'PointsPolygons [3 3] [0 1 2 0 1 9] "P" [0 0 0 1 0 0 0 1 0]',
    'PointsPolygons [3] [0 1 2] "P" [0 0 0 1 0 0 0 1 0] "N" [0 0 1]',
    'PointsPolygons [2] [0 1] "P" [0 0 0 1 0 0]',
    'Polygon "P" [0 0]',
    "Sphere 1 -1",
    'Color [1 0]',
    '3.5 "stray" [1 2]',
    'Surface "plastic" "Ks" [0.5',
    'Bogus "x" 1 2 [3 4]',
    'Basis "nonsense" 3 "bezier" 3',
    'Patch "bicubic" "P" [0 0 0 1 1 1]',
    'NuPatch 3 3 [0 0 0 1 1 1] 0 1 2 2 [0 0 1 1] 0 1 "P" [0 0 0 1 0 0]',
    'SubdivisionMesh "catmull-clark" [4] [0 1 2 7] [] [] [] [] "P" [0 0 0 1 0 0 1 1 0 0 1 0]',
    'Display "unterminated.bmp',
    "Translate 1 +2 3",
    "Cone",
    "Scale 1e400 1 1",
    "TransformEnd",
    "Format 0 0 1",
    "\x07\x1b\x01 binary",
    'GeneralPolygon [4 5] "P" [0 0 0 1 0 0 1 1 0 0 1 0]',
    'Disk 0.5 1 "x"',
    'Attribute "identifier" "name"',
    'LightSource "distantlight" 9 "from" [0 0]',
    "FrameEnd",
]


class Scene:
    """One generated RIB scene: lines, the pictures it needs, what it holds."""

    def __init__(self, dice, name):
        self.d = dice
        self.name = name
        self.lines = []
        self.files = set()
        self.depth = 0
        self.objects = 0
        self.subdivision = False
        self.polygons = False

    def out(self, text):
        self.lines.append("    " * self.depth + text)

    def begin(self, text):
        self.out(text)
        self.depth += 1

    def end(self, text):
        self.depth = max(0, self.depth - 1)
        self.out(text)

    # -- header and camera -------------------------------------------------

    def camera(self):
        d = self.d
        if d.chance(0.8):
            self.out('Projection "perspective" "fov" [%s]' % n(d.f(30, 70)))
        elif d.chance(0.5):
            self.out('Projection "orthographic"')
            w = d.f(2, 5)
            self.out("ScreenWindow %s %s %s %s" % (n(-w), n(w), n(-w * 0.75), n(w * 0.75)))
        if d.chance(0.2):
            self.out("Clipping %s %s" % (n(d.f(0.01, 0.5)), n(d.f(50, 1000))))
        if d.chance(0.1):
            self.out("Identity")
        flip = d.chance(0.15)
        if d.chance(0.15):
            self.out("Transform [1 0 0 0  0 1 0 0  0 0 1 0  %s %s %s 1]" % (n(d.f(-0.5, 0.5)), n(d.f(-0.5, 0.5)), n(d.f(4, 8))))
        else:
            self.out("Translate %s %s %s" % (n(d.f(-0.5, 0.5)), n(d.f(-0.5, 0.5)), n(d.f(3.5, 8))))
            self.out("Rotate %s 1 0 0" % n(d.f(-35, 35)))
            if d.chance(0.6):
                self.out("Rotate %s 0 1 0" % n(d.f(-180, 180)))
        if flip:
            self.out("Scale 1 1 -1")

    def display(self, base):
        d = self.d
        kind = d.i(0, 9)
        if kind <= 4:
            self.out('Display "%s.bmp" "file" "rgb"' % base)
        elif kind == 5:
            self.out('Display "%s.tif" "file" "rgba"' % base)
        elif kind == 6:
            self.out('Display "+%s.tif" "framebuffer" "rgb"' % base)
        elif kind == 7:
            self.out('Display "%s.BMP" "file" "rgba"' % base.upper())

    def format(self):
        w, h = self.d.pick([(32, 24), (48, 36), (64, 48), (80, 60), (96, 72), (40, 40), (72, 40)])
        self.out("Format %d %d 1" % (w, h))

    # -- lights and shading ------------------------------------------------

    def light(self, number):
        d = self.d
        kind = d.pick(["ambientlight", "distantlight", "distantlight", "pointlight", "spotlight"])
        parts = ['LightSource "%s" %d' % (kind, number)]
        if d.chance(0.85):
            parts.append('"intensity" [%s]' % n(d.f(0.1, 1.2)))
        if d.chance(0.4):
            parts.append('"lightcolor" %s' % arr([d.f(0.3, 1) for _ in range(3)]))
        if kind != "ambientlight":
            parts.append('"from" %s' % arr([d.f(-6, 6), d.f(1, 8), d.f(-8, 2)]))
            if kind != "pointlight":
                parts.append('"to" [0 0 0]')
        self.out(" ".join(parts))

    def texture(self):
        d = self.d
        name = d.pick(TEXTURES)
        if d.chance(0.004):
            return "missing.bmp"
        self.files.add(name)
        return name

    def surface(self):
        d = self.d
        kind = d.i(0, 11)
        if kind == 0:
            self.out('Surface "constant"')
        elif kind <= 2:
            self.out('Surface "matte"' + (' "Kd" [%s]' % n(d.f(0.3, 1)) if d.chance(0.4) else ""))
        elif kind <= 5:
            extra = ""
            if d.chance(0.6):
                extra = ' "Ks" [%s] "Kd" [%s] "Ka" [%s] "roughness" [%s]' % (
                    n(d.f(0, 1)), n(d.f(0.2, 1)), n(d.f(0, 1)), n(d.f(0.05, 0.5)))
            self.out('Surface "plastic"' + extra)
        elif kind <= 7:
            if d.chance(0.2):
                self.out('MakeTexture "%s" "tex%d.tx" "periodic" "clamp" "gaussian" 2 2' % (self.texture(), self.objects))
                tex = "tex%d.tx" % self.objects
            else:
                tex = self.texture()
            proj = ' "Projection" [%d]' % d.pick([0, 3, 4, 7, 8, 10]) if d.chance(0.6) else ""
            self.out('Surface "paintedplastic" "texturename" "%s"%s' % (tex, proj))
        elif kind == 8:
            shader, param = d.pick([("texmap", "texname"), ("pict_map", "ColorName")])
            self.out('Surface "%s" "%s" "%s"' % (shader, param, self.texture()))
        elif kind == 9:
            fur = ""
            if d.chance(0.7):
                fur = ' "FurLength" [%s] "FurWidth" [%s] "FurAngle" [%s] "FurDensity" [%d %d]' % (
                    n(d.f(0.05, 0.4)), n(d.f(0.01, 0.08)), n(d.f(0, 90)), d.i(4, 30), d.i(4, 20))
            if d.chance(0.7):
                self.out('Surface "V8PlasticFur"' + fur)
            else:
                self.out('Surface "V8PaintedPlasticFur" "texturename" "%s"%s' % (self.texture(), fur))
        elif kind == 10:
            self.out('Surface "wood" "ringscale" [10]')

    # -- geometry ------------------------------------------------------------

    def points(self, count, spread=1.0):
        d = self.d
        return [d.f(-spread, spread) for _ in range(3 * count)]

    def grid_point(self, x, y, bump):
        return [x, bump * ((x * 1.7 + y * 0.9) % 1.0 - 0.5), y]

    def polygon_run(self):
        d = self.d
        self.polygons = True
        nx, ny = d.i(1, 5), d.i(1, 4)
        size = d.f(0.25, 0.6)
        bump = d.pick([0, 0, 0.3])
        triangles = d.chance(0.5)
        flip = d.f(0, 0.4) if d.chance(0.5) else 0
        with_st = d.chance(0.2)
        for j in range(ny):
            for i in range(nx):
                c = [self.grid_point((i + a) * size, (j + b) * size, bump)
                     for a, b in ((0, 0), (1, 0), (1, 1), (0, 1))]
                faces = [c[:3], [c[0], c[2], c[3]]] if triangles else [c]
                for face in faces:
                    if d.chance(flip):
                        face = face[::-1]
                    p = [v for corner in face for v in corner]
                    st = ' "st" %s' % arr([v for corner in face for v in (corner[0], corner[2])]) if with_st else ""
                    self.out('Polygon "P" %s%s' % (arr(p), st))

    def polygon(self):
        d = self.d
        self.polygons = True
        k = d.i(3, 9)
        r = d.f(0.3, 1.2)
        p = []
        for c in range(k):
            a = 6.2831853 * c / k
            p += [r * math.cos(a), r * math.sin(a), d.f(-0.05, 0.05)]
        extra = ' "Cs" %s' % arr([d.f(0, 1) for _ in range(3 * k)]) if d.chance(0.15) else ""
        self.out('Polygon "P" %s%s' % (arr(p), extra))

    def general_polygon(self):
        s = self.d.f(0.4, 1.2)
        h = s * self.d.f(0.2, 0.6)
        outer = [-s, -s, 0, s, -s, 0, s, s, 0, -s, s, 0]
        hole = [-h, -h, 0, -h, h, 0, h, h, 0, h, -h, 0]
        if self.d.chance(0.3):
            self.out('GeneralPolygon [4] "P" %s' % arr(outer))
        else:
            self.out('GeneralPolygon [4 4] "P" %s' % arr(outer + hole))

    CUBE_P = [-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1]
    CUBE_F = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
    PYRAMID_P = [-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1, 0, 1.4, 0]
    PYRAMID_F = [[0, 1, 4], [1, 2, 4], [2, 3, 4], [3, 0, 4], [3, 2, 1, 0]]

    def mesh_shape(self):
        d = self.d
        s = d.f(0.3, 1)
        if d.chance(0.4):
            return [v * s for v in self.CUBE_P], self.CUBE_F
        if d.chance(0.5):
            return [v * s for v in self.PYRAMID_P], self.PYRAMID_F
        nx, ny = d.i(1, 4), d.i(1, 3)
        p = []
        for j in range(ny + 1):
            for i in range(nx + 1):
                p += self.grid_point(i * s * 0.5, j * s * 0.5, 0.4)
        faces = [[j * (nx + 1) + i, j * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i]
                 for j in range(ny) for i in range(nx)]
        return p, faces

    def points_polygons(self):
        d = self.d
        p, faces = self.mesh_shape()
        count = len(p) // 3
        line = "PointsPolygons %s %s \"P\" %s" % (
            ints([len(f) for f in faces]), ints([i for f in faces for i in f]), arr(p))
        if d.chance(0.3):
            normals = []
            for v in range(count):
                x, y, z = p[3 * v:3 * v + 3]
                length = max(1e-6, (x * x + y * y + z * z) ** 0.5)
                normals += [x / length, y / length, z / length]
            line += ' "N" ' + arr(normals)
        if d.chance(0.25):
            line += ' "st" ' + arr([d.f(0, 1) for _ in range(2 * count)])
        if d.chance(0.15):
            line += ' "Cs" ' + arr([d.f(0, 1) for _ in range(3 * count)])
        self.out(line)

    def points_general_polygons(self):
        s = self.d.f(0.4, 1)
        p = [-s, 0, -s, s, 0, -s, s, 0, s, -s, 0, s,
             -s / 2, 0, -s / 2, -s / 2, 0, s / 2, s / 2, 0, s / 2, s / 2, 0, -s / 2,
             s, s, -s, s, s, s]
        self.out('PointsGeneralPolygons [2 1] [4 4 4] [0 1 2 3 4 5 6 7 1 8 9 2] "P" %s' % arr(p))

    def subdivision_mesh(self):
        d = self.d
        self.subdivision = True
        p, faces = self.mesh_shape()
        tags = d.i(0, 3)
        tag_text = "[] [] [] []"
        if tags == 1:
            tag_text = '["interpolateboundary"] [0 0] [] []'
        elif tags == 2:
            edge = faces[0][:2]
            tag_text = '["crease"] [2 1] %s [%s]' % (ints(edge), n(d.f(1, 5)))
        elif tags == 3:
            tag_text = '["corner"] [1 1] [%d] [%s]' % (faces[0][0], n(d.f(1, 4)))
        scheme = d.pick(['"catmull-clark"', '"catmull-clark"', '"loop"', '"doo-sabin"'])
        self.out("SubdivisionMesh %s %s %s %s \"P\" %s" % (
            scheme, ints([len(f) for f in faces]), ints([i for f in faces for i in f]), tag_text, arr(p)))

    def quadric(self):
        d = self.d
        theta = 360 if d.chance(0.7) else d.f(45, 359)
        r = d.f(0.2, 1)
        kind = d.i(0, 5)
        if kind == 0:
            zmin, zmax = (-r, r) if d.chance(0.7) else (-r * d.f(0, 1), r * d.f(0, 1))
            self.out("Sphere %s %s %s %s" % (n(r), n(zmin), n(zmax), n(theta)))
        elif kind == 1:
            self.out("Cone %s %s %s" % (n(d.f(0.3, 1.5)), n(r), n(theta)))
        elif kind == 2:
            self.out("Cylinder %s %s %s %s" % (n(r), n(d.f(-1, 0)), n(d.f(0, 1)), n(theta)))
        elif kind == 3:
            self.out("Disk %s %s %s" % (n(d.f(-0.5, 0.5)), n(r), n(theta)))
        elif kind == 4:
            self.out("Torus %s %s 0 360 %s" % (n(r), n(r * d.f(0.1, 0.4)), n(theta)))
        else:
            self.out("Sphere %s %s %s %s" % (n(r), n(-r), n(r), n(theta)))

    def control_grid(self, nu, nv, spread):
        d = self.d
        p = []
        for j in range(nv):
            for i in range(nu):
                p += [(i / max(1, nu - 1) - 0.5) * spread, d.f(-0.3, 0.3), (j / max(1, nv - 1) - 0.5) * spread]
        return p

    def patch(self):
        d = self.d
        kind = d.i(0, 4)
        spread = d.f(1, 2.5)
        if kind == 0:
            self.out('Patch "bilinear" "P" %s' % arr(self.control_grid(2, 2, spread)))
        elif kind == 1:
            if d.chance(0.5):
                self.out('Basis "bezier" 3 "bezier" 3')
            self.out('Patch "bicubic" "P" %s' % arr(self.control_grid(4, 4, spread)))
        elif kind == 2:
            nu, nv = d.i(2, 5), d.i(2, 4)
            self.out('PatchMesh "bilinear" %d "nonperiodic" %d "nonperiodic" "P" %s' % (
                nu, nv, arr(self.control_grid(nu, nv, spread))))
        elif kind == 3:
            basis = d.pick(["bezier", "bspline", "catmull-rom", "hermite", "matrix", "none"])
            step = {"bezier": 3, "hermite": 2}.get(basis, 1)
            periodic = basis == "bspline" and d.chance(0.3)
            if basis == "matrix":
                m = [-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0]
                self.out("Basis %s 3 %s 3" % (arr(m), arr(m)))
                step = 3
            elif basis == "none":
                step = 3
            else:
                self.out('Basis "%s" %d "%s" %d' % (basis, step, basis, step))
            nu = 4 + step * d.i(0, 2)
            nv = 4 + step * d.i(0, 1)
            wrap = "periodic" if periodic else "nonperiodic"
            self.out('PatchMesh "bicubic" %d "%s" %d "nonperiodic" "P" %s' % (
                nu, wrap, nv, arr(self.control_grid(nu, nv, spread))))
        else:
            self.nupatch(spread)

    def nupatch(self, spread):
        d = self.d
        rational = d.chance(0.4)

        def knots(count, order):
            inner = count - order
            return [0] * order + [i + 1 for i in range(inner)] + [inner + 1] * order, inner + 1

        uorder, vorder = d.i(2, 4), d.i(2, 4)
        nu, nv = uorder + d.i(0, 3), vorder + d.i(0, 2)
        uk, umax = knots(nu, uorder)
        vk, vmax = knots(nv, vorder)
        grid = self.control_grid(nu, nv, spread)
        if rational:
            p = []
            for k in range(nu * nv):
                w = d.f(0.5, 1.5)
                p += [grid[3 * k] * w, grid[3 * k + 1] * w, grid[3 * k + 2] * w, w]
            points = '"Pw" ' + arr(p)
        else:
            points = '"P" ' + arr(grid)
        self.out("NuPatch %d %d %s 0 %d %d %d %s 0 %d %s" % (
            nu, uorder, arr(uk), umax, nv, vorder, arr(vk), vmax, points))

    def geometry(self):
        d = self.d
        kind = d.pick(["run", "run", "polygon", "general", "pp", "pp", "pgp", "subdiv",
                       "quadric", "quadric", "quadric", "patch", "patch", "patch"])
        {"run": self.polygon_run, "polygon": self.polygon, "general": self.general_polygon,
         "pp": self.points_polygons, "pgp": self.points_general_polygons,
         "subdiv": self.subdivision_mesh, "quadric": self.quadric, "patch": self.patch}[kind]()

    def transform(self):
        d = self.d
        kind = d.i(0, 7)
        if kind <= 2:
            self.out("Translate %s %s %s" % (n(d.f(-1.5, 1.5)), n(d.f(-1, 1)), n(d.f(-1.5, 1.5))))
        elif kind <= 4:
            axis = d.pick(["1 0 0", "0 1 0", "0 0 1", "1 1 0"])
            self.out("Rotate %s %s" % (n(d.f(-180, 180)), axis))
        elif kind == 5:
            s = d.f(0.4, 1.5)
            self.out("Scale %s %s %s" % (n(s), n(s * d.f(0.7, 1.3)), n(s if d.chance(0.8) else -s)))
        elif kind == 6:
            a, b = d.f(-0.4, 0.4), d.f(-0.4, 0.4)
            self.out("ConcatTransform [1 %s 0 0  %s 1 0 0  0 0 1 0  %s %s %s 1]" % (
                n(a), n(b), n(d.f(-1, 1)), n(d.f(-1, 1)), n(d.f(-1, 1))))
        else:
            self.out("TransformBegin")
            self.out("Translate 0 %s 0" % n(d.f(-1, 1)))
            self.out("TransformEnd")

    def object_name(self):
        d = self.d
        self.objects += 1
        base = d.pick(["obj", "ball", "box", "my part", "sheet$", "leg-l", "World", "floor"])
        if base == "World":
            return "World"
        return "%s_%d" % (base, self.objects) if d.chance(0.9) else base

    def obj(self, level=0):
        d = self.d
        self.begin("AttributeBegin")
        name = self.object_name()
        if d.chance(0.15):
            self.out('Attribute "identifier" "name" ["%s"]' % name)
        else:
            self.out('Attribute "identifier" "name" "%s"' % name)
        if d.chance(0.1):
            self.out('Attribute "identifier" "shadinggroup" "%sshade"' % name.replace(" ", "_"))
        if d.chance(0.8):
            c = [d.f(0, 1) for _ in range(3)]
            self.out(("Color %s" % arr(c)) if d.chance(0.8) else ("Color " + nums(c)))
        if d.chance(0.15):
            self.out("Opacity %s" % arr([d.f(0.3, 1)] * 3))
        if d.chance(0.85):
            self.surface()
        if d.chance(0.1):
            self.out('Sides %d' % d.i(1, 2))
        for _ in range(d.i(0, 3)):
            self.transform()
        nested = d.chance(0.2)
        if nested:
            self.begin("TransformBegin")
            self.transform()
        for _ in range(d.i(1, 2)):
            self.geometry()
        if nested:
            self.end("TransformEnd")
        if level < 2 and d.chance(0.15):
            self.obj(level + 1)
        self.end("AttributeEnd")

    def world(self, lights_before=False):
        d = self.d
        self.begin("WorldBegin")
        if d.chance(0.1):
            self.out("Identity")
            self.out("Translate 0 0 %s" % n(d.f(4, 7) * d.pick([1, -1])))
        if not lights_before or d.chance(0.3):
            for k in range(d.i(0, 3)):
                self.light(k + 1)
        if d.chance(0.2):
            self.out('Atmosphere "fog" "background" %s "distance" [%s]' % (
                arr([d.f(0.3, 1) for _ in range(3)]), n(d.f(3, 20))))
        for _ in range(d.i(1, 6)):
            if d.chance(0.85):
                self.obj()
            else:
                self.transform()
                self.geometry()
        self.end("WorldEnd")

    def build(self):
        d = self.d
        if d.chance(0.7):
            self.out("##RenderMan RIB")
        if d.chance(0.1):
            self.out("# %s: generated test scene" % self.name)
        if d.chance(0.6):
            self.out("version 3.03")
        if d.chance(0.1):
            self.out('Declare "texname" "uniform string"')
        if d.chance(0.1):
            self.out('Option "searchpath" "texture" [".:&"]')
        if d.chance(0.05):
            self.out('#$ "checker.bmp"')
            self.files.add("checker.bmp")
        layout = d.pick(["single"] * 5 + ["worlds"] * 2 + ["frames"] * 2 + ["bare"])
        lights_before = d.chance(0.1)
        if layout == "frames":
            self.format()
            for frame in range(1, d.i(2, 4) + 1):
                self.begin("FrameBegin %d" % frame)
                self.display("%s_%04d" % (self.name, frame))
                self.camera()
                if lights_before and frame == 1:
                    self.light(1)
                self.world(lights_before)
                self.end("FrameEnd")
        else:
            if layout != "bare":
                self.display(self.name)
                self.format()
                self.camera()
            if lights_before:
                self.light(1)
            for k in range(d.i(2, 3) if layout == "worlds" else 1):
                if k > 0 and d.chance(0.5):
                    self.display("%s_w%d" % (self.name, k))
                self.world(lights_before)
        if d.chance(0.12):
            for _ in range(d.i(1, 3)):
                at = d.i(1, len(self.lines) - 1)
                self.lines.insert(at, d.pick(MALFORMED))
        if d.chance(0.05):
            self.lines = [_shout(line, d) for line in self.lines]
        return self.lines


def _shout(line, d):
    """Another spelling of the statement word: upper or lower case."""
    stripped = line.lstrip()
    word = stripped.split(" ")[0]
    if not word[:1].isalpha() or d.chance(0.5):
        return line
    indent = line[:len(line) - len(stripped)]
    spelt = word.upper() if d.chance(0.5) else word.lower()
    return indent + spelt + stripped[len(word):]


def line_end(d):
    return d.pick(["\n"] * 8 + ["\r\n", "\r"])


def write_text(path, lines, eol="\n"):
    with open(path, "wb") as f:
        f.write((eol.join(lines) + eol).encode("latin-1"))


class Corpus:
    def __init__(self, repo, root):
        self.repo = repo
        self.root = root
        self.jobs = []

    def scene_dir(self, scene):
        path = os.path.join(self.root, scene)
        os.makedirs(path, exist_ok=True)
        return path

    def copy(self, source, scene, name=None):
        target = os.path.join(self.scene_dir(scene), name or os.path.basename(source))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(self.repo, source), target)

    def job(self, mode, scene, *args):
        self.jobs.append(" ".join((mode, scene) + args))

    def rib_jobs(self, scene, rib, index, subdivision=False, polygons=False):
        """The runs every RIB scene gets, and some that a part of them gets."""
        self.job("rib2rib", scene, "rib2rib", rib)
        self.job("rib2rib-f2p-normals", scene, "rib2rib", "--face2poly", "--normals", rib)
        self.job("rib2rib-f2p-tri-merge-align", scene, "rib2rib", "--face2poly", "--triangulate",
                 "--merge-triangles", "--align", rib)
        if polygons:
            self.job("rib2rib-merge-align", scene, "rib2rib", "--merge-triangles", "--align", rib)
        if subdivision:
            self.job("rib2rib-subdivide2", scene, "rib2rib", "--subdivide=2", rib)
            if index % 3 == 0:
                self.job("rib2rib-subdivide1-f2p", scene, "rib2rib", "--subdivide=1", "--face2poly", rib)
        self.job("render", scene, "render", rib)
        if index % 5 == 0:
            self.job("render32", scene, "render", "--32bit", rib)
        self.job("rib2dxf", scene, "rib2dxf", rib)
        self.job("rib2pov", scene, "rib2pov", rib)
        self.job("rib2shade", scene, "rib2shade", rib)
        write_text(os.path.join(self.scene_dir(scene), "fact.ctl"),
                   ['ribfile "%s"' % rib, 'outformat ".fact"'])
        self.job("fact", scene, "run", "fact.ctl")

    def generated(self, dice):
        for k in range(SCENES):
            name = "g%03d" % k
            scene = Scene(dice, name)
            lines = scene.build()
            write_text(os.path.join(self.scene_dir(name), name + ".rib"), lines, line_end(dice))
            for picture in sorted(scene.files):
                self.copy(TEXTURE_SOURCES[picture], name)
            self.rib_jobs(name, name + ".rib", k, scene.subdivision, scene.polygons)
            if k % 3 == 1:
                self.conversion_ctl(dice, name, name + ".rib", scene.files)

    def conversion_ctl(self, d, scene, rib, files):
        """A command file that normalises through the chain, sometimes renders."""
        lines = ['ribfile "%s"' % rib]
        for switch in ["prettyprint", "face2poly", "smoothrender", "subdividenpoly", "merge2triangles"]:
            if d.chance(0.4):
                lines.append("%s %d" % (switch, d.i(0, 1)))
        if d.chance(0.3):
            lines.append("sdmesh2poly %d" % d.i(1, 2))
        if len(lines) == 1:
            lines.append("prettyprint 1")
        if d.chance(0.2):
            lines.append("render")
        write_text(os.path.join(self.scene_dir(scene), "conv.ctl"), lines)
        self.job("ctl", scene, "run", "conv.ctl")

    def samples(self):
        rib_dir = "tests/data/external/rib"
        for k, name in enumerate(sorted(os.listdir(os.path.join(self.repo, rib_dir)))):
            if not name.endswith(".rib"):
                continue
            scene = "x-" + name[:-4]
            self.copy(os.path.join(rib_dir, name), scene)
            with open(os.path.join(self.repo, rib_dir, name), "rb") as f:
                text = f.read()
            self.rib_jobs(scene, name, k, b"SubdivisionMesh" in text, b"Polygon" in text)
        dxf_dir = "tests/data/external/dxf"
        for name in sorted(os.listdir(os.path.join(self.repo, dxf_dir))):
            scene = "x-" + os.path.splitext(name)[0]
            self.copy(os.path.join(dxf_dir, name), scene)
            self.job("dxf2rib", scene, "dxf2rib", name)

    def examples(self):
        examples = os.path.join(self.repo, "examples")
        ribs = []
        for folder, dirs, names in os.walk(examples):
            dirs.sort()
            ribs += [os.path.relpath(os.path.join(folder, name), self.repo) for name in names if name.endswith(".rib")]
        for k, rib in enumerate(sorted(ribs)):
            parts = os.path.splitext(os.path.relpath(rib, "examples"))[0].split(os.sep)
            scene = "e-" + "-".join(parts)
            self.copy(rib, scene)
            self.copy("examples/checker.bmp", scene)
            with open(os.path.join(self.repo, rib), "rb") as f:
                text = f.read()
            self.rib_jobs(scene, os.path.basename(rib), 5 * k, b"SubdivisionMesh" in text, b"Polygon" in text)
        for name in ["ball.ctl", "set.rib", "bounce.rib"]:
            self.copy("examples/ball/" + name, "e-ball-ctl")
        self.job("direct", "e-ball-ctl", "run", "ball.ctl")
        for name in ["cube_scene.ctl", "cube_scene.rib"]:
            self.copy("examples/" + name, "e-cube_scene-ctl", "examples/" + name)
        self.job("ctl", "e-cube_scene-ctl", "run", "examples/cube_scene.ctl")

    # -- the director and shadow passes ---------------------------------------

    def member_world(self, d, objects, lights, fog=False):
        """World contents of a cast member, with objects named NAME_1."""
        s = Scene(d, "m")
        s.depth = 1
        for k in range(lights):
            s.light(k + 1)
        if fog:
            s.out('Atmosphere "fog" "background" [0.6 0.7 0.8] "distance" [%s]' % n(d.f(5, 20)))
        for name in objects:
            s.begin("AttributeBegin")
            s.out('Attribute "identifier" "name" "%s_1"' % name)
            s.out("Color %s" % arr([d.f(0.2, 1) for _ in range(3)]))
            s.surface()
            s.transform()
            s.geometry()
            s.end("AttributeEnd")
        return s

    def cast(self, d, k):
        scene = "c%02d" % k
        folder = self.scene_dir(scene)
        members = d.i(1, 3)
        frames = d.i(2, 5)
        cast = []
        animated = []
        # Member 1: the set, with the camera and the lights.
        s = Scene(d, "set")
        s.out("##RenderMan RIB")
        s.format()
        s.out('Projection "perspective" "fov" [45]')
        s.camera()
        set_objects = ["floor", "box", "cam"][:d.i(1, 3)]
        fog = d.chance(0.4)
        world = self.member_world(d, set_objects, d.i(1, 2), fog)
        write_text(os.path.join(folder, "set.rib"), s.lines + ["WorldBegin"] + world.lines + ["WorldEnd"])
        self.files_for(scene, s.files | world.files)
        cast.append('"set.rib" "RIB"')
        animated += ["%s_1" % o for o in set_objects]
        if members >= 2:
            world = self.member_world(d, ["prop"], 0)
            write_text(os.path.join(folder, "prop.rib"), ["WorldBegin"] + world.lines + ["WorldEnd"])
            self.files_for(scene, world.files)
            cast.append(d.pick(['"prop.rib" "RIB"', '"prop.rib" RIB']))
            animated.append("prop_2")
        if members >= 2 and (members == 3 or d.chance(0.5)):
            lines = []
            for frame in range(1, frames + 2):
                lines += ["FrameBegin %d" % frame, "WorldBegin", "    AttributeBegin",
                          '        Attribute "identifier" "name" "ball_1"',
                          "        Color [0.9 0.3 0.1]", '        Surface "plastic"',
                          "        Translate %s %s 0" % (n(-2 + frame * 0.5), n(d.f(-0.5, 1))),
                          "        Sphere 0.5 -0.5 0.5 360", "    AttributeEnd", "WorldEnd", "FrameEnd"]
            write_text(os.path.join(folder, "anim.rib"), lines)
            cast.append('"anim.rib" "animRIB"')
            animated.append("ball_%d" % (len(cast)))
        first = d.i(1, 2)
        ctl = ["# cast %d" % k, "cast " + "\n     ".join(cast), "frames %d %d" % (first, first + frames - 1)]
        if d.chance(0.2):
            ctl.append("framebase 1")
        per_frame = d.chance(0.4)
        if per_frame:
            ctl.append("fileperframe 1")
        if d.chance(0.2):
            ctl.append("xforminworld 1")
        last = first + frames - 1
        for obj in animated:
            kind = d.i(0, 5)
            blur = ' "motionblur"' if d.chance(0.15) else ""
            if kind == 0:
                ctl.append('animxform "%s" "xL" [ %d 0 0 0  %d %s %s 0 ]%s' % (
                    obj, first, last, n(d.f(-1, 1)), n(d.f(-1, 1)), blur))
            elif kind == 1:
                ctl.append('animxform "%s" "xR" [ %d 0 0 1 0  %d %s 0 1 0 ]%s' % (obj, first, last, n(d.f(30, 180)), blur))
            elif kind == 2:
                ctl.append('animxform "%s" "Sx" [ %d 1 1 1  %d %s %s %s ]' % (
                    obj, first, last, n(d.f(0.5, 1.5)), n(d.f(0.5, 1.5)), n(d.f(0.5, 1.5))))
            elif kind == 3:
                ctl.append('expression "look" 2 [ "Color [1 0 0]" "Surface \\"plastic\\"" "Color [0 1 0]" "Surface \\"matte\\"" ]')
                ctl.append('useexpression "%s" "look" [ 1 2 ]' % obj)
                ctl.append('animexpression "%s" "look" [ %d 1  %d 2 ]' % (obj, first, last))
        if "cam_1" in animated and d.chance(0.7):
            ctl.append('animcamera "cam_1"')
            ctl.append('animxform "cam_1" "Lx" [ %d 0 0 0  %d %s 0.5 1 ]' % (first, last, n(d.f(-1, 1))))
        ctl.append('animattr "LS_1_1" "intensity" [ %d 0.2  %d 1 ]' % (first, last))
        if fog:
            ctl.append('animattr "fog" "diffusecolor" [ %d 0.5 0.5 0.5  %d 0.1 -1 0.9 ]' % (first, last))
        if d.chance(0.3):
            ctl.append('animattr "LS_2_1" "diffusecolor" [ %d 1 -1 0.5  %d 0.2 1 -1 ]' % (first, last))
        if d.chance(0.15):
            ctl.append('animattr "prop_2" "shine" [ 1 2 ]')
        if not per_frame and d.chance(0.5):
            ctl.append("render")
        write_text(os.path.join(folder, "cast.ctl"), ctl)
        self.job("direct", scene, "run", "cast.ctl")

    def files_for(self, scene, files):
        for picture in sorted(files):
            self.copy(TEXTURE_SOURCES[picture], scene)

    def odd_casts(self):
        """A procedural member and cast descriptions the director refuses."""
        folder = self.scene_dir("c-tree")
        write_text(os.path.join(folder, "tree.ctl"), ['cast "#tree-1" "procRIB"', "frames 1 2",
                                                      'animxform "proc_tree-1_1" "xR" [ 1 0 0 1 0  2 45 0 1 0 ]'])
        self.job("direct", "c-tree", "run", "tree.ctl")
        broken = {
            "c-gone": ['cast "set.rib" "RIB" "gone.rib" "RIB"', "frames 1 2"],
            "c-format": ['cast "set.rib" "XYZ"', "frames 1 2", 'animxform "a" "xQ" [ 1 2 ]'],
            "c-underflow": ['cast "set.rib" "RIB"', "frames 1 2"],
            "c-perframe-render": ['cast "set.rib" "RIB"', "frames 1 2", "fileperframe 1", "render"],
        }
        for scene, ctl in broken.items():
            folder = self.scene_dir(scene)
            world = ["WorldBegin", "AttributeEnd", "WorldEnd"] if scene == "c-underflow" else [
                "Format 32 24 1", "WorldBegin", "Sphere 1 -1 1 360", "WorldEnd"]
            write_text(os.path.join(folder, "set.rib"), world)
            write_text(os.path.join(folder, "cast.ctl"), ctl)
            self.job("direct", scene, "run", "cast.ctl")

    def shadow(self, d, k):
        scene = "s%02d" % k
        folder = self.scene_dir(scene)
        s = Scene(d, "scene")
        s.out("##RenderMan RIB")
        frames = d.i(1, 2)
        lights = [d.pick(["distantlight", "pointnofalloff", "sp_dist"]) for _ in range(d.i(1, 2))]
        if d.chance(0.5):
            s.format()
        before = d.chance(0.2)
        for frame in range(1, frames + 1):
            if frames > 1:
                s.begin("FrameBegin %d" % frame)
            s.display("scene%04d" % frame)
            s.camera()
            if before and frame == 1:
                s.out('LightSource "distantlight" 7 "intensity" [0.5] "from" [0 5 0] "to" [0 0 0]')
            s.begin("WorldBegin")
            s.out('LightSource "ambientlight" 1 "intensity" [0.2]')
            for number, light in enumerate(lights, 2):
                s.out('LightSource "%s" %d "intensity" [%s] "lightcolor" [1 0.9 0.8] "from" %s "to" [0 0 0]' % (
                    light, number, n(d.f(0.5, 1)), arr([d.f(-5, 5), d.f(2, 8), d.f(-6, 0)])))
            for name in ["floor", "ghost", "ball"]:
                s.begin("AttributeBegin")
                s.out('Attribute "identifier" "name" "%s"' % name)
                s.surface()
                s.transform()
                s.geometry()
                s.end("AttributeEnd")
            s.end("WorldEnd")
            if frames > 1:
                s.end("FrameEnd")
        write_text(os.path.join(folder, "scene.rib"), s.lines)
        self.files_for(scene, s.files)
        ctl = ['shadow "scene.rib"']
        if d.chance(0.6):
            ctl.append('delshadow "ghost"')
        if d.chance(0.5):
            ctl.append("screenwindow %d" % d.i(2, 10))
        write_text(os.path.join(folder, "shadow.ctl"), ctl)
        self.job("shadow", scene, "run", "shadow.ctl")

    def movies(self):
        """Pictures of several kinds joined into movies."""
        frames = ["examples/checker.bmp", "tests/data/external/bmp/g_rgb24.bmp",
                  "tests/data/external/bmp/g_pal8.bmp", "tests/data/external/bmp/g_rgb32.bmp"]
        runs = {"a-default": ["--rate", "4"], "a-native": ["--size", "native", "--out", "native.avi"],
                "a-h264": ["--codec", "h264", "--out", "movie.mp4"]}
        for scene, options in runs.items():
            for k, picture in enumerate(frames, 1):
                self.copy(picture, scene, "frame%04d.bmp" % k)
            self.job("avi", scene, "avi", "frame0001.bmp", "frame0004.bmp", *options)

    def shadow_of_cast(self):
        """Shadow passes over the frames a cast description directs."""
        folder = self.scene_dir("s-cast")
        for name in ["set.rib", "bounce.rib"]:
            self.copy("examples/ball/" + name, "s-cast")
        write_text(os.path.join(folder, "ball.ctl"), ['cast "set.rib" "RIB" "bounce.rib" "animRIB"',
                                                      "frames 1 3", 'shadow "ball.ri4"', 'delshadow "floor_1"'])
        self.job("shadow", "s-cast", "run", "ball.ctl")
        folder = self.scene_dir("s-missing")
        write_text(os.path.join(folder, "shadow.ctl"), ['shadow "nothing.rib"'])
        self.job("shadow", "s-missing", "run", "shadow.ctl")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    repo, root, job_list = sys.argv[1:]
    corpus = Corpus(repo, root)
    dice = Dice(SEED)
    corpus.generated(dice)
    corpus.samples()
    corpus.examples()
    for k in range(12):
        corpus.cast(dice, k)
    corpus.odd_casts()
    for k in range(8):
        corpus.shadow(dice, k)
    corpus.shadow_of_cast()
    corpus.movies()
    with open(job_list, "w") as f:
        f.write("\n".join(corpus.jobs) + "\n")


if __name__ == "__main__":
    main()
