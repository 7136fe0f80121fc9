"""Why the forward and the integrated gain of a pass disagree: the grid of directions, or the source.

Both gains are referred to the input power. The integrated one sums the pattern over the RP card's
grid with the midpoint rule in the polar angle, whose error falls as the square of the row count;
measured on the bundled examples it is about (1.5 D + 2.5) / N^2 dB for N rows and a directivity D
(linear), nearly whatever the azimuth count. The forward one takes the input power from the source
segment, which is credited exactly only on a straight, evenly cut wire: a source at a junction, at a
bend, or beside segments of another length shifts it (a centre-fed dipole whose feed segment is 0.8
or 1.25 times its neighbours moves it by about 0.06 dB, a 90 degree bend at the feed by 0.1 dB).
"""

import math

GRID_ERROR_TARGET_DB = 0.05  # what a suggested grid should leave of the grid's own error
BEND_DEGREES = 20.0  # a bend at the source worth naming
LENGTH_RATIO = 1.2  # neighbours this much longer or shorter than the source segment


def grid_of(cards):
    """The direction grid of the first RP card: rows, azimuths, azimuth range, first polar angle."""
    rp = next((c for c in cards if c["mn"] == "RP"), None)
    if rp is None:
        return None
    i, f = rp["ints"], rp["floats"]
    return {"azimuths": i[1] if i[1] != 0 else 1, "rows": i[2] if i[2] != 0 else 1,
            "range": f[0] if f[0] != 0 else 360.0, "start": f[1]}


def grid_error_db(directivity, rows):
    """The expected shortfall of the integrated gain on a grid of this many rows."""
    return (1.5 * directivity + 2.5) / rows ** 2


def rows_needed(directivity, size_wavelengths):
    """Rows that bring the grid error under the target; at least one row per radian of the
    structure's electrical radius, so that its lobes are sampled at all."""
    by_error = math.ceil(math.sqrt((1.5 * directivity + 2.5) / GRID_ERROR_TARGET_DB))
    by_size = math.ceil(2 * math.pi * size_wavelengths) + 2
    return max(by_error, by_size)


def _direction(seg):
    a, b = math.radians(seg["alpha"]), math.radians(seg["beta"])
    return (math.cos(a) * math.cos(b), math.cos(a) * math.sin(b), math.sin(a))


def _ring(segments, seg, side):
    """The ends that meet the given end of a listed segment, as (segment, side), followed through
    the connection numbers (each end names the next end of its junction)."""
    by_number = {s["seg"]: s for s in segments}
    ends = []
    c = by_number[seg]["plus" if side > 0 else "minus"]
    s = side
    while c != 0 and len(ends) < 10:
        if c < 0:
            c = -c
        else:
            s = -s
        if c == seg:  # the ring is closed
            break
        if c not in by_number:
            break
        ends.append((c, s))
        c = by_number[c]["plus" if s > 0 else "minus"]
    return ends


def source_features(segments, sources):
    """What is irregular at each source segment, one clause per source: the junctions, bends and
    changes of segment length at its two ends.

    segments: the rows of the GEOMETRY.WAM segment table; sources: 1-based segment numbers.
    """
    by_number = {s["seg"]: s for s in segments}
    found = []
    for number in dict.fromkeys(sources):
        seg = by_number.get(number)
        if seg is None:
            continue
        d = _direction(seg)
        what = []
        for side in (-1, 1):
            ends = _ring(segments, number, side)
            if len(ends) >= 2:
                what.append(f"at a junction of {len(ends) + 1} wires")
            if len(ends) != 1:
                continue
            other, other_side = ends[0]
            e = _direction(by_number[other])
            # the neighbour continues the wire when its other end faces away from the source
            sign = 1.0 if other_side != side else -1.0
            cosine = max(-1.0, min(1.0, sign * sum(p * q for p, q in zip(d, e))))
            angle = math.degrees(math.acos(cosine))
            if angle > BEND_DEGREES:
                what.append(f"at a bend of {angle:.0f} deg")
            ratio = by_number[other]["length"] / seg["length"] if seg["length"] > 0 else 1.0
            if ratio > LENGTH_RATIO or ratio < 1 / LENGTH_RATIO:
                what.append(f"beside a segment {ratio:.2f} times its length")
        what = list(dict.fromkeys(what))
        if what:
            listed = what[0] if len(what) == 1 else ", ".join(what[:-1]) + " and " + what[-1]
            found.append(f"the source on segment {number} (tag {seg['tag']}) sits {listed}")
    return found


def size_of(segments):
    """Radius in metres of the sphere around the middle of the structure's bounding box."""
    from .listings import segment_ends
    points = [p for s in segments for p in segment_ends(s)]
    lo = [min(p[k] for p in points) for k in range(3)]
    hi = [max(p[k] for p in points) for k in range(3)]
    return 0.5 * math.sqrt(sum((b - a) ** 2 for a, b in zip(lo, hi)))


def context(cards, geometry, sources):
    """What likely_causes needs from the deck and the segment listing, or None without either."""
    grid = grid_of(cards) if cards else None
    if grid is None or not geometry:
        return None
    light = 299.8
    mo = next((c for c in cards if c["mn"] == "MO"), None)
    if mo is not None and mo["ints"][0] != 0:
        light = 299.729458
    return {"grid": grid, "sources": source_features(geometry["segments"], sources),
            "radius_m": size_of(geometry["segments"]), "light_speed": light}


def likely_causes(row, ctx):
    """The likely causes of one pass's difference, most likely first, each a short clause."""
    diff = row["forward_gain"] - row["integrated_gain"]
    grid = ctx["grid"]
    efficiency = max(row.get("efficiency") or 100.0, 1e-6) / 100.0
    directivity = 10 ** (row["forward_gain"] / 10) / efficiency
    frequency = row.get("frequency")
    size = ctx["radius_m"] * frequency / ctx["light_speed"] if frequency else 0.0
    need = rows_needed(directivity, size)
    expected = grid_error_db(directivity, grid["rows"])
    coarse = grid["rows"] < need
    partial = grid["start"] > 0 or grid["range"] < 360.0
    grid_text = None
    if coarse or partial:
        rows = max(need, grid["rows"])
        grid_text = (f"the RP card's grid of {grid['azimuths']} azimuths x {grid['rows']} polar rows is "
                     f"coarser than this pattern needs (the grid alone costs the integrated gain about "
                     f"{expected:.2f} dB): about {rows} rows and {rows + 1} azimuths (I3 {rows}, I2 "
                     f"{rows + 1}) bring that under {GRID_ERROR_TARGET_DB} dB" if coarse else "")
        if partial:
            grid_text = (grid_text + "; " if grid_text else "") + (
                f"the grid covers only part of the sphere (polar angles from {grid['start']:g} deg, "
                f"azimuths over {grid['range']:g} deg)")
    causes = list(ctx["sources"])
    if grid_text:
        # a coarse grid only ever lowers the integrated gain
        explains = partial or (diff > 0 and expected >= 0.5 * diff)
        causes = [grid_text] + causes if explains or not causes else causes + [grid_text]
    return causes
