"""Runs Janus as a child process with a config folder of its own."""

import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from .config import LOOPBACK, JanusConfig
from .netns import PrivateNetwork

START_TIMEOUT_S = 20.0
STOP_TIMEOUT_S = 3.0
POLL_INTERVAL_S = 0.05
PROBE_TIMEOUT_S = 1.0
PR_SET_PDEATHSIG = 1
# A private namespace has every port free.
NETNS_HTTP_PORT = 8088
NETNS_ADMIN_PORT = 7088


class JanusNotFound(RuntimeError):
    pass


def find_janus():
    return shutil.which("janus") or ("/usr/bin/janus" if os.access("/usr/bin/janus", os.X_OK) else None)


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def _die_with_parent():
    # Janus must not outlive us when the harness SIGKILLs the glue.
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except OSError:
        pass


class JanusProcess:
    """One Janus instance on loopback, or in a private namespace with `netns`.

    Start it from the main thread: the child dies with the starting thread.
    """

    def __init__(self, work_dir=None, binary=None, netns=False):
        self.binary = binary or find_janus()
        self.netns = netns
        self.network = None
        self._own_dir = work_dir is None
        self.work_dir = work_dir or tempfile.mkdtemp(prefix="corandel-janus-")
        self.log_file = os.path.join(self.work_dir, "janus.log")
        self.config = None
        self.child = None

    @property
    def http_url(self):
        return "http://%s:%d/janus" % (self.config.bind_ip, self.config.http_port)

    @property
    def admin_url(self):
        return "http://%s:%d/admin" % (self.config.bind_ip, self.config.admin_port)

    @property
    def host_address(self):
        """Where a client on this side reaches Janus from: the root end of the pair, or loopback."""
        return self.network.host_address if self.network else LOOPBACK

    def network_facts(self):
        return self.network.facts() if self.network else None

    def start(self):
        if not self.binary:
            raise JanusNotFound("janus is not installed (Debian package janus)")
        try:
            prefix = []
            if self.netns:
                self.network = PrivateNetwork().create()
                self.config = JanusConfig(os.path.join(self.work_dir, "conf"), NETNS_HTTP_PORT, NETNS_ADMIN_PORT,
                                          bind_ip=self.network.janus_address,
                                          enforce_list=self.network.janus_veth).write()
                prefix = self.network.command_prefix()
            else:
                self.config = JanusConfig(os.path.join(self.work_dir, "conf"), free_loopback_port(),
                                          free_loopback_port()).write()
            args = prefix + [self.binary, "-F", self.config.folder, "-C", self.config.main_file,
                             "-L", self.log_file, "-N", "-o"]
            self.child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.STDOUT, cwd=self.work_dir,
                                          preexec_fn=_die_with_parent)
        except BaseException:
            self.stop()
            raise
        deadline = time.monotonic() + START_TIMEOUT_S
        while not self._answers():
            if self.child.poll() is not None:
                message = "janus exited with status %d:\n%s" % (self.child.returncode, self.log_tail())
                self.stop()
                raise RuntimeError(message)
            if time.monotonic() > deadline:
                message = "janus did not answer within %.0f s:\n%s" % (START_TIMEOUT_S, self.log_tail())
                self.stop()
                raise RuntimeError(message)
            time.sleep(POLL_INTERVAL_S)
        return self

    def _answers(self):
        try:
            with urllib.request.urlopen(self.http_url + "/info", timeout=PROBE_TIMEOUT_S) as reply:
                return json.loads(reply.read()).get("janus") == "server_info"
        except (OSError, ValueError, urllib.error.URLError):
            return False

    def pid(self):
        return self.child.pid if self.child else None

    def log_tail(self, limit=4000):
        try:
            with open(self.log_file, errors="replace") as log:
                return log.read()[-limit:]
        except OSError:
            return ""

    def stop(self):
        """SIGINT is Janus's clean shutdown; a stuck one is killed."""
        if self.child and self.child.poll() is None:
            self.child.send_signal(signal.SIGINT)
            try:
                self.child.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.child.kill()
                self.child.wait()
        self.child = None
        if self.network:
            self.network.remove()
            self.network = None
        if self._own_dir:
            shutil.rmtree(self.work_dir, ignore_errors=True)
