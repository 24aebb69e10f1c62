"""A private network namespace joined to the root one by a veth pair, for a Janus that must gather real candidates.

Janus never gathers on loopback, so on loopback its answers carry no candidate a
local client can use without leaving the machine's own test space. Inside a
namespace of its own, its only interface is the veth end, and the root side of the
pair is where the client lives.
"""

import fcntl
import ipaddress
import os
import re
import secrets
import shutil
import subprocess

NAME_PREFIX = "corandel-janus-"
HOST_VETH_PREFIX = "cjh"  # interface names are at most 15 bytes
JANUS_VETH_PREFIX = "cjn"
SUBNET_BASE = "10.213"
PREFIX_LENGTH = 30
LOCK_FILE = "/run/lock/corandel-janus-netns.lock"
COMMAND_TIMEOUT_S = 10.0
_NAME_PATTERN = re.compile(r"^%s(\d+)-([0-9a-f]+)$" % re.escape(NAME_PREFIX))


class NetnsUnavailable(RuntimeError):
    """Not root, or no usable `ip netns`: callers skip rather than fail."""


def _ip_binary():
    return shutil.which("ip") or ("/usr/sbin/ip" if os.access("/usr/sbin/ip", os.X_OK) else None)


def _run(*args, check=True):
    result = subprocess.run([_ip_binary()] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=COMMAND_TIMEOUT_S)
    if check and result.returncode != 0:
        raise RuntimeError("ip %s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr.strip()))
    return result


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _namespaces():
    listed = _run("netns", "list", check=False).stdout
    return [line.split()[0] for line in listed.splitlines() if line.strip()]


def _used_third_octets():
    used = set()
    text = _run("-4", "-o", "addr", "show", check=False).stdout
    for match in re.finditer(r"inet (\d+\.\d+\.\d+\.\d+)/(\d+)", text):
        network = ipaddress.ip_network("%s/%s" % match.groups(), strict=False)
        base = ipaddress.ip_network("%s.0.0/16" % SUBNET_BASE)
        if network.overlaps(base):
            if network.prefixlen <= 16:
                return set(range(256))
            used.add(int(match.group(1).split(".")[2]))
    return used


class PrivateNetwork:
    """One namespace and its veth pair; `remove` undoes everything `create` did, also after a partial create."""

    def __init__(self):
        self.token = secrets.token_hex(3)
        self.name = "%s%d-%s" % (NAME_PREFIX, os.getpid(), self.token)
        self.host_veth = HOST_VETH_PREFIX + self.token
        self.janus_veth = JANUS_VETH_PREFIX + self.token
        self.host_address = None
        self.janus_address = None

    @staticmethod
    def check_available():
        if os.geteuid() != 0:
            raise NetnsUnavailable("network namespaces need root")
        if not _ip_binary():
            raise NetnsUnavailable("ip (iproute2) is not installed")
        probe = _run("netns", "list", check=False)
        if probe.returncode != 0:
            raise NetnsUnavailable("ip netns is unavailable: %s" % probe.stderr.strip())

    def create(self):
        self.check_available()
        os.makedirs(os.path.dirname(LOCK_FILE), exist_ok=True)
        # The lock spans choosing the subnet and taking it, so parallel glues never share one.
        with open(LOCK_FILE, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            sweep_stale()
            octet = self._free_octet()
            self.host_address = "%s.%d.1" % (SUBNET_BASE, octet)
            self.janus_address = "%s.%d.2" % (SUBNET_BASE, octet)
            try:
                _run("netns", "add", self.name)
                _run("link", "add", self.host_veth, "type", "veth", "peer", "name", self.janus_veth)
                _run("link", "set", self.janus_veth, "netns", self.name)
                _run("addr", "add", "%s/%d" % (self.host_address, PREFIX_LENGTH), "dev", self.host_veth)
                _run("link", "set", self.host_veth, "up")
                self.exec_in("addr", "add", "%s/%d" % (self.janus_address, PREFIX_LENGTH), "dev", self.janus_veth)
                self.exec_in("link", "set", self.janus_veth, "up")
                self.exec_in("link", "set", "lo", "up")
            except (RuntimeError, OSError, subprocess.SubprocessError):
                self.remove()
                raise
        return self

    def exec_in(self, *args):
        return _run("-n", self.name, *args)

    def command_prefix(self):
        """Prefix that runs a program inside the namespace (ip execs it: same pid, signals reach it)."""
        return [_ip_binary(), "netns", "exec", self.name]

    def remove(self):
        _remove(self.name, self.host_veth)

    def facts(self):
        return {"name": self.name, "host_address": self.host_address, "janus_address": self.janus_address,
                "host_veth": self.host_veth, "janus_veth": self.janus_veth}

    @staticmethod
    def _free_octet():
        used = _used_third_octets()
        # A random start keeps glues that run one after another from reusing a subnet still draining.
        start = secrets.randbelow(254) + 1
        for step in range(254):
            octet = (start + step - 1) % 254 + 1
            if octet not in used:
                return octet
        raise RuntimeError("no free %s.X.0/%d subnet" % (SUBNET_BASE, PREFIX_LENGTH))


def _remove(name, host_veth):
    # Deleting the namespace destroys its veth end and so the pair; the explicit delete covers a
    # pair whose namespace end never moved.
    _run("netns", "del", name, check=False)
    if _run("link", "show", host_veth, check=False).returncode == 0:
        _run("link", "del", host_veth, check=False)


def sweep_stale():
    """Removes namespaces (and pairs) left by glues that were killed before they could clean up."""
    for name in _namespaces():
        match = _NAME_PATTERN.match(name)
        if match and not _pid_alive(int(match.group(1))):
            _remove(name, HOST_VETH_PREFIX + match.group(2))
