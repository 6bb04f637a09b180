// A real IMAP server on loopback for the live tests: Debian's dovecot (dovecot-imapd), started
// with a configuration of the test's own (TLS from the first byte on a free port of 127.0.0.1,
// a certificate for localhost and 127.0.0.1 signed by a throwaway authority, passwd-file users,
// Maildir folders under the server's own folder). The system's dovecot service is never used.
// Messages are put in a mailbox with doveadm save, as a delivery would leave them.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { makeCertificates } from "./smtp-sink.mjs";

const dovecot = "/usr/sbin/dovecot";
const doveadm = "/usr/bin/doveadm";
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the server needs, or the reason it cannot run.
export function dovecotMissing() {
  if (![dovecot, doveadm, "/usr/lib/dovecot/imap"].every((path) => existsSync(path))) return "dovecot-imapd is not installed (scripts/setup installs it)";
  return null;
}

// A port of 127.0.0.1 free a moment ago.
export const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const accepts = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });

// The uid and gid of "nobody", that the mail processes run as.
function nobody() {
  try {
    return { uid: Number(execFileSync("id", ["-u", "nobody"], { encoding: "utf8" })), gid: Number(execFileSync("id", ["-g", "nobody"], { encoding: "utf8" })) };
  } catch {
    return { uid: 65534, gid: 65534 };
  }
}

// Starts dovecot for `users` ([{name, password}]). Answers {port, anchor (the authority's
// certificate file), deliver(user, bytes), stop()}.
export async function startDovecot(users) {
  // Short: dovecot's sockets live under it.
  const dir = mkdtempSync(join(tmpdir(), "th-imap-"));
  // The server's own processes (the auth and mail users) must reach the folder.
  chmodSync(dir, 0o755);
  const files = makeCertificates(dir);
  mkdirSync(join(dir, "run"));
  mkdirSync(join(dir, "state"));
  mkdirSync(join(dir, "home"));
  const { uid, gid } = nobody();
  if (userInfo().uid === 0) chownSync(join(dir, "home"), uid, gid);
  writeFileSync(join(dir, "passwd"), users.map((user) => `${user.name}:{PLAIN}${user.password}\n`).join(""));
  const port = await freePort();
  const config = join(dir, "dovecot.conf");
  writeFileSync(config, [
    `instance_name = tallyhand-e2e-${process.pid}-${port}`,
    `base_dir = ${dir}/run`, `state_dir = ${dir}/state`, `log_path = ${dir}/dovecot.log`,
    "protocols = imap", "listen = 127.0.0.1", "ssl = required",
    `ssl_cert = <${files.certificate}`, `ssl_key = <${files.key}`, "ssl_min_protocol = TLSv1.2",
    "auth_mechanisms = plain login", "disable_plaintext_auth = yes",
    `passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u ${dir}/passwd\n}`,
    `userdb {\n  driver = static\n  args = uid=${uid} gid=${gid} home=${dir}/home/%u\n}`,
    "mail_location = maildir:~/Maildir", "first_valid_uid = 1",
    "namespace inbox {\n  inbox = yes\n  separator = /\n  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n}",
    "imap_idle_notify_interval = 2 secs", "default_login_user = dovenull", "default_internal_user = dovecot",
    `service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n    port = ${port}\n    ssl = yes\n  }\n}`,
    "",
  ].join("\n"));
  const child = spawn(dovecot, ["-F", "-c", config], { stdio: ["ignore", "ignore", "inherit"] });
  let ended = false;
  const exited = new Promise((resolve) => child.once("exit", () => { ended = true; resolve(); }));
  for (let i = 0; i < 200 && !ended && !(await accepts(port)); i += 1) await pause(50);
  const stop = async () => {
    if (!ended) child.kill("SIGTERM");
    await exited;
    rmSync(dir, { recursive: true, force: true });
  };
  if (ended || !(await accepts(port))) {
    await stop();
    throw new Error("dovecot did not start");
  }
  const deliver = (user, bytes) => {
    execFileSync(doveadm, ["-c", config, "save", "-u", user, "-m", "INBOX"], { input: bytes, stdio: ["pipe", "ignore", "pipe"] });
  };
  return { port, anchor: files.anchor, deliver, stop };
}

// A message with attachments, as a distributor's or a lawyer's mail program writes it.
export function messageWith({ from, to, subject, date, text, attachments }) {
  const boundary = "tallyhand-e2e-boundary-2607";
  const lines = [
    `From: ${from}`, `To: ${to}`, `Subject: ${subject}`, `Date: ${date}`, `Message-ID: <${Date.now()}.${Math.random().toString(16).slice(2)}@e2e.example>`,
    "MIME-Version: 1.0", `Content-Type: multipart/mixed; boundary="${boundary}"`, "",
    `--${boundary}`, "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit", "", text,
  ];
  for (const { name, type, bytes } of attachments) {
    lines.push(`--${boundary}`, `Content-Type: ${type}; name="${name}"`, `Content-Disposition: attachment; filename="${name}"`,
      "Content-Transfer-Encoding: base64", "", ...(Buffer.from(bytes).toString("base64").match(/.{1,76}/gu) ?? []));
  }
  lines.push(`--${boundary}--`, "");
  return Buffer.from(lines.join("\r\n"), "utf8");
}
