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


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest='cmd', required=True)
    sub.add_parser('sample').set_defaults(run=cmd_sample)
    decode = sub.add_parser('decode')
    decode.add_argument('hex')
    decode.set_defaults(run=cmd_decode)
    args = parser.parse_args()
    args.run(args)


if __name__ == '__main__':
    main()
