// The live tests' harness: a tallyhand-ui-test-server on a home of its own, pages opened in
// Chromium with the server's internals, and the real commands called from the test itself.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { artifactsFolder, launch, newPage } from "./browser.mjs";

// The environment variables of the hosted services' configuration: none is inherited, so that a
// developer's own settings never reach a test, and the relay is a closed loopback port unless a
// test gives one (with --relay or through `env`).
const serviceVariables = ["TALLYHAND_RELAY_ADDRESS", "TALLYHAND_PORTAL_ADDRESS", "TALLYHAND_RELAY_TRUST_ANCHOR", "TALLYHAND_MICROSOFT_CLIENT_ID",
  "TALLYHAND_UPDATE_MANIFEST", "TALLYHAND_UPDATE_PUBLIC_KEY", "TALLYHAND_FEEDBACK_ADDRESS", "TALLYHAND_MODEL_ADDRESS", "TALLYHAND_MODEL_TRUST_ANCHOR"];

// Starts a server on `home` (a new empty one when not given), with the server's further options
// and variables of the hosted services' configuration.
export async function startServer(program, home = mkdtempSync(join(tmpdir(), "tallyhand-live-")), options = [], env = {}) {
  const inherited = Object.fromEntries(Object.entries(process.env).filter(([name]) => !serviceVariables.includes(name)));
  const child = spawn(program, ["--home", home, "--port", "0", ...options], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...inherited, TALLYHAND_RELAY_ADDRESS: "https://127.0.0.1:1", ...env },
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the test server ended with ${code}`)));
  });
  const { port, token } = JSON.parse(first);
  const url = `http://127.0.0.1:${port}`;
  const headers = { "x-tallyhand-token": token, "content-type": "application/json" };
  const internals = await (await fetch(`${url}/__internals.js`, { headers })).text();
  const control = (path, body) =>
    fetch(`${url}${path}`, { method: body === undefined ? "GET" : "POST", headers, body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
  // One command of the page, called as the page calls it; a failure throws its code.
  const cmd = async (command, args = {}) => {
    const answer = await fetch(`${url}/__invoke/${encodeURIComponent(command)}`, { method: "POST", headers, body: JSON.stringify(args) });
    const value = await answer.json();
    if (!answer.ok) throw new Error(`${command}: ${JSON.stringify(value)}`);
    return value;
  };
  // Founds a workspace and confirms its recovery words, as the welcome does once they were shown:
  // a workspace whose words were never confirmed sends the page back to the welcome. The words.
  const found = async () => {
    const words = await cmd("create_workspace");
    await cmd("recovery_words_seen");
    return words;
  };
  const act = (name, args) => cmd("act", { name, arguments: args, user: "owner" });
  const read = (name, args = {}) => cmd("read", { name, arguments: args });
  const stop = async () => {
    child.kill("SIGTERM");
    await exited;
  };
  return { child, home, url, internals, control, cmd, found, act, read, stop };
}

export async function openPage(server, locale, extra = "") {
  const context = await launch(locale);
  await context.addInitScript({ content: extra + server.internals });
  const page = await newPage(context);
  return { context, page };
}

export const invoke = (page, command, args = {}) =>
  page.evaluate(([c, a]) => window.__TALLYHAND_INTERNALS__.invoke(c, a).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })), [command, args]);

// The screenshot folder of one page of the program.
export function shots(pageName) {
  const folder = join(artifactsFolder(), pageName);
  mkdirSync(folder, { recursive: true });
  return (page, name) => page.screenshot({ path: join(folder, `${name}.png`), fullPage: true });
}

// An init script that makes the first calls matching `match` (a text found in the call's
// address and body) fail with `code`, `times` times.
export function failingCalls(match, code, times = 1) {
  return `(() => { let left = ${times}; const real = window.fetch.bind(window);
    window.fetch = (address, init) => {
      const text = String(address) + " " + String(init && init.body || "");
      if (left > 0 && String(address).includes("/__invoke/") && ${JSON.stringify(match)}.every((part) => text.includes(part))) {
        left -= 1;
        return Promise.resolve(new Response(JSON.stringify({ code: ${JSON.stringify(code)} }), { status: 400 }));
      }
      return real(address, init);
    }; })();`;
}

// The loopback relay as a process of its own (tallyhand-fake-relay, built beside the test
// server): its address and the file of its authority. `stop` closes its input and waits for it;
// `keepLinks` makes it serve a workspace's membership chain cut to its first links, as a relay
// rolling the membership back would; `flipBlobs` damages every file it holds for a workspace (a
// second call repairs them) and answers how many; `stall` makes it accept connections and answer
// none, or serve the held ones again.
export async function startRelay(program) {
  const candidates = [
    process.env.TALLYHAND_FAKE_RELAY,
    join(dirname(program), "tallyhand-fake-relay"),
    join(dirname(program), "..", "tests", "fakes", "relay", "tallyhand-fake-relay"),
  ].filter(Boolean);
  const found = candidates.find((path) => existsSync(path));
  if (!found) throw new Error(`no tallyhand-fake-relay among ${candidates.join(", ")}`);
  const anchor = join(mkdtempSync(join(tmpdir(), "tallyhand-relay-")), "authority.pem");
  const child = spawn(found, [anchor], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const lines = createInterface({ input: child.stdout });
  const nextLine = () =>
    new Promise((resolve, reject) => {
      lines.once("line", resolve);
      child.once("exit", (code) => reject(new Error(`the relay ended with ${code}`)));
    });
  const url = await nextLine();
  const keepLinks = async (workspace, count) => {
    const answered = nextLine();
    child.stdin.write(`keep-links ${workspace} ${count}\n`);
    return Number(await answered);
  };
  const flipBlobs = async (workspace) => {
    const answered = nextLine();
    child.stdin.write(`flip-blobs ${workspace}\n`);
    return Number(await answered);
  };
  // The hosted model's key the relay hands the workspace ("/ai/key").
  const aiKey = async (workspace, key) => {
    const answered = nextLine();
    child.stdin.write(`ai-key ${workspace} ${key}\n`);
    return await answered;
  };
  // A relay that accepts connections and answers none (`on`), or serves the held ones again.
  const stall = async (on) => {
    const answered = nextLine();
    child.stdin.write(`stall ${on ? "on" : "off"}\n`);
    return await answered;
  };
  return { url, anchor, keepLinks, flipBlobs, aiKey, stall, stop: async () => { child.stdin.end(); await exited; } };
}

// Files dropped on the window (the server's drop control), until the page has gone to `url`: the
// page takes drops once its listener is up, which a loaded machine can delay past any fixed wait,
// and a drop it took moves it away, so a drop is repeated only while it has not arrived.
export async function dropFiles(server, page, paths, url) {
  for (let attempt = 1; ; attempt += 1) {
    await server.control("/__test/drop", { paths });
    try {
      await page.waitForURL(url, { timeout: 2000 });
      return;
    } catch (error) {
      if (attempt >= 15) throw error;
    }
  }
}
