#!/usr/bin/env python3
"""Writes sample.obj, the scene that `viewport render` draws by default.

A ground quad, a bevelled cube, a UV sphere and a torus, with texture
vertices and normals on every corner. Each corner gets its own position
entry wherever its normal or texture vertex differs from a neighbour's,
because the importer keeps one normal and one texture vertex per position.
Faces wind counter-clockwise seen from outside. Run it from anywhere:
    python3 host/viewport/scenes/make_sample.py
"""
import math
import os


class Obj:
    def __init__(self):
        self.lines = []
        self.count = 0  # positions = texture vertices = normals, one each

    def vertex(self, p, n, uv):
        ln = math.sqrt(sum(c * c for c in n))
        n = [c / ln for c in n]
        self.lines.append("v %.4f %.4f %.4f" % tuple(p))
        self.lines.append("vt %.4f %.4f" % tuple(uv))
        self.lines.append("vn %.4f %.4f %.4f" % tuple(n))
        self.count += 1
        return self.count, p, n

    def face(self, *corners):
        # Winding check: the face normal must agree with the corner normals.
        p = [c[1] for c in corners]
        e1 = [p[1][i] - p[0][i] for i in range(3)]
        e2 = [p[2][i] - p[0][i] for i in range(3)]
        fn = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
              e1[0] * e2[1] - e1[1] * e2[0]]
        mean = [sum(c[2][i] for c in corners) for i in range(3)]
        assert sum(fn[i] * mean[i] for i in range(3)) > 0, "face winds the wrong way"
        self.lines.append("f " + " ".join("%d/%d/%d" % (c[0], c[0], c[0]) for c in corners))

    def text(self, line):
        self.lines.append(line)


def rot_y(p, deg, offset):
    a = math.radians(deg)
    x, y, z = p
    return [x * math.cos(a) + z * math.sin(a) + offset[0], y + offset[1],
            -x * math.sin(a) + z * math.cos(a) + offset[2]]


def ground(obj):
    obj.text("o ground")
    s, cells = 2.5, 5
    n = [0, 1, 0]
    ids = {}

    def vid(i, j):
        if (i, j) not in ids:
            x = -s + 2 * s * i / cells
            z = s - 2 * s * j / cells
            ids[(i, j)] = obj.vertex([x, 0, z], n, [i / cells, j / cells])
        return ids[(i, j)]

    for i in range(cells):
        for j in range(cells):
            obj.face(vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1))


def bevelled_cube(obj, half, bevel, deg, offset):
    obj.text("o bevelled_cube")
    obj.text("s 1")
    inner = half - bevel
    axes = [(0, 1), (0, -1), (1, 1), (1, -1), (2, 1), (2, -1)]

    def place(p, n):
        return rot_y(p, deg, offset), rot_y(n, deg, [0, 0, 0])

    def corner_point(signs):
        # Point of the face with normal axis k on the bevelled cube, near the
        # cube corner given by signs.
        return [s * inner for s in signs]

    def add(p, n, uv):
        pp, nn = place(p, n)
        return obj.vertex(pp, nn, uv)

    # Faces: each inset square of side 2 * inner at distance half.
    for k, s in axes:
        u_axis, v_axis = [a for a in range(3) if a != k]
        n = [0, 0, 0]
        n[k] = s
        quad = []
        for du, dv in [(-1, -1), (1, -1), (1, 1), (-1, 1)]:
            p = [0, 0, 0]
            p[k] = s * half
            p[u_axis] = du * inner
            p[v_axis] = dv * inner
            quad.append((p, (du + 1) / 2, (dv + 1) / 2))
        # counter-clockwise seen from outside
        e1 = [quad[1][0][i] - quad[0][0][i] for i in range(3)]
        e2 = [quad[2][0][i] - quad[0][0][i] for i in range(3)]
        cr = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
              e1[0] * e2[1] - e1[1] * e2[0]]
        if cr[k] * s < 0:
            quad.reverse()
        obj.face(*[add(p, n, [u, v]) for p, u, v in quad])

    # Bevel strips along the twelve edges: between face normal axes a and b.
    for a in range(3):
        for b in range(a + 1, 3):
            c = 3 - a - b
            for sa in (1, -1):
                for sb in (1, -1):
                    na = [0, 0, 0]
                    na[a] = sa
                    nb = [0, 0, 0]
                    nb[b] = sb
                    pts = []
                    for sc, uv in [(-1, 0), (1, 1)]:
                        pa = [0, 0, 0]
                        pa[a] = sa * half
                        pa[b] = sb * inner
                        pa[c] = sc * inner
                        pb = [0, 0, 0]
                        pb[a] = sa * inner
                        pb[b] = sb * half
                        pb[c] = sc * inner
                        pts.append(((pa, na, [uv, 0]), (pb, nb, [uv, 1])))
                    quad = [pts[0][0], pts[1][0], pts[1][1], pts[0][1]]
                    mid = [x + y for x, y in zip(na, nb)]
                    e1 = [quad[1][0][i] - quad[0][0][i] for i in range(3)]
                    e2 = [quad[2][0][i] - quad[0][0][i] for i in range(3)]
                    cr = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]]
                    if sum(cr[i] * mid[i] for i in range(3)) < 0:
                        quad.reverse()
                    obj.face(*[add(p, n, uv) for p, n, uv in quad])

    # Corner triangles.
    for sx in (1, -1):
        for sy in (1, -1):
            for sz in (1, -1):
                signs = [sx, sy, sz]
                tri = []
                for k in range(3):
                    p = [s * inner for s in signs]
                    p[k] = signs[k] * half
                    n = [0, 0, 0]
                    n[k] = signs[k]
                    tri.append((p, n))
                e1 = [tri[1][0][i] - tri[0][0][i] for i in range(3)]
                e2 = [tri[2][0][i] - tri[0][0][i] for i in range(3)]
                cr = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]]
                if sum(cr[i] * signs[i] for i in range(3)) < 0:
                    tri.reverse()
                uvs = [[0, 0], [1, 0], [0.5, 1]]
                obj.face(*[add(p, n, uv) for (p, n), uv in zip(tri, uvs)])


def sphere(obj, radius, segments, rings, centre):
    obj.text("o sphere")
    grid = []
    for r in range(rings + 1):
        theta = math.pi * r / rings  # 0 at the top
        row = []
        for s in range(segments + 1):
            phi = 2 * math.pi * s / segments
            n = [math.sin(theta) * math.cos(phi), math.cos(theta), -math.sin(theta) * math.sin(phi)]
            if r in (0, rings):
                n = [0, 1 if r == 0 else -1, 0]
            p = [centre[i] + radius * n[i] for i in range(3)]
            row.append((p, n, [s / segments, 1 - r / rings]))
        grid.append(row)
    ids = [[None] * (segments + 1) for _ in range(rings + 1)]

    def vid(r, s):
        if ids[r][s] is None:
            p, n, uv = grid[r][s]
            ids[r][s] = obj.vertex(p, n, uv)
        return ids[r][s]

    for r in range(rings):
        for s in range(segments):
            a, b = vid(r, s), vid(r + 1, s)
            c, d = vid(r + 1, s + 1), vid(r, s + 1)
            if r == 0:
                obj.face(a, b, c)
            elif r == rings - 1:
                obj.face(a, b, d)
            else:
                obj.face(a, b, c, d)


def torus(obj, big, small, segments, sides, centre):
    obj.text("o torus")
    ids = {}

    def vid(i, j):
        if (i, j) not in ids:
            phi = 2 * math.pi * i / segments
            theta = 2 * math.pi * j / sides
            ring = [math.cos(phi), 0, -math.sin(phi)]
            n = [ring[0] * math.cos(theta), math.sin(theta), ring[2] * math.cos(theta)]
            p = [centre[k] + big * ring[k] + small * n[k] for k in range(3)]
            ids[(i, j)] = obj.vertex(p, n, [2 * i / segments, j / sides])
        return ids[(i, j)]

    for i in range(segments):
        for j in range(sides):
            obj.face(vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1))


def main():
    obj = Obj()
    obj.text("# viewport sample scene, written by make_sample.py")
    obj.text("# units: one unit here is 20 after import")
    ground(obj)
    bevelled_cube(obj, 0.6, 0.12, 30, [-1.3, 0.6, -0.3])
    sphere(obj, 0.75, 16, 10, [1.25, 0.75, -0.5])
    torus(obj, 0.5, 0.18, 20, 10, [0.1, 0.18, 1.25])
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.obj")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(obj.lines) + "\n")


if __name__ == "__main__":
    main()
