"""Ctrl-C during an optimization: it stops at the next evaluation with the best design so far."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import unittest

import support
import wirax


def best_so_far(steps):
    """The best design as the steps reported it: the first base evaluation, then each accepted trial."""
    best = steps[0]
    for step in steps:
        if step.kind == "trial" and step.accepted:
            best = step
    return best


class Interrupt(unittest.TestCase):
    def test_signal_during_progress(self):
        design = wirax.Design.read(support.example("yagi3"))
        full = design.optimize()
        accepted_at = next(i for i, s in enumerate(full.history) if s.kind == "trial" and s.accepted)
        steps = []

        def progress(step):
            steps.append(step)
            # A real SIGINT, after the first accepted trial step.
            if len([s for s in steps if s.kind != "derivative"]) == accepted_at + 2:
                os.kill(os.getpid(), signal.SIGINT)

        with self.assertRaises(wirax.OptimizationInterrupted) as caught:
            design.optimize(progress=progress)
        self.assertIsInstance(caught.exception, KeyboardInterrupt)
        reported = [s for s in steps if s.kind != "derivative"]
        self.assertLess(len(reported), len(full.history))
        best = caught.exception.optimization
        expected = best_so_far(steps)
        self.assertEqual(expected.kind, "trial")
        self.assertEqual(best.merit, expected.merit)
        self.assertEqual(list(best.x), list(expected.x))
        self.assertEqual(best.deck, design.deck(best.x))
        self.assertEqual(support.plain(best.history), support.plain(reported))
        # The run so far is the uninterrupted run's beginning.
        self.assertEqual(support.plain(best.history), support.plain(full.history[:len(best.history)]))

    def test_signal_while_the_engine_works(self):
        # A child process optimizes a design whose run is long beside the time a signal takes; it
        # says when the first evaluation has ended, and the signal comes while the engine works.
        child = textwrap.dedent("""
            import json, sys, wirax
            design = wirax.Design.read(sys.argv[1])
            count = [0]
            def progress(step):
                count[0] += 1
                if count[0] == 1:
                    print("started", flush=True)
            try:
                design.optimize(progress=progress)
                print(json.dumps({"interrupted": False}))
            except wirax.OptimizationInterrupted as stop:
                best = stop.optimization
                print(json.dumps({"interrupted": True, "evaluations": count[0], "merit": best.merit,
                                  "x": list(best.x), "deck": best.deck,
                                  "same_deck": best.deck == design.deck(best.x)}))
        """)
        proc = subprocess.Popen([sys.executable, "-c", child, support.example("yagi6-band")],
                                stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(proc.stdout.readline(), "started\n")
            proc.send_signal(signal.SIGINT)
            out, _ = proc.communicate(timeout=600)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(proc.returncode, 0)
        result = json.loads(out)
        self.assertTrue(result["interrupted"])
        self.assertTrue(result["same_deck"])
        # The first base evaluation is the best design the run had seen, or a later one.
        first = wirax.Design.read(support.example("yagi6-band")).evaluate().merit
        self.assertLessEqual(result["merit"], first)


if __name__ == "__main__":
    unittest.main()
