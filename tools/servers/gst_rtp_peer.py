#!/usr/bin/python3
"""GStreamer as the independent RTP peer of the engine tests (see README.md)."""

import sys

from gst_rtp.app import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
