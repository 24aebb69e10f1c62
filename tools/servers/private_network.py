"""Holds a private network namespace joined to this one by a veth pair, for a test that needs an address of its own
that is not loopback (the host end of the pair).

Prints one JSON line with the network's facts (name, host_address, janus_address, host_veth, janus_veth) once it
exists, keeps it until stdin ends or SIGTERM arrives, then removes it. Where no namespace can be made (not root, no
`ip netns`) it prints {"unavailable": "<why>"} and ends with status 0, so the test can skip.
"""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from janus.netns import NetnsUnavailable, PrivateNetwork  # noqa: E402


def _say(facts):
    sys.stdout.write(json.dumps(facts) + "\n")
    sys.stdout.flush()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        network = PrivateNetwork().create()
    except NetnsUnavailable as why:
        _say({"unavailable": str(why)})
        return 0
    try:
        _say(network.facts())
        # Ends with the test: its end of the pipe closes when it stops or dies.
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        # A late SIGTERM must not cut the removal short.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        network.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
