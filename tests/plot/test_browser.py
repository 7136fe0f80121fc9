"""The reports in a real browser: headless Chromium opens the report.html of the example's
wirax-plot run and of a wirax-inspect run; the page loads without a console error, every image
decodes, and the screenshot is not blank. Run as a program: exit 77 (skipped) without Chromium."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import browser
import support
import test_inspect


class Reports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chromium = browser.find_chromium()
        cls.tmp = tempfile.mkdtemp()
        run = test_inspect.optimized_example(cls.tmp)
        log = os.path.join(run, "run.log")
        for command in ([support.TOOL, run, "--log", log, "--dpi", "40"],
                        [test_inspect.TOOL, run, "--log", log, "--dpi", "40", "--wirax", test_inspect.WIRAX]):
            subprocess.run(["/usr/bin/python3", *command], check=True, capture_output=True, timeout=600)
        cls.pages = {"wirax-plot": os.path.join(run, "report.html"),
                     "wirax-inspect": os.path.join(run, "inspect", "report.html")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_pages_load_decode_and_show(self):
        broken = os.path.join(self.tmp, "broken.html")
        with open(broken, "w") as f:
            f.write("<!DOCTYPE html><html><body><p>text</p><img src=\"data:image/png;base64,iVBORw0KGgo=\">"
                    "<script>undefinedFunction();</script></body></html>")
        blank = os.path.join(self.tmp, "blank.html")
        with open(blank, "w") as f:
            f.write("<!DOCTYPE html><html><body></body></html>")
        pages = browser.open_pages(self.chromium, [self.pages["wirax-plot"], self.pages["wirax-inspect"],
                                                   broken, blank])
        for name, page, images in (("wirax-plot", pages[0], 2), ("wirax-inspect", pages[1], 4)):
            with self.subTest(name):
                self.assertEqual(page["errors"], [])
                self.assertEqual(len(page["images"]), images)
                for width, height in page["images"]:
                    self.assertGreater(width, 0)
                    self.assertGreater(height, 0)
                self.assertGreater(browser.ink_share(page["pixels"]), 0.02)
        # the same checks see a script error, an image that does not decode and an empty page
        self.assertEqual(len(pages[2]["errors"]), 1)
        self.assertIn("undefinedFunction", pages[2]["errors"][0])
        self.assertEqual(pages[2]["images"], [(0, 0)])
        self.assertEqual(browser.ink_share(pages[3]["pixels"]), 0.0)

if __name__ == "__main__":
    if browser.find_chromium() is None:
        print("no chromium on the PATH: skipped (Debian: apt-get install chromium)")
        sys.exit(77)
    unittest.main()
