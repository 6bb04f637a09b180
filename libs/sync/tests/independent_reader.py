#!/usr/bin/python3
"""A second reader of the sync records, written from their description alone: it shares no code
with libs/sync. CBOR comes from cbor2, Ed25519, X25519, XChaCha20-Poly1305 and ChaCha20-Poly1305
from PyNaCl (Debian's python3-cbor2 and python3-nacl), HKDF-SHA-256 and HPKE are written out
here, and BLAKE3 is the b3sum program.

Usage: independent_reader.py CASES.json
The cases file (written by the sync tests) holds batch headers with their expected fields,
sealed batches with the keys to open them and the ops they hold, keyrings with the secret key
that opens them and the keys they hold, and chains of links. Every case is opened and read here
and compared; the first difference ends the run with status 1. Prints one line per case kind.
"""

import hashlib
import hmac
import json
import subprocess
import sys

import cbor2
import nacl.bindings
import nacl.signing


def blake3(data):
    done = subprocess.run(["b3sum", "--no-names"], input=data, stdout=subprocess.PIPE, check=True)
    return bytes.fromhex(done.stdout.decode().strip())


def hkdf_extract(salt, ikm):
    return hmac.new(salt if salt else bytes(32), ikm, hashlib.sha256).digest()


def hkdf_expand(prk, info, length):
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def derive_key(key, label, salt):
    return hkdf_expand(hkdf_extract(salt, key), b"veldmark/v1/" + label, 32)


def verify(public_key, context, message, signature):
    framed = len(context).to_bytes(4, "big") + context + message
    nacl.signing.VerifyKey(public_key).verify(framed, signature)


# HPKE base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305 (RFC 9180).
KEM_SUITE = b"KEM" + (0x0020).to_bytes(2, "big")
HPKE_SUITE = b"HPKE" + (0x0020).to_bytes(2, "big") + (0x0001).to_bytes(2, "big") + (0x0003).to_bytes(2, "big")


def labeled_extract(suite, salt, label, ikm):
    return hkdf_extract(salt, b"HPKE-v1" + suite + label + ikm)


def labeled_expand(suite, prk, label, info, length):
    return hkdf_expand(prk, length.to_bytes(2, "big") + b"HPKE-v1" + suite + label + info, length)


def hpke_open(secret_key, info, box):
    enc, ciphertext = box[:32], box[32:]
    dh = nacl.bindings.crypto_scalarmult(secret_key, enc)
    kem_context = enc + nacl.bindings.crypto_scalarmult_base(secret_key)
    eae_prk = labeled_extract(KEM_SUITE, b"", b"eae_prk", dh)
    shared = labeled_expand(KEM_SUITE, eae_prk, b"shared_secret", kem_context, 32)
    psk_id_hash = labeled_extract(HPKE_SUITE, b"", b"psk_id_hash", b"")
    info_hash = labeled_extract(HPKE_SUITE, b"", b"info_hash", info)
    context = b"\x00" + psk_id_hash + info_hash
    secret = labeled_extract(HPKE_SUITE, shared, b"secret", b"")
    key = labeled_expand(HPKE_SUITE, secret, b"key", context, 32)
    nonce = labeled_expand(HPKE_SUITE, secret, b"base_nonce", context, 12)
    return nacl.bindings.crypto_aead_chacha20poly1305_ietf_decrypt(ciphertext, b"", nonce, key)


class Mismatch(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Mismatch(what)


def as_bytes(value, size=None):
    """A byte value written as an array of integers 0..255."""
    expect(isinstance(value, list) and all(isinstance(b, int) and 0 <= b <= 255 for b in value), "not a byte array")
    if size is not None:
        expect(len(value) == size, f"a byte array of {len(value)} elements, not {size}")
    return bytes(value)


HEADER_KEYS = ["version", "workspace", "stream", "epoch", "device", "incarnation", "batch_id", "count",
               "membership_head", "seen_seq", "seen_log_hash"]
HEADER_SIZES = {"workspace": 16, "device": 16, "incarnation": 16, "batch_id": 16, "membership_head": 32,
                "seen_log_hash": 32}


def read_header(data):
    header = cbor2.loads(data)
    expect(list(header.keys()) == HEADER_KEYS, f"header keys {list(header.keys())}")
    fields = {}
    for key in HEADER_KEYS:
        value = header[key]
        if key in HEADER_SIZES:
            fields[key] = as_bytes(value, HEADER_SIZES[key]).hex()
        else:
            fields[key] = value
    # Written with the shortest heads, definite lengths and keys in declaration order: what
    # cbor2 writes for the same values.
    expect(cbor2.dumps(header) == data, "the header is not in the written form")
    return fields


def check_header(case):
    data = bytes.fromhex(case["bytes"])
    expect(read_header(data) == case["fields"], "header fields differ")


def read_ops(op_list):
    ops = []
    for op in op_list:
        expect(isinstance(op, list) and len(op) == 3, "an op is not an array of 3")
        payloads = []
        for p in op[2]:
            expect(isinstance(p, list) and len(p) == 4, "a payload is not an array of 4")
            expect(isinstance(p[0], int) and isinstance(p[1], str) and isinstance(p[3], str), "payload types")
            payloads.append({"change": p[0], "group": p[1], "salt": as_bytes(p[2]).hex(), "value": p[3]})
        ops.append({"skeleton": as_bytes(op[0]).hex(), "signature": as_bytes(op[1]).hex(), "payloads": payloads})
    return ops


def check_batch(case):
    header, body, signature = (bytes.fromhex(case[k]) for k in ("header", "body", "signature"))
    fields = read_header(header)
    expect(len(signature) == 64, "the signature is not 64 bytes")
    verify(bytes.fromhex(case["device_sign"]), b"batch", blake3(header) + blake3(body), signature)
    batch_key = derive_key(bytes.fromhex(case["epoch_key"]), b"batch/" + fields["stream"].encode(),
                           bytes.fromhex(fields["workspace"]))
    nonce, sealed = body[:24], body[24:]
    plaintext = nacl.bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed, header, nonce, batch_key)
    expect(len(plaintext) % 1024 == 0, f"a plaintext of {len(plaintext)} bytes is not padded to 1024")
    n = int.from_bytes(plaintext[:4], "big")
    padding = plaintext[4 + n:]
    expect(len(padding) < 1024 and padding == bytes(len(padding)), "the padding is not the least run of zeros")
    encoded = plaintext[4:4 + n]
    op_list = cbor2.loads(encoded)
    expect(cbor2.dumps(op_list) == encoded, "the op list is not in the written form")
    expect(read_ops(op_list) == case["ops"], "the ops differ")
    expect(fields["count"] == len(case["ops"]), "count is not the number of ops")
    expect(len(plaintext) == case["plaintext_size"], "plaintext size")


def check_keyring(case):
    info = (b"veldmark/v1/keyring/" + bytes.fromhex(case["workspace"]) + case["epoch"].to_bytes(4, "big")
            + bytes.fromhex(case["device"]))
    expect(len(info) == 56, "the info is not 56 bytes")
    plaintext = hpke_open(bytes.fromhex(case["secret_key"]), info, bytes.fromhex(case["box"]))
    entries = cbor2.loads(plaintext)
    expect(cbor2.dumps(entries) == plaintext, "the keyring is not in the written form")
    keys = {}
    for entry in entries:
        expect(isinstance(entry, list) and len(entry) == 2, "an entry is not a pair")
        keys[str(entry[0])] = as_bytes(entry[1], 32).hex()
    expect([int(e) for e in keys] == sorted(int(e) for e in keys), "epochs not ascending")
    expect(keys == case["keys"], "the keys differ")
    expect(max(int(e) for e in keys) == case["epoch"], "the highest epoch is not the epoch it was sent for")


CHANGE_FIELDS = {
    "Genesis": ["workspace", "device", "sign", "wrap", "recovery"],
    "DeviceAdded": ["device", "sign", "wrap", "role"],
    "DeviceRevoked": ["device", "cut", "derived_cut"],
    "RoleSet": ["device", "role", "cut", "derived_cut"],
    "EpochRotated": ["epoch", "wraps"],
}
ROLES = ["owner", "admin", "staff", "read_only"]


def check_change(change):
    expect(isinstance(change, dict) and len(change) == 1, "a change is not a map of one entry")
    (kind, fields), = change.items()
    expect(kind in CHANGE_FIELDS, f"unknown kind {kind}")
    names = list(fields.keys())
    expected = [n for n in CHANGE_FIELDS[kind] if n in fields]
    expect(names == expected, f"{kind} fields {names}")
    for name, value in fields.items():
        if name in ("workspace", "device"):
            as_bytes(value, 16)
        elif name in ("sign", "wrap", "recovery"):
            as_bytes(value, 32)
        elif name == "role":
            expect(value in ROLES, "role")
        elif name == "wraps":
            for pair in value:
                expect(len(pair) == 2, "a wrap is not a pair")
                as_bytes(pair[0], 16)
                as_bytes(pair[1])
    return kind, fields


def check_chain(case):
    prev = bytes(32)
    signers = {}
    for n, encoded_hex in enumerate(case["links"], start=1):
        encoded = bytes.fromhex(encoded_hex)
        link = cbor2.loads(encoded)
        expect(list(link.keys()) == ["n", "prev", "change", "by", "signature"], "link keys")
        expect(cbor2.dumps(link) == encoded, "the link is not in the written form")
        expect(link["n"] == n, "n")
        expect(as_bytes(link["prev"], 32) == prev, "prev is not the hash of the link before")
        kind, fields = check_change(link["change"])
        by = as_bytes(link["by"], 16)
        if kind == "Genesis":
            signers[as_bytes(fields["device"])] = as_bytes(fields["sign"])
            signers[bytes(16)] = as_bytes(fields["recovery"])
        elif kind == "DeviceAdded":
            signers[as_bytes(fields["device"])] = as_bytes(fields["sign"])
        payload = cbor2.dumps([link["n"], link["prev"], link["change"], link["by"]])
        expect(payload[0] == 0x84, "the payload is not an array of 4")
        verify(signers[by], b"membership", payload, as_bytes(link["signature"], 64))
        prev = blake3(encoded)
        expect(prev.hex() == case["hashes"][n - 1], "the link hash differs")
    expect(prev.hex() == case["head"], "head")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    checks = {"headers": check_header, "batches": check_batch, "keyrings": check_keyring, "chains": check_chain}
    for kind, check in checks.items():
        for i, case in enumerate(cases[kind]):
            try:
                check(case)
            except Exception as error:  # noqa: BLE001 - every failure of a case is reported the same way
                print(f"{kind}[{i}]: {type(error).__name__}: {error}")
                return 1
        print(f"{kind}: {len(cases[kind])} read")
    revoked = cbor2.dumps({"DeviceRevoked": {"device": [7] * 16, "cut": 25, "derived_cut": 40}})
    if revoked.hex() != cases["device_revoked"]:
        print("device_revoked: the written form differs")
        return 1
    print("device_revoked: the same 60 bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
