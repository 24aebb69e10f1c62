"""Reference crash and event collector used by the integration tests.

The store endpoint and its checks in store.py, the request record in
records.py, the control API in control.py and the wiring in app.py.
"""
