"""The check-answering relay that stands between one publication's client and Janus.

Janus's libnice agent, lite mode included, sends Binding requests of its own and
brings a pair up only once one of them is answered, while a client made for ICE-lite
servers never answers a check. The relay answers them with the ICE password of the
client's offer (the one Janus checks the answer with) and passes everything else
through unchanged, both ways: UDP datagrams, and over TCP the RFC 4571 frames
(a 2-byte length before every packet).

UDP and TCP share one port on the host address, so the answer can carry one UDP and
one TCP candidate on the same port. The TCP link to Janus is opened from that port
too (SO_REUSEPORT beside the listening socket), so a loss of path on the relay port
covers both protocols.

Janus brings a UDP pair up only when the answer to its own check arrives, which comes
a few milliseconds after the client has had its answer and sent its first DTLS
record, and then starts its DTLS side from a queue of its own; a record that reaches
Janus before that is dropped, and the handshake waits for the client's retransmission
a second later. So the client's DTLS is held until PAIR_SETTLE_S after the relay
answered Janus's first check (or for HOLD_DTLS_S at most).
"""

import asyncio
import errno
import logging
import socket
import struct

from . import stun

FRAME_HEADER = 2
MAX_FRAME = 0xFFFF
READ_SIZE = 65536
BIND_ATTEMPTS = 20
MAX_PENDING_CHECKS = 256
HOLD_DTLS_S = 0.5
PAIR_SETTLE_S = 0.05
MAX_HELD = 16

log = logging.getLogger("rtc_signalling_service")


def _reuse_port_socket(kind):
    sock = socket.socket(socket.AF_INET, kind)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.setblocking(False)
    return sock


class _UdpSide(asyncio.DatagramProtocol):
    def __init__(self, relay):
        self.relay = relay
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.relay._on_datagram(self.transport, data, addr[:2])

    def error_received(self, exc):
        # ICMP errors (a closed port on the other side) must not end the relay.
        log.info("relay port %d: %s", self.relay.port, exc)


def _rid_of(packet, extension_id):
    """The rtp-stream-id in an RTP packet's one-byte header extensions (in clear under SRTP), or ""."""
    if extension_id is None or not packet[0] & 0x10:
        return ""
    start = 12 + 4 * (packet[0] & 0x0F)
    if len(packet) < start + 4 or packet[start:start + 2] != b"\xbe\xde":
        return ""
    end = min(len(packet), start + 4 + 4 * int.from_bytes(packet[start + 2:start + 4], "big"))
    i = start + 4
    while i < end:
        if packet[i] == 0:
            i += 1
            continue
        element_id, length = packet[i] >> 4, (packet[i] & 0x0F) + 1
        if element_id == 15:
            break
        if element_id == extension_id:
            return packet[i + 1:i + 1 + length].decode("ascii", "replace")
        i += 1 + length
    return ""


def _is_dtls(data):
    # RFC 7983: a first byte of 20-63 is DTLS on a port shared with STUN and (S)RTP.
    return len(data) > 0 and 20 <= data[0] <= 63


def _is_client_hello(data):
    # A handshake record (22) whose first message is a ClientHello (1), after the 13-byte record header.
    return len(data) > 13 and data[0] == 22 and data[13] == 1


def _rtp_header(data):
    """(ssrc, sequence number, marker) of an RTP packet (SRTP leaves the header clear), else None. RTCP's
    packet types 192-223 share the first byte's version bits."""
    if len(data) < 12 or data[0] & 0xC0 != 0x80 or 192 <= data[1] <= 223:
        return None
    return int.from_bytes(data[8:12], "big"), int.from_bytes(data[2:4], "big"), bool(data[1] & 0x80)


class LossRule:
    """A packet lost for good on the way from Janus to the client: the first RTP packet after the rule is set
    that is not the last of its frame (a marker bit of 0, so the frame stays incomplete), and for `repair_ms`
    after it every resend of it: the packets of every other SSRC (RTX) and that packet again."""

    def __init__(self, repair_ms):
        self.repair_ms = repair_ms
        self.lost = None  # {"ssrc", "seq", "at"} once taken
        self.resends_dropped = 0

    def drops(self, data, now):
        header = _rtp_header(data)
        if header is None:
            return False
        ssrc, seq, marker = header
        if self.lost is None:
            if marker:
                return False
            self.lost = {"ssrc": ssrc, "seq": seq, "at": now}
            return True
        if now - self.lost["at"] > self.repair_ms / 1000.0:
            return False
        if ssrc != self.lost["ssrc"] or seq == self.lost["seq"]:
            self.resends_dropped += 1
            return True
        return False

    def describe(self):
        lost = dict(self.lost, at=None) if self.lost else None
        if lost:
            del lost["at"]
        return {"repair_ms": self.repair_ms, "lost": lost, "resends_dropped": self.resends_dropped}


class CheckAnsweringRelay:
    """One publication's relay: bind with `open`, point it at Janus with `start`, end it with `close`."""

    def __init__(self, host_address, offer_password):
        self.host_address = host_address
        self._password = offer_password
        self.port = 0
        self.janus_udp = None  # (ip, port) of Janus's UDP candidate
        self.janus_tcp = None  # (ip, port) of Janus's passive TCP candidate
        self.client_udp = None  # where Janus's media and DTLS go
        self._asked = {}  # STUN transaction id -> the client socket that sent it
        # Per protocol: packets (TCP: frames and reads) each way and the checks answered.
        self.counts = {kind: {"checks_answered": 0, "to_janus": 0, "from_janus": 0} for kind in ("udp", "tcp")}
        self.counts["tcp"]["links"] = 0
        self.counts["udp"]["client_hellos"] = 0  # ClientHello records passed on to Janus
        self.counts["udp"]["dtls_held"] = 0
        self._held = []  # the client's DTLS records waiting for Janus's pair
        self._pair_ready = False
        self._settle_timer = None
        self._hold_timer = None
        self.tcp_upstream_ports = set()  # local ports of the open TCP links to Janus
        self._udp = None
        self._server = None
        self._links = set()
        # The client's RTP of one payload type: SSRC -> the rid its rtp-stream-id extension names ("" for
        # none), in the order first seen. Set media_payload_type (and rid_extension_id) to collect.
        self.media_payload_type = None
        self.rid_extension_id = None
        self.media_ssrcs = {}
        # A LossRule on what Janus sends the client over UDP, or None.
        self.loss_rule = None

    async def open(self):
        loop = asyncio.get_running_loop()
        for _ in range(BIND_ATTEMPTS):
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.setblocking(False)
            udp.bind((self.host_address, 0))
            port = udp.getsockname()[1]
            listener = _reuse_port_socket(socket.SOCK_STREAM)
            try:
                listener.bind((self.host_address, port))
            except OSError as error:
                udp.close()
                listener.close()
                if error.errno != errno.EADDRINUSE:
                    raise
                continue
            listener.listen(8)
            self.port = port
            self._udp = (await loop.create_datagram_endpoint(lambda: _UdpSide(self), sock=udp))[0]
            self._server = await asyncio.start_server(self._on_tcp_client, sock=listener)
            return self
        raise OSError(errno.EADDRINUSE, "no port free for both UDP and TCP on %s" % self.host_address)

    def start(self, janus_udp, janus_tcp):
        self.janus_udp = janus_udp
        self.janus_tcp = janus_tcp

    def describe(self):
        return dict(udp=dict(self.counts["udp"]), tcp=dict(self.counts["tcp"]), port=self.port,
                    host_address=self.host_address, janus_udp=list(self.janus_udp) if self.janus_udp else None,
                    janus_tcp=list(self.janus_tcp) if self.janus_tcp else None,
                    tcp_upstream_ports=sorted(self.tcp_upstream_ports),
                    media_ssrcs={str(ssrc): rid for ssrc, rid in self.media_ssrcs.items()},
                    loss_rule=self.loss_rule.describe() if self.loss_rule else None)

    def close(self):
        for timer in (self._hold_timer, self._settle_timer):
            if timer is not None:
                timer.cancel()
        self._hold_timer = self._settle_timer = None
        self._held = []
        if self._udp is not None:
            self._udp.close()
            self._udp = None
        if self._server is not None:
            self._server.close()
            self._server = None
        for task in list(self._links):
            task.cancel()

    # UDP ---------------------------------------------------------------------

    def _on_datagram(self, transport, data, addr):
        if self.janus_udp is None:
            return
        if addr == self.janus_udp:
            self.counts["udp"]["from_janus"] += 1
            if stun.is_binding_request(data):
                self.counts["udp"]["checks_answered"] += 1
                transport.sendto(stun.success_response(data, self._password, *addr), addr)
                if not self._pair_ready and self._settle_timer is None:
                    loop = asyncio.get_running_loop()
                    self._settle_timer = loop.call_later(PAIR_SETTLE_S, self._release_held)
                return
            # A full ICE agent checks from several sockets: each answer goes back to the one that asked.
            asked = self._asked.pop(stun.transaction_id(data), None) if stun.is_message(data) else None
            destination = asked or self.client_udp
            if self.loss_rule is not None and self.loss_rule.drops(data, asyncio.get_running_loop().time()):
                self.counts["udp"]["lost_by_rule"] = self.counts["udp"].get("lost_by_rule", 0) + 1
                return
            if destination is not None:
                transport.sendto(data, destination)
            return
        if stun.is_message(data):
            self._asked[stun.transaction_id(data)] = addr
            while len(self._asked) > MAX_PENDING_CHECKS:
                self._asked.pop(next(iter(self._asked)))
            if self.client_udp is None:
                self.client_udp = addr
        else:
            # Media and DTLS come from the pair in use; so does what Janus sends back.
            self.client_udp = addr
            if (self.media_payload_type is not None and len(data) >= 12 and data[0] & 0xC0 == 0x80
                    and data[1] & 0x7F == self.media_payload_type):
                ssrc = int.from_bytes(data[8:12], "big")
                if ssrc not in self.media_ssrcs:
                    self.media_ssrcs[ssrc] = _rid_of(data, self.rid_extension_id)
            if _is_dtls(data) and not self._pair_ready:
                self._hold(data)
                return
        self._udp_to_janus(data)

    def _udp_to_janus(self, data):
        if _is_client_hello(data):
            self.counts["udp"]["client_hellos"] += 1
        self.counts["udp"]["to_janus"] += 1
        self._udp.sendto(data, self.janus_udp)

    def _hold(self, data):
        if len(self._held) >= MAX_HELD:
            self._held.pop(0)
        self._held.append(data)
        self.counts["udp"]["dtls_held"] += 1
        if self._hold_timer is None:
            # Should Janus never check, the client's records still go, later.
            self._hold_timer = asyncio.get_running_loop().call_later(HOLD_DTLS_S, self._release_held)

    def _release_held(self):
        self._pair_ready = True
        for timer in (self._hold_timer, self._settle_timer):
            if timer is not None:
                timer.cancel()
        self._hold_timer = self._settle_timer = None
        held, self._held = self._held, []
        if self._udp is None:
            return
        for data in held:
            self._udp_to_janus(data)

    # TCP ---------------------------------------------------------------------

    async def _on_tcp_client(self, client_reader, client_writer):
        task = asyncio.current_task()
        self._links.add(task)
        upstream_port = None
        janus_writer = None
        try:
            if self.janus_tcp is None:
                return
            janus_reader, janus_writer, upstream_port = await self._connect_janus()
            self.counts["tcp"]["links"] += 1
            self.tcp_upstream_ports.add(upstream_port)
            pumps = [asyncio.ensure_future(self._client_to_janus(client_reader, janus_writer)),
                     asyncio.ensure_future(self._janus_to_client(janus_reader, janus_writer, client_writer))]
            try:
                await asyncio.wait(pumps, return_when=asyncio.FIRST_COMPLETED)
            finally:
                for pump in pumps:
                    pump.cancel()
        except (OSError, asyncio.IncompleteReadError) as error:
            log.info("relay port %d: tcp link ended: %s", self.port, error)
        finally:
            self._links.discard(task)
            if upstream_port is not None:
                self.tcp_upstream_ports.discard(upstream_port)
            for writer in (client_writer, janus_writer):
                if writer is not None:
                    writer.close()

    async def _connect_janus(self):
        loop = asyncio.get_running_loop()
        sock = _reuse_port_socket(socket.SOCK_STREAM)
        try:
            try:
                sock.bind((self.host_address, self.port))
                await loop.sock_connect(sock, self.janus_tcp)
            except OSError as error:
                # Same four-tuple still in TIME_WAIT: any port will do, the loss rule lists it too.
                log.info("relay port %d: tcp link to janus from an ephemeral port (%s)", self.port, error)
                sock.close()
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setblocking(False)
                sock.bind((self.host_address, 0))
                await loop.sock_connect(sock, self.janus_tcp)
        except BaseException:
            sock.close()
            raise
        port = sock.getsockname()[1]
        reader, writer = await asyncio.open_connection(sock=sock)
        return reader, writer, port

    async def _client_to_janus(self, client_reader, janus_writer):
        while True:
            data = await client_reader.read(READ_SIZE)
            if not data:
                return
            self.counts["tcp"]["to_janus"] += 1
            janus_writer.write(data)
            await janus_writer.drain()

    async def _janus_to_client(self, janus_reader, janus_writer, client_writer):
        while True:
            header = await janus_reader.readexactly(FRAME_HEADER)
            (length,) = struct.unpack("!H", header)
            payload = await janus_reader.readexactly(length)
            self.counts["tcp"]["from_janus"] += 1
            if stun.is_binding_request(payload):
                self.counts["tcp"]["checks_answered"] += 1
                reply = stun.success_response(payload, self._password, *self.janus_tcp)
                janus_writer.write(struct.pack("!H", len(reply)) + reply)
                await janus_writer.drain()
            else:
                client_writer.write(header + payload)
                await client_writer.drain()
