#!/usr/bin/python3
"""Founding, joining and restoring killed at random moments, and two rounds started together.

Each trial starts the development command on a home of its own, kills it (SIGKILL) at a random
moment of the command's usual length, and starts the program again on the same home, as a label
whose computer lost power would:

- `create_workspace` (alone, followed by the confirmation of its words, or by a first write): the
  next start opens a workspace or offers the welcome again ("none"), never a folder that does not
  open ("locked"); after "none" `create_workspace` succeeds; a workspace whose words were never
  confirmed is never left with them unshown: it is gone, or it offers new words.
- `join_finish` as "staff" or "read_only" (invited and let in by computer A through the loopback
  relay): the next start opens the workspace with that role, never a wider one, or offers the
  welcome again and `create_workspace` succeeds.
- `restore_workspace` of a backup: the next start opens the restored workspace with its rows, or
  offers the welcome again and the restore succeeds.

After every next start no half-made folder is left beside the workspace folder. Last, two
`sync_now` of one workspace started at once both end well (the second waits for the first).

Usage: kill_trials.py TALLYHAND_DEV TALLYHAND_FAKE_RELAY SCRATCH_FOLDER [SEED]
Runs inside scripts/with-keyring, like label_half_year.py (skips without it, fails under CI=true).
The seed of the random moments is printed; given, the same moments are drawn again.
"""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from label_half_year import Dev, Failure, Step, check, equal, keyring_turn  # noqa: E402

TRIALS = {"create": 36, "join": 24, "restore": 24}
ROUND_PAIRS = 10
HALF_MADE = re.compile(r"^workspace-(founding|joining|discarded)-[0-9a-f]{16}$|^workspace-restoring-[0-9]+$")
TRACK = {"act": "track.add", "changes": [{"table": "track", "row": "t-1", "groups": {"identity": {"title": "Kept"}}}]}


def answer_of(line):
    """A printed answer: its JSON value, or the error code alone as {"code": ...}."""
    try:
        return json.loads(line)
    except json.JSONDecodeError:
        return {"code": line}


class Home(Dev):
    """One computer: a home of its own, its page commands aimed at the loopback relay."""

    def __init__(self, program, home, relay=None):
        super().__init__(program, home)
        os.makedirs(home, 0o700, exist_ok=True)
        self.relay = relay

    def invoke_args(self, pairs):
        args = [self.program, "invoke"]
        if self.relay:
            args += ["--relay", self.relay[0], "--relay-trust-anchor", self.relay[1]]
        for command, value in pairs:
            args += [command, value if value == "-" else json.dumps(value)]
        return args

    def invoke(self, *pairs):
        done = subprocess.run(self.invoke_args(pairs), capture_output=True, env=self.env, timeout=120)
        lines = done.stdout.decode().splitlines()
        check(done.returncode in (0, 1) and len(lines) == len(pairs),
              f"invoke {pairs}: status {done.returncode}: {done.stdout!r} {done.stderr!r}")
        return [answer_of(line) for line in lines]

    def start(self, *pairs):
        """The command running, its input and output piped."""
        return subprocess.Popen(self.invoke_args(pairs), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=self.env)

    def half_made(self):
        parent = os.path.dirname(self.folder)
        return sorted(name for name in os.listdir(parent) if HALF_MADE.match(name)) if os.path.isdir(parent) else []


def kill_after(process, seconds):
    """Kills the process after `seconds` unless it ended before; whether it was killed."""
    try:
        process.wait(timeout=seconds)
        return False
    except subprocess.TimeoutExpired:
        process.send_signal(signal.SIGKILL)
        process.wait()
        return True


def timed(run):
    started = time.monotonic()
    run()
    return time.monotonic() - started


def after_restart(home, what):
    """The next start of the program on the home: its state, with nothing half-made beside it."""
    state = home.invoke(("workspace_state", {}))[0]
    check(state in ("open", "none"), f"{what}: the next start finds the workspace {state!r}")
    equal(home.half_made(), [], f"{what}: half-made folders after the next start")
    return state


def create_trials(program, root, rng, report):
    endings = [
        ("alone", [("create_workspace", {})]),
        ("confirmed", [("create_workspace", {}), ("recovery_words_seen", {})]),
        ("written to", [("create_workspace", {}), ("act", {"name": "rows.put", "arguments": TRACK, "user": "owner"})]),
    ]
    usual = timed(lambda: Home(program, os.path.join(root, "create-usual")).invoke(*endings[2][1]))
    for n in range(TRIALS["create"]):
        ending, pairs = endings[n % len(endings)]
        home = Home(program, os.path.join(root, f"create-{n}"))
        moment = rng.uniform(0, usual * 1.3)
        process = home.start(*pairs)
        process.stdin.close()
        killed = kill_after(process, moment)
        printed = [answer_of(line) for line in process.stdout.read().decode().splitlines()]
        what = f"create trial {n} ({ending}, killed={killed} at {moment:.3f} s, printed {len(printed)})"
        state = after_restart(home, what)
        if state == "open":
            # Only words shown and confirmed, or a workspace that offers new ones, stay.
            words = home.invoke(("recovery_words", {}))[0]
            if ending == "confirmed":
                equal(words, None, f"{what}: the words of a confirmed founding")
            else:
                check(ending == "written to" and isinstance(words, list) and len(words) == 24,
                      f"{what}: a workspace with unconfirmed words opened, offering {words!r}")
                equal(home.invoke(("read", {"name": "rows.get", "arguments": {"table": "track", "row": "t-1"}}))[0]
                      ["groups"]["identity"]["title"], "Kept", f"{what}: the row written")
        else:
            check(not (ending != "alone" and len(printed) == 2), f"{what}: a founding confirmed or written to is gone")
            words = home.invoke(("create_workspace", {}))[0]
            check(isinstance(words, list) and len(words) == 24, f"{what}: create_workspace answered {words!r}")
        report[state] = report.get(state, 0) + 1
        shutil.rmtree(home.home)


def start_join(a, home, role, name=""):
    """The join of `home`, invited by A as `role` and let in by it, waiting for its input before
    join_finish: the running join and the code both showed."""
    inviting = a.start(("invite_device", {"role": role, "name": name}), ("invite_waiting", "-"),
                       ("invite_confirm", {"user": "owner"}))
    words = answer_of(inviting.stdout.readline().decode())
    check(isinstance(words, list) and len(words) == 12, f"invite_device answered {words!r}")
    joining = home.start(("join_start", {"words": " ".join(words)}), ("join_finish", "-"))
    code = answer_of(joining.stdout.readline().decode())
    check(isinstance(code, str) and len(code) == 32, f"join_start answered {code!r}")
    inviting.stdin.write(b"{}\n")
    inviting.stdin.close()
    let_in = [answer_of(line) for line in inviting.stdout.read().decode().splitlines()]
    inviting.wait()
    equal(let_in, [code, None], "invite_waiting and invite_confirm")
    return joining, code


def join_trials(program, root, relay, rng, report):
    a = Home(program, os.path.join(root, "join-a"), relay)
    a.invoke(("create_workspace", {}), ("recovery_words_seen", {}))
    check("sent" in a.invoke(("sync_now", {}))[0], "A founds the chain")

    def invite_and_join(home, role):
        return start_join(a, home, role)

    def finish(joining):
        joining.stdin.write(b"{}\n")
        joining.stdin.close()

    usual_home = Home(program, os.path.join(root, "join-usual"), relay)
    joining, code = invite_and_join(usual_home, "staff")
    usual = timed(lambda: (finish(joining), joining.wait()))
    equal(joining.stdout.read().decode().splitlines(), ["true"], "an unkilled join_finish")
    equal(a.invoke(("remove_device", {"device": code}))[0], None, "the unkilled join's computer removed")

    for n in range(TRIALS["join"]):
        role = ("staff", "read_only")[n % 2]
        home = Home(program, os.path.join(root, f"join-{n}"), relay)
        joining, code = invite_and_join(home, role)
        moment = rng.uniform(0, usual * 1.3)
        finish(joining)
        killed = kill_after(joining, moment)
        what = f"join trial {n} ({role}, killed={killed} at {moment:.3f} s)"
        state = after_restart(home, what)
        if state == "open":
            equal(home.invoke(("my_role", {}))[0], role, f"{what}: the role before any round")
            check("sent" in home.invoke(("sync_now", {}))[0], f"{what}: the first round")
            equal(home.invoke(("my_role", {}))[0], role, f"{what}: the role after a round")
        else:
            words = home.invoke(("create_workspace", {}))[0]
            check(isinstance(words, list) and len(words) == 24, f"{what}: create_workspace answered {words!r}")
        report[f"joined {state}"] = report.get(f"joined {state}", 0) + 1
        # Out again, so that the relay's limit of computers is never reached.
        equal(a.invoke(("remove_device", {"device": code}))[0], None, f"{what}: the computer removed")
        shutil.rmtree(home.home)


def restore_trials(program, root, rng, report):
    source = Home(program, os.path.join(root, "restore-source"))
    answers = source.invoke(("create_workspace", {}), ("recovery_words_seen", {}),
                            ("act", {"name": "rows.put", "arguments": TRACK, "user": "owner"}), ("back_up_now", {}))
    words = " ".join(answers[0])
    backup = os.path.join(answers[3]["folder"], f"veldmark-{answers[3]['created']}.vmk")
    restore = ("restore_workspace", {"path": backup, "words": words})
    usual = timed(lambda: equal(Home(program, os.path.join(root, "restore-usual")).invoke(restore), [None], "a restore"))
    get = ("read", {"name": "rows.get", "arguments": {"table": "track", "row": "t-1"}})
    for n in range(TRIALS["restore"]):
        home = Home(program, os.path.join(root, f"restore-{n}"))
        moment = rng.uniform(0, usual * 1.3)
        process = home.start(restore)
        process.stdin.close()
        killed = kill_after(process, moment)
        what = f"restore trial {n} (killed={killed} at {moment:.3f} s)"
        state = after_restart(home, what)
        if state == "none":
            equal(home.invoke(restore), [None], f"{what}: the restore again")
        equal(home.invoke(get)[0]["groups"]["identity"]["title"], "Kept", f"{what}: the restored row")
        report[f"restored {state}"] = report.get(f"restored {state}", 0) + 1
        shutil.rmtree(home.home)


def rounds_together(program, root, relay):
    home = Home(program, os.path.join(root, "rounds"), relay)
    home.invoke(("create_workspace", {}), ("recovery_words_seen", {}))
    for n in range(ROUND_PAIRS):
        changes = [{"table": "track", "row": f"t-{n}-{i}", "groups": {"identity": {"title": "T"}}} for i in range(40)]
        for i in range(0, len(changes), 10):
            home.tool("rows.put", {"act": "track.add", "changes": changes[i:i + 10]})
        both = [home.start(("sync_now", {})) for _ in range(2)]
        answers = []
        for process in both:
            process.stdin.close()
            answers.append(answer_of(process.stdout.read().decode().strip()))
            process.wait()
        for answer in answers:
            check(isinstance(answer, dict) and "sent" in answer, f"two rounds at once, pair {n}: {answers}")
        check(sum(answer["sent"] for answer in answers) >= 4, f"pair {n}: the four writes sent: {answers}")
        equal(home.invoke(("sync_now", {}))[0]["sent"], 0, f"pair {n}: nothing left to send")


def run(program, relay_program, root, seed):
    rng = random.Random(seed)
    report = {}
    authority = os.path.join(root, "relay-authority.pem")
    relay_process = subprocess.Popen([relay_program, authority], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        address = relay_process.stdout.readline().decode().strip()
        check(address.startswith("https://127.0.0.1:"), f"the relay's address: {address!r}")
        relay = (address, authority)
        with Step(f"1. create_workspace killed {TRIALS['create']} times"):
            create_trials(program, root, rng, report)
        with Step(f"2. join_finish killed {TRIALS['join']} times"):
            join_trials(program, root, relay, rng, report)
        with Step(f"3. restore_workspace killed {TRIALS['restore']} times"):
            restore_trials(program, root, rng, report)
        with Step(f"4. two sync_now at once, {ROUND_PAIRS} times"):
            rounds_together(program, root, relay)
    finally:
        relay_process.stdin.close()
        relay_process.wait()
    print("next starts:", ", ".join(f"{key} {value}" for key, value in sorted(report.items())))


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    program, relay_program, scratch = (os.path.abspath(p) for p in sys.argv[1:4])
    seed = int(sys.argv[4]) if len(sys.argv) == 5 else random.SystemRandom().randrange(1 << 32)
    refused, lock = keyring_turn(scratch)  # the lock is held until main returns
    if refused is not None:
        return refused
    this_run = tempfile.mkdtemp(prefix=f"kill-{os.getpid()}-", dir=scratch)
    print(f"seed {seed}", flush=True)
    try:
        run(program, relay_program, this_run, seed)
    except Failure as failure:
        print(f"FAILED (seed {seed}): {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(this_run, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
