"""Readers of the listings a wirax run leaves behind.

Every reader takes the text of one file and returns plain data. They read the fixed columns the
program writes, because neighbouring fields can touch (the segment angles and the radius, a negative
number after a full field); a field of asterisks (a value too wide for its columns) or any other
unreadable field raises ListingError naming the line.
"""

import math
import re


class ListingError(Exception):
    """A listing line that does not hold what its layout promises."""


def _number(text, line_no, what):
    field = text.strip()
    try:
        value = float(field)
    except ValueError:
        raise ListingError(f"line {line_no}: {what} {field!r} is not a number") from None
    if not math.isfinite(value):
        raise ListingError(f"line {line_no}: {what} {field!r} is not a finite number")
    return value


def _integer(text, line_no, what):
    field = text.strip()
    if not re.fullmatch(r"[-+]?\d+", field):
        raise ListingError(f"line {line_no}: {what} {field!r} is not an integer")
    return int(field)


def _columns(line, line_no, layout):
    """Cuts one line by a layout of (name, width, kind) entries; kind 'i', 'f' or None (skipped)."""
    values = {}
    pos = 0
    for name, width, kind in layout:
        field = line[pos:pos + width]
        pos += width
        if kind is None:
            continue
        if not field.strip():
            raise ListingError(f"line {line_no}: {name} is missing")
        values[name] = (_integer if kind == "i" else _number)(field, line_no, name)
    return values


# --- GEOMETRY.WAM -----------------------------------------------------------------------------

SEGMENT_LAYOUT = [("seg", 4, "i"), ("x", 8, "f"), ("y", 8, "f"), ("z", 8, "f"), ("length", 8, "f"),
                  ("blank", 1, None), ("alpha", 8, "f"), ("beta", 8, "f"), ("radius", 8, "f"),
                  ("minus", 4, "i"), ("self", 4, "i"), ("plus", 4, "i"), ("tag", 5, "i")]

_SEGMENT_HEADING = "  NO     X       Y       Z    LENGTH"
_POWER_KEYS = {"INPUT POWER   =": "input_power", "RADIATED POWER=": "radiated_power",
               "STRUCTURE LOSS=": "structure_loss", "NETWORK LOSS  =": "network_loss",
               "EFFICIENCY    =": "efficiency_percent",
               "PART OF STRUCTURE LOSS IN RESISTOR": "resistor_loss"}
_CONNECTION_HEADING = "- - - STRUCTURE EXCITATION DATA AT NETWORK CONNECTION POINTS - - -"
_NETWORK_HEADING = "- - - NETWORK DATA - - -"


def segment_ends(seg):
    """Both ends of a listed segment in metres, from its centre, length and angles."""
    a = math.radians(seg["alpha"])
    b = math.radians(seg["beta"])
    d = (math.cos(a) * math.cos(b), math.cos(a) * math.sin(b), math.sin(a))
    h = seg["length"] / 2
    c = (seg["x"], seg["y"], seg["z"])
    return (tuple(c[i] - h * d[i] for i in range(3)), tuple(c[i] + h * d[i] for i in range(3)))


def parse_geometry(text):
    """The first segment table, the network entries, connection points and power budget.

    With several frequencies the file holds one listing per frequency; the geometry in metres is the
    same in each, so the first table is returned, with the power budget of every pass in order.
    """
    lines = text.splitlines()
    tables = []
    powers = []
    connections = []
    networks = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(_SEGMENT_HEADING):
            table = []
            i += 1
            while i < len(lines) and lines[i].strip() and lines[i].strip() != "SEGMENT DATA ERROR":
                table.append(_columns(lines[i], i + 1, SEGMENT_LAYOUT))
                i += 1
            tables.append(table)
            continue
        stripped = line.strip()
        for key, name in _POWER_KEYS.items():
            if stripped.startswith(key):
                if name == "input_power":
                    powers.append({})
                if not powers:
                    raise ListingError(f"line {i + 1}: power line before INPUT POWER")
                field = stripped[len(key):].split()
                if not field:
                    raise ListingError(f"line {i + 1}: {key.strip(' =')} has no value")
                powers[-1][name] = _number(field[0], i + 1, key.strip(" ="))
        if stripped == _NETWORK_HEADING and not networks:
            networks = _network_entries(lines, i + 1)
        if stripped == _CONNECTION_HEADING and not connections:
            connections = _connection_points(lines, i + 1)
        i += 1
    if not tables:
        raise ListingError("no segment table")
    if not tables[0]:
        raise ListingError("a segment table without segments")
    return {"segments": tables[0], "passes": len(tables), "power": powers,
            "networks": networks, "connections": connections}


def _network_entries(lines, start):
    """Network lines: 4 blanks, tag/segment of both ports (I5 and a blank each), six E11.4 values."""
    entries = []
    for k in range(start, len(lines)):
        line = lines[k]
        if line.strip().startswith("- - -") or line.strip().startswith("INPUT POWER"):
            break
        if not re.match(r"^    [ \d]{5} [ \d]{5} ", line):
            continue
        layout = [("lead", 4, None), ("tag1", 5, "i"), ("b1", 1, None), ("seg1", 5, "i"),
                  ("b2", 1, None), ("tag2", 5, "i"), ("b3", 1, None), ("seg2", 5, "i"),
                  ("b4", 1, None)]
        for n in range(1, 7):
            layout += [(f"gap{n}", 3, None), (f"p{n}", 11, "f")]
        entry = _columns(line, k + 1, layout)
        entry["type"] = line[len("    ") + 24 + 6 * 14:].strip()
        entries.append(entry)
    return entries


def _connection_points(lines, start):
    """Connection-point lines: a blank, tag I5, a blank, segment I5, nine E12.5 values."""
    names = ["v_re", "v_im", "i_re", "i_im", "z_re", "z_im", "y_re", "y_im", "power"]
    layout = [("lead", 1, None), ("tag", 5, "i"), ("b", 1, None), ("seg", 5, "i")]
    layout += [(n, 12, "f") for n in names]
    points = []
    for k in range(start, len(lines)):
        line = lines[k]
        if line.strip().startswith("INPUT POWER") or line.strip().startswith("- - -"):
            break
        if re.match(r"^ [ \d]{4}\d [ \d]{4}\d", line):
            points.append(_columns(line, k + 1, layout))
    return points


# --- PATTERN.WAM ------------------------------------------------------------------------------

_MODE_HEADINGS = {1: "Phi        POWER          Db", 2: "Phi     Theta        POWER          Db",
                  3: "Phi    POWER 0 to Phi"}
_PATTERN_LAYOUTS = {
    1: [("theta", 10, "f"), ("power", 14, "f"), ("db", 14, "f")],
    2: [("theta", 10, "f"), ("phi", 10, "f"), ("power", 14, "f"), ("db", 14, "f")],
    3: [("theta", 10, "f"), ("cumulative", 14, "f")],
}


def parse_pattern(text):
    """The pattern listing: its mode (1 cut, 2 every direction, 3 cumulative) and its rows.

    The listing's own headings call the angle from +z "Phi" and the azimuth "Theta"; here theta is the
    angle from +z and phi the azimuth from +x toward +y, as everywhere else in the program. With
    several passes (frequencies) each heading starts a new block; all blocks are returned.
    """
    blocks = []
    mode = None
    for k, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if not stripped or stripped == "Theta=0":
            continue
        heading = next((m for m, h in _MODE_HEADINGS.items() if stripped == h), None)
        if heading is not None:
            if mode is not None and heading != mode:
                raise ListingError(f"line {k}: a mode {heading} heading in a mode {mode} listing")
            mode = heading
            blocks.append([])
            continue
        if mode is None:
            raise ListingError(f"line {k}: a pattern line before any heading")
        blocks[-1].append(_columns(line, k, _PATTERN_LAYOUTS[mode]))
    if mode is None:
        raise ListingError("no pattern heading")
    if not any(blocks):
        raise ListingError("a pattern heading without rows")
    return {"mode": mode, "blocks": blocks}


# --- RESULT.WAM and result lines --------------------------------------------------------------

_ANALYSIS_LAYOUT = [("f_label", 2, None), ("frequency", 8, "f"), ("g_label", 3, None),
                    ("forward_gain", 7, "f"), ("open", 1, None), ("integrated_gain", 7, "f"),
                    ("close", 3, None), ("e_label", 3, None), ("efficiency", 7, "f"),
                    ("gt_label", 6, None), ("gt", 8, "f"), ("z_label", 5, None)]
_IMPEDANCE = re.compile(r"\((.{8}),?(.{8})\)")


def parse_analysis_line(line, line_no):
    """One "F=" result line of an analysis run; its impedances follow in "(Re Im)" pairs."""
    if not line.startswith("F="):
        raise ListingError(f"line {line_no}: not a result line")
    values = _columns(line, line_no, _ANALYSIS_LAYOUT)
    rest = line[sum(w for _, w, _ in _ANALYSIS_LAYOUT):]
    values["impedances"] = _impedances(rest, line_no)
    return values


def _impedances(rest, line_no):
    out = []
    for m in _IMPEDANCE.finditer(rest):
        out.append(complex(_number(m.group(1), line_no, "Re Z"), _number(m.group(2), line_no, "Im Z")))
    return out


def parse_results(text):
    """RESULT.WAM: one entry per frequency; a line of impedances alone continues the entry before."""
    results = []
    for k, line in enumerate(text.splitlines(), start=1):
        if not line.strip():
            continue
        if line.startswith("F="):
            results.append(parse_analysis_line(line, k))
        elif line.lstrip().startswith("(") and results:
            results[-1]["impedances"] += _impedances(line, k)
        else:
            raise ListingError(f"line {k}: not a result line")
    if not results:
        raise ListingError("no result line")
    return results


def parse_farfield(text):
    """FARFIELD.WAM: per frequency the share and phase of the theta and phi field components."""
    layout = [("lead", 1, None), ("frequency", 11, "f"), ("theta_share", 9, "f"), ("p1", 1, None),
              ("theta_phase", 9, "f"), ("d1", 6, None), ("phi_share", 9, "f"), ("p2", 1, None),
              ("phi_phase", 9, "f")]
    rows = [_columns(line, k, layout) for k, line in enumerate(text.splitlines(), start=1)
            if line.strip()]
    if not rows:
        raise ListingError("no polarisation line")
    return rows


# --- screen log of an optimization ------------------------------------------------------------

_OPT_HEAD = [("index", 3, "i"), ("colon", 1, None), ("merit", 10, "f"), ("g_label", 3, None),
             ("forward_gain", 7, "f"), ("open", 1, None), ("integrated_gain", 7, "f"),
             ("close", 3, None), ("e_label", 3, None), ("efficiency", 7, "f"), ("pct", 1, None)]
_OPT_LINE = re.compile(r"^[ \d-]{2}\d:.{10} G=.{7}\(.{7}\)dB E=.{7}%")
_TRIAL_LINE = re.compile(r"^ [ \d.*-]{60}\s*$")


def parse_screen_log(text):
    """Result lines and trial-step lines of a saved optimization screen log.

    Returns the evaluations in order. An evaluation is the group of result lines (one per frequency)
    printed by one base (index 0), derivative (k) or trial (-1) evaluation; the merit printed on its
    last line is the evaluation's. A trial evaluation carries the trial-step line that follows it
    (actual and predicted change, agreement, step length) and whether the step was accepted.
    """
    lines = text.splitlines()
    evaluations = []
    pending_impedance = None
    last = None  # the evaluation the previous result line belongs to, while it may continue
    per_evaluation = None  # result lines per evaluation (frequencies), known after the first one
    for k, line in enumerate(lines, start=1):
        if _OPT_LINE.match(line):
            head = _columns(line, k, _OPT_HEAD)
            rest = line[sum(w for _, w, _ in _OPT_HEAD):]
            if rest.startswith(" Z="):
                tail = _columns(rest, k, [("label", 3, None), ("r", 7, "f"), ("x", 8, "f"),
                                          ("cycle", 5, "i"), ("damping", 8, "f")])
                impedances = [complex(tail["r"], tail["x"])]
            else:
                tail = _columns(rest, k, [("cycle", 5, "i"), ("damping", 8, "f")])
                impedances = []
            passline = {"merit": head["merit"], "forward_gain": head["forward_gain"],
                        "integrated_gain": head["integrated_gain"], "efficiency": head["efficiency"],
                        "impedances": impedances}
            if per_evaluation is None and evaluations and evaluations[0] is not last:
                per_evaluation = len(evaluations[0]["passes"])
            if (last is not None and last["index"] == head["index"]
                    and last["cycle"] == tail["cycle"] and "trial" not in last
                    and (per_evaluation is None or len(last["passes"]) < per_evaluation)):
                last["passes"].append(passline)
            else:
                last = {"index": head["index"], "cycle": tail["cycle"], "damping": tail["damping"],
                        "passes": [passline], "line": k}
                evaluations.append(last)
            pending_impedance = passline if not impedances else None
            continue
        if line.startswith(" (") and pending_impedance is not None:
            pending_impedance["impedances"] += _impedances(line, k)
            continue
        if line.startswith("(") and pending_impedance is not None:
            pending_impedance["impedances"] += _impedances(line, k)
            continue
        pending_impedance = None
        if _TRIAL_LINE.match(line) and last is not None and last["index"] == -1:
            values = {}
            for n, name in enumerate(("actual", "predicted", "agreement", "step")):
                field = line[1 + 15 * n:16 + 15 * n]
                values[name] = None if "*" in field else _number(field, k, name)
            last["trial"] = values
            last = None
            continue
    if not evaluations:
        raise ListingError("no optimization result line")
    for ev in evaluations:
        ev["merit"] = ev["passes"][-1]["merit"]
    _mark_accepted(evaluations)
    return evaluations


def _mark_accepted(evaluations):
    """A trial is accepted when its merit does not exceed the best of its cycle so far."""
    best = None
    for ev in evaluations:
        if ev["index"] == 0:
            best = ev["merit"]
        elif ev["index"] == -1 and best is not None:
            ev["accepted"] = ev["merit"] <= best
            if ev["accepted"]:
                best = ev["merit"]


# --- the decks --------------------------------------------------------------------------------

_APART_INTEGERS = re.compile(r" *([-+]?\d+) +([-+]?\d+)(?= |$)")
_REAL = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+)(?:[EeDd][-+]?\d+)?")
_DECK_INTEGER = re.compile(r"([-+]?)(\d+)\.?")
_DECK_SEPARATORS = re.compile(r"[ ,\t]+")


def _deck_integer(field, line_no, mn):
    """An integer field as the program reads it: decimal digits, a point only at the end, and a value
    of 32 bits, so that no count beyond what the program takes is ever built."""
    parts = _DECK_INTEGER.fullmatch(field)
    if not parts:
        raise ListingError(f"line {line_no}: {mn} field {field!r} is not an integer")
    digits = parts.group(2).lstrip("0") or "0"
    value = int(parts.group(1) + digits) if len(digits) <= 10 else None
    if value is None or not -2 ** 31 <= value < 2 ** 31:
        raise ListingError(f"line {line_no}: {mn} field {field[:20]!r} is beyond the integers the program "
                           "reads (32 bits)")
    return value


def _listed_geometry_card(line, line_no, mn):
    """A geometry card of the deck listing: I3 and I5, then seven reals.

    Every real carries a decimal point and a negative one its sign, so reals that touch split at the
    sign; this holds whatever width the reals are given. The integers stand apart from the reals,
    or else fill their columns.
    """
    apart = _APART_INTEGERS.match(line, 2)
    if apart:
        ints = [_deck_integer(apart.group(n), line_no, mn) for n in (1, 2)]
        rest = line[apart.end():]
    else:
        v = _columns(line[2:], line_no, [("i1", 3, "i"), ("i2", 5, "i")])
        ints = [v["i1"], v["i2"]]
        rest = line[10:]
    if "*" in rest:
        raise ListingError(f"line {line_no}: {mn} holds a field of asterisks")
    reals = [m.group(0) for m in _REAL.finditer(rest)]
    if _REAL.sub("", rest).strip():
        raise ListingError(f"line {line_no}: {mn} field {_REAL.sub(' ', rest).split()[0]!r} is not a number")
    # a scale card may be listed with its factor alone
    if len(reals) != 7 and not (mn == "GS" and len(reals) >= 1):
        raise ListingError(f"line {line_no}: {mn} holds {len(reals)} reals, not 7")
    floats = [_number(r.replace("D", "E").replace("d", "e"), line_no, f"{mn} field") for r in reals]
    return ints, floats + [0.0] * (7 - len(floats))


def parse_deck(text, fixed_geometry=False):
    """Cards of a model deck: mnemonic, integer and real fields.

    INPUT.WAM is free format (blanks or commas). OUTPUT.WAM writes the geometry cards in fixed
    columns (I3, I5, then the reals), read with fixed_geometry so that touching fields are split as
    written; its other cards are read as free format.
    """
    cards = []
    for k, raw in enumerate(text.splitlines(), start=1):
        line = raw.rstrip()
        if len(line) < 2:
            continue
        mn = line[:2].upper()
        if mn in ("CM", "CE"):
            cards.append({"mn": mn, "ints": [], "floats": [], "line": k})
            continue
        geometry = mn in ("GW", "GA", "GH", "GM", "GX", "GR", "GS", "GE", "MO")
        if fixed_geometry and geometry:
            ints, floats = _listed_geometry_card(line, k, mn)
        else:
            fields = [f for f in _DECK_SEPARATORS.split(line[2:]) if f]
            nint = 2 if geometry else 4
            ints = []
            floats = []
            for n, f in enumerate(fields):
                if n < nint:
                    ints.append(_deck_integer(f, k, mn))
                else:
                    floats.append(_number(f.replace("D", "E").replace("d", "e"), k, f"{mn} field"))
            ints += [0] * (nint - len(ints))
            floats += [0.0] * ((7 if geometry else 6) - len(floats))
        cards.append({"mn": mn, "ints": ints, "floats": floats, "line": k})
        if mn == "EN":
            break
    return cards
