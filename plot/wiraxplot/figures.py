"""The pictures of a run. Each draw_* function returns (figure, facts): the matplotlib figure and
the figures it wrote on the picture (beamwidth, front-to-back, band edges, ...), for the report."""

import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from mpl_toolkits.mplot3d.art3d import Line3DCollection  # noqa: E402

from . import listings  # noqa: E402

FORWARD_NOTE = "+z (theta = 0) is the forward direction of the merit"
FLOOR_DB = -40.0


def _tag_colours(tags):
    distinct = sorted(set(tags))
    cmap = plt.get_cmap("tab10" if len(distinct) <= 10 else "tab20")
    return {t: cmap(k % cmap.N) for k, t in enumerate(distinct)}


# --- geometry ---------------------------------------------------------------------------------

_VIEWS = [("x-y plane, seen from +z (forward)", 0, 1, "x (m)", "y (m)"),
          ("z-x plane, seen from +y", 2, 0, "z (m)", "x (m)"),
          ("z-y plane, seen from -x", 2, 1, "z (m)", "y (m)")]


def draw_geometry(segments, marks, start_segments=None, title="Geometry", dpi=100):
    """Wires coloured by tag in an isometric and three orthographic views, equal scales, metres.

    segments: dicts with tag, start, end (metres). marks: feed_points() of the deck (1-based segment
    numbers). start_segments: the starting design, drawn in grey under the optimized one.
    """
    fig = plt.figure(figsize=(12, 10), dpi=dpi)
    ends = np.array([[s["start"], s["end"]] for s in segments], dtype=float)
    every = ends.reshape(-1, 3)
    if start_segments:
        base = np.array([[s["start"], s["end"]] for s in start_segments], dtype=float)
        base_colours = [_tag_colours([s["tag"] for s in segments]).get(s["tag"], "0.5")
                        for s in start_segments]
        every = np.vstack([every, base.reshape(-1, 3)])
    lo, hi = every.min(axis=0), every.max(axis=0)
    mid = (lo + hi) / 2
    half = max(float((hi - lo).max()) / 2 * 1.08, 1e-3)
    tags = [s["tag"] for s in segments]
    colours = _tag_colours(tags)
    seg_colours = [colours[t] for t in tags]
    centres = ends.mean(axis=1)

    def marked(key):
        return np.array([centres[k - 1] for k in marks.get(key, []) if 1 <= k <= len(segments)])

    sources, loads = marked("sources"), marked("lumped_loads")
    ax3 = fig.add_subplot(2, 2, 1, projection="3d", proj_type="ortho")
    if start_segments:
        ax3.add_collection3d(Line3DCollection(base, colors=base_colours, linewidths=1.3,
                                              linestyles="--", alpha=0.7))
    ax3.add_collection3d(Line3DCollection(ends, colors=seg_colours, linewidths=1.8))
    for pts, style in ((sources, dict(c="red", marker="o", s=40)),
                       (loads, dict(c="black", marker="s", s=30))):
        if len(pts):
            ax3.scatter(pts[:, 0], pts[:, 1], pts[:, 2], depthshade=False, **style)
    ax3.set_xlim(mid[0] - half, mid[0] + half)
    ax3.set_ylim(mid[1] - half, mid[1] + half)
    ax3.set_zlim(mid[2] - half, mid[2] + half)
    ax3.set_box_aspect((1, 1, 1))
    ax3.view_init(elev=35.264, azim=-45)
    ax3.set_xlabel("x (m)")
    ax3.set_ylabel("y (m)")
    ax3.set_zlabel("z (m)")
    ax3.set_title("isometric view")

    for n, (name, a, b, la, lb) in enumerate(_VIEWS, start=2):
        ax = fig.add_subplot(2, 2, n)
        if start_segments:
            ax.add_collection(LineCollection(base[:, :, [a, b]], colors=base_colours, linewidths=1.3,
                                             linestyles="--", alpha=0.7))
        ax.add_collection(LineCollection(ends[:, :, [a, b]], colors=seg_colours, linewidths=1.8))
        # wires seen end-on would vanish: their ends show as dots
        ax.scatter(ends[:, :, a].ravel(), ends[:, :, b].ravel(), s=4,
                   c=np.repeat(np.array(seg_colours), 2, axis=0), zorder=2)
        for pts, style, label in ((sources, dict(c="red", marker="o", s=40, zorder=3), "source"),
                                  (loads, dict(c="black", marker="s", s=30, zorder=3), "load")):
            if len(pts):
                ax.scatter(pts[:, a], pts[:, b], label=label, **style)
        for _, p, q in marks.get("lines", []):
            if 1 <= p <= len(segments) and 1 <= q <= len(segments):
                ax.plot([centres[p - 1][a], centres[q - 1][a]], [centres[p - 1][b], centres[q - 1][b]],
                        ":", color="0.3", linewidth=1.0)
        ax.set_xlim(mid[a] - half, mid[a] + half)
        ax.set_ylim(mid[b] - half, mid[b] + half)
        ax.set_aspect("equal")
        ax.set_xlabel(la)
        ax.set_ylabel(lb)
        ax.set_title(name)
        ax.grid(True, linewidth=0.4, alpha=0.5)
    handles = [plt.Line2D([], [], color=colours[t], linewidth=2, label=f"tag {t}")
               for t in sorted(colours)][:20]
    handles.append(plt.Line2D([], [], color="red", marker="o", linestyle="", label="source"))
    if len(loads):
        handles.append(plt.Line2D([], [], color="black", marker="s", linestyle="", label="lumped load"))
    if marks.get("lines"):
        handles.append(plt.Line2D([], [], color="0.3", linestyle=":", label="network / line"))
    if start_segments:
        handles.append(plt.Line2D([], [], color="0.4", linestyle="--", label="starting design"))
    fig.legend(handles=handles, loc="lower center", ncol=min(len(handles), 8), fontsize=8)
    extent = ends.reshape(-1, 3).max(axis=0) - ends.reshape(-1, 3).min(axis=0)  # of the design drawn
    dist = len(marks.get("distributed_loads", []))
    sub = (f"{len(segments)} segments, extent {extent[0]:.3f} x {extent[1]:.3f} x {extent[2]:.3f} m"
           + (f", conductor or per-metre loading on {dist} segments" if dist else "")
           + "; +z is the forward direction")
    heading = f"{title}\n{sub}"
    # the title is the deck's own comment: a $ in it is a dollar, not the start of a formula
    fig.suptitle(heading, fontsize=11, parse_math=False)
    # the deck's own comment can take several lines: the views start below it
    top = 0.905 - 0.0175 * (heading.count("\n") + 1)
    fig.subplots_adjust(left=0.06, right=0.97, top=top, bottom=0.09, wspace=0.25, hspace=0.28)
    return fig, {"segments": len(segments), "extent": tuple(float(v) for v in extent)}


# --- pattern ----------------------------------------------------------------------------------

def _cut_labels(ax, side):
    """Angle labels of a cut through +z: theta from +z, the named axis to the right."""
    ax.set_thetagrids(range(0, 360, 30), ["+z  0", "30", "60", f"90 +{side}", "120", "150", "180 -z",
                                         "150", "120", f"90 -{side}", "60", "30"])


def _polar_axes(ax, title):
    ax.set_theta_zero_location("N")
    ax.set_theta_direction(-1)
    ax.set_rlim(FLOOR_DB, 0)
    ax.set_rticks([-30, -20, -10, -3, 0])
    ax.set_yticklabels(["-30", "-20", "-10", "-3", "0 dB"], fontsize=7)
    ax.set_title(title, fontsize=10, pad=12)


def _half_power_width(angles, levels):
    """Width in degrees of the lobe around the maximum of a closed cut, at 3 dB below it."""
    order = np.argsort(angles)
    a, v = np.asarray(angles)[order], np.asarray(levels)[order]
    n = len(a)
    top = int(np.argmax(v))
    edges = []
    for step in (1, -1):
        k = top
        for _ in range(n):
            j = (k + step) % n
            if v[j] < v[top] - 3.0:
                aj, ak = a[j], a[k]
                span = (aj - ak) % 360 if step == 1 else -((ak - aj) % 360)
                frac = (v[k] - (v[top] - 3.0)) / (v[k] - v[j])
                edges.append(ak + span * frac)
                break
            k = j
        else:
            return None
    width = (edges[0] - edges[1]) % 360
    return float(width)


def cut_facts(theta, db):
    """Beamwidth, front-to-back and the direction of the maximum of a listed 0-180 degree cut.

    The listing holds the half plane phi = 0; the other half (phi = 180) is taken as its mirror image
    about the z axis for the beamwidth of a lobe that straddles +z or -z.
    """
    theta = np.asarray(theta, float)
    db = np.asarray(db, float)
    angles = np.concatenate([theta, 360.0 - theta[::-1]])
    levels = np.concatenate([db, db[::-1]])
    return {"max_db": float(db.max()), "max_theta": float(theta[int(np.argmax(db))]),
            "beamwidth": _half_power_width(angles, levels),
            "front_to_back": float(db[0] - db[-1]), "front_theta": float(theta[0]),
            "back_theta": float(theta[-1])}


def draw_pattern_cut(rows, frequency=None, dpi=100):
    """Mode 1: the listed cut in dB relative to its maximum, with beamwidth and front-to-back."""
    theta = np.array([r["theta"] for r in rows])
    db = np.array([r["db"] for r in rows])
    facts = cut_facts(theta, db)
    rel = np.maximum(db - facts["max_db"], FLOOR_DB)
    fig = plt.figure(figsize=(8, 8), dpi=dpi)
    ax = fig.add_subplot(projection="polar")
    _polar_axes(ax, "")
    ax.plot(np.radians(theta), rel, color="tab:blue", linewidth=2, label="listed, phi = 0 (+x side)")
    ax.plot(-np.radians(theta), rel, color="tab:blue", linewidth=1, linestyle="--", alpha=0.6,
            label="mirror image, phi = 180 (not listed)")
    _cut_labels(ax, "x")
    bw = facts["beamwidth"]
    text = [f"maximum at theta {facts['max_theta']:.1f} deg ({facts['max_db']:.2f} dB re +z)",
            "beamwidth (3 dB): " + (f"{bw:.1f} deg" if bw is not None else "no 3 dB edge in the cut"),
            f"front-to-back: {facts['front_to_back']:.2f} dB (theta {facts['front_theta']:.1f} / "
            f"{facts['back_theta']:.1f} deg)"]
    fig.text(0.02, 0.02, "\n".join(text), fontsize=10, family="monospace")
    fig.legend(*ax.get_legend_handles_labels(), loc="lower right", fontsize=8)
    head = "Radiation pattern, mode 1: cut in the x-z plane" + (f" at {frequency:.3f} MHz" if frequency else "")
    fig.suptitle(head + ", dB relative to the maximum\n" + FORWARD_NOTE, fontsize=11)
    fig.subplots_adjust(top=0.86, bottom=0.13)
    return fig, facts


def pattern_grid(rows, step=5.0):
    """Mode 2 rows resampled on a regular (theta, phi) grid, periodically in phi for a full circle."""
    by_theta = {}
    for r in rows:
        by_theta.setdefault(r["theta"], []).append((r["phi"], r["db"]))
    thetas = sorted(by_theta)
    first = sorted(by_theta[thetas[0]])
    span = 2 * first[0][0] * len(first)  # phi_j = (j - 1/2) * span / m
    full = span >= 359.9
    phis = np.arange(0.0, (360.0 if full else span) + step / 2, step)
    grid = np.empty((len(thetas), len(phis)))
    for k, t in enumerate(thetas):
        pts = sorted(by_theta[t])
        p = np.array([q[0] for q in pts])
        v = np.array([q[1] for q in pts])
        if full:
            grid[k] = np.interp(phis, p, v, period=360.0)
        else:
            grid[k] = np.interp(phis, p, v)
    return np.array(thetas), phis, grid, full


def surface_radius(rel_db):
    """Radius of the 3-D pattern: 1 at the maximum, 0.89 times smaller for every 2 dB below it. A
    radius linear in dB over 40 dB makes every lobe look alike; linear power hides the side lobes."""
    return 0.89 ** (-np.asarray(rel_db, float) / 2.0)


def draw_pattern_3d(rows, frequency=None, dpi=100):
    """Mode 2: a 3-D surface coloured by gain, and the two principal-plane cuts."""
    thetas, phis, grid, full = pattern_grid(rows)
    top = max(r["db"] for r in rows)
    rel = np.maximum(grid - top, FLOOR_DB)
    radius = surface_radius(rel)
    th, ph = np.meshgrid(np.radians(thetas), np.radians(phis), indexing="ij")
    x = radius * np.sin(th) * np.cos(ph)
    y = radius * np.sin(th) * np.sin(ph)
    z = radius * np.cos(th)
    fig = plt.figure(figsize=(14, 8), dpi=dpi)
    ax = fig.add_axes([0.0, 0.04, 0.6, 0.82], projection="3d")
    cmap = plt.get_cmap("viridis")
    ax.plot_surface(x, y, z, facecolors=cmap((rel - FLOOR_DB) / -FLOOR_DB), rstride=1, cstride=1,
                    linewidth=0, antialiased=False, shade=False)
    ax.set_box_aspect((1, 1, 1), zoom=1.15)
    for set_lim in (ax.set_xlim, ax.set_ylim, ax.set_zlim):
        set_lim(-1, 1)
    ax.quiver(0, 0, 0, 0, 0, 1.25, color="red", arrow_length_ratio=0.08)
    ax.text(0, 0, 1.3, "+z forward", color="red")
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_zlabel("z")
    ax.set_xticklabels([])
    ax.set_yticklabels([])
    ax.set_zticklabels([])
    ax.view_init(elev=20, azim=-60)
    ax.set_title("gain in every direction; radius 1 at the maximum, x 0.89 per 2 dB below it", fontsize=10)
    sm = plt.cm.ScalarMappable(cmap=cmap, norm=plt.Normalize(FLOOR_DB, 0))
    fig.colorbar(sm, cax=fig.add_axes([0.63, 0.2, 0.015, 0.5]), label="dB relative to the maximum")
    # rows nearest +z and -z, on the phi = 0 side
    facts = {"max_db": float(top), "cuts": {},
             "front_to_back": float(np.interp(0.0, phis, grid[0]) - np.interp(0.0, phis, grid[-1]))}
    cuts = (("x-z plane (phi = 0 / 180)", 0.0, "x"), ("y-z plane (phi = 90 / 270)", 90.0, "y"))
    for (name, p0, side), box in zip(cuts, ([0.73, 0.53, 0.25, 0.29], [0.73, 0.1, 0.25, 0.29])):
        ax2 = fig.add_axes(box, projection="polar")
        _polar_axes(ax2, name + ", dB re max")
        _cut_labels(ax2, side)
        right = np.array([np.interp(p0, phis, row) for row in grid])
        left = np.array([np.interp(p0 + 180.0, phis, row) for row in grid]) if full else None
        ang = np.radians(thetas)
        ax2.plot(ang, np.maximum(right - top, FLOOR_DB), color="tab:blue", linewidth=1.8)
        levels = right
        angles = thetas
        if left is not None:
            ax2.plot(-ang, np.maximum(left - top, FLOOR_DB), color="tab:blue", linewidth=1.8)
            angles = np.concatenate([thetas, 360.0 - thetas[::-1]])
            levels = np.concatenate([right, left[::-1]])
        bw = _half_power_width(angles, levels) if left is not None else None
        label = "3 dB width " + (f"{bw:.0f} deg" if bw else "-")
        if p0 == 0.0:
            label += f", front-to-back {facts['front_to_back']:.1f} dB"
        ax2.text(0.5, -0.13, label, transform=ax2.transAxes, ha="center", va="top", fontsize=9)
        facts["cuts"][name] = {"beamwidth": bw, "max_db": float(max(levels))}
    head = "Radiation pattern, mode 2 (every direction)" + (f" at {frequency:.3f} MHz" if frequency else "")
    fig.suptitle(head + "\n" + FORWARD_NOTE + "; cuts interpolated between the listed azimuths", fontsize=11)
    return fig, facts


def draw_pattern_cumulative(rows, frequency=None, dpi=100):
    """Mode 3: the power collected from +z out to each polar angle, as a share of the total."""
    theta = np.array([r["theta"] for r in rows])
    cum = np.array([r["cumulative"] for r in rows])
    total = cum[-1]
    share = 100.0 * cum / total if total > 0 else cum * 0
    fig, ax = plt.subplots(figsize=(9, 6), dpi=dpi)
    ax.plot(theta, share, marker=".", color="tab:blue")
    facts = {"total": float(total),
             "integrated_gain": float(10 * math.log10(100.0 / total)) if total > 0 else None}
    for level in (50.0, 90.0):
        k = int(np.searchsorted(share, level))
        if 0 < k < len(share):
            t = float(np.interp(level, share[k - 1:k + 1], theta[k - 1:k + 1]))
            facts[f"theta_{int(level)}"] = t
            ax.axhline(level, color="0.7", linewidth=0.8)
            ax.axvline(t, color="0.7", linewidth=0.8)
            ax.annotate(f"{level:.0f} % within {t:.1f} deg", (t, level), xytext=(8, -14),
                        textcoords="offset points", fontsize=9)
    ax.set_xlim(0, 180)
    ax.set_ylim(0, 105)
    ax.set_xlabel("polar angle theta from +z (deg)")
    ax.set_ylabel("share of the integrated total (%)")
    ax.grid(True, alpha=0.4)
    if facts["integrated_gain"] is not None:
        ax.text(0.98, 0.05, f"listed total {total:.6f}  ->  integrated gain "
                f"{facts['integrated_gain']:.3f} dBi", transform=ax.transAxes, ha="right", fontsize=9)
    head = "Cumulative power, mode 3" + (f" at {frequency:.3f} MHz" if frequency else "")
    fig.suptitle(head + "\n" + FORWARD_NOTE, fontsize=11)
    return fig, facts


# --- frequency response -----------------------------------------------------------------------

def swr(z, z0):
    if z + z0 == 0:
        return math.inf
    gamma = abs((z - z0) / (z + z0))
    return math.inf if gamma >= 1 else (1 + gamma) / (1 - gamma)


def band_edges(freq, ratio, limit=2.0):
    """Frequencies where the SWR crosses the limit (linear interpolation), in ascending order."""
    edges = []
    for k in range(1, len(freq)):
        a, b = ratio[k - 1] - limit, ratio[k] - limit
        if (a <= 0) != (b <= 0):
            if math.isinf(a) or math.isinf(b):
                edges.append(freq[k] if b <= 0 else freq[k - 1])
            else:
                edges.append(freq[k - 1] + (freq[k] - freq[k - 1]) * a / (a - b))
    return edges


def band_intervals(freq, ratio, edges):
    """The frequency ranges in which the SWR is at most 2, from the crossings and the sweep ends."""
    points = sorted(set([freq[0]] + list(edges) + [freq[-1]]))
    out = []
    for lo, hi in zip(points, points[1:]):
        mid = (lo + hi) / 2
        if np.interp(mid, freq, np.minimum(ratio, 1e6)) <= 2.0:
            out.append((lo, hi))
    return out


def draw_frequency_response(results, z0=50.0, dpi=100):
    """R and X, SWR against z0 with the 2:1 band shaded, forward and integrated gain, G/T."""
    f = np.array([r["frequency"] for r in results])
    z = [r["impedances"][0] if r["impedances"] else complex("nan") for r in results]
    ratio = np.array([swr(v, z0) if not np.isnan(v.real) else np.nan for v in z])
    fig, axes = plt.subplots(2, 2, figsize=(12, 8), dpi=dpi, sharex=True)
    a = axes[0][0]
    a.plot(f, [v.real for v in z], marker="o", markersize=3, label="R")
    a.plot(f, [v.imag for v in z], marker="o", markersize=3, label="X")
    a.axhline(0, color="0.5", linewidth=0.8)
    a.axhline(z0, color="0.7", linewidth=0.8, linestyle=":")
    a.set_ylabel("input impedance (ohms)")
    a.legend(fontsize=8)
    a.set_title("input impedance of the first source")
    b = axes[0][1]
    shown = np.minimum(ratio, 10.0)
    b.plot(f, shown, marker="o", markersize=3, color="tab:purple")
    b.axhline(2.0, color="tab:green", linewidth=0.8)
    b.set_ylim(1, 10)
    b.set_yscale("log")
    b.set_yticks([1, 1.5, 2, 3, 5, 10])
    b.set_yticklabels(["1", "1.5", "2", "3", "5", ">=10"])
    b.set_ylabel(f"SWR against {z0:g} ohms")
    edges = band_edges(list(f), list(ratio))
    for lo, hi in band_intervals(list(f), list(ratio), edges):
        b.axvspan(lo, hi, color="tab:green", alpha=0.2, label="SWR <= 2")
    b.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    b.set_title("SWR, 2:1 band shaded" + (": edges " + ", ".join(f"{e:.3f}" for e in edges) + " MHz"
                                          if edges else ""))
    c = axes[1][0]
    c.plot(f, [r["forward_gain"] for r in results], marker="o", markersize=3, label="forward (+z)")
    c.plot(f, [r["integrated_gain"] for r in results], marker="s", markersize=3, label="integrated")
    c.set_ylabel("gain (dBi)")
    c.set_xlabel("frequency (MHz)")
    c.legend(fontsize=8)
    c.set_title("gain")
    d = axes[1][1]
    d.plot(f, [r["gt"] for r in results], marker="o", markersize=3, color="tab:red")
    d.set_ylabel("G/T (dB/K)")
    d.set_xlabel("frequency (MHz)")
    d.set_title("gain to noise temperature")
    for row in axes:
        for ax in row:
            ax.grid(True, alpha=0.4)
    fig.suptitle(f"Frequency response, {len(results)} frequencies from {f[0]:.3f} to {f[-1]:.3f} MHz",
                 fontsize=12)
    fig.subplots_adjust(left=0.07, right=0.98, top=0.90, bottom=0.08, wspace=0.22, hspace=0.25)
    return fig, {"swr": [float(v) for v in ratio], "edges": edges}


# --- convergence ------------------------------------------------------------------------------

def convergence_points(evaluations):
    """Base and trial evaluations placed on a cycle axis: the base of cycle c at c, its trials
    spread evenly between c and c + 1."""
    bases, trials = [], []
    cycle_trials = {}
    for ev in evaluations:
        if ev["index"] == -1:
            cycle_trials.setdefault(ev["cycle"], []).append(ev)
    for ev in evaluations:
        if ev["index"] == 0:
            bases.append((ev["cycle"] + 1, ev))
    for c, group in cycle_trials.items():
        for j, ev in enumerate(group):
            trials.append((c + (j + 1) / (len(group) + 1), ev))
    return bases, trials


def draw_convergence(evaluations, frequencies=None, dpi=100):
    """Merit, forward gain, efficiency and impedance of each base evaluation over the cycles, with
    the trial steps marked as accepted or rejected."""
    bases, trials = convergence_points(evaluations)
    if not bases:
        raise listings.ListingError("no base evaluation in the log")
    passes = len(bases[0][1]["passes"])
    labels = [(f"{frequencies[k]:.3f} MHz" if frequencies and k < len(frequencies) else f"pass {k + 1}")
              for k in range(passes)]
    fig, axes = plt.subplots(4, 1, figsize=(11, 11), dpi=dpi, sharex=True)
    bx = [x for x, _ in bases]
    acc = [(x, ev) for x, ev in trials if ev.get("accepted")]
    rej = [(x, ev) for x, ev in trials if not ev.get("accepted")]

    def series(points, key, k):
        return [ev["passes"][k][key] if k < len(ev["passes"]) else np.nan for _, ev in points]

    ax = axes[0]
    base_merits = [ev["merit"] for _, ev in bases]
    # wild trials would squash the base curve: the frame holds the base evaluations and the accepted
    # trials with a margin; rejected trials beyond it sit on its top edge
    low = min(base_merits + [ev["merit"] for _, ev in acc])
    high = max(base_merits)
    margin = max(high - low, 1e-3 * max(abs(high), 1e-12)) * 0.3
    top = high + margin
    low -= margin

    def clipped(points):
        return [min(ev["merit"], top) for _, ev in points]

    ax.plot(bx, base_merits, marker="o", color="black", label="base evaluation")
    ax.scatter([x for x, _ in acc], clipped(acc), marker="^", color="tab:green", zorder=3,
               label="accepted trial")
    ax.scatter([x for x, _ in rej], clipped(rej), marker="x", color="tab:red", zorder=3,
               label="rejected trial")
    above = sum(ev["merit"] > top for _, ev in trials)
    if above:
        ax.set_title(f"{above} rejected trials above {top:.5g} drawn on the top edge", loc="left",
                     fontsize=8, color="tab:red")
    ax.set_ylim(low, top + 0.02 * (top - low))
    ax.set_ylabel("merit")
    ax.legend(fontsize=8, loc="upper right")
    ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    ax = axes[1]
    for k in range(passes):
        line, = ax.plot(bx, series(bases, "forward_gain", k), marker="o", markersize=3,
                        label=f"forward {labels[k]}")
        ax.plot(bx, series(bases, "integrated_gain", k), linestyle="--", color=line.get_color(),
                label=f"integrated {labels[k]}")
    ax.set_ylabel("gain (dBi)")
    ax.legend(fontsize=7, ncol=2)
    ax = axes[2]
    for k in range(passes):
        ax.plot(bx, series(bases, "efficiency", k), marker="o", markersize=3, label=labels[k])
    ax.set_ylabel("efficiency (%)")
    ax = axes[3]
    for k in range(passes):
        zs = [ev["passes"][k]["impedances"][0] if k < len(ev["passes"]) and ev["passes"][k]["impedances"]
              else complex("nan") for _, ev in bases]
        line, = ax.plot(bx, [v.real for v in zs], marker="o", markersize=3, label=f"R {labels[k]}")
        ax.plot(bx, [v.imag for v in zs], marker="s", markersize=3, linestyle="--",
                color=line.get_color(), label=f"X {labels[k]}")
    ax.axhline(0, color="0.5", linewidth=0.8)
    ax.set_ylabel("impedance (ohms)")
    ax.set_xlabel("cycle (base evaluation at the cycle number, its trial steps after it)")
    ax.legend(fontsize=7, ncol=2)
    for a in axes:
        a.grid(True, alpha=0.4)
    fig.suptitle(f"Convergence: {len(bases)} base evaluations, {len(acc)} accepted and {len(rej)} "
                 f"rejected trial steps", fontsize=12)
    fig.subplots_adjust(left=0.09, right=0.98, top=0.94, bottom=0.06, hspace=0.12)
    return fig, {"bases": len(bases), "accepted": len(acc), "rejected": len(rej),
                 "first_merit": bases[0][1]["merit"], "last_merit": bases[-1][1]["merit"]}
