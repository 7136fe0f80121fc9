"""Each picture kind drawn from real listings: a PNG of the expected size that is not blank, and the
data on the picture is the data of the listing."""
import math
import os
import tempfile
import unittest

import numpy as np

import support
from wiraxplot import deck, figures, listings

import matplotlib.image  # noqa: E402  (after figures chose the Agg backend)
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.collections import PathCollection  # noqa: E402


def render(fig, test, width, height):
    """Saves the figure, checks the PNG's size and that it shows more than a background."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "picture.png")
        fig.savefig(path, dpi=50)
        plt.close(fig)
        test.assertEqual(support.png_size(path), (width, height))
        pixels = matplotlib.image.imread(path)[:, :, :3]
    colours = len(np.unique((pixels * 255).astype(np.uint8).reshape(-1, 3), axis=0))
    ink = np.mean(np.any(pixels < 0.9, axis=2))
    test.assertGreater(colours, 20)
    test.assertGreater(ink, 0.01)


class Pictures(unittest.TestCase):
    def test_geometry_views_hold_the_listed_wires(self):
        g = listings.parse_geometry(support.read("yagi3", "GEOMETRY.WAM"))
        segs = [{"tag": s["tag"], "start": a, "end": b}
                for s in g["segments"] for a, b in [listings.segment_ends(s)]]
        after = deck.build_segments(listings.parse_deck(support.read("yagi3", "OUTPUT.WAM"),
                                                        fixed_geometry=True))
        marks = {"sources": [17], "lumped_loads": [], "lines": []}
        fig, facts = figures.draw_geometry(after, marks, start_segments=segs, title="yagi3")
        side = fig.axes[2]  # z-x view: horizontal z, vertical x
        drawn = side.collections[1].get_segments()
        self.assertEqual(len(drawn), 33)
        self.assertAlmostEqual(drawn[16][0][0], 3.54550804)  # driven element moved to z = 3.5455
        start = side.collections[0].get_segments()
        self.assertAlmostEqual(start[16][0][0], 1.6)
        points = [c for c in side.collections if isinstance(c, PathCollection)]
        source = [c for c in points if len(c.get_offsets()) == 1][0].get_offsets()[0]
        self.assertAlmostEqual(source[0], 3.54550804)
        # one scale for all views: every view spans the same number of metres
        spans = {round(a.get_xlim()[1] - a.get_xlim()[0], 9) for a in fig.axes[1:4]}
        spans |= {round(a.get_ylim()[1] - a.get_ylim()[0], 9) for a in fig.axes[1:4]}
        self.assertEqual(len(spans), 1)
        # the extent is the optimized design's: its reflector is shorter than the starting 5.3 m
        self.assertAlmostEqual(facts["extent"][0], 2 * 2.574185375)
        self.assertAlmostEqual(facts["extent"][2], 5.89532672)
        render(fig, self, 600, 500)

    def test_views_name_the_side_they_are_seen_from(self):
        axes = np.eye(3)
        for name, a, b, _, _ in figures._VIEWS:
            with self.subTest(name):
                toward_viewer = np.cross(axes[a], axes[b])  # screen right x screen up
                k = int(np.argmax(np.abs(toward_viewer)))
                side = ("+" if toward_viewer[k] > 0 else "-") + "xyz"[k]
                self.assertIn(f"seen from {side}", name)

    def test_pattern_cut_is_the_listed_cut(self):
        rows = listings.parse_pattern(support.read("pattern-mode1", "PATTERN.WAM"))["blocks"][0]
        fig, facts = figures.draw_pattern_cut(rows, frequency=50.5)
        line = fig.axes[0].lines[0]
        db = np.array([r["db"] for r in rows])
        np.testing.assert_allclose(line.get_xdata(), np.radians([r["theta"] for r in rows]))
        np.testing.assert_allclose(line.get_ydata(), np.maximum(db - db.max(), figures.FLOOR_DB))
        self.assertEqual(facts["max_db"], -0.005)
        self.assertEqual(facts["max_theta"], 1.0)
        self.assertAlmostEqual(facts["front_to_back"], -0.005 + 13.275)
        # the listing falls below -3 dB between theta 23 and 25 deg: the lobe on +z is twice that wide
        half = [r for r in rows if r["db"] >= db.max() - 3.0][-1]["theta"]
        self.assertGreater(facts["beamwidth"], 2 * half)
        self.assertLess(facts["beamwidth"], 2 * (half + 2.0))
        render(fig, self, 400, 400)

    def test_pattern_surface_and_cuts_follow_the_listing(self):
        rows = listings.parse_pattern(support.read("pattern-mode2", "PATTERN.WAM"))["blocks"][0]
        thetas, phis, grid, full = figures.pattern_grid(rows)
        self.assertTrue(full)
        listed = {(r["theta"], r["phi"]): r["db"] for r in rows}
        for (t, p), v in listed.items():
            if p in phis:
                self.assertAlmostEqual(grid[list(thetas).index(t), list(phis).index(p)], v)
        fig, facts = figures.draw_pattern_3d(rows)
        self.assertEqual(facts["max_db"], max(listed.values()))
        # first row (2.5 deg) and last row (177.5 deg) are each flat in the listing: -0.020 and -13.291
        self.assertAlmostEqual(facts["front_to_back"], 13.271, places=6)
        cut = fig.axes[-2].lines[0]  # x-z cut, phi = 0 side
        self.assertEqual(len(cut.get_xdata()), 36)
        self.assertAlmostEqual(max(cut.get_ydata()), max(listed.values()) - facts["max_db"], delta=0.05)
        render(fig, self, 700, 400)

    def test_cumulative_curve_ends_at_the_integrated_gain(self):
        rows = listings.parse_pattern(support.read("pattern-mode3", "PATTERN.WAM"))["blocks"][0]
        fig, facts = figures.draw_pattern_cumulative(rows)
        ydata = fig.axes[0].lines[0].get_ydata()
        self.assertAlmostEqual(ydata[-1], 100.0)
        self.assertAlmostEqual(ydata[0], 100 * 0.188953 / 7.334123)
        # the listed total is 100/G: the integrated gain of the run's result line
        self.assertAlmostEqual(facts["integrated_gain"], 10 * math.log10(100 / 7.334123))
        line = [x for x in support.read("pattern-mode3", "run.log").splitlines() if x.startswith("F=")][0]
        self.assertEqual(round(facts["integrated_gain"], 3),
                         listings.parse_analysis_line(line, 1)["integrated_gain"])
        render(fig, self, 450, 300)

    def test_frequency_response_swr_and_band(self):
        results = listings.parse_results(support.read("yagi6-sweep", "RESULT.WAM"))
        for z, want in ((50, 1.0), (100, 2.0), (25, 2.0), (complex(50, 50), 2.618)):
            self.assertAlmostEqual(figures.swr(complex(z), 50.0), want, places=3)
        fig, facts = figures.draw_frequency_response(results, z0=50.0)
        swr_line = fig.axes[1].lines[0].get_ydata()
        want = [min(figures.swr(r["impedances"][0], 50.0), 10.0) for r in results]
        np.testing.assert_allclose(swr_line, want)
        self.assertEqual(len(facts["edges"]), 2)
        low, high = facts["edges"]
        # 49.00 MHz has SWR above 2, 49.25 below; 52.25 below, 52.50 above
        self.assertTrue(49.0 < low < 49.25 and 52.25 < high < 52.5)
        gains = fig.axes[2].lines[0].get_ydata()
        self.assertEqual(list(gains), [r["forward_gain"] for r in results])
        render(fig, self, 600, 400)

    def test_convergence_shows_every_base_evaluation(self):
        evs = listings.parse_screen_log(support.read("yagi3", "run.log"))
        fig, facts = figures.draw_convergence(evs, frequencies=[28.5])
        merit = fig.axes[0].lines[0].get_ydata()
        self.assertEqual(list(merit), [e["merit"] for e in evs if e["index"] == 0])
        trials = [e for e in evs if e["index"] == -1]
        self.assertEqual(facts["accepted"] + facts["rejected"], len(trials))
        self.assertEqual(facts["accepted"], sum(e["accepted"] for e in trials))
        self.assertGreater(facts["rejected"], 0)
        # the frame fits the base curve and the accepted steps; wild rejected trials sit on its top edge
        low, high = fig.axes[0].get_ylim()
        kept = [e["merit"] for e in evs if e["index"] == 0 or e.get("accepted")]
        self.assertLessEqual(low, min(kept))
        self.assertGreaterEqual(high, max(kept))
        self.assertLess(high - low, 2 * (max(kept) - min(kept)))
        rejected = [c for c in fig.axes[0].collections if c.get_label() == "rejected trial"][0]
        self.assertTrue(all(low <= y <= high for y in rejected.get_offsets()[:, 1]))
        self.assertGreater(max(e["merit"] for e in trials), high)
        render(fig, self, 550, 550)


if __name__ == "__main__":
    unittest.main()
