#!/usr/bin/env python3
"""Writes the seed corpora of the handshake fuzz targets (token, reply,
users) into fuzz/corpus/. Digests come from hashlib, sealed texts from the
openssl command-line tool, made for the fuzz host's clock
(2024-03-01T12:00:00Z), its user alice ("alice-secret") and its
user-database key.

    fuzz/make_seeds.py
"""
import base64
import hashlib
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SECEXT = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
UTILITY = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
SCHEMA = "http://schemas.ovxdefault.org/ovx/2005/05/schema"
DIGEST_TYPE = ("http://docs.oasis-open.org/wss/2004/01/"
               "oasis-200401-wss-username-token-profile-1.0#PasswordDigest")
NOW = "2024-03-01T12:00:00Z"
LATER = "2024-03-01T13:00:00Z"
NONCE = bytes(range(16))
SESSION = bytes(range(100, 116))


def password_key(pw):
    return hashlib.sha1(pw.encode()).digest()[4:20]


def seal(key, plain, iv=b"\x42" * 16):
    ct = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(), "-nosalt"],
                        input=plain, capture_output=True, check=True).stdout
    return base64.b64encode(iv + ct).decode()


def token(user, key, created=NOW, ttl=None, cred=None):
    digest = base64.b64encode(hashlib.sha1(NONCE + created.encode() + key).digest()).decode()
    s = '<?xml version="1.0" encoding="UTF-8"?>\n'
    s += '<UsernameToken xmlns="%s"\n xmlns:wsu="%s"\n xmlns:tzk="%s">\n' % (SECEXT, UTILITY, SCHEMA)
    s += "  <Username>%s</Username>\n" % user
    s += '  <Password Type="%s">%s</Password>\n' % (DIGEST_TYPE, digest)
    s += '  <Nonce EncodingType="wsse:Base64Binary">%s</Nonce>\n' % base64.b64encode(NONCE).decode()
    s += "  <wsu:Created>%s</wsu:Created>\n" % created
    if ttl is not None:
        s += "  <tzk:CredentialTTL>%s</tzk:CredentialTTL>\n" % ttl
    if cred is not None:
        s += "  <tzk:Credential>%s</tzk:Credential>\n" % cred
    return (s + "</UsernameToken>\n").encode() + b"\0"


def reply(session_key, cred, expires):
    s = 'O<?xml version="1.0" encoding="UTF-8"?>\n<CredentialToken xmlns="%s"\nxmlns:wsu="%s">\n' % (SCHEMA, UTILITY)
    s += "  <SessionKey>%s</SessionKey>\n  <Credential>%s</Credential>\n" % (session_key, cred)
    s += "  <wsu:CredentialExpireTime>%s</wsu:CredentialExpireTime>\n</CredentialToken>\n" % expires
    return s.encode() + b"\0"


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    k = password_key("alice-secret")
    cred = seal(k, b'alice"' + LATER.encode() + b'"' + SESSION)
    write("token", "password", token("alice", k))
    write("token", "password_ttl", token("alice", k, ttl="60"))
    write("token", "credential", token("alice", SESSION, cred=cred))
    write("token", "credential_ttl", token("alice", SESSION, ttl="5", cred=cred))
    write("token", "wrong_password", token("alice", password_key("x")))
    write("token", "outside_window", token("alice", k, created="2024-02-01T12:00:00Z"))
    write("token", "unknown_user", token("nobody", k))
    write("token", "escaped_user", token("r&amp;d&#x41;", k))
    write("token", "doctype", b'<!DOCTYPE UsernameToken [<!ENTITY a "b">]>\n' + token("alice", k)[22 + 17:])
    write("token", "empty", b"")

    sk = seal(k, SESSION)
    write("reply", "lone_ok", b"O")
    write("reply", "refused", b"9")
    write("reply", "credential", reply(sk, cred, LATER))
    write("reply", "bad_expiry", reply(sk, cred, "later"))
    write("reply", "short_key", reply(seal(k, SESSION[:15]), cred, LATER))
    write("reply", "not_xml", b"O<CredentialToken>\0")

    shutil.copy(os.path.join(HERE, "..", "tests", "fixtures", "handshake", "users.xml"),
                os.path.join(HERE, "corpus", "users", "fixture.xml"))
    udb_key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
    small = ('<UserDatabase xmlns="%s"><UserList><UserEntry><User>alice</User><Password>%s</Password>'
             '</UserEntry></UserList></UserDatabase>' % (SCHEMA, seal(udb_key, b"alice-secret")))
    write("users", "small.xml", small.encode())
    write("users", "doctype.xml", ('<!DOCTYPE UserDatabase [<!ENTITY e "alice">]>' + small.replace(
        "<User>alice</User>", "<User>&e;</User>")).encode())
    write("users", "empty.xml", b"")


if __name__ == "__main__":
    main()
