// What the end-to-end tests share: Chromium from the system, a fixed clock, a locale, and a
// tiny runner that prints one line per test and the closing count.
import { accessSync, constants, mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

// Chromium as the system has it: a setting, else the first one on PATH.
export function chromiumPath() {
  if (process.env.TALLYHAND_CHROMIUM) return process.env.TALLYHAND_CHROMIUM;
  for (const folder of (process.env.PATH ?? "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      try {
        accessSync(join(folder, name), constants.X_OK);
        return join(folder, name);
      } catch {
        // keep looking
      }
    }
  }
  return null;
}

// Ends the run for want of a tool: skipped (status 77) when run by hand, failed under CI=true, so
// that a CI machine without the tool is never green having run nothing.
export function missingTool(what) {
  if (process.env.CI === "true") {
    console.log(`FAILED: ${what} (under CI=true a missing tool fails the test)`);
    process.exit(1);
  }
  console.log(`skipped: ${what}`);
  process.exit(77);
}

// The fixed time of every test: 2026-07-28 10:00 in Paris.
export const fixedTime = new Date("2026-07-28T08:00:00Z");

// One Chromium per test run, started on first use: each test gets a context of its own (its own
// storage, permissions, locale and time zone), which costs a fraction of starting a browser with a
// fresh profile for every test.
let browserStarted = null;

function sharedBrowser() {
  if (!browserStarted) {
    const flags = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
    if (process.getuid?.() === 0) flags.push("--no-sandbox");
    browserStarted = chromium.launch({ executablePath: chromiumPath(), headless: true, args: flags }).then((browser) => {
      // A browser that went away (a crash) is started again for the next test.
      browser.once("disconnected", () => {
        browserStarted = null;
      });
      return browser;
    });
    browserStarted.catch(() => {
      browserStarted = null;
    });
  }
  return browserStarted;
}

export async function launch(locale) {
  const browser = await sharedBrowser();
  return browser.newContext({ locale, timezoneId: "Europe/Paris", viewport: { width: 1280, height: 820 } });
}

// Closes the run's browser, if one was started.
export async function closeBrowser() {
  const started = browserStarted;
  browserStarted = null;
  if (started) await (await started.catch(() => null))?.close();
}

export async function newPage(context) {
  const page = await context.newPage();
  await page.clock.install({ time: fixedTime });
  await page.clock.resume();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy|Refused to/i.test(message.text())) problems.push(`policy: ${message.text()}`);
  });
  page.problems = problems;
  return page;
}

export function artifactsFolder() {
  const folder = process.env.TALLYHAND_E2E_ARTIFACTS ?? join(process.cwd(), "test-results");
  mkdirSync(folder, { recursive: true });
  return folder;
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export async function run(name, tests) {
  let passed = 0;
  let failed = 0;
  // TALLYHAND_E2E_ONLY runs only the tests whose title holds its text (while developing).
  const only = process.env.TALLYHAND_E2E_ONLY;
  for (const [title, body] of tests) {
    if (only && !title.includes(only)) continue;
    const started = Date.now();
    try {
      await body();
      passed += 1;
      console.log(`ok   ${name}: ${title} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}: ${title}\n     ${error?.stack ?? error}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  await closeBrowser();
  return failed === 0;
}
