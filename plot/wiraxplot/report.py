"""wirax-plot: pictures and one self-contained report.html from the listings of a wirax run."""

import base64
import html
import io
import math
import os
import sys
import textwrap

from . import balance, deck, files, listings
from .files import read_text

USAGE = "usage: wirax-plot [DIR] [--log FILE] [--z0 OHMS] [--dpi N]"
LISTINGS = ("GEOMETRY.WAM", "PATTERN.WAM", "RESULT.WAM", "FARFIELD.WAM")
BALANCE_LIMIT_DB = 0.2


class UsageError(Exception):
    pass


def parse_arguments(argv):
    opts = {"dir": ".", "log": None, "z0": 50.0, "dpi": 100}
    positional = []
    k = 0
    while k < len(argv):
        arg = argv[k]
        if arg in ("--log", "--z0", "--dpi"):
            if k + 1 >= len(argv):
                raise UsageError(f"{arg} needs a value")
            value = argv[k + 1]
            k += 2
            if arg == "--log":
                opts["log"] = value
            elif arg == "--z0":
                try:
                    opts["z0"] = float(value)
                except ValueError:
                    raise UsageError(f"--z0 {value!r} is not a number") from None
                if not math.isfinite(opts["z0"]) or opts["z0"] <= 0:
                    raise UsageError(f"--z0 {value!r} must be a positive resistance in ohms")
            else:
                if not value.isdigit() or not 30 <= int(value) <= 300:
                    raise UsageError(f"--dpi {value!r} must be a whole number from 30 to 300")
                opts["dpi"] = int(value)
            continue
        if arg in ("-h", "--help"):
            raise UsageError("help")
        if arg.startswith("-"):
            raise UsageError(f"unknown option {arg}")
        positional.append(arg)
        k += 1
    if len(positional) > 1:
        raise UsageError("only one directory may be given")
    if positional:
        opts["dir"] = positional[0]
    return opts


def frequency_of_pass(cards, p):
    fr = next((c for c in cards if c["mn"] == "FR"), None)
    if fr is None:
        return None
    start, step = fr["floats"][0], fr["floats"][1]
    return start * step ** p if fr["ints"][0] == 1 else start + p * step


def analysis_lines_from_log(text):
    out = []
    for k, line in enumerate(text.splitlines(), start=1):
        if line.startswith("F="):
            try:
                out.append(listings.parse_analysis_line(line, k))
            except listings.ListingError:
                continue
    return out


def log_frequencies(text):
    freqs = []
    for line in text.splitlines():
        if line.startswith(" Frequency="):
            try:
                freqs.append(float(line[11:21]))
            except ValueError:
                break
        elif freqs and line[:4].strip().lstrip("-").isdigit() and line[3:4] == ":":
            if line[:3].strip() != "0":
                break
    return freqs


def power_balance_notes(rows, context=None):
    """Frequencies whose forward and integrated gains differ by more than the limit, each with its
    likely cause when the context (balance.context) says what the grid and the source look like.

    Both gains are referred to the input power (the forward gain is computed from the field and the
    input power, the integrated one from the pattern sum scaled by the radiated share), so the
    efficiency is already in both and they compare directly.
    """
    notes = []
    for r in rows:
        diff = r["forward_gain"] - r["integrated_gain"]
        if abs(diff) > BALANCE_LIMIT_DB:
            where = f"at {r['frequency']:.3f} MHz" if r.get("frequency") else "in the last base evaluation"
            note = (f"power balance {where}: forward gain {r['forward_gain']:.3f} dBi and integrated "
                    f"gain {r['integrated_gain']:.3f} dBi differ by {abs(diff):.3f} dB "
                    f"(more than {BALANCE_LIMIT_DB} dB)")
            if context is not None:
                causes = balance.likely_causes(r, context)
                note += ("; likely cause: " + "; also ".join(causes) if causes else
                         "; neither the grid nor the source segment explains it")
            notes.append(note)
    return notes


class Run:
    """What one call of the tool found and made."""

    def __init__(self, directory, opts, tool="wirax-plot"):
        self.dir = directory
        self.opts = opts
        self.tool = tool
        self.skipped = []  # (file, reason)
        self.pictures = []  # (title, png path, caption)
        self.png = {}  # png path -> the bytes written there
        self.texts = {}  # listing name -> its text as read
        self.figures = []  # key-figure rows
        self.notes = []
        self.info = []

    def skip(self, name, reason):
        self.skipped.append((name, reason))
        print(f"{self.tool}: skipped {name}: {reason}")

    def load(self, name, parser, **kw):
        path = os.path.join(self.dir, name)
        if not os.path.lexists(path):
            return None
        try:
            self.texts[name] = read_text(path)
            return parser(self.texts[name], **kw)
        except listings.ListingError as e:
            self.skip(name, str(e))
            return None

    def draw(self, name, function, *args, **kw):
        """(figure, facts) of one picture, or None after one line saying why it could not be drawn."""
        try:
            return function(*args, **kw)
        except listings.ListingError as e:
            self.skip(name, str(e))
        except (ArithmeticError, IndexError, KeyError, TypeError, ValueError) as e:
            self.skip(name, f"could not draw it ({type(e).__name__}: {e})")
        return None

    def save(self, fig, stem, title, caption):
        import matplotlib.pyplot as plt
        path = os.path.join(self.dir, f"wirax-{stem}.png")
        data = io.BytesIO()
        try:
            fig.savefig(data, format="png", dpi=self.opts["dpi"])
            files.write_beside(self.dir, os.path.basename(path), data.getvalue())
        except OSError as e:
            raise listings.ListingError(f"cannot write {path} ({e.strerror or e})") from None
        finally:
            plt.close(fig)
        self.pictures.append((title, path, caption))
        self.png[path] = data.getvalue()


def make_report(opts):
    from . import figures

    directory = opts["dir"]
    if not os.path.isdir(directory):
        print(f"wirax-plot: {directory} is not a directory", file=sys.stderr)
        return 1
    present = [n for n in LISTINGS if os.path.lexists(os.path.join(directory, n))]
    if not present and opts["log"] is None:
        print(f"wirax-plot: no listing of a wirax run (GEOMETRY.WAM, PATTERN.WAM, RESULT.WAM) in "
              f"{directory}", file=sys.stderr)
        return 1
    run = Run(directory, opts)
    dpi = opts["dpi"]
    model = run.load("INPUT.WAM", listings.parse_deck) or []
    optimized = run.load("OUTPUT.WAM", listings.parse_deck, fixed_geometry=True)
    comments = deck_comments(run.texts.get("INPUT.WAM", ""), model)
    heading = picture_title(comments)

    geometry = run.load("GEOMETRY.WAM", listings.parse_geometry)
    balance_context = None
    if geometry:
        segs = [{"tag": s["tag"], "start": a, "end": b}
                for s in geometry["segments"] for a, b in [listings.segment_ends(s)]]
        tags = [s["tag"] for s in segs]
        marks = deck.feed_points(model, tags)
        if not marks["sources"]:
            marks["sources"] = [c["seg"] for c in geometry["connections"]
                                if abs(complex(c["v_re"], c["v_im"]) - 1) < 1e-9]
        balance_context = balance.context(model, geometry, marks["sources"])
        drawn, start = segs, None
        if optimized and model:
            try:
                before = deck.build_segments(model)
                after = deck.build_segments(optimized)
            except deck.NotDrawable as e:
                run.skip("OUTPUT.WAM", f"{e}; the geometry drawn is the starting design of GEOMETRY.WAM")
            else:
                if len(after) != len(segs) or len(before) != len(segs):
                    run.skip("OUTPUT.WAM", "its segment count differs from GEOMETRY.WAM")
                elif _moved(before, after):
                    drawn, start = after, segs
        caption = ("Optimized design (OUTPUT.WAM, solid) over the starting design (GEOMETRY.WAM, dashed)"
                   if start else "Segments of GEOMETRY.WAM")
        picture = run.draw("GEOMETRY.WAM", figures.draw_geometry, drawn, marks, start_segments=start,
                           title=heading + ("\noptimized design over the starting design" if start else ""),
                           dpi=dpi)
        if picture:
            run.save(picture[0], "geometry", "Geometry",
                     caption + "; sources red, lumped loads black; metres.")
        run.info.append(("Segments", f"{len(segs)}"))
        effs = [p["efficiency_percent"] for p in geometry["power"] if "efficiency_percent" in p]
        if effs:
            run.info.append(("Efficiency in the power listing", _span(effs, "{:.2f} %")))

    pattern = run.load("PATTERN.WAM", listings.parse_pattern)
    if pattern:
        block = pattern["blocks"][0]
        freq = frequency_of_pass(model, 0) if model else None
        if len(pattern["blocks"]) > 1:
            run.info.append(("PATTERN.WAM", f"{len(pattern['blocks'])} passes listed; the first is drawn"))
        draw = {1: figures.draw_pattern_cut, 2: figures.draw_pattern_3d,
                3: figures.draw_pattern_cumulative}[pattern["mode"]]
        picture = run.draw("PATTERN.WAM", draw, block, frequency=freq, dpi=dpi)
        names = {1: "Pattern cut (mode 1)", 2: "Pattern in every direction (mode 2)",
                 3: "Cumulative power (mode 3)"}
        facts = picture[1] if picture else {}
        if picture:
            run.save(picture[0], f"pattern-mode{pattern['mode']}", names[pattern["mode"]],
                     "+z is the forward direction.")
        if picture and pattern["mode"] == 1:
            if facts["beamwidth"] is not None:
                run.info.append(("Beamwidth (3 dB, x-z cut)", f"{facts['beamwidth']:.1f} deg"))
            run.info.append(("Front-to-back (x-z cut)", f"{facts['front_to_back']:.2f} dB"))
        elif picture and pattern["mode"] == 2:
            for name, cut in facts["cuts"].items():
                if cut["beamwidth"]:
                    run.info.append((f"Beamwidth (3 dB, {name})", f"{cut['beamwidth']:.1f} deg"))
            run.info.append(("Front-to-back", f"{facts['front_to_back']:.2f} dB"))
        elif picture and facts.get("integrated_gain") is not None:
            run.info.append(("Integrated gain from the cumulative total", f"{facts['integrated_gain']:.3f} dBi"))

    results = run.load("RESULT.WAM", listings.parse_results)
    farfield = run.load("FARFIELD.WAM", listings.parse_farfield)
    log_text = None
    if opts["log"] is not None:
        try:
            log_text = read_text(opts["log"])
        except listings.ListingError as e:
            run.skip(opts["log"], str(e))
    if not results and log_text is not None:
        results = analysis_lines_from_log(log_text) or None
    if results:
        run.figures = results
        run.notes += power_balance_notes(results, balance_context)
        if len(results) >= 2:
            picture = run.draw("RESULT.WAM", figures.draw_frequency_response, results, z0=opts["z0"],
                               dpi=dpi)
            if picture:
                band = picture[1]["edges"]
                run.save(picture[0], "frequency", "Frequency response",
                         f"SWR against {opts['z0']:g} ohms" + (": 2:1 band edges at "
                                                             + ", ".join(f"{e:.3f}" for e in band) + " MHz"
                                                             if band else ""))
        else:
            run.info.append(("Frequency response", "one frequency only, no curve drawn"))
    if farfield:
        run.info.append(("Forward field: theta / phi component share",
                         _span([r["theta_share"] for r in farfield], "{:.2f} %") + " / "
                         + _span([r["phi_share"] for r in farfield], "{:.2f} %")))

    if log_text is not None:
        try:
            evaluations = listings.parse_screen_log(log_text)
        except listings.ListingError as e:
            if not results:
                run.skip(opts["log"], str(e))
        else:
            freqs = log_frequencies(log_text)
            picture = run.draw(opts["log"], figures.draw_convergence, evaluations, frequencies=freqs,
                               dpi=dpi)
            if picture:
                facts = picture[1]
                run.save(picture[0], "convergence", "Convergence",
                         f"merit from {facts['first_merit']:.5g} to {facts['last_merit']:.5g} over "
                         f"{facts['bases']} base evaluations")
            bases = [ev for ev in evaluations if ev["index"] == 0]
            rows = []
            for k, p in enumerate(bases[-1]["passes"] if bases else []):
                rows.append(dict(p, frequency=freqs[k] if k < len(freqs) else None, gt=None))
            if rows and not run.figures:
                run.figures = rows
                run.notes += power_balance_notes(rows, balance_context)

    if not run.pictures:
        print(f"wirax-plot: nothing to draw in {directory}", file=sys.stderr)
        return 1
    path = os.path.join(directory, "report.html")
    try:
        files.write_beside(directory, "report.html", _html(run, comments).encode("utf-8"))
    except OSError as e:
        print(f"wirax-plot: cannot write {path} ({e.strerror or e})", file=sys.stderr)
        return 1
    for note in run.notes:
        print(f"wirax-plot: {note}")
    print(f"wirax-plot: wrote {path}")
    return 0


def deck_comments(text, cards):
    """The CM lines of the model deck as written, the designer's own description of the design."""
    if not any(c["mn"] == "CM" for c in cards):
        return []
    lines = text.splitlines()
    out = []
    for c in cards:
        if c["mn"] == "CE":
            break
        if c["mn"] == "CM" and lines[c["line"] - 1][2:].strip():
            out.append(lines[c["line"] - 1][2:].strip())
    return out


def picture_title(comments, width=100, most=2):
    """The comment lines read as one text (a line often ends mid-sentence), wrapped for a picture."""
    if not comments:
        return "WIRAX run"
    wrapped = textwrap.wrap(" ".join(comments), width)
    if len(wrapped) > most:
        rest = " ".join(wrapped[most - 1:])
        wrapped = wrapped[:most - 1] + [textwrap.shorten(rest, width, placeholder=" ...")]
    return "\n".join(wrapped)


def _moved(before, after):
    return any(max(abs(p - q) for p, q in zip(a["start"] + a["end"], b["start"] + b["end"])) > 5e-4
               for a, b in zip(before, after))


def _span(values, fmt):
    """One value, or the range of several, for a table cell."""
    lo, hi = min(values), max(values)
    return fmt.format(lo) if lo == hi else fmt.format(lo) + " to " + fmt.format(hi)


def _cell(v, fmt):
    return "" if v is None else fmt.format(v)


def figures_table(rows, z0):
    """The HTML table of the key figures, one row per frequency."""
    from . import figures
    out = ["<table><tr><th>frequency (MHz)</th><th>forward gain (dBi)</th>"
           "<th>integrated gain (dBi)</th><th>efficiency (%)</th><th>G/T (dB/K)</th>"
           f"<th>input impedance (ohms)</th><th>SWR ({z0:g} ohms)</th></tr>\n"]
    for r in rows:
        z = r["impedances"][0] if r["impedances"] else None
        ratio = figures.swr(z, z0) if z is not None else None
        zt = "" if z is None else f"{z.real:.3f} {'+' if z.imag >= 0 else '-'} j{abs(z.imag):.3f}"
        out.append("<tr>" + "".join(f"<td>{c}</td>" for c in (
            _cell(r.get("frequency"), "{:.3f}"), _cell(r["forward_gain"], "{:.3f}"),
            _cell(r["integrated_gain"], "{:.3f}"), _cell(r["efficiency"], "{:.2f}"),
            _cell(r.get("gt"), "{:.3f}"), zt,
            "" if ratio is None else ("&gt;99" if ratio > 99 else f"{ratio:.2f}"))) + "</tr>\n")
    out.append("</table>\n")
    return "".join(out)


def html_head(title, heading, extra_style=""):
    """The page's head, its style and its first heading: the same look for every report."""
    esc = html.escape
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
            f"<title>{esc(title)}</title>\n<style>body{{font-family:sans-serif;margin:2em;max-width:"
            "1400px}table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:3px 8px;"
            "text-align:right}th{background:#eee}img{max-width:100%;border:1px solid #ddd}"
            ".note{background:#fff3cd;padding:6px 10px;border-left:4px solid #e0a800}"
            f".deck{{font-family:monospace}}{extra_style}</style>\n"
            f"</head><body>\n<h1>{esc(heading)}</h1>\n")


def html_info_and_notes(run):
    """The run's table of single figures, then each of its notes."""
    esc = html.escape
    out = ""
    if run.info:
        out += ("<table style=\"margin-top:1em\">" + "".join(
            f"<tr><th style=\"text-align:left\">{esc(k)}</th><td>{esc(v)}</td></tr>" for k, v in run.info)
            + "</table>\n")
    for note in run.notes:
        out += f"<p class=\"note\">{esc(note[0].upper() + note[1:])}.</p>\n"
    return out


def html_pictures(run):
    """Every picture of the run, embedded, under its title and caption."""
    esc = html.escape
    out = ""
    for title, path, caption in run.pictures:
        data = base64.b64encode(run.png[path]).decode("ascii")
        out += (f"<h2>{esc(title)}</h2>\n<p>{esc(caption)}</p>\n"
                f"<img alt=\"{esc(title)}\" src=\"data:image/png;base64,{data}\">\n")
    return out


def html_skipped(run):
    """What the run could not draw, each with its reason."""
    esc = html.escape
    if not run.skipped:
        return ""
    return ("<h2>Skipped</h2>\n<ul>" + "".join(
        f"<li>{esc(n)}: {esc(r)}</li>" for n, r in run.skipped) + "</ul>\n")


def drawing_modules_present(tool):
    """Whether matplotlib and numpy import; if not, says what to install, as `tool`."""
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as e:
        print(f"{tool}: needs matplotlib and numpy for {sys.executable} ({e.name} is missing; "
              "Debian: apt-get install python3-matplotlib python3-numpy)", file=sys.stderr)
        return False
    return True


def _html(run, comments):
    heading = textwrap.shorten(" ".join(comments), 80, placeholder=" ...") if comments else "WIRAX run"
    z0 = run.opts["z0"]
    out = io.StringIO()
    esc = html.escape
    out.write(html_head(heading, "Report of a wirax run"))
    if comments:
        out.write("<p class=\"deck\">" + "<br>\n".join(esc(c) for c in comments) + "</p>\n")
    out.write(f"<p>Listings in {esc(os.path.abspath(run.dir))}. +z is the forward direction.</p>\n")
    if run.figures:
        out.write("<h2>Key figures</h2>\n" + figures_table(run.figures, z0))
    out.write(html_info_and_notes(run))
    if run.notes:
        out.write("<p>Both gains are referred to the input power, so the efficiency is already in both. "
                  "On a lossless wire fed on a straight, evenly segmented part they agree within a few "
                  "hundredths of a dB; a source at a bend, a junction or a change of segment length, or a "
                  "coarse grid of directions on the RP card, makes them differ.</p>\n")
    out.write(html_pictures(run) + html_skipped(run) + "</body></html>\n")
    return out.getvalue()


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        opts = parse_arguments(argv)
    except UsageError as e:
        if str(e) == "help":
            print(USAGE)
            return 0
        print(f"wirax-plot: {e} ({USAGE})", file=sys.stderr)
        return 1
    if not drawing_modules_present("wirax-plot"):
        return 1
    try:
        return make_report(opts)
    except listings.ListingError as e:
        print(f"wirax-plot: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("wirax-plot: interrupted", file=sys.stderr)
        return 2
