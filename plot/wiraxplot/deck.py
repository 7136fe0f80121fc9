"""Wire ends from the geometry cards of a model deck, and where its sources and loads sit.

GEOMETRY.WAM lists the design of the first evaluation only; the optimized design exists only as
the deck in OUTPUT.WAM. To draw it, the wire, arc, helix, move, mirror, rotate and scale cards are
turned into segment end points here the way the program builds them; a card this module does not
know makes the deck NotDrawable.
"""

import math

MAX_SEGMENTS = 1200  # the program's segment table


class NotDrawable(Exception):
    """A deck whose geometry this module does not build."""


def _room(card, total):
    """Refuses a card that would take the table past the program's segment limit, before building."""
    if total > MAX_SEGMENTS:
        raise NotDrawable(f"line {card.get('line', '?')}: {card['mn']} makes {total} segments, more than the "
                          f"{MAX_SEGMENTS} the program takes")


def build_segments(cards):
    """Segments (tag, start, end) in metres, in the order the program numbers them."""
    segs = []
    for card in cards:
        try:
            _build(segs, card)
        except (ArithmeticError, ValueError):
            where = f"line {card.get('line', '?')}"
            raise NotDrawable(f"{where}: {card['mn']} gives no finite geometry") from None
        if card["mn"] == "GE":
            # the program refuses a segment without finite ends at the GE card
            if not all(math.isfinite(c) for s in segs for c in s["start"] + s["end"]):
                raise NotDrawable(f"line {card.get('line', '?')}: the geometry at GE is not finite")
            return segs
    raise NotDrawable("the deck has no GE card")


def _build(segs, card):
    """Appends the segments of one geometry card, or moves, copies or scales those built so far."""
    mn, i, f = card["mn"], card["ints"], card["floats"]
    if mn in ("CM", "CE", "GE"):
        return
    if mn in ("GW", "GA", "GH"):
        _room(card, len(segs) + max(i[1], 0))
    if mn == "GW":
        n = i[1]
        a = f[0:3]
        b = f[3:6]
        d = [(b[k] - a[k]) * (1.0 / n) for k in range(3)] if n >= 1 else None
        p = list(a)
        for s in range(max(n, 0)):
            q = [p[k] + d[k] for k in range(3)]
            if s == n - 1:
                q = list(b)
            segs.append({"tag": i[0], "start": tuple(p), "end": tuple(q)})
            p = q
    elif mn == "GA":
        n, r = i[1], f[0]
        if n >= 1:
            step = (f[2] - f[1]) * 0.01745329252 / n
            phi = f[1] * 0.01745329252
            p = (r * math.cos(phi), 0.0, r * math.sin(phi))
            for _ in range(n):
                phi += step
                q = (r * math.cos(phi), 0.0, r * math.sin(phi))
                segs.append({"tag": i[0], "start": p, "end": q})
                p = q
    elif mn == "GM":
        _move(segs, f, i, card)
    elif mn == "GX":
        _reflect(segs, i[1], i[0], card)
    elif mn == "GR":
        _rotate(segs, i[1], i[0], card)
    elif mn == "GS":
        for s in segs:
            s["start"] = tuple(c * f[0] for c in s["start"])
            s["end"] = tuple(c * f[0] for c in s["end"])
    elif mn == "GH":
        _helix(segs, i, f, card)
    else:
        raise NotDrawable(f"the deck has a {mn} card before GE")


def _helix(segs, i, f, card):
    tag, n = i[0], i[1]
    p, h, rx0, ry0, rx1, ry1 = f[0:6]
    if n < 1:
        return
    if p == 0:
        raise NotDrawable("a helix (GH) card with turn spacing 0")
    dz = abs(h / n)
    tapered = rx1 != rx0
    if tapered and h == 0:
        raise NotDrawable(f"line {card.get('line', '?')}: a tapered helix (GH) of length 0 has no winding")
    if not tapered and ry0 == 0:
        ry0 = rx0
    if tapered and ry1 == 0:
        ry1 = rx1

    def point(z):
        t = 2 * math.pi * z / p
        if tapered:
            x = math.cos(t) * (rx0 + (rx1 - rx0) * z / abs(h))
            y = math.sin(t) * (ry0 + (ry1 - ry0) * z / abs(h))
        else:
            x, y = rx0 * math.cos(t), ry0 * math.sin(t)
        return (y, x, z) if h <= 0 else (x, y, z)

    z1 = 0.0
    for _ in range(n):
        segs.append({"tag": tag, "start": point(z1), "end": point(z1 + dz)})
        z1 += dz


def _bump(tag, inc):
    return tag + inc if tag != 0 else 0


def _move(segs, f, i, card):
    ax, ay, az = (math.radians(v) for v in f[0:3])
    ca, sa, cb, sb, cc, sc = (math.cos(ax), math.sin(ax), math.cos(ay), math.sin(ay),
                              math.cos(az), math.sin(az))
    rot = [[cc * cb, sa * cc * sb - sc * ca, sc * sa + ca * cc * sb],
           [sc * cb, cc * ca + sa * sc * sb, ca * sc * sb - cc * sa],
           [-sb, cb * sa, cb * ca]]
    shift = f[3:6]
    start_tag = int(round(f[6]))
    copies, inc = i[1], i[0]
    first = 0
    if start_tag != 0:
        first = next((k for k, s in enumerate(segs) if s["tag"] == start_tag), None)
        if first is None:
            raise NotDrawable(f"GM moves tag {start_tag}, which no segment carries")

    def move(p):
        return tuple(sum(rot[r][c] * p[c] for c in range(3)) + shift[r] for r in range(3))

    source = segs[first:]
    # a negative count makes no pass; copies of nothing stay nothing, however many are asked for
    for _ in range(1 if copies == 0 else copies):
        if not source:
            break
        if copies != 0:
            _room(card, len(segs) + len(source))
        made = [{"tag": _bump(s["tag"], inc), "start": move(s["start"]), "end": move(s["end"])}
                for s in source]
        if copies == 0:
            segs[first:] = made
        else:
            segs.extend(made)
        source = made


def _reflect(segs, code, inc, card):
    if code == 0:
        return
    # x, y, z planes: any digit other than 0 asks for the plane, with the program's integer division
    flags = [int(code / 100) != 0, int(code / 10) % 10 != 0, code % 10 != 0]
    for axis in (2, 1, 0):
        if not flags[axis]:
            continue
        _room(card, 2 * len(segs))
        for s in list(segs):
            a = list(s["start"])
            b = list(s["end"])
            a[axis] = -a[axis]
            b[axis] = -b[axis]
            segs.append({"tag": _bump(s["tag"], inc), "start": tuple(a), "end": tuple(b)})
        if axis in (2, 1):
            inc *= 2


def _rotate(segs, count, inc, card):
    if count < 1:
        raise NotDrawable("GR with fewer than one section")
    base = len(segs)
    _room(card, base * count)
    step = 2 * math.pi / count
    c, s = math.cos(step), math.sin(step)
    for k in range(base, base * count):
        j = segs[k - base]

        def turn(p):
            return (p[0] * c - p[1] * s, p[1] * c + p[0] * s, p[2])
        segs.append({"tag": _bump(j["tag"], inc), "start": turn(j["start"]), "end": turn(j["end"])})


def segment_of_tag(tags, tag, m):
    """1-based number of the m-th segment carrying tag (m itself for tag 0), None if none."""
    if tag == 0:
        return m if 1 <= m <= len(tags) else None
    count = 0
    for k, t in enumerate(tags, start=1):
        if t == tag:
            count += 1
            if count == m:
                return k
    return None


def feed_points(cards, tags):
    """Sources, loads and network ports of the control cards as 1-based segment numbers.

    Loads are split into lumped ones (series/parallel RLC, fixed impedance) and distributed ones
    (RLC per metre, wire conductivity), which usually cover whole wires and are not marked one by one.
    """
    out = {"sources": [], "lumped_loads": [], "distributed_loads": [], "lines": []}
    for card in cards:
        mn, i = card["mn"], card["ints"]
        if mn == "EX":
            seg = segment_of_tag(tags, i[1], i[2])
            if seg is not None:
                out["sources"].append(seg)
        elif mn == "LD":
            kind, tag, first, last = i
            last = last or first
            if tag == 0 and first == 0 and last == 0:
                reached = list(range(1, len(tags) + 1))
            elif tag == 0:
                # only the segments that exist are marked, however far the card's range goes
                reached = list(range(max(first, 1), min(last, len(tags)) + 1))
            else:
                own = [k for k, t in enumerate(tags, start=1) if t == tag]
                reached = own if first == 0 else own[max(first, 1) - 1:max(last, 0)]
            key = "lumped_loads" if kind in (0, 1, 4) else "distributed_loads"
            out[key] += [s for s in reached if 1 <= s <= len(tags)]
        elif mn in ("TL", "NT"):
            a = segment_of_tag(tags, i[0], i[1])
            b = segment_of_tag(tags, i[2], i[3])
            if a is not None and b is not None:
                out["lines"].append((mn, a, b))
    return out
