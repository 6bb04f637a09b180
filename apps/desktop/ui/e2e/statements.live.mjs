// The statements of a period and one statement against the real operations: a workspace seeded
// through the commands (two tracks, a report in the example format, then a contract), its draft
// with the account's figures, the draft PDF, issuing, the issued PDF, and the send panel asking
// for the mailbox's sending server, then sending to a real SMTP server on loopback.
import { mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { openPage, shots, startServer } from "./live-harness.mjs";
import { decodeWords, readMessage, sinkMissing, startSmtpSink } from "./smtp-sink.mjs";
import { checkNoOrphans } from "./pdf-checks.mjs";

const shot = shots("statements");

const words = {
  fr: {
    blocked: "Aucun contrat encore\u00a0: ajoutez-en un par artiste", addContract: "Ajouter un contrat", issue: "Émettre les relevés",
    draft: "Brouillon", issued: "Émis", issueYes: "Émettre", confirm: "Émettre 1 relevé pour janv. 2026 → juin 2026\u00a0?",
    toast: "1 relevé émis.", correct: "Rectifier…", review: "Voir", draftPdf: "Voir le PDF en brouillon", openPdf: "Ouvrir le PDF",
    send: "Envoyer à l’artiste", to: "À", sendNow: "Envoyer", saveAndSend: "Enregistrer et envoyer", server: "Serveur d’envoi",
    port: "Port", username: "Identifiant", earnings: "Détail des redevances", summary: "Résumé", draftWord: "(brouillon).pdf", draftMark: "Brouillon, non émis",
    payees: "Bénéficiaires", failed: "Le relevé n’a pas pu être envoyé.", password: "Mot de passe", subject: "Objet",
    auditPack: "Dossier de justificatifs", auditPackDone: "Dossier enregistré\u00a0: ",
    sent: "Relevé envoyé à zoe@lune.example.",
  },
  en: {
    blocked: "No contract yet: add one per artist", addContract: "Add a contract", issue: "Issue statements",
    draft: "Draft", issued: "Issued", issueYes: "Issue", confirm: "Issue 1 statement for Jan 2026 → Jun 2026?",
    toast: "1 statement issued.", correct: "Correct…", review: "Review", draftPdf: "See the draft PDF", openPdf: "Open the PDF",
    send: "Send to the artist", to: "To", sendNow: "Send", saveAndSend: "Save and send", server: "Sending server",
    port: "Port", username: "Username", earnings: "Royalty detail", summary: "Summary", draftWord: "(draft).pdf", draftMark: "Draft, not issued",
    payees: "Payees", failed: "The statement could not be sent.", password: "Password", subject: "Subject",
    auditPack: "Audit pack", auditPackDone: "Audit pack saved: ",
    sent: "Statement sent to zoe@lune.example.",
  },
};

const isrcs = ["FRZ032600011", "FRZ032600012"];
const sender = "releves@disques-lumiere.fr";

// A label with a mailbox to send from, the example report and its two tracks; no contract yet.
async function seedWithoutContract(server, fixtures) {
  await server.found();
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

// The text of a PDF, as poppler reads it.
const pdfText = (path) => execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" });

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
        // The payee's share and each detail row with the report rows it comes from.
        const view = await server.read("statements.account", { account });
        check(view.payouts?.length === 1 && view.breakdown?.length > 0, `statement: ${JSON.stringify(view)}`);
        await page.locator(".th-payees", { hasText: "Zoé Lune" }).getByText("100").waitFor();
        const provenances = await page.locator(".th-provenance").allTextContents();
        check(provenances.length === view.breakdown.length && view.breakdown.every((row) => provenances.some((text) => text.includes(row.provenance))),
          `provenance: ${JSON.stringify(provenances)}`);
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
        // Typeset like an issued statement, with the draft's mark; owner-only in the temporary folder.
        check(pdfText(opened.files[0]).includes(w.draftMark), `the draft PDF has no draft mark: ${pdfText(opened.files[0])}`);
        check((statSync(opened.files[0]).mode & 0o777) === 0o600, "the draft is readable by others");
        checkNoOrphans(opened.files[0], "the draft PDF");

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
        check(!pdfText(opened.files[1]).includes(w.draftMark) && pdfText(opened.files[1]).includes("Zoé Lune"), "the issued PDF's text");
        checkNoOrphans(opened.files[1], "the issued PDF");
        await shot(page, `statement-issued-${lang}`);

        // The audit pack, saved into the folder the dialog gives.
        const packs = join(server.home, "packs");
        mkdirSync(packs);
        await server.control("/__test/dialog", { answers: [packs] });
        await page.getByRole("button", { name: w.auditPack }).click();
        await page.getByRole("status").getByText(w.auditPackDone).waitFor();
        const saved = readdirSync(packs);
        check(saved.length === 1 && statSync(join(packs, saved[0])).size > 0, `audit pack: ${JSON.stringify(saved)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    const sending = `${locale}: sending without settings asks for the sending server, filled in from the mailbox's address; once saved, Send delivers the stored PDF to a real SMTP server`;
    // Without the SMTP server's tools the test is left out when run by hand, and fails under CI=true.
    const missing = sinkMissing();
    if (missing && process.env.CI !== "true") {
      console.log(`skipped: ${sending}: ${missing}`);
      continue;
    }
    tests.push([sending, async () => {
      if (missing) throw new Error(missing);
      const password = "app-password-4711";
      const sink = await startSmtpSink(sender, password);
      const server = await startServer(program, undefined, ["--smtp-trust-anchor", sink.anchor, "--smtp-port", String(sink.port)]);
      try {
        await seedWithoutContract(server, fixtures);
        const account = await addContract(server);
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", currency: "EUR", language: lang, issued_on: [2026, 7, 28] });
        check(issued.issued === true && issued.statements.length === 1, `issue: ${JSON.stringify(issued)}`);
        const statement = issued.statements[0];
        const { context, page } = await openPage(server, locale);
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
        check(sink.messages().length === 0, "a message went out without settings");
        await panel.getByRole("button", { name: w.saveAndSend }).scrollIntoViewIfNeeded();
        await shot(page, `statement-send-setup-${lang}`);

        // The test's server listens on loopback under the name its certificate holds, reached on
        // the test's own port with the security of the port saved: a port field of 25 saves 465
        // (TLS from the first byte), as 25 would be refused before connecting.
        await form.getByLabel(w.server).fill("localhost");
        await form.getByLabel(w.port, { exact: true }).fill("25");
        await form.getByLabel(w.password, { exact: true }).fill(password);
        const subject = await panel.getByLabel(w.subject, { exact: true }).inputValue();
        const text = await panel.locator("textarea").inputValue();
        await panel.getByRole("button", { name: w.saveAndSend }).click();
        await page.getByRole("status").getByText(w.sent).waitFor();
        await panel.waitFor({ state: "detached" });
        await shot(page, `statement-sent-${lang}`);

        const messages = sink.messages();
        check(messages.length === 1, `${messages.length} messages received`);
        const [{ eml, envelope }] = messages;
        check(JSON.stringify(envelope.mail_from) === JSON.stringify(sender) && JSON.stringify(envelope.rcpt_tos) === JSON.stringify(["zoe@lune.example", sender]),
          `envelope: ${JSON.stringify(envelope)}`);
        const message = readMessage(eml);
        check(message.ascii, "the written message is not pure US-ASCII");
        const names = message.fields.map(([name]) => name);
        check(JSON.stringify(names) === JSON.stringify(["From", "To", "Subject", "MIME-Version", "Date", "Content-Type"]), `headers: ${names}`);
        const value = (name) => message.fields.find(([n]) => n === name)[1];
        check(/^(=\?utf-8\?b\?[A-Za-z0-9+/=]+\?=\s*)+ <releves@disques-lumiere\.fr>$/u.test(value("From").replace(/\r\n/gu, "")), `From: ${value("From")}`);
        check(decodeWords(value("From")) === `Disques Lumière <${sender}>`, `From read back: ${decodeWords(value("From"))}`);
        check(value("To") === "zoe@lune.example", `To: ${value("To")}`);
        check(/^=\?utf-8\?b\?/u.test(value("Subject")) && decodeWords(value("Subject")) === subject, `Subject: ${value("Subject")} for ${subject}`);
        check(value("MIME-Version") === "1.0", `MIME-Version: ${value("MIME-Version")}`);
        check(/^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d \+0000$/u.test(value("Date")),
          `Date: ${value("Date")}`);
        check(/^multipart\/mixed;\s+boundary="[A-Za-z0-9]{40}"$/u.test(value("Content-Type")), `Content-Type: ${value("Content-Type")}`);

        check(message.parts.length === 2, `${message.parts.length} parts`);
        const [body, attachment] = message.parts;
        const partNames = (part) => part.fields.map(([name]) => name).sort().join(", ");
        check(partNames(body) === "Content-Transfer-Encoding, Content-Type", `text part headers: ${partNames(body)}`);
        check(body.field("content-type") === "text/plain; charset=utf-8", `text part: ${body.field("content-type")}`);
        check(["quoted-printable", "base64"].includes(body.field("content-transfer-encoding")), `text encoding: ${body.field("content-transfer-encoding")}`);
        check(body.content.toString("utf8") === text.replace(/\r?\n/gu, "\r\n"), `text: ${JSON.stringify(body.content.toString("utf8"))}`);
        const archive = await server.read("statements.archive");
        const listed = (Array.isArray(archive) ? archive : archive.statements).find((entry) => entry.id === statement);
        check(listed?.number, `archive: ${JSON.stringify(archive)}`);
        check(JSON.stringify(attachment.fields.map((field) => field.join(": "))) === JSON.stringify([
          `Content-Disposition: attachment; filename="${listed.number}.pdf"`, "Content-Type: application/pdf", "Content-Transfer-Encoding: base64"]),
        `attachment headers: ${JSON.stringify(attachment.fields)}`);
        // The stored PDF, as open_statement writes it into the temporary folder.
        await server.cmd("open_statement", { id: statement });
        const opened = await server.control("/__test/opened");
        check(opened.files.length === 1 && inTemp(server, opened.files[0]), `opened: ${JSON.stringify(opened.files)}`);
        const stored = readFileSync(opened.files[0]);
        check(stored.subarray(0, 5).toString("latin1") === "%PDF-" && attachment.content.equals(stored),
          `the attachment (${attachment.content.length} bytes) is not the stored PDF (${stored.length} bytes)`);

        // The server is kept with the mailbox, the password in the vault: the page never reads it.
        const mailboxes = JSON.stringify(await server.read("rows.list", { table: "mailbox" }));
        check(mailboxes.includes('"host":"localhost"') && mailboxes.includes('"port":465') && !mailboxes.includes(password), `mailbox rows: ${mailboxes}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
        await sink.stop();
      }
    }]);
  }
  return tests;
}
