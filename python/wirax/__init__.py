"""Wire antenna design from Python: the WIRAX engine, with numpy arrays out.

A design is a deck pair, the model deck (INPUT.WAM) and the parameter deck (PARNR.WAM)::

    import wirax
    design = wirax.Design.read("examples/yagi3")
    start = design.evaluate()                 # the deck as it stands
    print(start.merit, start.passes[0].impedances[0])
    best = design.optimize()                  # the damped least-squares run of the program
    print(best.merit, best.x)
    open("OUTPUT.WAM", "w").write(best.deck)

Every figure is the one the command line prints for the same decks, on any thread count. A faulty
deck raises DeckError, whose message is the program's message lines; nothing is printed unless a
call is given echo=True. Ctrl-C stops an optimization at its next frequency pass with
OptimizationInterrupted, a KeyboardInterrupt that carries the best design found so far. The engine
works without the GIL, so designs evaluated on several Python threads run at the same time.
"""

import dataclasses as _dataclasses
import os as _os
import typing as _typing

from . import _wirax

__all__ = [
    "Design",
    "DeckError",
    "OptimizationInterrupted",
    "Evaluation",
    "Pass",
    "Pattern",
    "Optimization",
    "Step",
    "SEGMENT_DTYPE",
]

DeckError = _wirax.DeckError
DeckError.__module__ = __name__
DeckError.__doc__ = """A deck the program refuses, or a run it stops (a ValueError).

str(error) is the program's message lines, joined by newlines, as the command line prints them;
error.lines holds them one by one, error.exit_status the command line's exit status."""


def _numpy():
    """numpy, or an ImportError that says what to install."""
    try:
        import numpy
    except ImportError as missing:
        raise ImportError(
            "wirax needs numpy for its results: install python3-numpy "
            f"(Debian) or numpy for this Python ({missing})"
        ) from missing
    return numpy


def _segment_dtype():
    numpy = _numpy()
    return numpy.dtype(
        [
            ("tag", numpy.int32),
            ("centre", numpy.float64, (3,)),
            ("direction", numpy.float64, (3,)),
            ("length", numpy.float64),
            ("radius", numpy.float64),
        ]
    )


def __getattr__(name):
    # The dtype is made when first asked for, so that the module imports without numpy.
    if name == "SEGMENT_DTYPE":
        return _segment_dtype()
    raise AttributeError(f"module 'wirax' has no attribute {name!r}")


@_dataclasses.dataclass(frozen=True, eq=False)
class Pattern:
    """The pattern grid of an RP card that asks for one: angles in degrees, gains in dBi.

    One entry per sampled direction, in the order of the pattern listing (PATTERN.WAM): theta_deg
    the polar angle from +z, phi_deg the azimuth from +x, gain_dbi the gain toward it."""

    theta_deg: _typing.Any
    phi_deg: _typing.Any
    gain_dbi: _typing.Any


@_dataclasses.dataclass(frozen=True, eq=False)
class Pass:
    """The figures of one frequency pass (one RP card analysed at one frequency).

    impedances: complex ohms, one per source and network port in deck order (numpy complex array).
    forward_gain_db, integrated_gain_db: dBi toward +z and over the grid of directions.
    efficiency_percent, gt_db (gain over noise temperature), input_power_w, radiated_power_w.
    segments: the segment table (numpy structured array of SEGMENT_DTYPE: tag, centre, direction,
    length, radius in metres), currents: complex amperes per segment, pattern: a Pattern; these
    three are None unless evaluate() was asked for them (the pattern only for cards with a grid).
    """

    frequency_mhz: float
    impedances: _typing.Any
    forward_gain_db: float
    integrated_gain_db: float
    efficiency_percent: float
    gt_db: float
    input_power_w: float
    radiated_power_w: float
    segments: _typing.Any = None
    currents: _typing.Any = None
    pattern: _typing.Optional[Pattern] = None


@_dataclasses.dataclass(frozen=True, eq=False)
class Evaluation:
    """One evaluation of a design: every frequency pass, the residuals and the merit.

    merit: the sum of squared residuals over 1.5708, as the result lines print it (smaller is
    better); residuals: numpy array of the merit's terms; passes: a list of Pass in deck order."""

    merit: float
    residuals: _typing.Any
    passes: _typing.List[Pass]


@_dataclasses.dataclass(frozen=True, eq=False)
class Step:
    """One evaluation of an optimization, as its result line reports it.

    kind: "base" (the design of a cycle, index 0), "derivative" (parameter index perturbed) or
    "trial" (a damped least-squares step, index -1); cycle: the result line's cycle column; x: numpy
    array of the parameter values; accepted: for a trial whether it became the best design (None
    otherwise); merit and passes as in an Evaluation (the passes hold no arrays)."""

    kind: str
    index: int
    cycle: int
    x: _typing.Any
    merit: float
    accepted: _typing.Optional[bool]
    passes: _typing.List[Pass]


@_dataclasses.dataclass(frozen=True, eq=False)
class Optimization:
    """The end of an optimization: the best design the run found.

    x: numpy array of the best parameter values (wavelengths, parameter k at x[k-1]); merit: its
    merit; deck: its model deck text, what OUTPUT.WAM holds; history: a list of Step, every base
    evaluation and every trial step, accepted or rejected, in run order."""

    x: _typing.Any
    merit: float
    deck: str
    history: _typing.List[Step]


class OptimizationInterrupted(KeyboardInterrupt):
    """Ctrl-C during Design.optimize: the run stopped at its next frequency pass.

    optimization holds the best design found until then, an Optimization (None when the stop came
    before the first evaluation ended)."""

    def __init__(self, optimization=None):
        super().__init__("optimization interrupted")
        self.optimization = optimization


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"threads must be a positive int or None, not {threads!r}")
    return threads


def _parameters(x, count):
    if x is None:
        return []
    values = [float(v) for v in _numpy().asarray(x, dtype=float).ravel()]
    if len(values) != count:
        raise ValueError(f"x holds {len(values)} values; the design has {count} parameters")
    return values


def _pass(raw):
    numpy = _numpy()
    fields = dict(raw)
    fields["impedances"] = numpy.asarray(fields["impedances"], dtype=complex)
    if fields.get("pattern") is not None:
        fields["pattern"] = Pattern(**fields["pattern"])
    return Pass(**fields)


def _optimization(raw):
    numpy = _numpy()
    history = [_step(s) for s in raw["history"]]
    return Optimization(numpy.asarray(raw["x"], dtype=float), raw["merit"], raw["deck"], history)


def _step(raw):
    fields = dict(raw)
    fields["passes"] = [_pass(p) for p in raw["passes"]]
    return Step(**fields)


class Design:
    """A deck pair: the model deck and the parameter deck, as text.

    Design(model_text, parameter_text) takes the two decks (str or bytes); Design.read(directory)
    reads INPUT.WAM and PARNR.WAM from a directory. The decks are checked as the program reads
    them: a faulty one raises DeckError here or at the first evaluation that meets it."""

    def __init__(self, model_text, parameter_text):
        #: The decks as text (bytes that are no UTF-8 kept as surrogate escapes).
        self.model_text = _text(model_text)
        self.parameter_text = _text(parameter_text)
        self._core = _wirax.Design(_bytes(self.model_text), _bytes(self.parameter_text))

    @classmethod
    def read(cls, directory="."):
        """The design whose decks INPUT.WAM and PARNR.WAM are in directory."""
        decks = []
        for name in ("INPUT.WAM", "PARNR.WAM"):
            with open(_os.path.join(_os.fspath(directory), name), "rb") as deck:
                decks.append(deck.read())
        return cls(decks[0], decks[1])

    @property
    def parameter_count(self):
        """The number of parameters the parameter deck links (the length of x)."""
        return self._core.parameter_count

    @property
    def frequencies_mhz(self):
        """The frequencies of the passes of one evaluation, in MHz (a list)."""
        return list(self._core.frequencies_mhz)

    def deck(self, x=None):
        """The model deck text at parameter values x (None: all zero), as OUTPUT.WAM would hold it.

        Design(design.deck(x), design.parameter_text) starts where this design stands at x."""
        return self._core.deck(_parameters(x, self.parameter_count))

    def evaluate(self, x=None, threads=None, *, segments=False, currents=False, pattern=False,
                 echo=False):
        """Evaluates the design at parameter values x (None: all zero) and returns an Evaluation.

        threads: how many threads the engine may use (None: one per CPU the process may run on);
        the figures are the same on any count. segments, currents, pattern: also return the
        segment table, the segment currents and the pattern grid of each pass. echo: print the
        screen lines of the command line. Writes no file."""
        numpy = _numpy()
        raw = self._core.evaluate(_parameters(x, self.parameter_count), _threads(threads),
                                  bool(segments), bool(currents), bool(pattern), bool(echo))
        passes = []
        for p in raw["passes"]:
            if p.get("segments") is not None:
                p["segments"] = _segment_table(p["segments"])
            passes.append(_pass(p))
        return Evaluation(raw["merit"], numpy.asarray(raw["residuals"], dtype=float), passes)

    def optimize(self, threads=None, progress=None, listings=None, *, echo=False):
        """Runs the program's optimization from the deck's own start; returns an Optimization.

        progress: called with a Step for every evaluation (derivatives too) as it ends.
        listings: a directory to write the listing files of the command line in (GEOMETRY.WAM,
        OUTPUT.WAM, ...); None writes none. echo: print the screen lines of the command line.
        Ctrl-C (seen on Python's main thread) raises OptimizationInterrupted with the best
        design so far; an exception of
        progress stops the run and is raised as it is."""
        _numpy()
        directory = None if listings is None else _os.fspath(listings)
        observer = None
        if progress is not None:
            def observer(raw):
                progress(_step(raw))
        try:
            raw = self._core.optimize(_threads(threads), observer, directory, bool(echo))
        except _wirax.Interrupted as stop:
            best = stop.args[0] if stop.args else None
            raise OptimizationInterrupted(None if best is None else _optimization(best)) from None
        return _optimization(raw)

    def __repr__(self):
        return f"<wirax.Design: {self.parameter_count} parameters, {len(self.frequencies_mhz)} passes>"


def _text(deck):
    return deck if isinstance(deck, str) else bytes(deck).decode("utf-8", "surrogateescape")


def _bytes(text):
    return text.encode("utf-8", "surrogateescape")


def _segment_table(columns):
    numpy = _numpy()
    table = numpy.zeros(len(columns["tag"]), dtype=_segment_dtype())
    for name in table.dtype.names:
        table[name] = columns[name]
    return table
