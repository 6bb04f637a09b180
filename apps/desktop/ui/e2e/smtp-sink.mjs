// A real SMTP submission server on loopback for the live tests: aiosmtpd (Debian's
// python3-aiosmtpd) through tests/fakes/aiosmtpd_sink.py, with TLS from the first byte and a
// certificate for localhost and 127.0.0.1 made at test time by a throwaway authority. The
// authority's certificate is handed to the test server with --smtp-trust-anchor; nothing else
// trusts it. Also a small reader of the messages it received, written apart from the program's
// own message writer.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const sinkScript = fileURLToPath(new URL("../../../../tests/fakes/aiosmtpd_sink.py", import.meta.url));
const python = "/usr/bin/python3";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the sink needs, or the reason it cannot run.
export function sinkMissing() {
  try {
    execFileSync("openssl", ["version"], { stdio: "ignore" });
  } catch {
    return "openssl is not installed (scripts/setup installs it)";
  }
  try {
    execFileSync(python, ["-c", "import aiosmtpd"], { stdio: "ignore" });
  } catch {
    return "python3-aiosmtpd is not installed (scripts/setup installs it)";
  }
  return null;
}

// A throwaway authority (EC P-256) and a server certificate it signs for localhost and 127.0.0.1.
export function makeCertificates(dir) {
  const openssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tallyhand test authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost");
  writeFileSync(join(dir, "server.ext"), [
    "basicConstraints=critical,CA:FALSE",
    "keyUsage=critical,digitalSignature",
    "extendedKeyUsage=serverAuth",
    "subjectAltName=DNS:localhost,IP:127.0.0.1",
    "authorityKeyIdentifier=keyid",
    "subjectKeyIdentifier=hash",
    "",
  ].join("\n"));
  openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
    "-extfile", "server.ext", "-out", "server.pem");
  return { anchor: join(dir, "ca.pem"), certificate: join(dir, "server.pem"), key: join(dir, "server.key") };
}

// Starts the sink, signing in `user` with `password`. `messages()` gives what arrived, in order:
// {eml (bytes as received), envelope}. `stop()` ends it (by the id of the process it started).
export async function startSmtpSink(user, password) {
  const dir = mkdtempSync(join(tmpdir(), "tallyhand-smtp-"));
  const files = makeCertificates(dir);
  const out = join(dir, "out");
  mkdirSync(out);
  const child = spawn(python, [sinkScript, "implicit", files.certificate, files.key, user, password, out], { stdio: ["ignore", "inherit", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let ended = false;
  child.once("exit", () => { ended = true; });
  for (let i = 0; i < 150 && !existsSync(join(out, "port")); i += 1) {
    if (ended) break;
    await pause(100);
  }
  if (!existsSync(join(out, "port"))) {
    if (!ended) child.kill("SIGTERM");
    await exited;
    rmSync(dir, { recursive: true, force: true });
    throw new Error("the SMTP sink did not start");
  }
  const port = Number(readFileSync(join(out, "port"), "utf8"));
  const messages = () =>
    readdirSync(out)
      .filter((name) => /^\d+\.eml$/u.test(name))
      .map((name) => Number(name.slice(0, -4)))
      .sort((a, b) => a - b)
      .map((n) => ({ eml: readFileSync(join(out, `${n}.eml`)), envelope: JSON.parse(readFileSync(join(out, `${n}.json`), "utf8")) }));
  const stop = async () => {
    if (!ended) child.kill("SIGTERM");
    await exited;
    rmSync(dir, { recursive: true, force: true });
  };
  return { port, anchor: files.anchor, messages, stop };
}

// The header lines of an entity, unfolded, as [name, value] in their order.
function headerFields(head) {
  const fields = [];
  for (const line of head.split("\r\n")) {
    if (/^[ \t]/u.test(line) && fields.length > 0) fields[fields.length - 1][1] += `\r\n${line}`;
    else {
      const colon = line.indexOf(":");
      fields.push([line.slice(0, colon), line.slice(colon + 1).replace(/^ /u, "")]);
    }
  }
  return fields;
}

// Decodes the RFC 2047 encoded words of a header value (the "utf-8?b" form the program writes;
// white space between two encoded words is dropped).
export function decodeWords(value) {
  const unfolded = value.replace(/\r\n[ \t]/gu, " ");
  return unfolded
    .replace(/(\?=)[ \t]+(?==\?)/gu, "$1")
    .replace(/=\?utf-8\?b\?([A-Za-z0-9+/=]*)\?=/giu, (_, text) => Buffer.from(text, "base64").toString("utf8"));
}

function splitEntity(bytes) {
  const text = bytes.toString("latin1");
  const end = text.indexOf("\r\n\r\n");
  return { fields: headerFields(text.slice(0, end)), body: text.slice(end + 4) };
}

function decodeBody(body, encoding) {
  if (encoding === "base64") return Buffer.from(body.replace(/\s+/gu, ""), "base64");
  if (encoding === "quoted-printable") {
    const soft = body.replace(/=\r\n/gu, "");
    return Buffer.from(soft.replace(/=([0-9A-F]{2})/gu, (_, hex) => String.fromCharCode(parseInt(hex, 16))), "latin1");
  }
  return Buffer.from(body, "latin1");
}

// A received message: its header fields and its parts ({fields, content: Buffer}). Only what the
// statement mail uses: one multipart/mixed level.
export function readMessage(eml) {
  const { fields, body } = splitEntity(eml);
  const type = fields.find(([name]) => name.toLowerCase() === "content-type")?.[1] ?? "";
  const boundary = /boundary="([^"]+)"/u.exec(type)?.[1];
  const parts = [];
  if (boundary) {
    const sections = body.split(`--${boundary}`);
    for (const section of sections.slice(1)) {
      if (section.startsWith("--")) break;
      const entity = splitEntity(Buffer.from(section.replace(/^\r\n/u, "").replace(/\r\n$/u, ""), "latin1"));
      const field = (name) => entity.fields.find(([n]) => n.toLowerCase() === name)?.[1] ?? "";
      parts.push({ fields: entity.fields, field, content: decodeBody(entity.body, field("content-transfer-encoding")) });
    }
  }
  return { fields, boundary, parts, ascii: !eml.some((byte) => byte > 0x7e) };
}
