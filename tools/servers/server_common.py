"""What every reference server needs to run under the test harness."""

import os
import stat
import sys
import tempfile


def write_port_file(path, port):
    # Written beside the target and renamed, so a reader never sees half a number.
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".port-", dir=directory)
    with os.fdopen(fd, "w") as out:
        out.write("%d\n" % port)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)


def stop_when_stdin_pipe_closes(loop, stop):
    """A harness that hands us a pipe as stdin may die without stopping us: its end of file is our cue."""
    try:
        if not stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode):
            return
    except (OSError, ValueError):
        return
    fd = sys.stdin.fileno()

    def on_readable():
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b""
        if not data:
            loop.remove_reader(fd)
            stop.set()

    loop.add_reader(fd, on_readable)
