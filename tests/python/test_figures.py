"""The module's figures, listings and best designs against the command line's run of the same decks."""
import os
import re
import tempfile
import unittest

import numpy as np

import support
import wirax

# Examples cheap enough for every build; together they have analyses, optimizations, several
# frequencies and several impedance targets.
EXAMPLES = ["dipole", "loaded-dipole", "helix", "logperiodic", "yagi3", "yagi6-sweep", "yagi6-pattern",
            "symmetric-array"]

OPTIMIZER_LINE = re.compile(r"^ *(-?\d+):")


def analysis_line(p):
    z = p.impedances[0]
    return (f"F={p.frequency_mhz:8.2f} G={p.forward_gain_db:7.3f}({p.integrated_gain_db:7.3f})dB "
            f"E={p.efficiency_percent:7.3f}% G/T={p.gt_db:8.3f}dB Z=({z.real:8.3f}{z.imag:8.3f})")


def optimizer_line(step):
    p = step.passes[0]
    z = p.impedances[0]
    return (f"{step.index:3d}:{step.merit:10.5f} G={p.forward_gain_db:7.3f}({p.integrated_gain_db:7.4f})dB "
            f"E={p.efficiency_percent:7.3f}% Z={z.real:7.3f}{z.imag:8.3f}{step.cycle:5d}")


class CommandLineFigures(unittest.TestCase):
    def setUp(self):
        self.runs = {}

    def tearDown(self):
        for run in self.runs.values():
            run.close()

    def command_line(self, name):
        if name not in self.runs:
            self.runs[name] = support.CommandLineRun.of_example(name)
            self.assertEqual(self.runs[name].status, 0, self.runs[name].screen)
        return self.runs[name]

    def test_optimize_screen_listings_and_best_design(self):
        for name in EXAMPLES:
            with self.subTest(example=name):
                cli = self.command_line(name)
                design = wirax.Design.read(support.example(name))
                with tempfile.TemporaryDirectory() as listings, support.captured_descriptors() as out:
                    result = design.optimize(listings=listings, echo=True)
                    written = {n: support.read_bytes(os.path.join(listings, n))
                               for n in sorted(os.listdir(listings)) if n != ".wirax.lock"}
                self.assertEqual(support.untimed(out[0].decode("latin-1")), support.untimed(cli.screen))
                self.assertEqual(written, cli.listings())
                if "OUTPUT.WAM" in written:
                    self.assertEqual(result.deck.encode(), written["OUTPUT.WAM"])
                self.assertEqual(design.deck(result.x), result.deck)

    def test_analysis_figures_are_the_result_line(self):
        for name in ["dipole", "loaded-dipole", "yagi6-sweep"]:
            with self.subTest(example=name):
                lines = [l for l in self.command_line(name).screen.splitlines() if l.startswith("F=")]
                evaluation = wirax.Design.read(support.example(name)).evaluate()
                frequencies = len(evaluation.passes)
                self.assertEqual([analysis_line(p) for p in evaluation.passes], lines[:frequencies])

    def test_history_is_the_base_and_trial_lines(self):
        cli = self.command_line("yagi3")
        lines = [l[:l.rindex(" ")] for l in cli.screen.splitlines() if OPTIMIZER_LINE.match(l)]
        design = wirax.Design.read(support.example("yagi3"))
        seen = []
        result = design.optimize(progress=seen.append)
        self.assertEqual([optimizer_line(s) for s in seen], lines)
        self.assertEqual(support.plain([s for s in seen if s.kind != "derivative"]),
                         support.plain(result.history))
        self.assertEqual({s.kind for s in seen}, {"base", "derivative", "trial"})
        # The best design is the smallest merit of a base or trial evaluation, and evaluating the
        # design at its x, or its deck from a zero start, gives that merit again bit for bit.
        self.assertEqual(result.merit, min(s.merit for s in result.history))
        self.assertEqual(design.evaluate(result.x).merit, result.merit)
        self.assertEqual(wirax.Design(result.deck, design.parameter_text).evaluate().merit, result.merit)
        self.assertEqual(design.evaluate().merit, result.history[0].merit)
        self.assertEqual(design.parameter_count, 5)
        self.assertEqual(design.frequencies_mhz, [28.5])

    def test_no_file_is_written_without_listings(self):
        design = wirax.Design.read(support.example("yagi3"))
        here = os.getcwd()
        with tempfile.TemporaryDirectory() as scratch:
            os.chdir(scratch)
            try:
                design.optimize()
                design.evaluate()
                self.assertEqual(os.listdir(scratch), [])
            finally:
                os.chdir(here)

    def test_same_figures_on_any_thread_count(self):
        design = wirax.Design.read(support.example("yagi6-sweep"))
        x = [0.01] * design.parameter_count
        one = design.evaluate(x, threads=1, segments=True, currents=True, pattern=True)
        for threads in (2, 3, 7):
            other = design.evaluate(x, threads=threads, segments=True, currents=True, pattern=True)
            self.assertEqual(other.merit, one.merit)
            np.testing.assert_array_equal(other.residuals, one.residuals)
            for a, b in zip(one.passes, other.passes):
                np.testing.assert_array_equal(a.currents, b.currents)
                np.testing.assert_array_equal(a.impedances, b.impedances)


class Arrays(unittest.TestCase):
    def test_segments_currents_and_pattern(self):
        design = wirax.Design.read(support.example("yagi6-pattern"))
        plain = design.evaluate()
        full = design.evaluate(segments=True, currents=True, pattern=True)
        self.assertIsNone(plain.passes[0].segments)
        self.assertIsNone(plain.passes[0].pattern)
        p = full.passes[0]
        self.assertEqual(p.segments.dtype, wirax.SEGMENT_DTYPE)
        # Six elements of 11 segments along x, element k at the z of its card, 6 mm wire.
        self.assertEqual(len(p.segments), 66)
        np.testing.assert_array_equal(np.unique(p.segments["tag"]), np.arange(1, 7))
        np.testing.assert_allclose(p.segments["direction"], np.tile([1.0, 0, 0], (66, 1)), atol=1e-12)
        np.testing.assert_allclose(p.segments["radius"], 0.006)
        z = np.unique(p.segments["centre"][:, 2])
        np.testing.assert_allclose(z, [0, 0.9, 1.6, 2.8, 4.2, 5.7], atol=1e-12)
        driven = p.segments["tag"] == 2
        np.testing.assert_allclose(p.segments["length"][driven].sum(), 2 * 1.411, rtol=1e-12)
        # The source current is the drive of 1 V over the input impedance.
        self.assertEqual(p.currents.dtype, np.complex128)
        feed = np.flatnonzero(driven)[5]
        np.testing.assert_allclose(p.currents[feed], 1 / p.impedances[0], rtol=1e-6)
        # The grid is the command line's pattern listing: polar angle, azimuth, and the gain over
        # the forward gain in dB.
        cli = support.CommandLineRun.of_example("yagi6-pattern")
        self.addCleanup(cli.close)
        listed = [line.split() for line in cli.listing("PATTERN.WAM").decode().splitlines()[1:]]
        grid = p.pattern
        self.assertEqual(grid.gain_dbi.shape, (len(listed),))
        self.assertEqual([[f"{t:.2f}", f"{a:.2f}", f"{g - p.forward_gain_db:.3f}"]
                          for t, a, g in zip(grid.theta_deg, grid.phi_deg, grid.gain_dbi)],
                         [[row[0], row[1], row[3]] for row in listed])


if __name__ == "__main__":
    unittest.main()
