// The mailbox settings against the real commands and a real dovecot on loopback (started by
// tallyhand-dovecot-fixture with a certificate for Gmail's IMAP host; the test server connects
// every test login there and trusts the fixture's authority). A Gmail address fills the host in
// and opens the app-password guide; the app password pasted in groups connects once its blanks
// are removed (dovecot knows it without them); the mailbox is listed with its reading figures and
// its AI switch, then removed. A refused password shows its problem; a consent that fails after
// the connection reports the mailbox connected with the AI off; the Microsoft block opens the
// browser and is cancelled without a failure text; an Outlook address shows the notice; on a
// computer without a Microsoft application set up the block is not offered and the notice says so.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { failingCalls, openPage, startServer } from "./live-harness.mjs";

const shot = tallShots("mailboxes");
const address = "label@gmail.com";
const appPassword = "abcdefghijklmnop";

const words = {
  fr: {
    title: "Boîtes reliées", connect: "Relier une boîte", connectDo: "Relier", cancel: "Annuler", address: "Adresse", host: "Serveur IMAP", password: "Mot de passe",
    filled: "Rempli pour Gmail.", gmailTitle: "Gmail demande un mot de passe d’application, pas votre mot de passe habituel",
    consent: "Laisser l’IA lire les documents administratifs et les e-mails de cette boîte (hors lettres d’information, notifications et envois de musique)",
    connected: `Boîte reliée\u00a0: ${address}`, upToDate: "À jour", refusedState: "Mot de passe refusé", aiReads: "L’IA lit les documents et les e-mails de cette boîte",
    counts: "3 e-mails lus · 2 concernent le label · 3 fichiers gardés", removed: `Boîte retirée\u00a0: ${address}`, remove: `Retirer ${address}`, confirmRemove: "Retirer la boîte",
    refused: "La boîte a refusé cette adresse et ce mot de passe. Gmail demande un mot de passe d’application, pas votre mot de passe habituel.",
    consentFailed: `${address} est reliée, mais l’IA n’a pas pu être activée pour cette boîte. Réessayez avec son interrupteur IA.`,
    microsoft: "Se connecter avec Microsoft", waiting: "Terminez la connexion sur la page de Microsoft, dans votre navigateur, puis revenez ici.",
    outlook: "Microsoft n’accepte plus de mot de passe pour lire une boîte Outlook, Hotmail ou Microsoft 365. Utilisez «\u00a0Se connecter avec Microsoft\u00a0», plus haut.",
    outlookNotSetUp: "Microsoft n’accepte plus de mot de passe pour lire une boîte Outlook, Hotmail ou Microsoft 365, et la connexion avec Microsoft n’est pas configurée dans cette version de Tallyhand.",
    cancelled: "La connexion a été annulée", saved: "Réglage enregistré.",
    nameTitle: "Votre label", labelName: "Nom du label", next: "Continuer", kit: "Je les ai notés", mailTitle: "Reliez la boîte du label", done: "Tout est prêt",
  },
  en: {
    title: "Connected mailboxes", connect: "Connect a mailbox", connectDo: "Connect", cancel: "Cancel", address: "Address", host: "IMAP server", password: "Password",
    filled: "Filled in for Gmail.", gmailTitle: "Gmail asks for an app password, not your usual password",
    consent: "Let the AI read this mailbox’s administrative documents and its emails (not newsletters, notifications or music submissions)",
    connected: `Mailbox connected: ${address}`, upToDate: "Up to date", refusedState: "Password refused", aiReads: "AI reads this mailbox’s documents and emails",
    counts: "3 emails read · 2 about the label · 3 files kept", removed: `Mailbox removed: ${address}`, remove: `Remove ${address}`, confirmRemove: "Remove the mailbox",
    refused: "The mailbox refused this address and password. Gmail asks for an app password, not your usual one.",
    consentFailed: `${address} is connected, but the AI could not be switched on for this mailbox. Try again with its AI switch.`,
    microsoft: "Sign in with Microsoft", waiting: "Finish signing in on Microsoft’s page, in your browser, then come back here.",
    outlook: "Microsoft no longer accepts a password to read an Outlook, Hotmail or Microsoft 365 mailbox. Use “Sign in with Microsoft”, above.",
    outlookNotSetUp: "Microsoft no longer accepts a password to read an Outlook, Hotmail or Microsoft 365 mailbox, and signing in with Microsoft is not set up in this build of Tallyhand.",
    cancelled: "Signing in was canceled", saved: "Setting saved.",
    nameTitle: "Your label", labelName: "Label name", next: "Continue", kit: "I wrote them down", mailTitle: "Connect the label’s mailbox", done: "Everything is ready",
  },
};

// dovecot with the one user, or the reason it cannot run.
async function startDovecot(program) {
  const fixture = join(dirname(program), "tallyhand-dovecot-fixture");
  if (!existsSync(fixture)) return { missing: `${fixture} is not built` };
  const child = spawn(fixture, ["--user", address, "--password", appPassword, "--name", "imap.gmail.com"], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const first = await new Promise((resolve) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", () => resolve('{"missing":"the dovecot fixture ended"}'));
  });
  const answer = JSON.parse(first);
  const stop = async () => {
    child.stdin.end();
    await exited;
  };
  if (answer.missing) {
    await stop();
    return { missing: answer.missing };
  }
  return { port: answer.port, anchor: answer.anchor, stop };
}

// Waits until the row's hint reads `expected`, following what the page shows: the worker's first
// session signs in and reads the mailbox, which on a loaded two-core machine can take a minute or
// more, so the wait is bounded at three; a refused password never turns into it, so the refused
// state ends the wait at once. Answers the hints seen, in turn.
async function waitForHint(row, expected, refusedState, limitMs = 180_000) {
  const hint = row.locator(".th-setting-hint");
  const until = Date.now() + limitMs;
  const seen = [];
  for (;;) {
    const text = (await hint.textContent({ timeout: Math.max(1, until - Date.now()) }).catch(() => null)) ?? "";
    if (seen.at(-1) !== text) seen.push(text);
    if (text === expected) return seen;
    if (text.startsWith(refusedState)) throw new Error(`the mailbox refused its sign-in: ${seen.join(" → ")}`);
    if (Date.now() >= until) throw new Error(`no "${expected}" within ${limitMs / 1000} s: ${seen.join(" → ")}`);
    await row.page().waitForTimeout(200);
  }
}

const listOf = (answer) => (Array.isArray(answer) ? answer : answer.rows);

async function form(page, w) {
  await page.getByRole("button", { name: w.connect }).click();
  const card = page.locator(".th-mailbox-card");
  await card.getByRole("textbox", { name: w.address }).waitFor();
  return card;
}

export function mailboxLiveTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    tests.push([`${locale}: a Gmail mailbox connected through the form against dovecot, listed with its figures and AI switch, then removed`, async () => {
      const dovecot = await startDovecot(program);
      if (dovecot.missing) {
        if (process.env.CI === "true") throw new Error(dovecot.missing);
        console.log(`skipped: ${dovecot.missing}`);
        return;
      }
      const server = await startServer(program, undefined, ["--imap-trust-anchor", dovecot.anchor, "--imap-connect", `127.0.0.1:${dovecot.port}`]);
      try {
        await server.found();
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/mailboxes`);
          await page.getByRole("heading", { name: w.title }).waitFor();
          check((await page.locator(".th-mailbox-list").count()) === 0, "a list without mailboxes");
          await shot(page, `none-${lang}`);

          // A wrong password first: the problem shows, nothing is kept.
          let card = await form(page, w);
          const connectButton = card.getByRole("button", { name: w.connectDo, exact: true });
          check(await connectButton.isDisabled(), "Connect is enabled on an empty form");
          await card.getByRole("textbox", { name: w.address }).fill(address);
          check((await card.getByRole("textbox", { name: w.host }).inputValue()) === "imap.gmail.com", "the host is not filled in");
          await card.getByText(w.filled).waitFor();
          await card.getByText(w.gmailTitle).waitFor();
          await card.getByLabel(w.password, { exact: true }).fill("not the app password");
          await connectButton.click();
          // A test sign-in to dovecot: a loaded machine may take a while to answer.
          await card.getByText(w.refused).waitFor({ timeout: 90_000 });
          check(listOf(await server.read("rows.list", { table: "mailbox" })).length === 0, "a refused mailbox was kept");
          await shot(page, `refused-${lang}`);

          // The app password as Google shows it, in groups of four.
          await card.getByLabel(w.password, { exact: true }).fill("abcd efgh ijkl mnop");
          await card.getByRole("switch", { name: w.consent }).click();
          await shot(page, `form-${lang}`);
          await connectButton.click();
          await page.getByRole("status").getByText(w.connected).waitFor({ timeout: 90_000 });
          await card.waitFor({ state: "detached" });
          const rows = listOf(await server.read("rows.list", { table: "mailbox" }));
          check(rows.length === 1, `mailbox rows: ${JSON.stringify(rows)}`);
          const id = rows[0].id ?? rows[0].row;
          check(/^mbx-[0-9a-f]{16}$/u.test(id), `id ${id}`);
          check(!JSON.stringify(rows).includes(appPassword), "the password is in the row");

          // What the worker keeps of three messages read, two about the label.
          const seeded = await server.control("/__test/mail-read", { mailbox: id, messages: [{ label: "admin", files: 2 }, { label: "admin", files: 1 }, { label: "music" }] });
          check(seeded.messages === 3, `seeded: ${JSON.stringify(seeded)}`);
          const row = page.locator(`[data-mailbox="${address}"]`);
          await row.waitFor();
          // The figures and the state follow the mail as it is read, with no reload of the page;
          // the state is the mailbox worker's, once it has read the (empty) dovecot mailbox.
          const seen = await waitForHint(row, `${w.upToDate} · ${w.counts}`, w.refusedState);
          check(seen.at(-1) === `${w.upToDate} · ${w.counts}`, `hints: ${seen.join(" → ")}; view: ${JSON.stringify(await server.read("mailboxes.view", { month: "2026-07" }))}`);
          await row.getByText(`${w.upToDate} · ${w.counts}`).waitFor();
          const ai = row.getByRole("switch", { name: w.aiReads });
          check((await ai.getAttribute("aria-checked")) === "true", "the AI switch is off after the consent");
          await shot(page, `listed-${lang}`);

          await ai.click();
          await page.getByRole("status").getByText(w.saved).first().waitFor();
          await row.getByRole("switch", { name: w.aiReads, checked: false }).waitFor();

          // Removing asks once more; Cancel keeps the mailbox.
          await row.getByRole("button", { name: w.remove }).click();
          await row.getByRole("button", { name: w.cancel, exact: true }).click();
          await row.getByRole("button", { name: w.remove }).click();
          await shot(page, `remove-confirm-${lang}`);
          await row.getByRole("button", { name: w.confirmRemove }).click();
          await page.getByRole("status").getByText(w.removed).waitFor();
          await row.waitFor({ state: "detached" });
          check(listOf(await server.read("rows.list", { table: "mailbox" })).length === 0, "the mailbox row is still there");
          await shot(page, `removed-${lang}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }

        // The consent fails after the mailbox connected: it is reported connected, the AI off.
        const failing = await openPage(server, locale, failingCalls(["set_ai_consent"], "storage"));
        try {
          const page = failing.page;
          await page.goto(`${server.url}/settings/mailboxes`);
          const card = await form(page, w);
          await card.getByRole("textbox", { name: w.address }).fill(address);
          await card.getByLabel(w.password, { exact: true }).fill(appPassword);
          await card.getByRole("switch", { name: w.consent }).click();
          await card.getByRole("button", { name: w.connectDo, exact: true }).click();
          await page.getByRole("status").getByText(w.connected).waitFor();
          await page.getByText(w.consentFailed).waitFor();
          const row = page.locator(`[data-mailbox="${address}"]`);
          await row.getByRole("switch", { name: w.aiReads, checked: false }).waitFor();
          await shot(page, `consent-failed-${lang}`);
        } finally {
          await failing.context.close();
        }
      } finally {
        await server.stop();
        await dovecot.stop();
      }
    }]);

    tests.push([`${locale}: the welcome's mailbox step connects a Gmail mailbox against dovecot through the same form`, async () => {
      const dovecot = await startDovecot(program);
      if (dovecot.missing) {
        if (process.env.CI === "true") throw new Error(dovecot.missing);
        console.log(`skipped: ${dovecot.missing}`);
        return;
      }
      const server = await startServer(program, undefined, ["--imap-trust-anchor", dovecot.anchor, "--imap-connect", `127.0.0.1:${dovecot.port}`]);
      try {
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/welcome`);
          await page.getByRole("heading", { name: w.nameTitle }).waitFor();
          await page.getByLabel(w.labelName).fill("Lumen");
          await page.getByRole("button", { name: w.next }).click();
          await page.getByRole("switch", { name: w.kit }).click();
          await page.getByRole("button", { name: w.next }).click();
          await page.getByRole("heading", { name: w.mailTitle }).waitFor();
          const next = page.getByRole("button", { name: w.next });
          check(await next.isDisabled(), "Continue is enabled on an empty form");
          await page.getByRole("textbox", { name: w.address }).fill(address);
          check((await page.getByRole("textbox", { name: w.host }).inputValue()) === "imap.gmail.com", "the host is not filled in");
          await page.getByLabel(w.password, { exact: true }).fill("abcd efgh ijkl mnop");
          await shot(page, `welcome-mailbox-${lang}`);
          await next.click();
          await page.getByRole("heading", { name: w.done }).waitFor();
          const rows = listOf(await server.read("rows.list", { table: "mailbox" }));
          check(rows.length === 1 && JSON.stringify(rows).includes(address), `mailbox rows: ${JSON.stringify(rows)}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
        await dovecot.stop();
      }
    }]);

    tests.push([`${locale}: the Microsoft block opens the browser and is cancelled without a failure; an Outlook address shows the notice`, async () => {
      const server = await startServer(program, undefined, [], { TALLYHAND_MICROSOFT_CLIENT_ID: "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c41" });
      try {
        await server.found();
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/mailboxes`);
          const card = await form(page, w);
          await card.getByRole("textbox", { name: w.address }).fill("label@hotmail.fr");
          await card.getByText(w.outlook).waitFor();
          check((await card.getByRole("textbox", { name: w.host }).inputValue()) === "", "a host for Hotmail");
          await card.getByRole("button", { name: w.microsoft }).click();
          await card.getByText(w.waiting).waitFor();
          let opened = [];
          for (let i = 0; i < 50 && opened.length === 0; i += 1) {
            opened = (await server.control("/__test/opened")).links.filter((link) => link.startsWith("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?"));
            if (opened.length === 0) await page.waitForTimeout(100);
          }
          check(opened.length === 1, `the browser was not opened: ${JSON.stringify(opened)}`);
          check(new URL(opened[0]).searchParams.get("client_id") === "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c41", `another application: ${opened[0]}`);
          await shot(page, `microsoft-waiting-${lang}`);
          await card.getByRole("button", { name: w.cancel, exact: true }).first().click();
          await card.getByRole("button", { name: w.microsoft }).waitFor();
          await page.waitForTimeout(300);
          check((await card.getByText(w.cancelled).count()) === 0, "a failure text after Cancel");
          await shot(page, `microsoft-cancelled-${lang}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: without a Microsoft application set up, no Microsoft sign-in is offered and an Outlook address says why`, async () => {
      const server = await startServer(program);
      try {
        await server.found();
        check((await server.cmd("microsoft_available")) === false, "microsoft_available without a client id");
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/mailboxes`);
          const card = await form(page, w);
          await card.getByRole("textbox", { name: w.address }).fill("label@outlook.com");
          await card.getByText(w.outlookNotSetUp, { exact: true }).waitFor();
          check((await card.getByRole("button", { name: w.microsoft }).count()) === 0, "a Microsoft button without a client id");
          await shot(page, `microsoft-not-set-up-${lang}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
