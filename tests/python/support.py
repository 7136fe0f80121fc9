"""Shared helpers of the wirax module tests: the command line's run of a deck pair, screen capture."""
import contextlib
import dataclasses
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.environ.get("WIRAX_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
BINARY = os.environ.get("WIRAX_BINARY") or os.path.join(REPO, "build", "wirax")
EXAMPLES = os.path.join(REPO, "examples")

# The elapsed time is the one screen figure that differs between two runs of the same decks.
_TIME = re.compile(r"^ TOTAL TIME=")


def example(name):
    return os.path.join(EXAMPLES, name)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class CommandLineRun:
    """The command line's run of a deck pair in a scratch directory: screen, status, listings."""

    def __init__(self, model, parameters):
        self.directory = tempfile.mkdtemp(prefix="wirax-python-")
        for name, text in (("INPUT.WAM", model), ("PARNR.WAM", parameters)):
            with open(os.path.join(self.directory, name), "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode())
        run = subprocess.run([BINARY], cwd=self.directory, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.status = run.returncode
        self.screen = run.stdout.decode("latin-1")
        self.stderr = run.stderr.decode("latin-1")

    @classmethod
    def of_example(cls, name):
        return cls(read_bytes(os.path.join(example(name), "INPUT.WAM")),
                   read_bytes(os.path.join(example(name), "PARNR.WAM")))

    def listing(self, name):
        return read_bytes(os.path.join(self.directory, name))

    def listings(self):
        """Every file of the run but the decks and the lock."""
        return {n: self.listing(n) for n in sorted(os.listdir(self.directory))
                if n not in ("INPUT.WAM", "PARNR.WAM", ".wirax.lock")}

    def close(self):
        shutil.rmtree(self.directory, ignore_errors=True)


def untimed(screen):
    """The screen lines without the elapsed-time lines."""
    return [line for line in screen.splitlines() if not _TIME.match(line)]


@contextlib.contextmanager
def captured_descriptors():
    """Everything written to file descriptors 1 and 2 meanwhile, and to sys.stdout and sys.stderr:
    yields a list that holds the bytes once the block ends."""
    seen = []
    sys.stdout.flush()
    sys.stderr.flush()
    with tempfile.TemporaryFile() as sink:
        saved = [os.dup(1), os.dup(2)]
        os.dup2(sink.fileno(), 1)
        os.dup2(sink.fileno(), 2)
        text = io.StringIO()
        try:
            with contextlib.redirect_stdout(text), contextlib.redirect_stderr(text):
                yield seen
        finally:
            sys.stdout.flush()
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            for fd in saved:
                os.close(fd)
            sink.seek(0)
            seen.append(sink.read() + text.getvalue().encode())


def plain(value):
    """A record of the module as nested dicts and lists, numpy arrays as lists: comparable with ==."""
    if dataclasses.is_dataclass(value):
        return {f.name: plain(getattr(value, f.name)) for f in dataclasses.fields(value)}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if hasattr(value, "tolist"):
        return value.tolist()
    return value
