"""Both example scripts of examples/python, run as a user runs them, against the command line."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import support

SCRIPTS = os.path.join(support.EXAMPLES, "python")


def run_script(name, *args, cwd):
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, name), *args], cwd=cwd,
                          capture_output=True, text=True, check=True).stdout


class Examples(unittest.TestCase):
    def test_dipole_study_plots_the_command_line_impedance(self):
        cli = support.CommandLineRun.of_example("dipole")
        self.addCleanup(cli.close)
        z = re.search(r"Z=\( *(-?[\d.]+) *(-?[\d.]+)\)", cli.screen).groups()
        with tempfile.TemporaryDirectory() as scratch:
            out = run_script("dipole_impedance.py", "dipole.png", cwd=scratch)
            rows = {line.split()[0]: line.split()[1:] for line in out.splitlines()[1:-1]}
            with open(os.path.join(scratch, "dipole.png"), "rb") as png:
                self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(len(rows), 9)
        self.assertEqual(rows["5.125"], list(z))
        # Past resonance the reactance turns from capacitive to inductive.
        self.assertLess(float(rows["4.625"][1]), 0)
        self.assertGreater(float(rows["5.625"][1]), 0)

    def test_global_search_then_optimize(self):
        cli = support.CommandLineRun.of_example("yagi3")
        self.addCleanup(cli.close)
        merits = [float(m) for m in re.findall(r"^ *(?:0|-1):\s*([\d.]+) ", cli.screen, re.M)]
        with tempfile.TemporaryDirectory() as scratch:
            out = run_script("yagi3_global_search.py", cwd=scratch)
        found = dict(re.findall(r"^(.*?):? +merit ([\d.]+)$", out, re.M))
        values = {k.split(" (")[0].strip(): float(v) for k, v in found.items()}
        self.assertEqual(values["optimize from the deck's own start"], round(min(merits), 5))
        self.assertEqual(values["start"], merits[0])
        self.assertLessEqual(values["global, then optimize"], values["global search"])
        self.assertIn("global-then-local merit is", out)


if __name__ == "__main__":
    unittest.main()
