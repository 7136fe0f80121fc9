"""The package itself: its documentation, an interpreter without numpy, an installed copy."""
import os
import pydoc
import subprocess
import sys
import tempfile
import unittest

import support
import wirax


class Package(unittest.TestCase):
    def test_help_documents_every_public_name(self):
        text = pydoc.plain(pydoc.render_doc(wirax))
        for name in ["Design", "Evaluation", "Pass", "Optimization", "Step", "DeckError",
                     "OptimizationInterrupted", "evaluate(self, x=None, threads=None",
                     "optimize(self, threads=None, progress=None, listings=None"]:
            self.assertIn(name, text)
        for name in wirax.__all__:
            if name != "SEGMENT_DTYPE":
                self.assertTrue(getattr(wirax, name).__doc__, name)
        for method in ["read", "evaluate", "optimize", "deck", "parameter_count", "frequencies_mhz"]:
            self.assertTrue(getattr(wirax.Design, method).__doc__, method)
        self.assertTrue(issubclass(wirax.DeckError, ValueError))
        self.assertTrue(issubclass(wirax.OptimizationInterrupted, KeyboardInterrupt))

    def test_without_numpy_it_imports_and_says_what_is_missing(self):
        script = (
            "import sys; sys.modules['numpy'] = None\n"
            "import wirax\n"
            "design = wirax.Design.read(sys.argv[1])\n"
            "print(design.parameter_count, design.frequencies_mhz)\n"
            "try:\n"
            "    design.evaluate()\n"
            "except ImportError as e:\n"
            "    print(e)\n"
        )
        out = subprocess.run([sys.executable, "-c", script, support.example("yagi3")],
                             capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(out[0], "5 [28.5]")
        self.assertIn("install python3-numpy", out[1])

    @unittest.skipUnless(os.environ.get("WIRAX_BUILD_DIR"), "needs the build tree to install from")
    def test_installed_package_imports_from_the_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install",
                            os.environ["WIRAX_BUILD_DIR"], "--prefix", prefix],
                           check=True, stdout=subprocess.DEVNULL)
            site = os.path.join(prefix, "lib", f"python{sys.version_info[0]}.{sys.version_info[1]}",
                                "site-packages")
            self.assertEqual(sorted(os.listdir(os.path.join(site, "wirax"))),
                             sorted(["__init__.py", os.path.basename(wirax._wirax.__file__)]))
            env = dict(os.environ, PYTHONPATH=site)
            script = ("import wirax, sys; print(wirax.__file__); "
                      "print(wirax.Design.read(sys.argv[1]).evaluate().merit)")
            out = subprocess.run([sys.executable, "-c", script, support.example("yagi3")], cwd=prefix,
                                 env=env, capture_output=True, text=True, check=True).stdout.splitlines()
            self.assertTrue(out[0].startswith(site), out[0])
            self.assertEqual(float(out[1]), wirax.Design.read(support.example("yagi3")).evaluate().merit)


if __name__ == "__main__":
    unittest.main()
