#!/usr/bin/python3
"""The hosted services from the configuration file alone, through the development command.

A home's `services.json` names a loopback relay and a loopback model service with their
authorities; `tallyhand-dev invoke`, given no flag of its own, founds a workspace, synchronises
it with that relay and gets the model key the relay holds for it. The diagnostics say where each
service came from and show no address. Without a Microsoft client identifier no sign-in is
offered and without an update key `check_for_updates` answers "not_set_up" at once; an
environment variable sets the identifier; a file naming an address badly stops the command with
a message naming the file and the key.

Usage: hosted_services.py TALLYHAND_DEV TALLYHAND_FAKE_RELAY TALLYHAND_FAKE_MODEL SCRATCH_FOLDER
Runs inside scripts/with-keyring, like label_half_year.py (skips without it, fails under CI=true).
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from label_half_year import Dev, Step, check, equal, in_private_keyring, write  # noqa: E402

CLIENT_ID = "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c41"
SERVICE_VARIABLES = ("TALLYHAND_RELAY_ADDRESS", "TALLYHAND_PORTAL_ADDRESS", "TALLYHAND_RELAY_TRUST_ANCHOR",
                     "TALLYHAND_MICROSOFT_CLIENT_ID", "TALLYHAND_UPDATE_MANIFEST", "TALLYHAND_UPDATE_PUBLIC_KEY",
                     "TALLYHAND_FEEDBACK_ADDRESS", "TALLYHAND_MODEL_ADDRESS", "TALLYHAND_MODEL_TRUST_ANCHOR")


def started(program, folder, name):
    """A loopback service process: its address (the first line it prints) and its authority."""
    authority = os.path.join(folder, f"{name}-authority.pem")
    process = subprocess.Popen([program, authority], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    address = process.stdout.readline().decode().strip()
    check(address.startswith("https://127.0.0.1:"), f"the {name}'s address: {address!r}")
    return process, address, authority


def run(program, relay_program, model_program, root):
    relay, relay_address, relay_authority = started(relay_program, root, "relay")
    model, model_address, model_authority = started(model_program, root, "model")
    try:
        dev = Dev(program, os.path.join(root, "home"))
        for name in SERVICE_VARIABLES:
            dev.env.pop(name, None)
        config = os.path.join(dev.home, ".config", "app.pemdry.veldmark")
        os.makedirs(config, 0o700)
        services = {"relay": {"address": relay_address, "trust_anchor": relay_authority},
                    "model": {"address": model_address, "trust_anchor": model_authority}}
        write(os.path.join(config, "services.json"), json.dumps(services, indent=2) + "\n")

        with Step("1. founded and synchronised with the configured relay, no flag given"):
            answers = dev.invoke(("create_workspace", {}), ("recovery_words_seen", {}), ("sync_now", {}),
                                 ("diagnostics", {}))
            check(isinstance(answers[0], list) and len(answers[0]) == 24, f"the phrase: {answers[0]}")
            check(isinstance(answers[2], dict) and "sent" in answers[2], f"sync_now: {answers[2]}")
            text = answers[3]
            check(("services: relay.address=file relay.portal=built-in relay.trust_anchor=file "
                   "microsoft.client_id=none updates.manifest=built-in updates.public_key=none "
                   "feedback.address=built-in model.address=file model.trust_anchor=file\n") in text,
                  f"the diagnostics' services line:\n{text}")
            for secret in (relay_address, model_address, relay_authority):
                check(secret not in text, f"{secret} in the diagnostics")
            workspace = next(line.split(": ")[1] for line in text.splitlines() if line.startswith("workspace id: "))

        with Step("2. the model key the relay holds is fetched and kept"):
            relay.stdin.write(f"ai-key {workspace} sk-ant-e2e-0618\n".encode())
            relay.stdin.flush()
            equal(relay.stdout.readline().decode().strip(), "ok", "the relay took the key")
            equal(dev.invoke(("ai_key_state", {}), ("ai_access", {}), ("ai_key_state", {})), [False, "on", True],
                  "the key's state before and after ai_access")

        with Step("3. no Microsoft sign-in and no update check without their settings"):
            began = time.monotonic()
            answers = dev.invoke(("microsoft_available", {}), ("check_for_updates", {}), ("update_state", {}))
            check(time.monotonic() - began < 20, "the commands waited")
            equal(answers[0], False, "microsoft_available")
            equal((answers[1]["status"], answers[2]["status"]), ("not_set_up", "not_set_up"), "the update states")
            answers = dev.invoke(("connect_microsoft", {"language": "en", "user": "ana"}))
            equal(answers[0], {"code": "microsoft_unavailable"}, "connect_microsoft")
            dev.env["TALLYHAND_MICROSOFT_CLIENT_ID"] = CLIENT_ID
            equal(dev.invoke(("microsoft_available", {})), [True], "microsoft_available with the variable")
            del dev.env["TALLYHAND_MICROSOFT_CLIENT_ID"]

        with Step("4. a file naming an address badly stops the command"):
            services["relay"]["address"] = relay_address.replace("https://", "http://")
            write(os.path.join(config, "services.json"), json.dumps(services))
            status, out, err = dev.run(["invoke", "workspace_state", "{}"])
            equal(status, 1, "the status")
            check(b"services.json: \"relay.address\" must be an https address" in err, f"the message: {err!r}")
            equal(out, b"", "nothing ran")
    finally:
        for process in (relay, model):
            process.stdin.close()
            process.wait(timeout=30)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    program, relay_program, model_program, scratch = (os.path.abspath(p) for p in sys.argv[1:])
    return in_private_keyring(scratch, "services", lambda folder: run(program, relay_program, model_program, folder))


if __name__ == "__main__":
    sys.exit(main())
