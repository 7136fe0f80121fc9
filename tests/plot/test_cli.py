"""wirax-plot as a user runs it: what it writes, what it says, and that listings stay untouched."""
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
from wiraxplot import listings, report


def run_tool(*args):
    done = subprocess.run(["/usr/bin/python3", support.TOOL, *args], capture_output=True, text=True,
                          timeout=300)
    return done.returncode, done.stdout, done.stderr


def read_report(directory):
    with open(os.path.join(directory, "report.html"), encoding="utf-8") as f:
        return f.read()


def digests(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.isfile(path) and name.endswith((".WAM", ".log")):
            with open(path, "rb") as f:
                out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


class Report(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)

    def copy(self, *names):
        d = os.path.join(self.tmp, "run")
        os.makedirs(d, exist_ok=True)
        for name in names:
            for f in os.listdir(support.fixture(name)):
                shutil.copy(support.fixture(name, f), d)
        return d

    def test_optimization_run_with_log(self):
        d = self.copy("yagi3")
        before = digests(d)
        rc, out, err = run_tool(d, "--log", os.path.join(d, "run.log"), "--dpi", "40")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(digests(d), before)
        self.assertEqual(out.splitlines()[-1], f"wirax-plot: wrote {d}/report.html")
        html = read_report(d)
        self.assertEqual(len(re.findall(r'<img alt="[^"]*" src="data:image/png;base64,', html)), 2)
        self.assertEqual(len(re.findall(r"<img", html)), 2)  # self-contained: no file links
        self.assertTrue("over the starting design (GEOMETRY.WAM" in html)
        # its 7 x 6 grid, not the source, makes the gains of its last base evaluation differ
        self.assertIn("likely cause: the RP card&#x27;s grid of 7 azimuths x 6 polar rows is coarser", html)
        # every comment line of the deck, not only the first, which ends mid-sentence
        with open(os.path.join(d, "INPUT.WAM"), encoding="ascii") as f:
            comments = [line[2:].strip() for line in f if line.startswith("CM")]
        self.assertEqual(len(comments), 3)
        self.assertIn("<br>\n".join(comments), html)
        self.assertEqual(support.png_size(os.path.join(d, "wirax-geometry.png")), (480, 400))
        self.assertEqual(support.png_size(os.path.join(d, "wirax-convergence.png")), (440, 440))

    def test_sweep_report_figures_and_power_balance(self):
        d = self.copy("yagi6-sweep")
        rc, out, err = run_tool(d, "--z0", "75", "--dpi", "40")
        self.assertEqual((rc, err), (0, ""))
        html = read_report(d)
        self.assertTrue("SWR (75 ohms)" in html)
        self.assertTrue("<td>48.000</td><td>9.160</td><td>9.100</td><td>100.00</td><td>-17.778</td>" in html)
        self.assertNotIn("power balance", out.lower())
        # lossy but fed on a straight, evenly cut wire: both gains already hold the 84.5 % efficiency
        lossy = listings.parse_results(support.read("loaded-dipole", "RESULT.WAM"))
        self.assertEqual(lossy[0]["efficiency"], 84.546)
        self.assertEqual(report.power_balance_notes(lossy), [])
        helix = os.path.join(self.tmp, "helix")
        shutil.copytree(support.fixture("helix"), helix)
        rc, out, err = run_tool(helix, "--dpi", "40")
        self.assertEqual(rc, 0)
        notes = [line for line in out.splitlines() if "power balance" in line]
        self.assertEqual(len(notes), 3)
        self.assertIn("at 360.000 MHz: forward gain 7.677 dBi and integrated gain 8.059 dBi differ by "
                      "0.382 dB", notes[0])
        # the helix is fed on a one-segment stub where the radials meet and the winding starts
        self.assertIn("likely cause: the source on segment 97 (tag 2) sits at a junction of 7 wires, at a "
                      "bend of 77 deg and beside a segment 1.27 times its length", notes[0])

    def test_picture_title_reads_the_comment_lines_as_one_text(self):
        cases = [
            ([], "WIRAX run"),
            (["short dipole"], "short dipole"),
            (["yagi for 28.5 MHz: reflector at z=0, driven element and", "director ahead of it"],
             "yagi for 28.5 MHz: reflector at z=0, driven element and director ahead of it"),
            (["word " * 30, "more " * 30, "last"], None),
        ]
        for comments, want in cases:
            with self.subTest(comments[:1]):
                title = report.picture_title(comments, width=60)
                lines = title.split("\n")
                self.assertTrue(all(len(line) <= 60 for line in lines), title)
                self.assertLessEqual(len(lines), 2)
                if want is not None:
                    self.assertEqual(title.replace("\n", " "), want)
                else:
                    self.assertTrue(title.endswith(" ..."), title)
                    self.assertNotIn("last", title)

    def test_messages_of_bad_input(self):
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        cases = [
            ((os.path.join(self.tmp, "missing"),), f"wirax-plot: {self.tmp}/missing is not a directory"),
            ((empty,), "wirax-plot: no listing of a wirax run (GEOMETRY.WAM, PATTERN.WAM, RESULT.WAM) "
                       f"in {empty}"),
            ((empty, "--z0", "-5"), "wirax-plot: --z0 '-5' must be a positive resistance in ohms"),
            ((empty, "--frobnicate"), "wirax-plot: unknown option --frobnicate"),
        ]
        for args, message in cases:
            with self.subTest(args[1:] or args):
                rc, out, err = run_tool(*args)
                self.assertEqual(rc, 1)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1)
                self.assertTrue(err.startswith(message), err)

    def test_unreadable_files_are_skipped_with_one_line_each(self):
        d = self.copy("pattern-mode2")
        os.mkdir(os.path.join(d, "RESULT.WAM"))  # cannot be read as a file
        with open(os.path.join(d, "FARFIELD.WAM"), "wb") as f:
            f.write(b"\x00\xff\xfe binary")
        path = os.path.join(d, "GEOMETRY.WAM")
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
        row = next(k for k, line in enumerate(lines) if line.startswith("   1 "))
        lines[row] = lines[row][:4] + "********" + lines[row][12:]  # a centre too wide for F8.3
        with open(path, "w", encoding="ascii") as f:
            f.write("\n".join(lines) + "\n")
        rc, out, err = run_tool(d, "--dpi", "40")
        self.assertEqual((rc, err), (0, ""))
        skipped = [line for line in out.splitlines() if " skipped " in line]
        self.assertEqual(skipped, [
            f"wirax-plot: skipped GEOMETRY.WAM: line {row + 1}: x '********' is not a number",
            "wirax-plot: skipped RESULT.WAM: cannot read it (Is a directory)",
            "wirax-plot: skipped FARFIELD.WAM: not a text listing (bytes outside ASCII)",
        ])
        self.assertTrue(os.path.exists(os.path.join(d, "wirax-pattern-mode2.png")))
        self.assertFalse(os.path.exists(os.path.join(d, "wirax-geometry.png")))

    def test_links_in_the_run_directory_are_replaced_not_followed(self):
        d = self.copy("yagi3")
        outside = os.path.join(self.tmp, "outside")
        os.mkdir(outside)
        os.symlink("INPUT.WAM", os.path.join(d, "report.html"))
        os.symlink("GEOMETRY.WAM", os.path.join(d, "wirax-geometry.png"))
        os.symlink(os.path.join(outside, "picture.png"), os.path.join(d, "wirax-convergence.png"))
        before = digests(d)
        names = set(os.listdir(d))
        rc, out, err = run_tool(d, "--log", os.path.join(d, "run.log"), "--dpi", "30")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(digests(d), before)
        self.assertEqual(os.listdir(outside), [])
        self.assertEqual(set(os.listdir(d)), names)  # no temporary left behind
        mask = os.umask(0)
        os.umask(mask)
        for name in ("report.html", "wirax-geometry.png", "wirax-convergence.png"):
            with self.subTest(name):
                mode = os.lstat(os.path.join(d, name)).st_mode
                self.assertTrue(stat.S_ISREG(mode))
                self.assertEqual(stat.S_IMODE(mode), 0o666 & ~mask)
        self.assertEqual(support.png_size(os.path.join(d, "wirax-geometry.png")), (360, 300))
        self.assertIn("data:image/png;base64,", read_report(d))

    def test_deck_faults_give_one_line_each(self):
        yagi = support.read("yagi3", "INPUT.WAM")
        listed = support.read("yagi3", "OUTPUT.WAM")
        gw3 = next(line for line in listed.splitlines() if line.startswith("GW  3"))
        tex = "CM gain $\\frac{1}{$ over 50 ohms, ^_ {x}"
        cases = [
            # text that looks like TeX is drawn as written; a tapered helix without length is
            # refused, and the starting design drawn
            ({"INPUT.WAM": yagi.replace("CM director ahead of it on +z", tex),
              "OUTPUT.WAM": listed.replace(gw3, "GH  3   11     0.100     0.000     0.500     0.500     "
                                                "1.000     1.000    0.010")},
             ["skipped OUTPUT.WAM: line 7: a tapered helix (GH) of length 0 has no winding; the geometry "
              "drawn is the starting design of GEOMETRY.WAM"]),
            ({"INPUT.WAM": yagi.replace("GW 2 11", "GW 2 1E400"),
              "OUTPUT.WAM": listed.replace("EX  0    2    6", "EX  0  inf    6")},
             ["skipped INPUT.WAM: line 6: GW field '1E400' is not an integer",
              "skipped OUTPUT.WAM: line 10: EX field 'inf' is not an integer"]),
        ]
        for files, lines in cases:
            with self.subTest(lines[0]):
                d = self.copy("yagi3")
                for name, text in files.items():
                    with open(os.path.join(d, name), "w", encoding="ascii") as f:
                        f.write(text)
                rc, out, err = run_tool(d, "--dpi", "30")
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual([line for line in out.splitlines() if " skipped " in line],
                                 ["wirax-plot: " + line for line in lines])
                self.assertTrue(os.path.exists(os.path.join(d, "wirax-geometry.png")))
                if "CM gain" in files.get("INPUT.WAM", ""):
                    self.assertIn(html.escape(tex[2:].strip()), read_report(d))
                shutil.rmtree(d)

    def test_what_is_not_a_regular_file_is_skipped(self):
        d = self.copy("pattern-mode2")
        for name in ("INPUT.WAM", "GEOMETRY.WAM"):
            os.remove(os.path.join(d, name))
            os.mkfifo(os.path.join(d, name))
        os.symlink("/dev/zero", os.path.join(d, "RESULT.WAM"))
        log = os.path.join(self.tmp, "log-fifo")
        os.mkfifo(log)
        rc, out, err = run_tool(d, "--log", log, "--dpi", "30")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual([line for line in out.splitlines() if " skipped " in line], [
            "wirax-plot: skipped INPUT.WAM: not a regular file (a FIFO)",
            "wirax-plot: skipped GEOMETRY.WAM: not a regular file (a FIFO)",
            "wirax-plot: skipped RESULT.WAM: not a regular file (a character device)",
            f"wirax-plot: skipped {log}: not a regular file (a FIFO)",
        ])
        self.assertTrue(os.path.exists(os.path.join(d, "wirax-pattern-mode2.png")))

    def test_nothing_drawable_is_an_error(self):
        d = self.copy("pattern-mode1")
        with open(os.path.join(d, "PATTERN.WAM"), "w", encoding="ascii") as f:
            f.write("not a pattern\n")
        rc, out, err = run_tool(d)
        self.assertEqual(rc, 1)
        self.assertEqual(out, "wirax-plot: skipped PATTERN.WAM: line 1: a pattern line before any heading\n")
        self.assertEqual(err, f"wirax-plot: nothing to draw in {d}\n")


if __name__ == "__main__":
    unittest.main()
