#!/usr/bin/env python3
"""vaqd.py: a scripted cluster-information daemon for the client tests,
written from the wire description alone (message header, check sums,
authentication record, UDP and TCP framing). It never loads the library.

    python3 vaqd.py --script FILE --log FILE --fixtures DIR

binds every simulated host of the script, prints the line "ready" on
standard output, and serves until SIGTERM or until its standard input
closes (with --ignore-stdin, until SIGTERM only). A script error is reported on standard error with exit code 2,
before "ready".

Script (one statement a line; '#' starts a comment; blank lines ignored):

    host NAME ADDR PORT [notcp]
        A simulated host: UDP and TCP on ADDR:PORT (ADDR is 127.0.0.N, or an
        IPv6 address such as ::1, inside the test's namespace; the local
        daemon of a client is the one on 127.0.0.1 or ::1). notcp leaves TCP
        unbound: a connect is refused.
    strict
        Requests over TCP whose header is not the 72-byte form carry the
        24-byte form (as a process with strict checking writes); without it,
        the 16-byte form. UDP needs no hint: the datagram's size tells.
    auth OPCODE
        Requests with this code begin their body with an authentication
        record (it is always decoded when the header says a body check sum
        is present, as only an envelope with that record carries one).
    on HOST OPCODE N ACTION...
        What HOST does with the N-th request (1-based, counted per host and
        request code over UDP and TCP together; '*' = every) of request code
        OPCODE (a number; '*' = any code, N still counting per code). Rules are tried in order; the first match wins; an
        unmatched request gets silence.

Actions (the wrappers take the rest of the step as their inner action).
A rule may take several steps, separated by the word ";", run in order: a
delay in one step holds up only that step, e.g.

    on m1 4 1 from 127.0.0.9 wrongmaster m2 ; delay 0.2 reply client/pipeline.txt:clusname.plain


    reply VEC [CODE]      a reply with reply code CODE (default 1, the
                          protocol's success code; 0 is no reply code of it)
                          and the body of fixture vector VEC, "FILE:NAME"
                          (a "name hex" line of DIR/FILE); "-" for no body
    code C                a header-only reply with reply code C
    masterinfo HOST2 [PORT]
                          code 1 with a master information body naming
                          HOST2's name, IPv4 address and port (or PORT)
    wrongmaster HOST2 [PORT]
                          code 2 (wrong master) with the same body
    silent                no reply
    hang                  TCP: keep the connection, read on, never answer
    close                 TCP: close the connection without an answer
    delay SECONDS ACTION...   the action after SECONDS (other hosts and
                          connections are served meanwhile)
    stale [CODE] ACTION...    first a header-only reply with reference
                          number one below the request's (wrapping to 32759)
                          and code CODE (default 6, bad data, so a client
                          that takes it fails visibly), then ACTION
    from SOURCE ACTION... UDP: replies of ACTION leave from SOURCE instead of
                          the asked host's socket: a HOST's own socket, or
                          ADDR, ADDR:PORT, [ADDR6]:PORT or ADDR6 (a port the
                          system picks unless PORT is given)
    version V ACTION...   replies of ACTION carry protocol version V
    sealed ACTION...      replies of ACTION in the 72-byte form carry a body
                          check sum
    length N ACTION...    replies of ACTION announce N body bytes whatever
                          they carry (the header sum matches N)
    badsum ACTION...      replies of ACTION carry a wrong header check sum
                          (24- and 72-byte forms; the 16-byte form has none)

A reply has the request's header form (16, 24 or 72 bytes) and, unless
`version` says otherwise, its version; the daemon fills only the reference
number, the length and the check-sum words (reserved2 and the header sum;
in a sealed reply also the digest block, under a fixed IV). Its flag word
has the new-style bit, and the extended bit in the 72-byte form.

Log: one line per request received, written and flushed before any reply:

    HOST PROTO OPCODE REF VERSION BODYHEX HDRLEN RESERVED0 RESERVED1 CHECK AUTH PEER

PROTO udp|tcp; BODYHEX the body's bytes ("-" when empty), authentication
record included; HDRLEN 16|24|72; RESERVED0 decimal, RESERVED1 as 0x%08x;
CHECK ok, badsum (header check sum), badbody (body check sum) or badlen
(a datagram shorter or longer than its header says); AUTH "-" or
UID:GID:NAME:KIND:OPTIONS (blanks and colons of NAME shown as "_");
PEER the sender's ADDR:PORT ([ADDR]:PORT for IPv6). Requests whose CHECK
is not ok are logged but neither counted nor answered.

Framing: over UDP a datagram is one message (header, then body) and the
reply goes back from the asked host's socket to the sender. Over TCP a
connection carries messages one after another; replies go back on it, and
it stays open until the client closes it (or `close`).

Example: the local daemon answers the first cluster-name request after a
stale reply, and redirects master-information requests to m2:

    host local 127.0.0.1 36000
    host m2 127.0.0.3 36000 notcp
    on local 4 1 stale reply client/pipeline.txt:clusname.plain
    on local 5 * wrongmaster m2
"""
import argparse
import hashlib
import heapq
import os
import selectors
import signal
import socket
import struct
import sys
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import xdrlib

EXTENDED = 0x80000000   # reserved1: the 72-byte form
NEW_STYLE = 0x40000000  # reserved1: every current-form encoder sets it
BODY_SUM = 0x20000000   # reserved1: a body check sum is present
NO_ERR, WRONG_MASTER, BAD_DATA = 1, 2, 6
TOKEN_KINDS = (2, 3, 4)  # authentication kinds that carry a token
MAX_BODY = 64 << 20
SEAL_IV = bytes([0xA5] * 16)


class ScriptError(Exception):
    pass


# --- AES-128 (FIPS-197), enough for the body check sum ----------------------
def _xtime(a):
    a <<= 1
    return (a ^ 0x11B) & 0xFF if a & 0x100 else a


def _mul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a = _xtime(a)
        b >>= 1
    return r


def _make_sbox():
    inv = [0] * 256
    for a in range(1, 256):
        for b in range(1, 256):
            if _mul(a, b) == 1:
                inv[a] = b
                break
    box = []
    for a in range(256):
        x = inv[a]
        s = x
        for _ in range(4):
            x = ((x << 1) | (x >> 7)) & 0xFF
            s ^= x
        box.append(s ^ 0x63)
    return box


SBOX = _make_sbox()
INV_SBOX = [SBOX.index(i) for i in range(256)]


def _expand(key):
    w = [list(key[i:i + 4]) for i in range(0, 16, 4)]
    rcon = 1
    for i in range(4, 44):
        t = list(w[i - 1])
        if i % 4 == 0:
            t = [SBOX[b] for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = _xtime(rcon)
        w.append([a ^ b for a, b in zip(w[i - 4], t)])
    return [sum(w[4 * r:4 * r + 4], []) for r in range(11)]


def _shift(s, sign):
    # State bytes are column-major: s[4*c + r].
    return [s[4 * ((c + sign * r) % 4) + r] for c in range(4) for r in range(4)]


def _mix(s, m):
    out = []
    for c in range(4):
        col = s[4 * c:4 * c + 4]
        for r in range(4):
            v = 0
            for k in range(4):
                v ^= _mul(col[k], m[(k - r) % 4])
            out.append(v)
    return out


def aes_encrypt_block(rk, block):
    s = [a ^ b for a, b in zip(block, rk[0])]
    for r in range(1, 11):
        s = _shift([SBOX[b] for b in s], 1)
        if r != 10:
            s = _mix(s, [2, 3, 1, 1])
        s = [a ^ b for a, b in zip(s, rk[r])]
    return bytes(s)


def aes_decrypt_block(rk, block):
    s = [a ^ b for a, b in zip(block, rk[10])]
    for r in range(9, -1, -1):
        s = [INV_SBOX[b] for b in _shift(s, -1)]
        s = [a ^ b for a, b in zip(s, rk[r])]
        if r != 0:
            s = _mix(s, [14, 11, 13, 9])
    return bytes(s)


def cbc_encrypt(key, iv, data):
    rk = _expand(key)
    pad = 16 - len(data) % 16
    data = data + bytes([pad]) * pad
    out, prev = b"", iv
    for i in range(0, len(data), 16):
        prev = aes_encrypt_block(rk, bytes(a ^ b for a, b in zip(data[i:i + 16], prev)))
        out += prev
    return out


def cbc_decrypt(key, iv, data):
    rk = _expand(key)
    out, prev = b"", iv
    for i in range(0, len(data), 16):
        block = data[i:i + 16]
        out += bytes(a ^ b for a, b in zip(aes_decrypt_block(rk, block), prev))
        prev = block
    pad = out[-1] if out else 0
    if not 1 <= pad <= 16 or out[-pad:] != bytes([pad]) * pad:
        return None
    return out[:-pad]


# --- Message header -----------------------------------------------------------
def header_sum(w1, w2, w3, w4, res2):
    return ((w1 ^ w3 ^ res2) | (w2 ^ w4)) & 0xFFFFFFFF


def digest_word(d):
    return (d[0] << 24) | (d[5] << 16) | (d[10] << 8) | d[15]


def sum_key(s, d):
    # Byte i/4 of the header sum (least significant first) at every fourth
    # place, the body digest elsewhere.
    return bytes((s >> (8 * (i // 4))) & 0xFF if i % 4 == 0 else d[i] for i in range(16))


class Header:
    def __init__(self, words, hdrlen, res2=0, checksum=0, block=bytes(48)):
        w1, w2, w3, w4 = words
        self.words = words
        self.opcode = struct.unpack(">h", struct.pack(">H", w1 >> 16))[0]
        self.ref = w1 & 0xFFFF
        self.version = w2 >> 24
        self.pkt = (w2 >> 16) & 0xFF
        self.res0 = w2 & 0xFFFF
        self.length = w3
        self.res1 = w4
        self.hdrlen = hdrlen
        self.res2 = res2
        self.checksum = checksum
        self.block = block

    def check(self, body):
        if self.hdrlen == 16:
            return "ok"
        if header_sum(*self.words, self.res2) != self.checksum:
            return "badsum"
        if self.hdrlen == 72 and self.res1 & EXTENDED and self.res1 & BODY_SUM:
            d = hashlib.md5(body).digest()
            if digest_word(d) != self.res2:
                return "badbody"
            plain = cbc_decrypt(sum_key(self.checksum, d), self.block[:16], self.block[16:])
            if plain != d:
                return "badbody"
        return "ok"


def words_of(data):
    return struct.unpack(">4I", data[:16])


def decode_header(data, hdrlen):
    words = words_of(data)
    if hdrlen == 16:
        return Header(words, 16)
    res2, checksum = struct.unpack(">2I", data[16:24])
    block = data[24:72] if hdrlen == 72 else bytes(48)
    return Header(words, hdrlen, res2, checksum, block)


def encode_reply(code, ref, version, body, form, sealed=False, length=None, badsum=False):
    """A reply message; |length| puts another value in the length word,
    |badsum| sends a header sum with its lowest bit flipped."""
    w1 = ((code & 0xFFFF) << 16) | (ref & 0xFFFF)
    w2 = (version & 0xFF) << 24
    w3 = len(body) if length is None else length & 0xFFFFFFFF
    w4 = NEW_STYLE | (EXTENDED if form == 72 else 0)
    res2, block = 0, bytes(48)
    if form == 72 and sealed:
        w4 |= BODY_SUM
        d = hashlib.md5(body).digest()
        res2 = digest_word(d)
    s = header_sum(w1, w2, w3, w4, res2)
    if form == 72 and sealed:
        block = SEAL_IV + cbc_encrypt(sum_key(s, d), SEAL_IV, d)
    if badsum:
        s ^= 1
    out = struct.pack(">4I", w1, w2, w3, w4)
    if form >= 24:
        out += struct.pack(">2I", res2, s)
    if form == 72:
        out += block
    return out + body


def decode_auth(body, version):
    """UID:GID:NAME:KIND:OPTIONS of an authentication record at the start of
    the body, or "bad"."""
    try:
        u = xdrlib.Unpacker(body)
        uid, gid = u.unpack_int(), u.unpack_int()
        name = u.unpack_string()
        if len(name) > 40:
            return "bad"
        kind = u.unpack_int()
        if kind in TOKEN_KINDS:
            n = u.unpack_int()
            token = u.unpack_opaque()
            if len(token) > n:
                return "bad"
        else:
            start = u.get_position()
            offset = u.unpack_uint()
            if offset < 4:
                return "bad"
            u.set_position(start + offset)
        options = u.unpack_int() if version >= 6 else -1
        # The log is split at blanks and the record at colons.
        text = "".join(chr(c) if 33 <= c < 127 and c != ord(":") else "_" for c in name)
        return "%d:%d:%s:%d:%d" % (uid, gid, text, kind, options)
    except (EOFError, xdrlib.Error, struct.error):
        return "bad"


def master_info(name, addr, port):
    p = xdrlib.Packer()
    p.pack_string(name.encode())
    p.pack_opaque(socket.inet_aton(addr))
    p.pack_opaque(struct.pack(">H", port))
    return p.get_buffer()


# --- Script ---------------------------------------------------------------------
def family_of(addr):
    for family in (socket.AF_INET, socket.AF_INET6):
        try:
            socket.inet_pton(family, addr)
            return family
        except OSError:
            pass
    raise ScriptError("bad address %s" % addr)


def source_of(text):
    """(family, address, port) of a `from` source that is not a host."""
    if text.startswith("["):
        addr, _, port = text[1:].partition("]:")
    elif text.count(":") > 1:
        addr, port = text, ""
    else:
        addr, _, port = text.partition(":")
    return family_of(addr), addr, int(port) if port else 0


def split_steps(words):
    """The actions of a rule: the words between ";" words."""
    steps = [[]]
    for w in words:
        if w == ";":
            steps.append([])
        else:
            steps[-1].append(w)
    return steps


def peer_text(peer):
    return ("[%s]:%d" if ":" in peer[0] else "%s:%d") % (peer[0], peer[1])


class Host:
    def __init__(self, name, addr, port, tcp):
        self.name, self.addr, self.port, self.tcp = name, addr, port, tcp
        self.udp = None
        self.listener = None


class Script:
    def __init__(self, path, fixtures):
        self.hosts = {}
        self.rules = []
        self.strict = False
        self.auth_codes = set()
        self.fixtures = fixtures
        self.vector_files = {}
        with open(path) as f:
            for n, line in enumerate(f, 1):
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                try:
                    self.statement(words)
                except (ScriptError, ValueError, IndexError) as e:
                    raise ScriptError("%s:%d: %s: %s" % (path, n, line.strip(), e))
        for host, _, _, steps in self.rules:
            if host not in self.hosts:
                raise ScriptError("rule for unknown host %s" % host)
            for action in steps:
                self.check_action(action)

    def statement(self, w):
        if w[0] == "host":
            if len(w) not in (4, 5) or (len(w) == 5 and w[4] != "notcp"):
                raise ScriptError("host NAME ADDR PORT [notcp]")
            family_of(w[2])
            self.hosts[w[1]] = Host(w[1], w[2], int(w[3]), len(w) == 4)
        elif w[0] == "strict" and len(w) == 1:
            self.strict = True
        elif w[0] == "auth" and len(w) == 2:
            self.auth_codes.add(int(w[1]))
        elif w[0] == "on" and len(w) >= 5:
            opcode = None if w[2] == "*" else int(w[2])
            nth = None if w[3] == "*" else int(w[3])
            self.rules.append((w[1], opcode, nth, split_steps(w[4:])))
        else:
            raise ScriptError("unknown statement")

    def vector(self, ref):
        if ref == "-":
            return b""
        fname, _, name = ref.partition(":")
        if fname not in self.vector_files:
            table = {}
            with open(os.path.join(self.fixtures, fname)) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2:
                        table[parts[0]] = b"" if parts[1] == "-" else bytes.fromhex(parts[1])
            self.vector_files[fname] = table
        if name not in self.vector_files[fname]:
            raise ScriptError("no vector %s" % ref)
        return self.vector_files[fname][name]

    def check_action(self, a):
        if not a:
            raise ScriptError("missing action")
        verb, rest = a[0], a[1:]
        if verb == "reply" and len(rest) in (1, 2):
            self.vector(rest[0])
            if len(rest) == 2:
                int(rest[1])
        elif verb == "code" and len(rest) == 1:
            int(rest[0])
        elif verb in ("masterinfo", "wrongmaster") and len(rest) in (1, 2):
            if rest[0] not in self.hosts:
                raise ScriptError("unknown host %s" % rest[0])
            if family_of(self.hosts[rest[0]].addr) != socket.AF_INET:
                raise ScriptError("the master record carries an IPv4 address")
            if len(rest) == 2:
                int(rest[1])
        elif verb in ("silent", "hang", "close") and not rest:
            pass
        elif verb == "delay" and rest:
            float(rest[0])
            self.check_action(rest[1:])
        elif verb == "stale":
            if rest and rest[0].lstrip("-").isdigit():
                rest = rest[1:]
            self.check_action(rest)
        elif verb == "from" and rest:
            if rest[0] not in self.hosts:
                source_of(rest[0])
            self.check_action(rest[1:])
        elif verb == "version" and rest:
            int(rest[0])
            self.check_action(rest[1:])
        elif verb in ("sealed", "badsum"):
            self.check_action(rest)
        elif verb == "length" and rest:
            int(rest[0])
            self.check_action(rest[1:])
        else:
            raise ScriptError("bad action %s" % " ".join(a))


# --- Serving ----------------------------------------------------------------------
class Context:
    """One request being answered: where replies go and how they look."""

    def __init__(self, daemon, host, proto, hdr, peer, conn=None):
        self.daemon, self.host, self.proto, self.hdr = daemon, host, proto, hdr
        self.peer, self.conn = peer, conn
        self.version = hdr.version
        self.source = None
        self.sealed = False
        self.length = None
        self.badsum = False

    def derive(self, **changes):
        c = Context(self.daemon, self.host, self.proto, self.hdr, self.peer, self.conn)
        c.__dict__.update(self.__dict__)
        c.__dict__.update(changes)
        return c

    def send(self, code, body, ref=None):
        data = encode_reply(code, self.hdr.ref if ref is None else ref, self.version, body,
                            self.hdr.hdrlen, self.sealed, self.length, self.badsum)
        if self.proto == "tcp":
            self.daemon.tcp_send(self.conn, data)
        else:
            self.daemon.udp_send(self.host, self.source, self.peer, data)


class Daemon:
    def __init__(self, script, log):
        self.script = script
        self.log = log
        self.sel = selectors.DefaultSelector()
        self.counts = {}
        self.timers = []
        self.seq = 0
        self.conns = {}
        self.spare = {}

    def bind(self):
        for h in self.script.hosts.values():
            family = family_of(h.addr)
            h.udp = socket.socket(family, socket.SOCK_DGRAM)
            h.udp.bind((h.addr, h.port))
            h.udp.setblocking(False)
            self.sel.register(h.udp, selectors.EVENT_READ, ("udp", h))
            if h.tcp:
                s = socket.socket(family, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((h.addr, h.port))
                s.listen(64)
                s.setblocking(False)
                h.listener = s
                self.sel.register(s, selectors.EVENT_READ, ("listen", h))

    def run(self, watch_stdin=True):
        if watch_stdin:
            self.sel.register(sys.stdin, selectors.EVENT_READ, ("stdin", None))
        while True:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, _ in self.sel.select(timeout):
                kind, obj = key.data
                if kind == "stdin":
                    if not os.read(sys.stdin.fileno(), 4096):
                        return
                elif kind == "udp":
                    self.on_datagram(obj)
                elif kind == "listen":
                    self.on_accept(obj)
                elif kind == "conn":
                    self.on_stream(key.fileobj, obj)
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, _, fn = heapq.heappop(self.timers)
                fn()

    def later(self, seconds, fn):
        self.seq += 1
        heapq.heappush(self.timers, (time.monotonic() + seconds, self.seq, fn))

    # UDP: one datagram is one request, header and body.
    def on_datagram(self, host):
        try:
            data, peer = host.udp.recvfrom(1 << 20)
        except (BlockingIOError, InterruptedError):
            return
        if len(data) < 16:
            sys.stderr.write("vaqd: %s: datagram of %d bytes dropped\n" % (host.name, len(data)))
            return
        w = words_of(data)
        if w[3] & EXTENDED:
            hdrlen = 72
        elif len(data) - 24 == w[2] and len(data) >= 24:
            hdrlen = 24
        else:
            hdrlen = 16
        if len(data) < hdrlen:
            hdrlen = 16
        hdr = decode_header(data, hdrlen)
        body = data[hdrlen:]
        bad = None if len(body) == hdr.length else "badlen"
        self.request(host, "udp", hdr, body, peer, None, bad)

    def udp_send(self, host, source, peer, data):
        sock = host.udp
        if source is not None:
            if source in self.script.hosts:
                sock = self.script.hosts[source].udp
            else:
                if source not in self.spare:
                    family, addr, port = source_of(source)
                    s = socket.socket(family, socket.SOCK_DGRAM)
                    s.bind((addr, port))
                    self.spare[source] = s
                sock = self.spare[source]
        try:
            sock.sendto(data, peer)
        except OSError as e:
            sys.stderr.write("vaqd: %s: reply to %s failed: %s\n" % (host.name, peer, e))

    # TCP: a connection carries one message after another, each a header
    # (16, 24 or 72 bytes) and the body of its length.
    def on_accept(self, host):
        try:
            conn, peer = host.listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        conn.setblocking(False)
        self.conns[conn] = [host, peer, b""]
        self.sel.register(conn, selectors.EVENT_READ, ("conn", host))

    def on_stream(self, conn, host):
        try:
            chunk = conn.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.tcp_close(conn)
            return
        state = self.conns[conn]
        state[2] += chunk
        while conn in self.conns:
            buf = state[2]
            if len(buf) < 16:
                return
            w = words_of(buf)
            hdrlen = 72 if w[3] & EXTENDED else (24 if self.script.strict else 16)
            if w[2] > MAX_BODY:
                sys.stderr.write("vaqd: %s: body of %d bytes refused\n" % (host.name, w[2]))
                self.tcp_close(conn)
                return
            if len(buf) < hdrlen + w[2]:
                return
            hdr = decode_header(buf, hdrlen)
            body = buf[hdrlen:hdrlen + hdr.length]
            state[2] = buf[hdrlen + hdr.length:]
            self.request(host, "tcp", hdr, body, state[1], conn, None)

    def tcp_send(self, conn, data):
        if conn not in self.conns:
            return
        try:
            conn.setblocking(True)
            conn.sendall(data)
            conn.setblocking(False)
        except OSError:
            self.tcp_close(conn)

    def tcp_close(self, conn):
        if conn in self.conns:
            self.sel.unregister(conn)
            del self.conns[conn]
            conn.close()

    # Requests and actions.
    def request(self, host, proto, hdr, body, peer, conn, bad):
        check = bad or hdr.check(body)
        auth = "-"
        if hdr.res1 & BODY_SUM or hdr.opcode in self.script.auth_codes:
            auth = decode_auth(body, hdr.version)
        self.log.write("%s %s %d %d %d %s %d %d 0x%08x %s %s %s\n" % (
            host.name, proto, hdr.opcode, hdr.ref, hdr.version, body.hex() or "-", hdr.hdrlen,
            hdr.res0, hdr.res1, check, auth, peer_text(peer)))
        self.log.flush()
        if check != "ok":
            return
        key = (host.name, hdr.opcode)
        self.counts[key] = n = self.counts.get(key, 0) + 1
        for rhost, opcode, nth, steps in self.script.rules:
            if rhost == host.name and opcode in (None, hdr.opcode) and nth in (None, n):
                ctx = Context(self, host, proto, hdr, peer, conn)
                for action in steps:
                    self.act(action, ctx)
                return

    def act(self, a, ctx):
        verb, rest = a[0], a[1:]
        hosts = self.script.hosts
        if verb == "reply":
            ctx.send(int(rest[1]) if len(rest) == 2 else NO_ERR, self.script.vector(rest[0]))
        elif verb == "code":
            ctx.send(int(rest[0]), b"")
        elif verb in ("masterinfo", "wrongmaster"):
            h = hosts[rest[0]]
            port = int(rest[1]) if len(rest) == 2 else h.port
            ctx.send(NO_ERR if verb == "masterinfo" else WRONG_MASTER, master_info(h.name, h.addr, port))
        elif verb in ("silent", "hang"):
            pass
        elif verb == "close":
            if ctx.proto == "tcp":
                self.tcp_close(ctx.conn)
        elif verb == "delay":
            self.later(float(rest[0]), lambda: self.act(rest[1:], ctx))
        elif verb == "stale":
            code = BAD_DATA
            if rest and rest[0].lstrip("-").isdigit():
                code, rest = int(rest[0]), rest[1:]
            ctx.send(code, b"", ref=ctx.hdr.ref - 1 if ctx.hdr.ref > 1 else 32759)
            self.act(rest, ctx)
        elif verb == "from":
            self.act(rest[1:], ctx.derive(source=rest[0]))
        elif verb == "version":
            self.act(rest[1:], ctx.derive(version=int(rest[0])))
        elif verb == "sealed":
            self.act(rest, ctx.derive(sealed=True))
        elif verb == "length":
            self.act(rest[1:], ctx.derive(length=int(rest[0])))
        elif verb == "badsum":
            self.act(rest, ctx.derive(badsum=True))


def main():
    ap = argparse.ArgumentParser(description="scripted cluster-information daemon")
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--ignore-stdin", action="store_true",
                    help="serve until SIGTERM only (for a shell that starts it in the background)")
    args = ap.parse_args()
    try:
        script = Script(args.script, args.fixtures)
    except (ScriptError, OSError) as e:
        sys.stderr.write("vaqd: %s\n" % e)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(args.log, "a") as log:
        daemon = Daemon(script, log)
        try:
            daemon.bind()
        except OSError as e:
            sys.stderr.write("vaqd: bind: %s\n" % e)
            return 2
        print("ready", flush=True)
        daemon.run(watch_stdin=not args.ignore_stdin)
    return 0


if __name__ == "__main__":
    sys.exit(main())
