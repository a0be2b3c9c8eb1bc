#!/usr/bin/env python3
"""Large-map input for the Quake benchmark: a Quake (BSP 29) map laid down nx x ny
times side by side in one world, written as one BSP2 file (the large-map layout; lighting and
visibility left out). The copies keep their heights, so their floors share planes, as the rooms
of a large map do; the world's tree is a few new nodes splitting the copies apart over the
copies' own trees. Brush entities come from the first copy only.
    bench/q1/tile.py IN.bsp OUT.bsp NX NY"""
import struct
import sys


def records(data, lump, fmt):
    offset, length = struct.unpack_from('<ii', data, 4 + 8 * lump)
    size = struct.calcsize(fmt)
    return [struct.unpack_from(fmt, data, offset + at) for at in range(0, length, size)]


def lump_bytes(data, lump):
    offset, length = struct.unpack_from('<ii', data, 4 + 8 * lump)
    return data[offset:offset + length]


def main():
    src, dst, nx, ny = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = open(src, 'rb').read()
    if struct.unpack_from('<i', data, 0)[0] != 29:
        sys.exit('tile.py: %s is not a BSP 29 file' % src)
    ENT, PLN, TEX, VTX, VIS, NOD, TXI, FAC, LGT, CLP, LEF, MRK, EDG, SED, MOD = range(15)
    planes = records(data, PLN, '<ffffi')
    verts = records(data, VTX, '<fff')
    nodes = records(data, NOD, '<ihh3h3hHH')
    texinfo = records(data, TXI, '<8fii')
    faces = records(data, FAC, '<HHiHH4Bi')
    clips = records(data, CLP, '<ihh')
    leafs = records(data, LEF, '<ii3h3hHH4B')
    marks = [m[0] for m in records(data, MRK, '<H')]
    edges = records(data, EDG, '<HH')
    sedges = [s[0] for s in records(data, SED, '<i')]
    models = records(data, MOD, '<9f7i')

    world = models[0]
    mins, maxs = world[0:3], world[3:6]
    pitch = [maxs[k] - mins[k] + 256 for k in range(2)]
    shifts = [(pitch[0] * i, pitch[1] * j, 0.0) for j in range(ny) for i in range(nx)]
    copies = len(shifts)
    first, count = world[14], world[15]
    # Faces: every copy's world faces first, then the first copy's others (its brush entities').
    others = [f for f in range(len(faces)) if not first <= f < first + count]
    face_of = []
    for k in range(copies):
        m = {f: k * count + f - first for f in range(first, first + count)}
        if k == 0:
            m.update({f: copies * count + n for n, f in enumerate(others)})
        face_of.append(m)
    roots = copies - 1      # new nodes over the copies' trees, numbered first

    o_planes, o_verts, o_nodes, o_tex, o_clips, o_leafs, o_marks, o_edges, o_sedges = ([] for _ in range(9))
    o_faces = [None] * (copies * count + len(others))
    heads = []
    for k, shift in enumerate(shifts):
        p0, v0, n0, t0 = len(o_planes), len(o_verts), len(o_nodes) + roots, len(o_tex)
        l0, m0, e0, s0, c0 = len(o_leafs), len(o_marks), len(o_edges), len(o_sedges), len(o_clips)
        faces_here = face_of[k]
        for a, b, c, dist, kind in planes:
            o_planes.append((a, b, c, dist + a * shift[0] + b * shift[1], kind))
        o_verts += [(x + shift[0], y + shift[1], z) for x, y, z in verts]
        for t in texinfo:
            t = list(t)
            t[3] -= t[0] * shift[0] + t[1] * shift[1]
            t[7] -= t[4] * shift[0] + t[5] * shift[1]
            o_tex.append(t)
        o_edges += [(a + v0, b + v0) for a, b in edges]
        o_sedges += [s + e0 if s >= 0 else s - e0 for s in sedges]
        for f, face in enumerate(faces):
            if f in faces_here:
                o_faces[faces_here[f]] = (face[0] + p0, face[1], face[2] + s0, face[3], face[4] + t0,
                                          255, 255, 255, 255, -1)
        for leaf in leafs:
            o_leafs.append((leaf[0], -1, leaf[2] + shift[0], leaf[3] + shift[1], leaf[4],
                            leaf[5] + shift[0], leaf[6] + shift[1], leaf[7], leaf[8] + m0, leaf[9], *leaf[10:]))
        o_marks += [faces_here.get(m, face_of[0].get(m, 0)) for m in marks]

        def child(c):
            return c + n0 if c >= 0 else -(-c - 1 + l0) - 1
        for plane, front, back, x0, y0, z0, x1, y1, z1, face, fcount in nodes:
            o_nodes.append((plane + p0, child(front), child(back), x0 + shift[0], y0 + shift[1], z0,
                            x1 + shift[0], y1 + shift[1], z1, faces_here.get(face, 0) if fcount else 0, fcount))
        o_clips += [(plane + p0, a + c0 if a >= 0 else a, b + c0 if b >= 0 else b) for plane, a, b in clips]
        heads.append((shift, world[9] + n0, [world[10 + h] + c0 if world[10 + h] >= 0 else world[10 + h]
                                              for h in range(3)]))

    # The new nodes: the copies halved along x, then y, by planes between them.
    new_nodes = []

    def split(group):
        if len(group) == 1:
            return heads[group[0]][1]
        axis = 0 if len(set(heads[c][0][0] for c in group)) > 1 else 1
        cuts = sorted(set(heads[c][0][axis] for c in group))
        cut = cuts[len(cuts) // 2]
        normal = [0.0, 0.0, 0.0]
        normal[axis] = 1.0
        plane = len(o_planes)
        o_planes.append((*normal, cut + mins[axis] - 128, axis))
        slot = len(new_nodes)
        new_nodes.append(None)
        front = split([c for c in group if heads[c][0][axis] >= cut])
        back = split([c for c in group if heads[c][0][axis] < cut])
        lo = [mins[0] + min(heads[c][0][0] for c in group), mins[1] + min(heads[c][0][1] for c in group), mins[2]]
        hi = [maxs[0] + max(heads[c][0][0] for c in group), maxs[1] + max(heads[c][0][1] for c in group), maxs[2]]
        new_nodes[slot] = (plane, front, back, *lo, *hi, 0, 0)
        return slot
    split(list(range(copies)))

    out_models = [(mins[0], mins[1], mins[2], maxs[0] + pitch[0] * (nx - 1), maxs[1] + pitch[1] * (ny - 1), maxs[2],
                   0, 0, 0, 0, *heads[0][2], len(o_leafs) - 1, 0, copies * count)]
    # The first copy's trees are where they were, after the new nodes.
    for m in models[1:]:
        out_models.append((*m[0:9], m[9] + roots, *m[10:14], face_of[0][m[14]] if m[15] else 0, m[15]))

    blobs = [b''] * 15
    blobs[ENT] = lump_bytes(data, ENT)
    blobs[TEX] = lump_bytes(data, TEX)
    for lump, fmt, rows in ((PLN, '<ffffi', o_planes), (VTX, '<fff', o_verts), (NOD, '<iii3f3fII', new_nodes + o_nodes),
                            (TXI, '<8fii', o_tex), (FAC, '<iiiii4Bi', o_faces), (CLP, '<iii', o_clips),
                            (LEF, '<ii3f3fII4B', o_leafs), (EDG, '<II', o_edges), (MOD, '<9f7i', out_models)):
        blobs[lump] = b''.join(struct.pack(fmt, *row) for row in rows)
    blobs[MRK] = b''.join(struct.pack('<I', m) for m in o_marks)
    blobs[SED] = b''.join(struct.pack('<i', s) for s in o_sedges)
    header = bytearray(b'BSP2' + bytes(120))
    body = bytearray()
    for lump in range(15):
        struct.pack_into('<ii', header, 4 + 8 * lump, 124 + len(body), len(blobs[lump]))
        body += blobs[lump]
        body += bytes(-len(body) % 4)
    with open(dst, 'wb') as f:
        f.write(bytes(header) + bytes(body))


main()
