#!/usr/bin/python3
"""An independent peer of the inter-process channels.

It speaks the frame (a 16-byte header of four little-endian 32-bit words:
body length, sequence, type, flags) and the handshake from their written
byte layouts, with Python's struct, the flexbuffers module of
python3-flatbuffers and AES-CTR of python3-cryptography, so that the wire
format is checked by code that shares nothing with the library.
"""

import argparse
import json
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from flatbuffers import flexbuffers

HEADER = struct.Struct('<IIII')
REQUEST, RESPONSE = 1, 2


def frame(body, sequence, type_=0, flags=REQUEST):
    return HEADER.pack(len(body), sequence, type_, flags) + body


def ctr(key, iv, data):
    encryptor = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def raw_string(builder, data):
    """A string element of these exact bytes (zero bytes included)."""
    # pylint: disable=protected-access
    builder._WriteBlob(data, append_zero=True, type_=flexbuffers.Type.STRING)


def flex(elements):
    """A root vector of ('u', int) | ('i', int) | ('s', bytes) | ('b', bytes)."""
    builder = flexbuffers.Builder()
    with builder.Vector():
        for kind, value in elements:
            if kind == 'u':
                builder.UInt(value)
            elif kind == 'i':
                builder.Int(value)
            elif kind == 's':
                raw_string(builder, value)
            else:
                builder.Blob(value)
    return bytes(builder.Finish())


def element_bytes(ref):
    # pylint: disable=protected-access
    if ref.IsString:
        return bytes(flexbuffers.String(ref._Indirect(), ref._byte_width).Bytes)
    if ref.IsBlob:
        return bytes(ref.AsBlob)
    return None


def unflex(body):
    out = []
    for ref in flexbuffers.GetRoot(body).AsVector:
        if ref.IsString:
            out.append(['s', element_bytes(ref).hex()])
        elif ref.IsBlob:
            out.append(['b', element_bytes(ref).hex()])
        elif ref.IsInt:
            out.append(['i' if ref._type is flexbuffers.Type.INT else 'u', ref.AsInt])  # pylint: disable=protected-access
        else:
            out.append(['?', None])
    return out


class Stream:
    """A byte stream with whole-frame reads."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b''

    def send(self, data, piece=0, pause=0.0):
        if piece <= 0:
            self.sock.sendall(data)
            return
        for at in range(0, len(data), piece):
            self.sock.sendall(data[at:at + piece])
            if pause:
                time.sleep(pause)

    def read_frame(self):
        while True:
            if len(self.buf) >= HEADER.size:
                body_len, seq, type_, flags = HEADER.unpack(self.buf[:HEADER.size])
                if len(self.buf) >= HEADER.size + body_len:
                    body = self.buf[HEADER.size:HEADER.size + body_len]
                    self.buf = self.buf[HEADER.size + body_len:]
                    return seq, type_, flags, body
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk

    def closed_by_peer(self, timeout=20.0):
        self.sock.settimeout(timeout)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False


def cmd_sample(_args):
    body = flex([('u', 7), ('u', 70000), ('s', b'ab'), ('b', b'\x00\x01\x02'), ('i', -5),
                 ('s', b'a\x00b')])
    sys.stdout.write(frame(body, 42, 9, RESPONSE).hex())


def cmd_decode(args):
    data = bytes.fromhex(args.hex)
    body_len, seq, type_, flags = HEADER.unpack(data[:HEADER.size])
    body = data[HEADER.size:HEADER.size + body_len]
    assert len(body) == body_len, 'short frame'
    json.dump({'len': body_len, 'seq': seq, 'type': type_, 'flags': flags,
               'elements': unflex(body) if body else []}, sys.stdout)



# --- handshake -------------------------------------------------------------
#
# TCP (FlexBuffers bodies), version V:
#   opening    client->server  [u8 V, u8 1] (+ [blob enc(negotiation)] for V 2)
#   challenge  server->client  [u8 V, u8 1, string token]
#   answer     client->server  [u8 V, u8 1, string enc(token)]
#   acceptance server->client  [u8 V, u8 1]
# Pipe (DataStream bodies), version 1 only: the same four messages as raw
# bytes, strings behind a little-endian u32 length.
# Every handshake message is a request of type 0.


class Peer:
    def __init__(self, args, sock):
        self.args = args
        self.stream = Stream(sock)
        self.seq = 100
        self.key = args.key.encode()
        self.iv = args.iv.encode()

    def next_seq(self):
        self.seq += 1
        return self.seq

    def body(self, version, cipher, extra=b'', kind=None):
        if self.args.pipe:
            out = struct.pack('<BB', version, cipher)
            if kind == 's':
                out += struct.pack('<I', len(extra)) + extra
            return out
        elements = [('u', version), ('u', cipher)]
        if kind:
            elements.append((kind, extra))
        return flex(elements)

    def parse(self, body):
        """(version, cipher, third element bytes or None)."""
        if self.args.pipe:
            version, cipher = struct.unpack('<BB', body[:2])
            third = None
            if len(body) >= 6:
                (length,) = struct.unpack('<I', body[2:6])
                third = body[6:6 + length]
            return version, cipher, third
        vec = flexbuffers.GetRoot(body).AsVector
        third = element_bytes(vec[2]) if len(vec) > 2 else None
        return vec[0].AsInt, vec[1].AsInt, third

    def send(self, body, type_=0, flags=REQUEST, seq=None, piece=0):
        self.stream.send(frame(body, seq if seq is not None else self.next_seq(), type_, flags), piece,
                         0.003 if piece else 0.0)

    def expect(self, what):
        got = self.stream.read_frame()
        if got is None:
            fail('closed while waiting for ' + what)
        return got

    # Client role against the library's server.
    def client_handshake(self, version, piece=0, key=None):
        opening = self.body(version, 1)
        if version == 2:
            negotiation = flexbuffers.Builder()
            with negotiation.Vector():
                negotiation.String('python-peer')
                negotiation.String('second')
            opening = self.body(version, 1, ctr(self.key, self.iv, bytes(negotiation.Finish())), 'b')
        self.send(opening, piece=piece)
        seq, type_, flags, body = self.expect('challenge')
        check(type_ == 0 and flags == REQUEST, 'challenge is a request of type 0')
        v, c, token = self.parse(body)
        check((v, c) == (version, 1), 'challenge version %d cipher %d' % (v, c))
        check(token is not None and len(token) == 24, 'token of 24 bytes')
        self.send(self.body(version, 1, ctr(key or self.key, self.iv, token), 's'))
        return token

    def client_accepted(self, version):
        seq, type_, flags, body = self.expect('acceptance')
        v, c, _ = self.parse(body)
        check((v, c) == (version, 1) and type_ == 0, 'acceptance')

    # Server role against the library's client.
    def server_handshake(self, version, token=b'0123456789abcdef01234567', key=None):
        seq, type_, flags, body = self.expect('opening')
        check(type_ == 0 and flags == REQUEST, 'opening is a request of type 0')
        v, c, data = self.parse(body)
        check((v, c) == (version, 1), 'opening version %d cipher %d' % (v, c))
        self.send(self.body(version, 1, token, 's'))
        seq, type_, flags, body = self.expect('answer')
        v, c, answer = self.parse(body)
        if ctr(key or self.key, self.iv, answer) != token:
            fail('answer does not decipher to the token')
        self.send(self.body(version, 1))


def fail(text):
    sys.stderr.write('peer: ' + text + '\n')
    sys.exit(3)


def check(condition, text):
    if not condition:
        fail('expected ' + text)


def connect(args):
    if args.pipe:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(args.address)
    else:
        sock = socket.create_connection(('127.0.0.1', int(args.address)))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(30)
    return sock


def cmd_client(args):
    """Against the library's server; exit 0 when it behaved as expected."""
    peer = Peer(args, connect(args))
    mode = args.mode
    version = 1 if args.pipe else args.version
    if mode == 'echo':
        token = peer.client_handshake(version)
        peer.client_accepted(version)
        # A request; the library's application echoes it as a response.
        body = flex([('s', b'ping'), ('u', 7)]) if not args.pipe else b'\x05ping!'
        peer.send(body, type_=9, seq=5000)
        seq, type_, flags, reply = peer.expect('response')
        same = reply == body if args.pipe else unflex(reply) == unflex(body)
        check(seq == 5000 and flags == RESPONSE and type_ == 9 and same, 'echoed response')
        sys.stdout.write(token.decode())
    elif mode == 'split':
        peer.client_handshake(version, piece=1)
        peer.client_accepted(version)
    elif mode == 'bad-key':
        peer.client_handshake(version, key=b'k' * 32)
        check(peer.stream.closed_by_peer(), 'close after a wrong answer')
    elif mode == 'wrong-version':
        peer.send(peer.body(2 if args.pipe else 3 - version, 1, b'x' * 4, 'b' if not args.pipe else None))
        check(peer.stream.closed_by_peer(), 'close after a wrong version')
    elif mode == 'huge':
        peer.stream.send(HEADER.pack(0xfffffff0, 1, 0, REQUEST))
        check(peer.stream.closed_by_peer(), 'close after a huge length')
    elif mode == 'bound-plus-one':
        peer.stream.send(HEADER.pack(args.bound + 1, 1, 0, REQUEST))
        check(peer.stream.closed_by_peer(), 'close after the bound plus one')
    elif mode == 'huge-after':
        peer.client_handshake(version)
        peer.client_accepted(version)
        peer.stream.send(HEADER.pack(args.bound + 1, 1, 0, REQUEST))
        check(peer.stream.closed_by_peer(), 'close after a frame above the cap')
    elif mode == 'garbage':
        peer.stream.send(bytes(range(256)) * 4)
        check(peer.stream.closed_by_peer(), 'close after garbage')
    elif mode == 'stall':
        check(peer.stream.closed_by_peer(60), 'close at the handshake deadline')
    else:
        fail('unknown mode ' + mode)


def serve_one(args, sock):
    peer = Peer(args, sock)
    version = 1 if args.pipe else args.version
    try:
        first = peer.stream.read_frame()
    except (ConnectionResetError, socket.timeout):
        return
    if first is None:
        return  # a readiness probe
    peer.stream.buf = frame(first[3], first[0], first[1], first[2]) + peer.stream.buf
    if args.mode == 'bad-key':
        try:
            peer.server_handshake(version, key=b'k' * 32)
        except SystemExit:
            pass
        return
    peer.server_handshake(version)
    # A request from this end first, then echo every request as a response.
    peer.send(flex([('s', b'hello')]) if not args.pipe else b'hello', type_=4)
    while True:
        got = peer.stream.read_frame()
        if got is None:
            return
        seq, type_, flags, body = got
        if flags & REQUEST:
            peer.send(body, type_=type_, flags=RESPONSE, seq=seq)


def cmd_server(args):
    """A server for the library's client: serves connections one by one."""
    if args.pipe:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(args.address)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(('127.0.0.1', int(args.address)))
    listener.listen(16)
    while True:
        sock, _ = listener.accept()
        sock.settimeout(30)
        try:
            serve_one(args, sock)
        except SystemExit:
            pass
        except OSError:
            pass
        sock.close()


def add_peer_args(sub, name, run):
    cmd = sub.add_parser(name)
    cmd.add_argument('--pipe', action='store_true', help='Unix socket, DataStream bodies')
    cmd.add_argument('--address', required=True, help='port, or the socket path with --pipe')
    cmd.add_argument('--key', required=True)
    cmd.add_argument('--iv', required=True)
    cmd.add_argument('--version', type=int, default=1)
    cmd.add_argument('--mode', default='echo')
    cmd.add_argument('--bound', type=int, default=4096)
    cmd.set_defaults(run=run)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest='cmd', required=True)
    sub.add_parser('sample').set_defaults(run=cmd_sample)
    decode = sub.add_parser('decode')
    decode.add_argument('hex')
    decode.set_defaults(run=cmd_decode)
    add_peer_args(sub, 'client', cmd_client)
    add_peer_args(sub, 'server', cmd_server)
    args = parser.parse_args()
    args.run(args)


if __name__ == '__main__':
    main()
