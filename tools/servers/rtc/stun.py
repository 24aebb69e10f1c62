"""The few STUN messages the check-answering relay needs (RFC 5389): spotting a Binding request and
building its authenticated success response."""

import binascii
import hashlib
import hmac
import ipaddress
import struct

HEADER_SIZE = 20
MAGIC_COOKIE = 0x2112A442
BINDING_REQUEST = 0x0001
BINDING_SUCCESS = 0x0101
ATTR_XOR_MAPPED_ADDRESS = 0x0020
ATTR_MESSAGE_INTEGRITY = 0x0008
ATTR_FINGERPRINT = 0x8028
FINGERPRINT_XOR = 0x5354554E
INTEGRITY_SIZE = 20
FAMILY_IPV4, FAMILY_IPV6 = 0x01, 0x02


def is_message(data):
    """A STUN header: the two top bits zero and the magic cookie (RFC 5389 6), so not DTLS or RTP."""
    return len(data) >= HEADER_SIZE and not data[0] & 0xC0 and struct.unpack_from("!I", data, 4)[0] == MAGIC_COOKIE


def transaction_id(data):
    return bytes(data[8:HEADER_SIZE])


def is_binding_request(data):
    """A well-formed STUN header of type Binding request (the two top bits zero, the magic cookie)."""
    if len(data) < HEADER_SIZE or data[0] & 0xC0:
        return False
    kind, length, cookie = struct.unpack_from("!HHI", data)
    return kind == BINDING_REQUEST and cookie == MAGIC_COOKIE and length % 4 == 0 and HEADER_SIZE + length <= len(data)


def _attribute(kind, value):
    padding = b"\0" * (-len(value) % 4)
    return struct.pack("!HH", kind, len(value)) + value + padding


def _xor_mapped_address(transaction_id, address, port):
    ip = ipaddress.ip_address(address)
    cookie = struct.pack("!I", MAGIC_COOKIE)
    mask = cookie if ip.version == 4 else cookie + transaction_id
    packed = bytes(a ^ b for a, b in zip(ip.packed, mask))
    family = FAMILY_IPV4 if ip.version == 4 else FAMILY_IPV6
    return _attribute(ATTR_XOR_MAPPED_ADDRESS, struct.pack("!BBH", 0, family, port ^ (MAGIC_COOKIE >> 16)) + packed)


def success_response(request, password, mapped_address, mapped_port):
    """The Binding success response to `request`: XOR-MAPPED-ADDRESS of the checker, MESSAGE-INTEGRITY keyed
    by the short-term password the checker expects, FINGERPRINT."""
    transaction_id = bytes(request[8:HEADER_SIZE])
    body = _xor_mapped_address(transaction_id, mapped_address, mapped_port)

    def header(length):
        return struct.pack("!HHI", BINDING_SUCCESS, length, MAGIC_COOKIE) + transaction_id

    # The length field covers the attribute being computed, as RFC 5389 15.4 and 15.5 ask.
    integrity_length = len(body) + 4 + INTEGRITY_SIZE
    digest = hmac.new(password.encode("utf-8"), header(integrity_length) + body, hashlib.sha1).digest()
    body += _attribute(ATTR_MESSAGE_INTEGRITY, digest)
    fingerprint_length = len(body) + 8
    crc = binascii.crc32(header(fingerprint_length) + body) ^ FINGERPRINT_XOR
    body += _attribute(ATTR_FINGERPRINT, struct.pack("!I", crc & 0xFFFFFFFF))
    return header(len(body)) + body
