#!/usr/bin/python3
"""Reference crash and event collector for the integration tests (see README.md)."""

import sys

from crash.app import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
