"""Janus as an independent ICE-lite media server for the tests (see ../README.md)."""
