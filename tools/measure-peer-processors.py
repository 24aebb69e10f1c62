#!/usr/bin/env python3
"""Refreshes tests/ctest-peer-processors.txt: how many processors each
real-program test keeps busy, so that ctest gives it as many of its slots.

    make build && tools/measure-peer-processors.py [build] [tests at once]

Runs every test labelled "peer" on its own (a few at once) and divides the
processor time it and the children it waited for used by its wall time.
Tests that keep more than about one processor busy are written with that
number, rounded up; every other peer takes one slot. Serial tests run alone
anyway and are left out.
"""
import json
import math
import os
import queue
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "build"))
at_once = int(sys.argv[2]) if len(sys.argv) > 2 else 3
# Up to this share above one processor counts as one (measurement noise).
SLACK = 0.1

listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1", "-L", "peer"], cwd=build, check=True,
                                    capture_output=True, text=True).stdout)
todo = queue.Queue()
for test in listing["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if props.get("DISABLED") or props.get("RUN_SERIAL") or "command" not in test:
        continue
    env = dict(os.environ)
    for entry in props.get("ENVIRONMENT", []):
        key, value = entry.split("=", 1)
        env[key] = value
    todo.put((test["name"], test["command"], props.get("WORKING_DIRECTORY", build), env))

measured = {}
lock = threading.Lock()


def worker():
    while True:
        try:
            name, command, cwd, env = todo.get_nowait()
        except queue.Empty:
            return
        started = time.monotonic()
        child = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - started
        with lock:
            measured[name] = (wall, usage.ru_utime + usage.ru_stime, status)


threads = [threading.Thread(target=worker) for _ in range(at_once)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()

out = os.path.join(here, "tests", "ctest-peer-processors.txt")
lines = []
for name, (wall, cpu, status) in sorted(measured.items()):
    if status != 0:
        print("failed, not measured: %s" % name, file=sys.stderr)
        continue
    busy = cpu / wall if wall > 0 else 0.0
    if busy > 1 + SLACK:
        lines.append("%s %d" % (name, math.ceil(busy - SLACK)))
with open(out + ".tmp", "w") as f:
    f.write("# <test> <processors it keeps busy>; the other peers take one slot.\n")
    f.write("# Written by tools/measure-peer-processors.py.\n")
    f.write("".join(line + "\n" for line in lines))
os.replace(out + ".tmp", out)
print("%d of %d peers keep more than one processor busy: %s" % (len(lines), len(measured), out))
