"""Reference meeting service used by the integration tests.

One module per protocol (rest now), the scripted behaviours in scripts.py,
the request record in records.py and the wiring in app.py.
"""
