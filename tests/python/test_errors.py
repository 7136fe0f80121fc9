"""Faulty decks and faulty arguments: the program's message lines as a DeckError, nothing printed."""
import os
import tempfile
import unittest

import support
import wirax

DIPOLE_MODEL = support.read_bytes(os.path.join(support.example("dipole"), "INPUT.WAM")).decode()
DIPOLE_PARAMETERS = support.read_bytes(os.path.join(support.example("dipole"), "PARNR.WAM")).decode()
YAGI_MODEL = support.read_bytes(os.path.join(support.example("yagi3"), "INPUT.WAM")).decode()
YAGI_PARAMETERS = support.read_bytes(os.path.join(support.example("yagi3"), "PARNR.WAM")).decode()

# Each row: a name, the model and parameter decks. Card faults, a fault found by the solve's set-up
# after the screen has lines, a missing RP card, and an optimization that links no parameter.
FAULTY = [
    ("number with a unit", DIPOLE_MODEL.replace("0 0 0.002", "0 0 2MM"), DIPOLE_PARAMETERS),
    ("unknown geometry card", DIPOLE_MODEL.replace("GW 1 21", "GQ 1 21"), DIPOLE_PARAMETERS),
    ("source past the structure", DIPOLE_MODEL.replace("EX 0 1 11", "EX 0 1 40"), DIPOLE_PARAMETERS),
    ("no RP card", DIPOLE_MODEL.replace("RP 4 13 12 0 360 0 0 0 0 0\n", ""), DIPOLE_PARAMETERS),
    ("parameter deck without MO", YAGI_MODEL, YAGI_PARAMETERS.replace("MO 0", "XX 0")),
    ("optimization linking nothing", YAGI_MODEL, YAGI_PARAMETERS.replace("-1 0 0 1", "0 0 0 0")
     .replace("-2 0 3 2 0 3", "0 0 0 0 0 0").replace("-4 0 5 4 0 5", "0 0 0 0 0 0")),
]


class FaultyDecks(unittest.TestCase):
    def test_message_lines_of_the_command_line_and_nothing_printed(self):
        for name, model, parameters in FAULTY:
            with self.subTest(deck=name):
                cli = support.CommandLineRun(model, parameters)
                self.addCleanup(cli.close)
                self.assertEqual(cli.status, 1, cli.screen)
                with support.captured_descriptors() as quiet:
                    with self.assertRaises(wirax.DeckError) as caught:
                        design = wirax.Design(model, parameters)
                        design.optimize()
                self.assertEqual(quiet[0], b"")
                error = caught.exception
                self.assertIsInstance(error, ValueError)
                screen = cli.screen.splitlines()
                self.assertEqual(error.lines, screen[len(screen) - len(error.lines):])
                self.assertGreater(len(error.lines), 0)
                self.assertEqual(str(error), "\n".join(error.lines))
                self.assertEqual(error.exit_status, 1)
                # With echo, the screen before the message is the command line's.
                with support.captured_descriptors() as echoed:
                    with self.assertRaises(wirax.DeckError):
                        wirax.Design(model, parameters).optimize(echo=True)
                shown = support.untimed(echoed[0].decode("latin-1"))
                self.assertEqual(shown + error.lines, support.untimed(cli.screen))

    def test_evaluate_raises_the_same_lines(self):
        model = DIPOLE_MODEL.replace("EX 0 1 11", "EX 0 1 40")
        with self.assertRaises(wirax.DeckError) as optimizing:
            wirax.Design(model, DIPOLE_PARAMETERS).optimize()
        with support.captured_descriptors() as quiet, self.assertRaises(wirax.DeckError) as evaluating:
            wirax.Design(model, DIPOLE_PARAMETERS).evaluate()
        self.assertEqual(quiet[0], b"")
        self.assertEqual(evaluating.exception.lines, optimizing.exception.lines)


class FaultyArguments(unittest.TestCase):
    def test_python_errors_for_python_mistakes(self):
        design = wirax.Design(YAGI_MODEL, YAGI_PARAMETERS)
        cases = [
            (lambda: design.evaluate([0.1, 0.2]), ValueError),
            (lambda: design.evaluate([0.0] * 6), ValueError),
            (lambda: design.evaluate(threads=0), ValueError),
            (lambda: design.optimize(threads=1.5), ValueError),
            (lambda: design.deck(["a"] * 5), ValueError),
            (lambda: wirax.Design.read(tempfile.gettempdir() + "/no-such-design"), FileNotFoundError),
        ]
        for call, kind in cases:
            with self.subTest(kind=kind.__name__):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertNotIsInstance(caught.exception, wirax.DeckError)

    def test_progress_that_raises_stops_the_run_with_its_exception(self):
        design = wirax.Design(YAGI_MODEL, YAGI_PARAMETERS)
        calls = []

        def progress(step):
            calls.append(step)
            if len(calls) == 3:
                raise RuntimeError("enough")

        with self.assertRaisesRegex(RuntimeError, "enough"):
            design.optimize(progress=progress)
        self.assertEqual(len(calls), 3)
        # The design is fine for the next call.
        self.assertEqual(len(design.evaluate().passes), 1)


if __name__ == "__main__":
    unittest.main()
