// The statements of a period and one statement against the real operations: a workspace seeded
// through the commands (two tracks, a report in the example format, then a contract), its draft
// with the account's figures, the draft PDF, issuing, the issued PDF and the send panel asking
// for the mailbox's sending server.
import { join } from "node:path";
import { check } from "./browser.mjs";
import { failingCalls, openPage, shots, startServer } from "./live-harness.mjs";

const shot = shots("statements");

const words = {
  fr: {
    blocked: "Aucun contrat encore\u00a0: ajoutez-en un par artiste", addContract: "Ajouter un contrat", issue: "Émettre les relevés",
    draft: "Brouillon", issued: "Émis", issueYes: "Émettre", confirm: "Émettre 1 relevé pour janv. 2026 → juin 2026\u00a0?",
    toast: "1 relevé émis.", correct: "Rectifier…", review: "Voir", draftPdf: "Voir le PDF en brouillon", openPdf: "Ouvrir le PDF",
    send: "Envoyer à l’artiste", to: "À", sendNow: "Envoyer", saveAndSend: "Enregistrer et envoyer", server: "Serveur d’envoi",
    port: "Port", username: "Identifiant", earnings: "Détail des redevances", summary: "Résumé", draftWord: "(brouillon).pdf",
    payees: "Bénéficiaires", failed: "Le relevé n’a pas pu être envoyé.",
  },
  en: {
    blocked: "No contract yet: add one per artist", addContract: "Add a contract", issue: "Issue statements",
    draft: "Draft", issued: "Issued", issueYes: "Issue", confirm: "Issue 1 statement for Jan 2026 → Jun 2026?",
    toast: "1 statement issued.", correct: "Correct…", review: "Review", draftPdf: "See the draft PDF", openPdf: "Open the PDF",
    send: "Send to the artist", to: "To", sendNow: "Send", saveAndSend: "Save and send", server: "Sending server",
    port: "Port", username: "Username", earnings: "Royalty detail", summary: "Summary", draftWord: "(draft).pdf",
    payees: "Payees", failed: "The statement could not be sent.",
  },
};

const isrcs = ["FRZ032600011", "FRZ032600012"];
const sender = "releves@disques-lumiere.fr";

// A label with a mailbox to send from, the example report and its two tracks; no contract yet.
async function seedWithoutContract(server, fixtures) {
  await server.cmd("create_workspace");
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  await server.act("rows.put", { act: "mailbox.add", changes: [{ table: "mailbox", row: "mbx-releves", groups: { identity: { address: sender } } }] });
  await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
  const added = await server.act("catalogue.add_tracks", { isrcs });
  check(added.added === 2, `tracks: ${JSON.stringify(added)}`);
}

async function addContract(server) {
  const catalogue = await server.read("catalogue.view");
  const tracks = (catalogue.tracks ?? []).map((track) => track.id);
  check(tracks.length === 2, `catalogue: ${JSON.stringify(catalogue)}`);
  const added = await server.act("contracts.add", { artist: "Zoé Lune", rate: 1500, tracks, payees: [["Zoé Lune", 10000]] });
  check(added.added === true, `contract: ${JSON.stringify(added)}`);
  return added.account;
}

const euros = (page, locale, cents) =>
  page.evaluate(([l, c]) => new Intl.NumberFormat(l, { style: "currency", currency: "EUR" }).format(c / 100), [locale, cents]);

const inTemp = (server, path) => path.startsWith(join(server.home, "runtime", "Tallyhand") + "/") && path.endsWith(".pdf");

export function statementTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: a seeded period is blocked without a contract, then shows its draft, issues and opens its PDFs`, async () => {
      const server = await startServer(program);
      try {
        await seedWithoutContract(server, fixtures);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/statements`);
        const blocked = page.locator(".th-gate-notice", { hasText: w.blocked });
        await blocked.getByRole("link", { name: w.addContract }).waitFor();
        const issue = page.getByRole("button", { name: w.issue });
        check(await issue.isDisabled(), "Issue is enabled on a period with no statement");
        await shot(page, `run-blocked-${lang}`);

        const account = await addContract(server);
        await page.reload();
        const row = page.locator(`tr[data-account="${account}"]`);
        await row.getByRole("link", { name: "Zoé Lune" }).waitFor();
        const overview = await server.read("statements.overview");
        check(overview.status === "draft" && overview.statements.length === 1, `overview: ${JSON.stringify(overview)}`);
        const due = await euros(page, locale, overview.statements[0].due);
        const earned = await euros(page, locale, overview.statements[0].earned);
        check((await row.textContent()).includes(due) && (await row.textContent()).includes(earned), `row ${await row.textContent()}`);
        await page.locator(".th-page-header .th-tag", { hasText: w.draft }).waitFor();
        check(await issue.isEnabled(), "Issue is disabled on a ready draft");
        await shot(page, `run-draft-${lang}`);

        // The draft statement of the account and its draft PDF.
        await row.getByRole("link", { name: w.review }).click();
        await page.waitForURL(`${server.url}/statements/${account}`);
        await page.getByRole("heading", { name: w.earnings }).waitFor();
        await page.getByText(w.summary).waitFor();
        await page.locator(".th-stat-value", { hasText: due }).waitFor();
        await shot(page, `statement-draft-${lang}`);
        await page.getByRole("button", { name: w.draftPdf }).click();
        await page.waitForFunction(() => true);
        let opened = await server.control("/__test/opened");
        for (let i = 0; i < 50 && opened.files.length === 0; i += 1) {
          await page.waitForTimeout(200);
          opened = await server.control("/__test/opened");
        }
        check(opened.files.length === 1 && inTemp(server, opened.files[0]) && opened.files[0].endsWith(`Zoé Lune ${w.draftWord}`),
          `draft opened: ${JSON.stringify(opened.files)}`);

        // Issuing: the confirmation, the toast counting the statements, the header saying issued.
        await page.goto(`${server.url}/statements`);
        await issue.click();
        await page.getByText(w.confirm).waitFor();
        await shot(page, `run-confirm-${lang}`);
        await page.locator(".th-issue-confirm").getByRole("button", { name: w.issueYes, exact: true }).click();
        await page.getByRole("status").getByText(w.toast).waitFor();
        await page.locator(".th-page-header .th-tag", { hasText: w.issued }).waitFor();
        await page.getByRole("link", { name: w.correct }).waitFor();
        check((await page.getByRole("button", { name: w.issue }).count()) === 0, "Issue is still offered after issuing");
        await shot(page, `run-issued-${lang}`);

        // The issued statement: its PDF opened from the temporary folder.
        await page.locator(`tr[data-account="${account}"]`).getByRole("link", { name: "Zoé Lune" }).click();
        await page.waitForURL(`${server.url}/statements/${account}`);
        await page.getByRole("button", { name: w.openPdf }).click();
        for (let i = 0; i < 50 && opened.files.length < 2; i += 1) {
          await page.waitForTimeout(200);
          opened = await server.control("/__test/opened");
        }
        check(opened.files.length === 2 && inTemp(server, opened.files[1]), `issued PDF opened: ${JSON.stringify(opened.files)}`);
        await shot(page, `statement-issued-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: sending without settings asks for the sending server, filled in from the mailbox's address`, async () => {
      const server = await startServer(program);
      try {
        await seedWithoutContract(server, fixtures);
        const account = await addContract(server);
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", currency: "EUR", language: lang, issued_on: [2026, 7, 28] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
        // Until the mail commands are built, the command's refusal is given to the page as the real
        // command answers it for a mailbox without sending settings.
        const built = await server.cmd("send_statement", { mailbox: "none", statement: "none", to: "", subject: "", text: "", user: "owner" })
          .then(() => true, (failure) => !String(failure).includes("not_built"));
        const { context, page } = await openPage(server, locale, built ? "" : failingCalls(["send_statement"], "no_sending_settings"));
        await page.goto(`${server.url}/statements/${account}`);
        await page.getByRole("button", { name: w.send }).click();
        const panel = page.locator("[data-panel=send]");
        const sendButton = panel.getByRole("button", { name: w.sendNow, exact: true });
        const recipient = panel.getByRole("textbox", { name: new RegExp(`^${w.to} `, "u") });
        await recipient.fill("zoe@");
        check(await sendButton.isDisabled(), "Send is enabled for an address without a domain");
        await recipient.fill("  zoe@lune.example  ");
        check(await sendButton.isEnabled(), "Send is disabled for a good address");
        await sendButton.click();
        const form = panel.locator("[data-form=server]");
        await form.waitFor();
        check((await form.getByLabel(w.server).inputValue()) === "smtp.disques-lumiere.fr", "the guessed host");
        check((await form.getByLabel(w.port, { exact: true }).inputValue()) === "465", "the port");
        check((await form.getByLabel(w.username).inputValue()) === sender, "the username");
        check(await panel.getByRole("button", { name: w.saveAndSend }).isDisabled(), "Save and send without a password");
        check((await panel.getByRole("alert").count()) === 0, "an error shows beside the server form");
        await panel.getByRole("button", { name: w.saveAndSend }).scrollIntoViewIfNeeded();
        await shot(page, `statement-send-setup-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
