// The embedded page against tallyhand-ui-test-server: the same files as the program serves and
// the same page-call handler as the window, on an empty HOME.
//
// usage: node e2e/live.test.mjs PATH/TO/tallyhand-ui-test-server [frame|welcome|reports|statements|corrections|archive|contracts|contract_editor|settings|mailboxes|home|computers|half_year|kept_choices|true_states|long_lists|large_lists|statement_figures|every_sale|file_verdicts|import_checks|inbox_truth|inbox_dead_ends|own_hosts|first_guess]
// (one suite; all of them when none is named)
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { archiveTests } from "./archive.live.mjs";
import { artifactsFolder, check, chromiumPath, launch, missingTool, newPage, run } from "./browser.mjs";
import { contractLiveTests } from "./contracts.live.mjs";
import { computerTests } from "./computers.live.mjs";
import { contractEditorTests } from "./contract-editor.live.mjs";
import { correctionLiveTests } from "./corrections.live.mjs";
import { everySaleTests } from "./every-sale.live.mjs";
import { importCheckTests } from "./import-checks.live.mjs";
import { fileVerdictTests } from "./file-verdicts.live.mjs";
import { fileWideTests } from "./file-wide.live.mjs";
import { firstGuessTests } from "./first-guess.live.mjs";
import { halfYearTests } from "./half-year.live.mjs";
import { homeTests } from "./home.live.mjs";
import { inboxDeadEndTests } from "./inbox-dead-ends.live.mjs";
import { inboxTruthTests } from "./inbox-truth.live.mjs";
import { invoke, openPage, startServer } from "./live-harness.mjs";
import { keptChoiceTests } from "./kept-choices.live.mjs";
import { largeListTests } from "./large-lists.live.mjs";
import { longListTests } from "./long-lists.live.mjs";
import { mailboxLiveTests } from "./mailboxes.live.mjs";
import { ownHostTests } from "./own-hosts.live.mjs";
import { reportTests } from "./reports.live.mjs";
import { settingsLiveTests } from "./settings.live.mjs";
import { statementFigureTests } from "./statement-figures.live.mjs";
import { statementTests } from "./statements.live.mjs";
import { trueStateTests } from "./true-states.live.mjs";
import { welcomeTests } from "./welcome.live.mjs";

const program = process.argv[2];
const suite = process.argv[3];
if (!program) {
  console.error("usage: node e2e/live.test.mjs PATH/TO/tallyhand-ui-test-server");
  process.exit(2);
}
if (!chromiumPath()) missingTool("chromium is not installed (scripts/setup installs it)");
const fixtures = fileURLToPath(new URL("./fixtures/", import.meta.url));

const artifacts = artifactsFolder();
const server = await startServer(program);

const tests = [
  ["the server refuses calls without its token", async () => {
    const answer = await fetch(`${server.url}/__invoke/workspace_state`, { method: "POST", body: "{}" });
    check(answer.status === 403, `status ${answer.status}`);
  }],
  ["on an empty HOME, / leads to the welcome page", async () => {
    const { context, page } = await openPage(server, "fr-FR");
    try {
      await page.goto(`${server.url}/`);
      await page.waitForURL(`${server.url}/welcome`);
      await page.getByRole("heading", { name: "Votre label" }).waitFor();
      await page.screenshot({ path: join(artifacts, "welcome-live-fr.png") });
      check(page.problems.length === 0, page.problems.join("\n"));
    } finally {
      await context.close();
    }
  }],
  ["the module commands: refused ones, links in scope, dialogs answered from the queue", async () => {
    const { context, page } = await openPage(server, "en-US");
    try {
      await page.goto(`${server.url}/welcome`);
      const emit = await invoke(page, "plugin:event|emit", { event: "sync:state", payload: {} });
      check(!emit.ok && String(emit.value).includes("not allowed"), `emit: ${JSON.stringify(emit)}`);
      const save = await invoke(page, "plugin:dialog|save", {});
      check(!save.ok, "the save dialog is open to the page");
      const tel = await invoke(page, "plugin:opener|open_url", { url: "tel:+33100000000" });
      check(!tel.ok, "a tel: link was opened");
      const mail = await invoke(page, "plugin:opener|open_url", { url: "mailto:hello@tallyhand.app" });
      check(mail.ok, `mail to the maker: ${JSON.stringify(mail)}`);
      await server.control("/__test/dialog", { answers: ["/tmp/sales.csv", null] });
      const picked = await invoke(page, "plugin:dialog|open", { options: { directory: false, filters: [{ name: "CSV, Excel, ZIP", extensions: ["csv"] }] } });
      check(picked.ok && picked.value === "/tmp/sales.csv", `dialog: ${JSON.stringify(picked)}`);
      const cancelled = await invoke(page, "plugin:dialog|open", { options: { directory: true } });
      check(cancelled.ok && cancelled.value === null, `cancelled dialog: ${JSON.stringify(cancelled)}`);
      const fullscreen = await invoke(page, "plugin:window|is_fullscreen", { label: "main" });
      check(fullscreen.ok && fullscreen.value === false, "full-screen state");
      const opened = await server.control("/__test/opened");
      check(JSON.stringify(opened.links) === '["mailto:hello@tallyhand.app"]', `opened: ${JSON.stringify(opened.links)}`);
      const unknown = await invoke(page, "no_such_command", {});
      check(!unknown.ok, "an unknown command answered");
    } finally {
      await context.close();
    }
  }],
  ["events reach the page's listeners through the stream", async () => {
    const { context, page } = await openPage(server, "en-US");
    try {
      await page.goto(`${server.url}/welcome`);
      await page.evaluate(() => {
        window.__received = [];
        const internals = window.__TALLYHAND_INTERNALS__;
        const handler = internals.transformCallback((message) => window.__received.push(message));
        return internals.invoke("plugin:event|listen", { event: "mail:state", target: { kind: "Any" }, handler });
      });
      await page.waitForTimeout(300);
      await server.control("/__test/emit", { name: "mail:state", payload: { mailbox: "m1", state: "offline", retry_in: 30 } });
      await page.waitForFunction(() => window.__received.length === 1, null, { timeout: 5000 });
      const message = await page.evaluate(() => window.__received[0]);
      check(message.event === "mail:state" && message.payload.state === "offline", JSON.stringify(message));
    } finally {
      await context.close();
    }
  }],
  ["a failing workspace_state shows the error panel, never a blank page", async () => {
    const failing = `
      (() => { const real = window.fetch.bind(window);
        window.fetch = (address, init) => String(address).includes("/__invoke/workspace_state")
          ? Promise.resolve(new Response(JSON.stringify({ code: "storage" }), { status: 400 }))
          : real(address, init); })();`;
    const context = await launch("en-US");
    await context.addInitScript({ content: failing + server.internals });
    const page = await newPage(context);
    try {
      await page.goto(`${server.url}/`);
      await page.getByRole("alert").getByText("This screen could not be shown").waitFor();
      await page.screenshot({ path: join(artifacts, "error-live-en.png") });
    } finally {
      await context.close();
    }
  }],
];

for (const locale of ["fr-FR", "en-US"]) {
  tests.push([`${locale}: after create_workspace, / shows the frame`, async () => {
    const { context, page } = await openPage(server, locale);
    try {
      await page.goto(`${server.url}/welcome`);
      const state = await invoke(page, "workspace_state");
      if (state.value !== "open") {
        const created = await invoke(page, "create_workspace");
        check(created.ok && Array.isArray(created.value) && created.value.length === 24, `create_workspace: ${JSON.stringify(created)}`);
        const seen = await invoke(page, "recovery_words_seen");
        check(seen.ok, `recovery_words_seen: ${JSON.stringify(seen)}`);
      }
      await page.goto(`${server.url}/`);
      await page.waitForURL(`${server.url}/`);
      await page.locator(".th-sidebar").waitFor();
      await page.getByRole("navigation").getByText(locale === "fr-FR" ? "À traiter" : "To review").waitFor();
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(artifacts, `frame-live-${locale.slice(0, 2)}.png`) });
      check(page.problems.length === 0, page.problems.join("\n"));
    } finally {
      await context.close();
    }
  }]);
}

const suites = {
  frame: tests,
  welcome: welcomeTests(program),
  reports: [...reportTests(program, fixtures), ...fileWideTests(program)],
  statements: statementTests(program, fixtures),
  corrections: correctionLiveTests(program),
  archive: archiveTests(program, fixtures),
  contracts: contractLiveTests(program, fixtures),
  contract_editor: contractEditorTests(program, fixtures),
  settings: settingsLiveTests(program, fixtures),
  mailboxes: mailboxLiveTests(program),
  home: homeTests(program, fixtures),
  computers: computerTests(program, fixtures),
  half_year: halfYearTests(program),
  kept_choices: keptChoiceTests(program),
  true_states: trueStateTests(program, fixtures),
  long_lists: longListTests(program),
  large_lists: largeListTests(program),
  statement_figures: statementFigureTests(program),
  every_sale: everySaleTests(program, fixtures),
  first_guess: firstGuessTests(program, fixtures),
  file_verdicts: fileVerdictTests(program, fixtures),
  inbox_truth: inboxTruthTests(program, fixtures),
  inbox_dead_ends: inboxDeadEndTests(program),
  import_checks: importCheckTests(program),
  own_hosts: ownHostTests(program),
};
if (suite !== undefined && !(suite in suites)) {
  console.error(`no suite ${suite}: ${Object.keys(suites).join(", ")}`);
  process.exit(2);
}
const chosen = suite === undefined ? Object.values(suites).flat() : suites[suite];

const ok = await run(suite ? `live ${suite}` : "live", chosen);
await server.stop();
process.exit(ok ? 0 : 1);
