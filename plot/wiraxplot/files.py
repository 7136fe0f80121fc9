"""Reading the listings of a run directory and writing the tool's own files into it.

A listing is read only when it is a regular file: a FIFO would block the open or the read for ever
and a device would be read until memory runs out. A file of the tool is written as a new file beside
its name and renamed over it, so a link standing there is replaced, never written through.
"""

import contextlib
import errno
import os
import stat
import tempfile

from .listings import ListingError

_KINDS = ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
          (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


def _not_regular(mode):
    """Why a file of this mode is not read, or None for a regular file."""
    if stat.S_ISREG(mode):
        return None
    if stat.S_ISDIR(mode):
        return f"cannot read it ({os.strerror(errno.EISDIR)})"
    kind = next((name for test, name in _KINDS if test(mode)), "not a file")
    return f"not a regular file ({kind})"


def read_text(path):
    """The text of a listing, or ListingError with the reason it cannot be used."""
    try:
        reason = _not_regular(os.stat(path).st_mode)
        if reason is None:
            # the file may have been swapped since: the open does not wait for a FIFO writer, and the
            # descriptor itself is checked again
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
            try:
                reason = _not_regular(os.fstat(fd).st_mode)
                if reason is None:
                    with os.fdopen(fd, "rb") as f:
                        fd = None
                        data = f.read()
            finally:
                if fd is not None:
                    os.close(fd)
    except OSError as e:
        raise ListingError(f"cannot read it ({e.strerror or e})") from None
    if reason is not None:
        raise ListingError(reason)
    try:
        return data.decode("ascii")
    except UnicodeDecodeError:
        raise ListingError("not a text listing (bytes outside ASCII)") from None


def _file_mode():
    """The mode a plain open() would give a new file: 0666 less the umask."""
    mask = os.umask(0o022)
    os.umask(mask)
    return 0o666 & ~mask


def write_beside(directory, name, data):
    """Writes the bytes as directory/name through a new temporary file renamed into place.

    The temporary is created exclusively in the same directory (no link is followed and nothing
    lands outside it), and the rename replaces whatever stood at the name, a link included. Raises
    OSError; no temporary is left behind.
    """
    fd, temporary = tempfile.mkstemp(prefix=f".{name}.", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            os.fchmod(f.fileno(), _file_mode())
            f.write(data)
        os.replace(temporary, os.path.join(directory, name))
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
