#!/usr/bin/python3
"""Janus as the independent ICE-lite media server of the integration tests (see README.md)."""

import sys

from janus.app import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
