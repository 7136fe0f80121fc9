"""Designs evaluated and optimized on several Python threads at once: the engine works without the
GIL, and each result is the one it gives alone."""
import threading
import unittest

import numpy as np

import support
import wirax


class Threads(unittest.TestCase):
    def test_concurrent_results_are_the_results_one_after_the_other(self):
        yagi = wirax.Design.read(support.example("yagi3"))
        sweep = wirax.Design.read(support.example("yagi6-sweep"))
        points = {
            "yagi": [np.linspace(-0.02, 0.02, 5) * k for k in range(4)],
            "sweep": [np.full(sweep.parameter_count, 0.005 * k) for k in range(4)],
        }
        designs = {"yagi": yagi, "sweep": sweep}

        def run(name):
            return [support.plain(designs[name].evaluate(x, threads=2, currents=True)) for x in points[name]]

        alone = {name: run(name) for name in designs}
        alone_best = yagi.optimize(threads=2)

        together = {}
        failures = []

        def worker(name):
            try:
                together[name] = run(name)
            except BaseException as error:  # reported by the assertion below
                failures.append(error)

        def optimizer():
            try:
                together["best"] = yagi.optimize(threads=2)
            except BaseException as error:  # reported by the assertion below
                failures.append(error)

        threads = [threading.Thread(target=worker, args=(n,)) for n in designs]
        threads.append(threading.Thread(target=optimizer))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        for name in designs:
            self.assertEqual(together[name], alone[name])
        self.assertEqual(support.plain(together["best"]), support.plain(alone_best))


if __name__ == "__main__":
    unittest.main()
