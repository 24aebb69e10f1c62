"""A loss of path for one publication: an nftables table inside Janus's network namespace that drops
UDP and TCP to and from the publication's relay ports.

Only numbers and names this service made go into the rule set, which nft reads from
its standard input (an argument vector, never a shell).
"""

import ipaddress
import os
import shutil
import subprocess

TABLE_PREFIX = "corandel_loss_"
COMMAND_TIMEOUT_S = 10.0
# Ahead of any other filter, so nothing accepts the packets first.
HOOK_PRIORITY = -200


class PathLossError(RuntimeError):
    pass


def nft_binary():
    return shutil.which("nft") or ("/usr/sbin/nft" if os.access("/usr/sbin/nft", os.X_OK) else None)


def _port_list(ports):
    checked = sorted({int(port) for port in ports})
    if not checked or any(not 0 < port < 65536 for port in checked):
        raise PathLossError("ports must be 1..65535")
    return "{ %s }" % ", ".join(str(port) for port in checked)


def rule_set(table, host_address, udp_ports, tcp_ports):
    """The nft script of one table: both directions of the host address's traffic on those ports."""
    address = str(ipaddress.IPv4Address(host_address))
    udp, tcp = _port_list(udp_ports), _port_list(tcp_ports)
    rules = []
    for chain, hook, direction in (("input", "input", "saddr"), ("output", "output", "daddr")):
        rules.append("  chain %s {" % chain)
        rules.append("    type filter hook %s priority %d; policy accept;" % (hook, HOOK_PRIORITY))
        for protocol, ports in (("udp", udp), ("tcp", tcp)):
            rules.append("    ip %s %s %s sport %s drop" % (direction, address, protocol, ports))
            rules.append("    ip %s %s %s dport %s drop" % (direction, address, protocol, ports))
        rules.append("  }")
    return "table ip %s {\n%s\n}\n" % (table, "\n".join(rules))


class PathLoss:
    """The loss tables of one namespace, by the key the caller gives (one table per key)."""

    def __init__(self, netns_prefix):
        self.netns_prefix = netns_prefix  # runs a program inside Janus's namespace
        self.tables = {}  # key -> {"table", "udp_ports", "tcp_ports"}
        self._next = 1

    @staticmethod
    def available():
        return nft_binary() is not None

    def _nft(self, *args, script=None):
        binary = nft_binary()
        if binary is None:
            raise PathLossError("nft is not installed (Debian package nftables)")
        result = subprocess.run(self.netns_prefix + [binary] + list(args), input=script, capture_output=True,
                                text=True, timeout=COMMAND_TIMEOUT_S)
        if result.returncode != 0:
            raise PathLossError("nft %s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr.strip()))
        return result.stdout

    def block(self, key, host_address, udp_ports, tcp_ports):
        if key in self.tables:
            self.unblock(key)
        table = "%s%d" % (TABLE_PREFIX, self._next)
        self._next += 1
        self._nft("-f", "-", script=rule_set(table, host_address, udp_ports, tcp_ports))
        entry = {"table": table, "udp_ports": sorted(set(udp_ports)), "tcp_ports": sorted(set(tcp_ports))}
        self.tables[key] = entry
        return entry

    def unblock(self, key):
        entry = self.tables.pop(key, None)
        if entry is None:
            return False
        self._nft("delete", "table", "ip", entry["table"])
        return True

    def listed(self):
        """The tables nft itself lists in the namespace (what is really in force)."""
        text = self._nft("list", "tables")
        return [line.split()[-1] for line in text.splitlines() if line.startswith("table ")]

    def clear(self):
        for key in list(self.tables):
            try:
                self.unblock(key)
            except (PathLossError, OSError, subprocess.SubprocessError):
                self.tables.pop(key, None)
