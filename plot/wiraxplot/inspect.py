"""wirax-inspect: the best design of a run analysed afresh, in DIR/inspect, and one report of it.

The design (OUTPUT.WAM, else INPUT.WAM) is copied with its parameter deck into subdirectories of
DIR/inspect, with only its RP and FR cards rewritten, and the wirax program runs there: a pattern
in every direction at each design frequency, a band sweep, the design checks and the segmentation
check. The run's own files are only read.
"""

import html
import io
import math
import os
import subprocess
import sys

from . import balance, deck, files, listings, report

USAGE = ("usage: wirax-inspect [DIR] [--band LOW HIGH] [--log FILE] [--z0 OHMS] [--dpi N] "
         "[--wirax PROGRAM]")
# The full sphere every 5 degrees: 36 rows of polar angle; 73 azimuths make 72 directions, 5 degrees
# apart, in the rows next to the horizon (a row gets int(72 sin(theta) + 1) of them).
GRID_ROWS = 36
GRID_AZIMUTHS = 73
BAND_POINTS = 41
BAND_WIDENING = 0.05  # each side of the design frequencies
SUBDIRS = ("design", "pattern", "band")
WRITTEN = report.LISTINGS + ("OUTPUT.WAM", "screen.txt")


class InspectError(Exception):
    """Stops the tool with one line."""


def parse_arguments(argv):
    opts = {"dir": ".", "log": None, "z0": 50.0, "dpi": 100, "band": None, "wirax": None}
    rest = []
    k = 0
    while k < len(argv):
        arg = argv[k]
        if arg == "--band":
            if k + 2 >= len(argv):
                raise report.UsageError("--band needs two frequencies in MHz")
            try:
                low, high = float(argv[k + 1]), float(argv[k + 2])
            except ValueError:
                raise report.UsageError(f"--band {argv[k + 1]!r} {argv[k + 2]!r} are not two numbers") from None
            if not (math.isfinite(low) and math.isfinite(high) and 0 < low < high):
                raise report.UsageError(f"--band {argv[k + 1]} {argv[k + 2]} must be two frequencies "
                                        "in MHz, the lower first")
            opts["band"] = (low, high)
            k += 3
            continue
        if arg == "--wirax":
            if k + 1 >= len(argv):
                raise report.UsageError("--wirax needs a value")
            opts["wirax"] = argv[k + 1]
            k += 2
            continue
        rest.append(arg)
        k += 1
    shared = report.parse_arguments(rest)  # DIR, --log, --z0 and --dpi as wirax-plot reads them
    opts.update({key: shared[key] for key in ("dir", "log", "z0", "dpi")})
    return opts


def find_program(given, here):
    """The wirax program: the one asked for, the one installed beside this tool (here), or the
    build of the source tree it stands in."""
    if given is not None:
        return given
    for candidate in (os.path.join(here, "wirax"), os.path.join(here, os.pardir, "build", "wirax")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    raise InspectError(f"no wirax program beside {here} nor in the build of its source tree "
                       "(--wirax PROGRAM names one)")


# --- the decks --------------------------------------------------------------------------------

def real_field(x):
    """A real as a card field: a decimal point, at most the 15 characters the card reader reads."""
    text = repr(float(x))
    if "e" in text or len(text) > 15:
        text = f"{x:.8E}"
    return text if ("." in text or "E" in text) else text + "."


def control_card(mn, ints, floats):
    return " ".join([mn] + [str(int(v)) for v in ints] + [real_field(v) for v in floats])


def _sections(text):
    """(line index, card) of the control section of a model deck: the cards after GE. Only these
    are read, as free-format cards; the geometry cards of OUTPUT.WAM stand in fixed columns."""
    lines = text.splitlines()
    ge = next((k for k, line in enumerate(lines) if line[:2].upper() == "GE"), None)
    if ge is None:
        raise InspectError("the model deck has no GE card")
    cards = listings.parse_deck("\n".join(lines[ge + 1:]))
    return [(ge + c["line"], c) for c in cards]


def light_speed(parameter_cards):
    mo = next((c for c in parameter_cards if c["mn"] == "MO"), None)
    return 299.729458 if mo is not None and mo["ints"][0] != 0 else 299.8


def design_frequencies(model_text, parameter_cards):
    """The frequency of every pass of the model deck, MHz (its FR card before the first RP card)."""
    fr = None
    for _, c in _sections(model_text):
        if c["mn"] == "FR":
            fr = c
        if c["mn"] == "RP":
            break
    if fr is None:
        return [light_speed(parameter_cards)]
    count = fr["ints"][1] if fr["ints"][1] != 0 else 1
    start, step = fr["floats"][0], fr["floats"][1]
    return [start * step ** p if fr["ints"][0] == 1 else start + p * step for p in range(max(count, 1))]


def _temperatures(card, start_frequency):
    """Sky and ground temperature as the RP card gives them, made explicit: when both are 0 the
    program takes them from the first frequency, which the band sweep moves."""
    sky, ground = max(card["floats"][4], 0.0), max(card["floats"][5], 0.0)
    if sky == 0 and ground == 0:
        sky, ground = (200.0, 1000.0) if start_frequency < 200 else (15.0, 290.0)
    return sky, ground


def rewrite_decks(model_text, parameter_text, mode, frequencies, band=None):
    """The deck pair with every RP card asking for the mode on the 5-degree grid and, for a band,
    every FR card (both decks) stepping through it. Everything else stays as written."""
    lines = model_text.splitlines()
    fr_card = None
    if band is not None:
        low, high = band
        fr_card = control_card("FR", [0, BAND_POINTS, 0, 0],
                               [low, (high - low) / (BAND_POINTS - 1), 0, 0, 0, 0])
    section = _sections(model_text)
    has_fr = any(c["mn"] == "FR" for _, c in section)
    for k, c in section:
        if c["mn"] == "RP":
            sky, ground = _temperatures(c, frequencies[0])
            f = c["floats"]
            lines[k] = control_card("RP", [mode, GRID_AZIMUTHS, GRID_ROWS, 0],
                                    [360.0, 0.0, f[2], f[3], sky, ground])
        elif c["mn"] == "FR" and fr_card is not None:
            lines[k] = fr_card
    if fr_card is not None and not has_fr:
        first_rp = next(k for k, c in section if c["mn"] == "RP")
        lines.insert(first_rp, fr_card)
    parameters = parameter_text.splitlines()
    if fr_card is not None:
        k = next((n for n, line in enumerate(parameters) if line[:2].upper() == "FR"), None)
        if k is None:
            raise InspectError("PARNR.WAM has no FR card")
        parameters[k] = fr_card
    return "\n".join(lines) + "\n", "\n".join(parameters) + "\n"


# --- running the program ----------------------------------------------------------------------

def _safe_dir(path):
    """Makes the directory, refusing one that is a symbolic link: nothing is written through it."""
    if os.path.islink(path):
        raise InspectError(f"{path} is a symbolic link; not writing through it")
    if os.path.lexists(path) and not os.path.isdir(path):
        raise InspectError(f"{path} exists and is not a directory")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise InspectError(f"cannot make {path} ({e.strerror or e})") from None


def _write(path, text):
    """As wirax-plot writes its files: a new file renamed over the name, never through a link."""
    try:
        files.write_beside(os.path.dirname(path), os.path.basename(path), text.encode("ascii", "replace"))
    except OSError as e:
        raise InspectError(f"cannot write {path} ({e.strerror or e})") from None


def prepare(where, model_text, parameter_text):
    """A subdirectory holding the deck pair and none of an earlier inspection's listings."""
    _safe_dir(where)
    for name in WRITTEN:
        path = os.path.join(where, name)
        if os.path.lexists(path) and not os.path.isdir(path):
            os.remove(path)
    _write(os.path.join(where, "INPUT.WAM"), model_text)
    _write(os.path.join(where, "PARNR.WAM"), parameter_text)


def run_program(program, args, cwd):
    try:
        done = subprocess.run([program, *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    except OSError as e:
        raise InspectError(f"cannot run {program} ({e.strerror or e})") from None
    return (done.returncode, done.stdout.decode("ascii", "replace"),
            done.stderr.decode("ascii", "replace"))


def run_analysis(program, where):
    """The program in the subdirectory; its screen goes to screen.txt there."""
    rc, out, err = run_program(program, [], where)
    _write(os.path.join(where, "screen.txt"), out + err)
    return rc, out + err


CHECKS = {False: "design checks", True: "segmentation check"}


def run_check(program, design_dir, finer):
    """One check: (status, screen text, one line saying what came of it). A program without the
    checks refuses the option with its usage on standard error; that is said in the line and is no
    failure of the tool."""
    args = ["--check"] + (["--finer"] if finer else []) + [os.path.abspath(design_dir)]
    rc, out, err = run_program(program, args, design_dir)
    name = f"{CHECKS[finer]} (wirax {' '.join(args[:-1])})"
    if rc == 1 and "Usage: wirax" in err:
        return None, "", f"this wirax program has no {name}: not run"
    meaning = {0: "no figure changed past its threshold" if finer else "nothing found",
               3: "a figure changed past its threshold" if finer else "findings, listed below",
               1: "the decks could not be read"}
    return rc, out + err, f"{name}: exit status {rc}, {meaning.get(rc, 'an unexpected status')}"


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1].strip() if lines else "no output"


# --- the report -------------------------------------------------------------------------------

def _exact_frequencies(rows, frequencies):
    """The result lines show two decimals: the rows take the frequencies the decks ask for."""
    if len(rows) == len(frequencies):
        for r, f in zip(rows, frequencies):
            r["frequency"] = f
    return rows


def inspect(opts, here):
    from . import figures

    directory = opts["dir"]
    if not os.path.isdir(directory):
        raise InspectError(f"{directory} is not a directory")
    best = "OUTPUT.WAM" if os.path.isfile(os.path.join(directory, "OUTPUT.WAM")) else "INPUT.WAM"
    texts = {}
    for name in (best, "PARNR.WAM"):
        try:
            texts[name] = report.read_text(os.path.join(directory, name))
        except listings.ListingError as e:
            raise InspectError(f"{os.path.join(directory, name)}: {e}") from None
    try:
        best_cards = listings.parse_deck(texts[best], fixed_geometry=best == "OUTPUT.WAM")
        parameter_cards = listings.parse_deck(texts["PARNR.WAM"])
    except listings.ListingError as e:
        raise InspectError(f"the decks of the best design cannot be read: {e}") from None
    if not any(c["mn"] == "RP" for c in best_cards):
        raise InspectError(f"{best} has no RP card: nothing to analyse")
    program = find_program(opts["wirax"], here)
    frequencies = design_frequencies(texts[best], parameter_cards)
    band = opts["band"] or (min(frequencies) * (1 - BAND_WIDENING), max(frequencies) * (1 + BAND_WIDENING))
    band_frequencies = [band[0] + k * (band[1] - band[0]) / (BAND_POINTS - 1) for k in range(BAND_POINTS)]

    out_dir = os.path.join(directory, "inspect")
    _safe_dir(out_dir)
    where = {name: os.path.join(out_dir, name) for name in SUBDIRS}
    prepare(where["design"], texts[best], texts["PARNR.WAM"])
    prepare(where["pattern"], *rewrite_decks(texts[best], texts["PARNR.WAM"], 2, frequencies))
    prepare(where["band"], *rewrite_decks(texts[best], texts["PARNR.WAM"], 4, frequencies, band))

    run = report.Run(out_dir, opts, tool="wirax-inspect")
    run.best = best
    run.frequencies = frequencies
    run.band = band
    run.checks = []
    for name in ("pattern", "band"):
        print(f"wirax-inspect: running {program} in {where[name]}")
        rc, screen = run_analysis(program, where[name])
        if rc != 0:
            run.skip(f"{name}/", f"wirax stopped with exit status {rc}: {last_line(screen)}")
    for finer in (False, True):
        status, screen, note = run_check(program, where["design"], finer)
        run.checks.append((note, screen))
        print(f"wirax-inspect: {note}")

    dpi = opts["dpi"]
    start_cards = None
    if best == "OUTPUT.WAM" and os.path.isfile(os.path.join(directory, "INPUT.WAM")):
        try:
            start_text = report.read_text(os.path.join(directory, "INPUT.WAM"))
            start_cards = listings.parse_deck(start_text)
        except listings.ListingError as e:
            run.skip("INPUT.WAM", f"{e}; the starting design is not drawn")
    comments = []
    if best == "INPUT.WAM":
        comments = report.deck_comments(texts[best], best_cards)
    elif start_cards:
        comments = report.deck_comments(start_text, start_cards)
    heading = report.picture_title(comments)

    geometry = run.load(os.path.join("pattern", "GEOMETRY.WAM"), listings.parse_geometry)
    context = None
    if geometry:
        segs = [{"tag": s["tag"], "start": a, "end": b}
                for s in geometry["segments"] for a, b in [listings.segment_ends(s)]]
        marks = deck.feed_points(best_cards, [s["tag"] for s in segs])
        context = balance.context(best_cards, geometry, marks["sources"])
        start = None
        if start_cards:
            try:
                before, after = deck.build_segments(start_cards), deck.build_segments(best_cards)
                if len(before) == len(after) == len(segs) and report._moved(before, after):
                    start = before
            except deck.NotDrawable:
                pass
        picture = run.draw("pattern/GEOMETRY.WAM", figures.draw_geometry, segs, marks, start_segments=start,
                           title=heading + ("\nbest design over the starting design" if start else ""), dpi=dpi)
        if picture:
            run.save(picture[0], "geometry", "Geometry",
                     f"The best design ({best}" + (", solid) over the starting design (INPUT.WAM, dashed)"
                                                   if start else ")") + "; sources red, lumped loads black; metres.")
        run.info.append(("Segments", f"{len(segs)}"))

    pattern = run.load(os.path.join("pattern", "PATTERN.WAM"), listings.parse_pattern)
    if pattern:
        blocks = pattern["blocks"]
        for k, block in enumerate(blocks):
            freq = frequencies[k] if len(blocks) == len(frequencies) else None
            picture = run.draw("pattern/PATTERN.WAM", figures.draw_pattern_3d, block, frequency=freq, dpi=dpi)
            if not picture:
                continue
            label = f" at {freq:.3f} MHz" if freq else f", pass {k + 1}"
            run.save(picture[0], f"pattern-{k + 1}", "Full pattern" + label,
                     "Every direction on a 5-degree grid; +z is the forward direction.")
            facts = picture[1]
            cuts = ", ".join(f"{name} {cut['beamwidth']:.0f} deg" for name, cut in facts["cuts"].items()
                             if cut["beamwidth"])
            run.info.append(("Pattern" + label, f"front-to-back {facts['front_to_back']:.2f} dB"
                             + (f"; 3 dB width {cuts}" if cuts else "")))

    pattern_screen = os.path.join(where["pattern"], "screen.txt")
    rows = report.analysis_lines_from_log(report.read_text(pattern_screen)) if os.path.exists(pattern_screen) else []
    run.figures = _exact_frequencies(rows, frequencies)
    if run.figures:
        run.info.append(("Forward minus integrated gain, 5-degree grid",
                         report._span([r["forward_gain"] - r["integrated_gain"] for r in run.figures],
                                      "{:.3f} dB")))
    run.notes += [f"on the 5-degree grid, {n}" for n in report.power_balance_notes(run.figures, context)]

    results = run.load(os.path.join("band", "RESULT.WAM"), listings.parse_results)
    if results:
        results = _exact_frequencies(results, band_frequencies)
        picture = run.draw("band/RESULT.WAM", figures.draw_frequency_response, results, z0=opts["z0"], dpi=dpi)
        if picture:
            edges = picture[1]["edges"]
            run.save(picture[0], "band", "Band response",
                     f"{len(results)} frequencies from {band[0]:.3f} to {band[1]:.3f} MHz; SWR against "
                     f"{opts['z0']:g} ohms" + (": 2:1 band edges at " + ", ".join(f"{e:.3f}" for e in edges)
                                                + " MHz" if edges else ""))

    run.convergence = None
    if opts["log"] is not None:
        try:
            log_text = report.read_text(opts["log"])
            evaluations = listings.parse_screen_log(log_text)
        except listings.ListingError as e:
            run.skip(opts["log"], str(e))
        else:
            freqs = report.log_frequencies(log_text)
            picture = run.draw(opts["log"], figures.draw_convergence, evaluations, frequencies=freqs, dpi=dpi)
            if picture:
                facts = picture[1]
                run.save(picture[0], "convergence", "Convergence of the run",
                         f"merit from {facts['first_merit']:.5g} to {facts['last_merit']:.5g} over "
                         f"{facts['bases']} base evaluations")
            bases = [ev for ev in evaluations if ev["index"] == 0]
            last = [dict(p, frequency=freqs[k] if k < len(freqs) else None)
                    for k, p in enumerate(bases[-1]["passes"] if bases else [])]
            run_context = None
            if context is not None:
                run_context = dict(context, grid=balance.grid_of(best_cards))
            run.notes += [f"in the run, {n}" for n in report.power_balance_notes(last, run_context)]

    path = os.path.join(out_dir, "report.html")
    _write(path, _html(run, comments))
    for note in run.notes:
        print(f"wirax-inspect: {note}")
    print(f"wirax-inspect: wrote {path}")
    return 0


def _html(run, comments):
    esc = html.escape
    z0 = run.opts["z0"]
    out = io.StringIO()
    out.write(report.html_head("Inspection of a wirax design", "Inspection of a wirax design",
                               "pre{background:#f6f6f6;padding:6px 10px;overflow-x:auto}"))
    if comments:
        out.write("<p class=\"deck\">" + "<br>\n".join(esc(c) for c in comments) + "</p>\n")
    source = os.path.abspath(os.path.dirname(run.dir))
    out.write(f"<p>The best design is {esc(run.best)} of {esc(source)}, analysed afresh in "
              f"{esc(os.path.abspath(run.dir))} at "
              + ", ".join(f"{f:.3f}" for f in run.frequencies)
              + (" MHz (the design frequency)" if len(run.frequencies) == 1 else " MHz (the design frequencies)")
              + " and over "
              f"{run.band[0]:.3f} to {run.band[1]:.3f} MHz. +z is the forward direction.</p>\n")
    if run.figures:
        out.write("<h2>Key figures on the 5-degree grid</h2>\n" + report.figures_table(run.figures, z0))
    out.write(report.html_info_and_notes(run))
    out.write("<h2>Checks</h2>\n")
    for note, screen in run.checks:
        out.write(f"<p>{esc(note[0].upper() + note[1:])}.</p>\n")
        if screen.strip():
            out.write(f"<pre>{esc(screen)}</pre>\n")
    out.write(report.html_pictures(run))
    if run.opts["log"] is None:
        out.write("<p>No screen log of the run was given (--log FILE): no convergence picture.</p>\n")
    out.write(report.html_skipped(run) + "</body></html>\n")
    return out.getvalue()


def main(argv=None, here=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        opts = parse_arguments(argv)
    except report.UsageError as e:
        if str(e) == "help":
            print(USAGE)
            return 0
        print(f"wirax-inspect: {e} ({USAGE})", file=sys.stderr)
        return 1
    if not report.drawing_modules_present("wirax-inspect"):
        return 1
    try:
        return inspect(opts, here or os.path.dirname(os.path.abspath(__file__)))
    except (InspectError, listings.ListingError) as e:
        print(f"wirax-inspect: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("wirax-inspect: interrupted", file=sys.stderr)
        return 2
