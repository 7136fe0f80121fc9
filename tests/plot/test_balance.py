"""What the power-balance note names as the likely cause: the irregularities at a source segment,
read from the listed connection numbers, and the grid whose rows the pattern needs."""
import re
import unittest

import support  # noqa: F401  (the package on the path)
from wiraxplot import balance


class Balance(unittest.TestCase):
    @staticmethod
    def wire(first, directions, lengths, tag=1):
        """Listed segments joined end to end; directions as (alpha, beta) in degrees."""
        n = len(lengths)
        return [{"seg": first + k, "length": lengths[k], "alpha": directions[k][0], "beta": directions[k][1],
                 "minus": first + k - 1 if k > 0 else 0, "plus": first + k + 1 if k < n - 1 else 0,
                 "tag": tag, "x": 0.0, "y": 0.0, "z": 0.0} for k in range(n)]

    def test_what_is_irregular_at_the_source(self):
        straight = self.wire(1, [(0, 0)] * 5, [0.5] * 5)
        bent = self.wire(1, [(0, 0)] * 3 + [(0, 90)] * 2, [0.5] * 5)
        short = self.wire(1, [(0, 0)] * 5, [0.5, 0.5, 0.3, 0.5, 0.5])
        # segment 3's plus end meets segment 4's first end and segment 6's first end: a ring of three
        tee = self.wire(1, [(0, 0)] * 5, [0.5] * 5) + self.wire(6, [(90, 0)] * 2, [0.5] * 2, tag=2)
        tee[2]["plus"], tee[3]["minus"], tee[5]["minus"] = 4, -6, 3
        reversed_next = self.wire(1, [(0, 0)] * 2, [0.5] * 2) + self.wire(3, [(0, 180)], [0.5])
        reversed_next[1]["plus"], reversed_next[2]["plus"] = -3, -2  # both second ends meet, in line
        cases = [("straight", straight, 3, []),
                 ("bend", bent, 3, ["the source on segment 3 (tag 1) sits at a bend of 90 deg"]),
                 ("short feed", short, 3, ["the source on segment 3 (tag 1) sits beside a segment 1.67 "
                                           "times its length"]),
                 ("junction", tee, 3, ["the source on segment 3 (tag 1) sits at a junction of 3 wires"]),
                 ("reversed neighbour in line", reversed_next, 2, [])]
        for name, segments, source, want in cases:
            with self.subTest(name):
                self.assertEqual(balance.source_features(segments, [source]), want)

    def test_likely_cause_names_the_grid_with_a_grid_that_fixes_it(self):
        grid = {"azimuths": 7, "rows": 6, "range": 360.0, "start": 0.0}
        ctx = {"grid": grid, "sources": [], "radius_m": 3.8, "light_speed": 299.8}
        row = {"forward_gain": 8.643, "integrated_gain": 8.331, "efficiency": 100.0, "frequency": 28.5}
        causes = balance.likely_causes(row, ctx)
        self.assertEqual(len(causes), 1)
        self.assertIn("grid of 7 azimuths x 6 polar rows", causes[0])
        rows = int(re.search(r"about (\d+) rows", causes[0]).group(1))
        # measured on this design: 16 rows leave 0.018 dB, 12 rows 0.05 dB, 6 rows 0.31 dB
        self.assertTrue(14 <= rows <= 20, causes[0])
        self.assertLess(balance.grid_error_db(10 ** 0.8643, rows), balance.GRID_ERROR_TARGET_DB)
        # a fine grid is never blamed; a source feature is, and a coarse grid that cannot explain an
        # integrated gain above the forward one comes after it
        fine = dict(ctx, grid=dict(grid, rows=36, azimuths=37), sources=["the source X"])
        self.assertEqual(balance.likely_causes(row, fine), ["the source X"])
        high = dict(row, integrated_gain=9.0)
        self.assertEqual(balance.likely_causes(high, dict(ctx, sources=["the source X"]))[0], "the source X")
        self.assertEqual(balance.likely_causes(dict(row, integrated_gain=8.6), dict(fine, sources=[])), [])


if __name__ == "__main__":
    unittest.main()
