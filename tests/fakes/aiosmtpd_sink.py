#!/usr/bin/python3
"""A real SMTP submission server on loopback for the mail tests, built on aiosmtpd.

    aiosmtpd_sink.py MODE CERT KEY USER PASSWORD OUT_DIR

MODE is "implicit" (TLS from the first byte) or "starttls" (STARTTLS required before anything
else). It signs in USER with PASSWORD (PLAIN and LOGIN, only over TLS), writes each message it
receives, exactly as it arrived once the dots are unstuffed, to OUT_DIR/N.eml with its envelope
in OUT_DIR/N.json ({"mail_from", "rcpt_tos", "mail_options"}), and writes its port to
OUT_DIR/port once it accepts connections. It runs until it is ended by a signal.
"""
import json
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sink:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        base = os.path.join(self.out_dir, str(n))
        with open(base + ".json.partial", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "mail_options": envelope.mail_options}, f)
        with open(base + ".eml.partial", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.partial", base + ".eml")
        os.rename(base + ".json.partial", base + ".json")
        return "250 2.0.0 Message accepted"


def main():
    mode, cert, key, user, password, out_dir = sys.argv[1:7]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == user.encode() and \
            auth_data.password == password.encode()
        return AuthResult(success=ok)

    # With TLS from the first byte aiosmtpd does not know the session is protected: it would
    # offer no AUTH if asked to require TLS for it.
    options = dict(hostname="127.0.0.1", port=free_port(), authenticator=authenticator,
                   auth_require_tls=mode != "implicit", decode_data=False, enable_SMTPUTF8=True)
    if mode == "implicit":
        controller = Controller(Sink(out_dir), ssl_context=context, **options)
    else:
        controller = Controller(Sink(out_dir), tls_context=context, require_starttls=True, **options)
    controller.start()
    with open(os.path.join(out_dir, "port.partial"), "w") as f:
        f.write(str(controller.port))
    os.rename(os.path.join(out_dir, "port.partial"), os.path.join(out_dir, "port"))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
