"""wirax-inspect on the real program: the decks it writes, the runs it makes and the report. The
program is the one ctest names in WIRAX_BINARY."""
import hashlib
import html
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import support
from wiraxplot import inspect, listings, report

WIRAX = os.environ.get("WIRAX_BINARY", os.path.join(support.REPO, "build", "wirax"))
TOOL = os.path.join(support.REPO, "plot", "wirax-inspect")


def run_tool(*args):
    done = subprocess.run(["/usr/bin/python3", TOOL, *args], capture_output=True, text=True, timeout=600)
    return done.returncode, done.stdout, done.stderr


def digests(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def optimized_example(tmp, name="yagi3"):
    """The example's decks, optimized by the program as tools/run-example.sh does, screen in run.log."""
    d = os.path.join(tmp, name)
    os.makedirs(d)
    for deck in ("INPUT.WAM", "PARNR.WAM"):
        shutil.copy(os.path.join(support.REPO, "examples", name, deck), d)
    with open(os.path.join(d, "run.log"), "w") as log:
        subprocess.run([WIRAX], cwd=d, stdin=subprocess.DEVNULL, stdout=log, check=True, timeout=300)
    return d


def refusing_wirax(tmp):
    """The program as it was before the checks: --check is an unknown argument."""
    path = os.path.join(tmp, "wirax-without-checks")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "if [ \"$1\" = --check ]; then\n"
                "  echo \"wirax: unknown argument '--check'\" >&2; echo 'Usage: wirax [DIR]' >&2; exit 1\n"
                "fi\n"
                f"exec '{WIRAX}' \"$@\"\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class Decks(unittest.TestCase):
    MODEL = ("CM test\nCE\nGW 1 11 -2.5 0 0 2.5 0 0 0.01\nGE 0\n{fr}EX 0 1 6 0 1 0\n"
             "RP 0 7 6 0 360 0 0.5 1 {sky} {gnd}\nEN\n")
    PARAMETERS = "MO 0\nGS 0 0 1\nFR 0 1 0 0 28.5 0\nGW 1 11 0 0 0 0 0 0 0\nEX 0 1 6 0 50 0 1\n"

    def test_real_fields_as_the_card_reader_reads_them(self):
        for value, text in [(28.5, "28.5"), (360, "360.0"), (0, "0.0"), (0.07125, "0.07125"),
                            (1 / 3, "3.33333333E-01"), (1e-7, "1.00000000E-07"), (-2.25, "-2.25")]:
            with self.subTest(value):
                self.assertEqual(inspect.real_field(value), text)
                self.assertLessEqual(len(text), 15)
                self.assertAlmostEqual(float(text), value, delta=abs(value) * 1e-8)

    def test_design_frequencies_of_the_fr_card(self):
        cases = [("FR 0 3 0 0 50 0.5\n", [50.0, 50.5, 51.0]),
                 ("FR 1 3 0 0 100 2\n", [100.0, 200.0, 400.0]),
                 ("FR 0 0 0 0 14.15 0\n", [14.15]),
                 ("", [299.8])]  # no FR card: the program's light speed, a wavelength of 1 m
        for fr, want in cases:
            with self.subTest(fr.strip() or "no FR card"):
                model = self.MODEL.format(fr=fr, sky=0, gnd=0)
                got = inspect.design_frequencies(model, listings.parse_deck(self.PARAMETERS))
                self.assertEqual(len(got), len(want))
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w)

    def test_rewritten_cards(self):
        model = self.MODEL.format(fr="FR 0 1 0 0 28.5 0\n", sky=0, gnd=0)
        pattern, same = inspect.rewrite_decks(model, self.PARAMETERS, 2, [28.5])
        self.assertEqual(same, self.PARAMETERS)
        rp = [line for line in pattern.splitlines() if line.startswith("RP")]
        # the temperatures the program would take below 200 MHz, written out; the weights kept
        self.assertEqual(rp, ["RP 2 73 36 0 360.0 0.0 0.5 1.0 200.0 1000.0"])
        self.assertEqual(pattern.replace(rp[0], "RP 0 7 6 0 360 0 0.5 1 0 0"), model)
        band, parameters = inspect.rewrite_decks(model, self.PARAMETERS, 4, [28.5], (27.0, 31.0))
        fr = "FR 0 41 0 0 27.0 0.1 0.0 0.0 0.0 0.0"
        self.assertIn("\n" + fr + "\n", band)
        self.assertEqual(parameters, self.PARAMETERS.replace("FR 0 1 0 0 28.5 0", fr))
        # given temperatures stay; a model deck without an FR card gets one before its RP card
        given, _ = inspect.rewrite_decks(self.MODEL.format(fr="", sky=15, gnd=-3), self.PARAMETERS, 4,
                                         [299.8], (280.0, 320.0))
        self.assertIn("\nEX 0 1 6 0 1 0\nFR 0 41 0 0 280.0 1.0 0.0 0.0 0.0 0.0\n"
                      "RP 4 73 36 0 360.0 0.0 0.5 1.0 15.0 0.0\n", given)

    def test_arguments(self):
        cases = [(["--band", "30", "28"], "--band 30 28 must be two frequencies in MHz, the lower first"),
                 (["--band", "28"], "--band needs two frequencies in MHz"),
                 (["--band", "a", "b"], "--band 'a' 'b' are not two numbers"),
                 (["d1", "d2"], "only one directory may be given"),
                 (["--frobnicate"], "unknown option --frobnicate")]
        for args, message in cases:
            with self.subTest(args):
                with self.assertRaises(report.UsageError) as caught:
                    inspect.parse_arguments(args)
                self.assertEqual(str(caught.exception), message)
        opts = inspect.parse_arguments(["run", "--band", "27", "30", "--log", "x.log", "--dpi", "40"])
        self.assertEqual((opts["dir"], opts["band"], opts["log"], opts["dpi"]), ("run", (27.0, 30.0), "x.log", 40))


class Inspect(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_inspection_of_the_optimized_example(self):
        d = optimized_example(self.tmp)
        before = digests(d)
        rc, out, err = run_tool(d, "--log", os.path.join(d, "run.log"), "--dpi", "30", "--wirax",
                                refusing_wirax(self.tmp))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(digests(d), before)  # the run's own files stay as they were
        self.assertEqual(out.splitlines()[-1], f"wirax-inspect: wrote {d}/inspect/report.html")
        self.assertIn("wirax-inspect: this wirax program has no design checks (wirax --check): not run", out)
        with open(os.path.join(d, "inspect", "report.html"), encoding="utf-8") as f:
            page = f.read()
        titles = re.findall(r'<img alt="([^"]*)" src="data:image/png;base64,', page)
        self.assertEqual(titles, ["Geometry", "Full pattern at 28.500 MHz", "Band response",
                                  "Convergence of the run"])
        self.assertIn("The best design (OUTPUT.WAM, solid) over the starting design", page)
        self.assertIn("This wirax program has no segmentation check (wirax --check --finer): not run.", page)
        # the best design on the 5-degree grid: both gains agree; the run's 7 x 6 grid is named
        rows = report.analysis_lines_from_log(support_read(d, "inspect", "pattern", "screen.txt"))
        self.assertEqual(len(rows), 1)
        self.assertLess(abs(rows[0]["forward_gain"] - rows[0]["integrated_gain"]), 0.05)
        self.assertIn("In the run, power balance at 28.500 MHz", page)
        self.assertIn("likely cause: the RP card&#x27;s grid of 7 azimuths x 6 polar rows", page)
        pattern = listings.parse_pattern(support_read(d, "inspect", "pattern", "PATTERN.WAM"))
        self.assertEqual(pattern["mode"], 2)
        thetas = sorted({r["theta"] for r in pattern["blocks"][0]})
        self.assertEqual((len(thetas), thetas[0], thetas[-1]), (36, 2.5, 177.5))
        self.assertEqual(sorted(r["phi"] for r in pattern["blocks"][0] if r["theta"] == 87.5),
                         [2.5 + 5 * k for k in range(72)])
        band = listings.parse_results(support_read(d, "inspect", "band", "RESULT.WAM"))
        self.assertEqual(len(band), 41)
        # 28.5 MHz -/+ 5 %, as the result lines round them
        self.assertEqual([round(r["frequency"], 1) for r in (band[0], band[-1])], [27.1, 29.9])
        self.assertIn("41 frequencies from 27.075 to 29.925 MHz", page)
        # the design analysed is the best one, as OUTPUT.WAM gives it
        self.assertEqual(support_read(d, "inspect", "design", "INPUT.WAM"), support_read(d, "OUTPUT.WAM"))

    def test_checks_of_the_program_when_it_has_them(self):
        d = optimized_example(self.tmp)
        rc, out, err = run_tool(d, "--band", "28", "29", "--dpi", "30", "--wirax", WIRAX)
        self.assertEqual((rc, err), (0, ""))
        notes = [line for line in out.splitlines() if "--check" in line]
        self.assertEqual(len(notes), 2)
        for note, name in zip(notes, ("design checks (wirax --check)",
                                      "segmentation check (wirax --check --finer)")):
            refused = note == f"wirax-inspect: this wirax program has no {name}: not run"
            self.assertTrue(refused or note.startswith(f"wirax-inspect: {name}: exit status "), note)
            self.assertFalse(note.endswith("an unexpected status"), note)
            if not refused:  # the check's own lines stand in the report
                screen = subprocess.run([WIRAX, *name.split("(wirax ")[1].rstrip(")").split(),
                                         os.path.join(d, "inspect", "design")], capture_output=True,
                                        text=True, timeout=300).stdout
                self.assertIn(f"<pre>{html.escape(screen)}</pre>", support_read(d, "inspect", "report.html"))
        band = listings.parse_results(support_read(d, "inspect", "band", "RESULT.WAM"))
        self.assertEqual((band[0]["frequency"], band[-1]["frequency"]), (28.0, 29.0))
        # a second inspection replaces the first one's listings
        rc, out, err = run_tool(d, "--dpi", "30", "--wirax", WIRAX)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(len(listings.parse_results(support_read(d, "inspect", "band", "RESULT.WAM"))), 41)

    def test_refusals(self):
        d = os.path.join(self.tmp, "run")
        os.makedirs(d)
        shutil.copy(os.path.join(support.REPO, "examples", "dipole", "PARNR.WAM"), d)
        link = os.path.join(self.tmp, "link")
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere)
        shutil.copytree(d, link)
        shutil.copy(os.path.join(support.REPO, "examples", "dipole", "INPUT.WAM"), link)
        os.symlink(elsewhere, os.path.join(link, "inspect"))
        good = os.path.join(self.tmp, "good")
        shutil.copytree(support.fixture("..", "..", "..", "examples", "dipole"), good)
        cases = [((d,), f"wirax-inspect: {d}/INPUT.WAM: cannot read it (No such file or directory)"),
                 ((link,), f"wirax-inspect: {link}/inspect is a symbolic link; not writing through it"),
                 ((os.path.join(self.tmp, "none"),), f"wirax-inspect: {self.tmp}/none is not a directory"),
                 ((good, "--wirax", os.path.join(self.tmp, "no-program")),
                  f"wirax-inspect: cannot run {self.tmp}/no-program (No such file or directory)")]
        for args, message in cases:
            with self.subTest(message):
                rc, out, err = run_tool(*args)
                self.assertEqual((rc, err), (1, message + "\n"))
        self.assertEqual(os.listdir(elsewhere), [])


def support_read(*parts):
    with open(os.path.join(*parts), encoding="ascii") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
