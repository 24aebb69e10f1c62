"""What every reference server needs to run under the test harness."""

import asyncio
import logging
import os
import signal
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


def headers_as_received(raw_headers):
    """Header dict keeping the sender's spelling; repeated names joined by ", "."""
    result = {}
    for raw_name, raw_value in raw_headers:
        name = raw_name.decode("utf-8", "replace")
        value = raw_value.decode("utf-8", "replace")
        result[name] = result[name] + ", " + value if name in result else value
    return result


def header(headers, name):
    """Case-insensitive lookup in a dict made by headers_as_received."""
    wanted = name.lower()
    for key, value in headers.items():
        if key.lower() == wanted:
            return value
    return None


def configure_logging(log_file):
    if log_file:
        logging.basicConfig(filename=log_file, level=logging.INFO,
                            format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    else:
        logging.basicConfig(level=logging.WARNING, format="%(name)s: %(message)s")


async def serve_until_stopped(runner, port_file, port, log):
    """Writes the port file, then serves until SIGTERM, SIGINT or the harness's stdin closes."""
    if port_file:
        write_port_file(port_file, port)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    stop_when_stdin_pipe_closes(loop, stop)
    await stop.wait()
    log.info("stopping")
    await runner.cleanup()
