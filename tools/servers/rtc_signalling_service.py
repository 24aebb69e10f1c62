#!/usr/bin/python3
"""Reference RTC signalling service for the integration tests (see README.md)."""

import sys

from rtc.app import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
