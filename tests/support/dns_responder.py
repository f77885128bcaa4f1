#!/usr/bin/env python3
"""A scripted DNS responder for the resolver tests.

It answers UDP queries on 127.0.0.1:53 of the network namespace a test has
made (see resolver_ns.h), from a JSON table that the test may rewrite at any
time: the table is read again for every query. Every query is appended to the
log file as "TYPE name" before it is answered, so a test that has its answer
also finds its query counted.

Table: {"names": {"<name, lower case>": {
    "A": ["10.0.0.1", ...], "AAAA": ["fd00::1", ...],
    "PTR": "host.name",          # for <reversed address>.in-addr.arpa names
    "CNAME": "Canonical.Name",   # the answer is the alias, then the records
                                 # under this name
    "rcode": 3,                  # answer with this code and no records
    "delay_ms": 0,               # answer this much later
    "silent": false,             # never answer
    "fail_first": 0              # answer the first n queries NXDOMAIN
}}}
A name the table does not hold is answered NXDOMAIN.

Usage: dns_responder.py TABLE LOG; prints "ready" once it listens.
"""
import ipaddress
import json
import socket
import struct
import sys
import threading

TYPES = {1: "A", 5: "CNAME", 12: "PTR", 28: "AAAA"}
CODES = {v: k for k, v in TYPES.items()}


def read_name(msg, off):
    labels = []
    while True:
        n = msg[off]
        if n & 0xC0 == 0xC0:  # a pointer ends the name where it points
            ptr = struct.unpack_from("!H", msg, off)[0] & 0x3FFF
            rest, _ = read_name(msg, ptr)
            labels.append(rest)
            return ".".join(x for x in labels if x), off + 2
        off += 1
        if n == 0:
            return ".".join(labels), off
        labels.append(msg[off:off + n].decode("ascii", "replace"))
        off += n


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            raw = label.encode("ascii")
            out += bytes([len(raw)]) + raw
    return out + b"\0"


def record(owner, qtype, data):
    return encode_name(owner) + struct.pack("!HHIH", qtype, 1, 60, len(data)) + data


def rdata(qtype, value):
    if qtype == CODES["A"]:
        return ipaddress.IPv4Address(value).packed
    if qtype == CODES["AAAA"]:
        return ipaddress.IPv6Address(value).packed
    return encode_name(value)


class Responder:
    def __init__(self, table_path, log_path):
        self.table_path = table_path
        self.log = open(log_path, "a", buffering=1)
        self.table = {}
        self.seen = {}
        self.lock = threading.Lock()

    def load(self):
        try:
            with open(self.table_path) as f:
                self.table = json.load(f).get("names", {})
        except (OSError, ValueError):
            pass  # a table being replaced: keep the last one read

    def answer(self, query):
        qid, flags = struct.unpack_from("!HH", query, 0)
        qname, off = read_name(query, 12)
        qtype, _qclass = struct.unpack_from("!HH", query, off)
        question = query[12:off + 4]
        key = qname.lower()
        with self.lock:
            self.load()
            self.log.write("%s %s\n" % (TYPES.get(qtype, str(qtype)), key))
            self.seen[key] = self.seen.get(key, 0) + 1
            count = self.seen[key]
        entry = self.table.get(key)
        answers = []
        rcode = 3
        delay = 0
        if entry is not None:
            if entry.get("silent"):
                return None, 0
            delay = entry.get("delay_ms", 0)
            rcode = entry.get("rcode", 0)
            if count <= entry.get("fail_first", 0):
                rcode = 3
            if rcode == 0:
                owner = qname
                if "CNAME" in entry:
                    answers.append(record(qname, CODES["CNAME"], encode_name(entry["CNAME"])))
                    owner = entry["CNAME"]
                name = TYPES.get(qtype)
                values = entry.get(name, [])
                if isinstance(values, str):
                    values = [values]
                for v in values:
                    answers.append(record(owner, qtype, rdata(qtype, v)))
        # QR, AA and RA set; opcode and RD as asked.
        out_flags = 0x8000 | (flags & 0x7900) | 0x0400 | 0x0080 | rcode
        header = struct.pack("!HHHHHH", qid, out_flags, 1, len(answers), 0, 0)
        return header + question + b"".join(answers), delay

    def serve(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 53))
        print("ready", flush=True)
        while True:
            query, peer = sock.recvfrom(4096)
            try:
                reply, delay = self.answer(query)
            except (IndexError, struct.error, UnicodeError, ValueError):
                continue  # not a query this responder understands
            if reply is None:
                continue
            if delay > 0:
                threading.Timer(delay / 1000.0, sock.sendto, (reply, peer)).start()
            else:
                sock.sendto(reply, peer)


if __name__ == "__main__":
    Responder(sys.argv[1], sys.argv[2]).serve()
