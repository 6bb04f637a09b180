// The inbox's dead ends, against a real dovecot on loopback and the loopback model: a corrected
// report sent again under the same file name is told apart from the first by its mail's subject,
// on the inbox and on Home, and once the first is imported the refusal of the correction offers
// to replace it, as the import page does; a report whose amounts pass the exact range says from
// its suggestion that it cannot be imported and why, and the import page's preview says so before
// anything is asked; a contract that comes as a PDF the program cannot read (locked by a password,
// or a scan with no text) is listed as a document that could not be read, with its mail.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { dovecotMissing, messageWith } from "./dovecot.mjs";
import { withLabelMailbox } from "./inbox-truth.live.mjs";

const shot = tallShots("inbox-dead-ends");
const nb = "\u00a0";

const words = {
  fr: {
    importReport: "Importer le rapport", fileIt: "Classer",
    reportImported: `Rapport importé${nb}: exemple-juillet.csv`,
    subject: (text) => `Objet${nb}: ${text}`,
    samePeriod: `Ce distributeur a déjà envoyé un rapport pour ces mois${nb}: exemple-juillet.csv. Ce fichier en est-il une version corrigée${nb}?`,
    replaces: "Il remplace ce rapport",
    cannot: "mais il ne peut pas être importé. Des montants de ce rapport, ou leur total, dépassent ce que Tallyhand compte exactement",
    ordinary: "L’importer ajoute ses lignes au calcul.",
    choose: "Choisir un fichier", tooLarge: "Des montants de ce rapport, ou leur total, dépassent ce que Tallyhand compte exactement",
    save: "Enregistrer le rapport", filed: "Classé. Retrouvez-le avec Filtrer → Classés.",
    unread: (file) => `Document illisible${nb}: «${nb}${file}${nb}»`,
    fillContract: "Remplir le contrat", prefilled: "Rempli d’après le contrat lu par l’IA",
    noTracks: "Aucun titre au catalogue", waitingTitle: `Un rapport attend encore dans «${nb}À traiter${nb}».`,
    waitingImport: `Importer «${nb}exemple-juillet.csv${nb}»`, waitingImported: `Rapport importé${nb}: exemple-juillet.csv. Ses titres sont proposés ci-dessous.`,
    foundTitle: "2 titres des rapports importés ne sont pas encore au catalogue.", addFound: "Ajouter 2 titres au catalogue",
    saveContract: "Enregistrer le contrat", saved: `Contrat enregistré${nb}: Lou Amar`,
    locked: "il est protégé par un mot de passe", blank: "Tallyhand n’a trouvé aucun texte",
  },
  en: {
    importReport: "Import the report", fileIt: "File it",
    reportImported: "Report imported: exemple-juillet.csv",
    subject: (text) => `Subject: ${text}`,
    samePeriod: "This distributor already sent a report for these months: exemple-juillet.csv. Is this file a corrected re-issue of it?",
    replaces: "It replaces that report",
    cannot: "but it cannot be imported. Some amounts of this report, or their total, are larger than Tallyhand can count exactly",
    ordinary: "Importing it adds its lines to the calculation.",
    choose: "Choose a file", tooLarge: "Some amounts of this report, or their total, are larger than Tallyhand can count exactly",
    save: "Save the report", filed: "Filed. Find it again with Filter → Filed.",
    unread: (file) => `Document that could not be read: “${file}”`,
    fillContract: "Fill in the contract", prefilled: "Filled in from the contract the AI read",
    noTracks: "No track in the catalog", waitingTitle: "A report is still waiting in “To review”.",
    waitingImport: "Import “exemple-juillet.csv”", waitingImported: "Report imported: exemple-juillet.csv. Its tracks are offered below.",
    foundTitle: "2 tracks of the imported reports are not in the catalog yet.", addFound: "Add 2 tracks to the catalog",
    saveContract: "Save the contract", saved: "Contract saved: Lou Amar",
    locked: "it is protected by a password", blank: "Tallyhand found no text",
  },
};

const HEADER = "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise";
// July as first sent (40,00 €), then corrected (44,00 €) under the same file name.
const JULY = [HEADER, "2026-07;FR-Z03-26-00001;;Nuit 1;Lou Amar;Spotify;FR;Stream abonnement;6000;30,00;EUR",
  "2026-07;FR-Z03-26-00002;;Nuit 2;Lou Amar;iTunes;DE;Téléchargement;10;10,00;EUR", ""].join("\n");
const JULY_CORRECTED = [HEADER, "2026-07;FR-Z03-26-00001;;Nuit 1;Lou Amar;Spotify;FR;Stream abonnement;6000;34,00;EUR",
  "2026-07;FR-Z03-26-00002;;Nuit 2;Lou Amar;iTunes;DE;Téléchargement;10;10,00;EUR", ""].join("\n");
// August with one line past the whole cents kept exactly.
const AUGUST_HUGE = [HEADER, "2026-08;FR-Z03-26-00001;;Nuit 1;Lou Amar;Spotify;FR;Stream abonnement;1;90071992547409,92;EUR",
  "2026-08;FR-Z03-26-00002;;Nuit 2;Lou Amar;iTunes;DE;Téléchargement;10;10,00;EUR", ""].join("\n");

const sender = "Exemple Distribution <releves@exemple-distribution.fr>";
const contract = { artist: "Lou Amar", rate: "16 %", advance: "" };

async function correctedReport(program, locale) {
  const lang = locale.slice(0, 2);
  const w = words[lang];
  await withLabelMailbox(program, locale, { password: "imap-password-8901", contract, key: "sk-ant-loopback-8901" }, async ({ page, server, imap, who }) => {
    await server.act("label.currency", { currency: "EUR" });
    imap.deliver(who, messageWith({
      from: sender, to: who, subject: "Relevé de juillet", date: "Mon, 07 Sep 2026 09:00:00 +0000",
      text: "Bonjour,\n\nVoici le relevé de juillet.\n",
      attachments: [{ name: "exemple-juillet.csv", type: "text/csv", bytes: Buffer.from(JULY, "utf8") }],
    }));
    imap.deliver(who, messageWith({
      from: sender, to: who, subject: "CORRECTIF – Relevé de juillet", date: "Tue, 08 Sep 2026 09:00:00 +0000",
      text: "Bonjour,\n\nUne erreur s'est glissée dans le relevé de juillet : voici le relevé corrigé.\n",
      attachments: [{ name: "exemple-juillet.csv", type: "text/csv", bytes: Buffer.from(JULY_CORRECTED, "utf8") }],
    }));
    await page.goto(`${server.url}/inbox`);
    const entries = page.locator("[data-review]", { hasText: "exemple-juillet.csv" });
    await page.waitForFunction(() => document.querySelectorAll("[data-review]").length >= 2, null, { timeout: 90_000 });
    check((await entries.count()) === 2, `the inbox lists ${await entries.count()} entries of the file`);
    // The correction's entry says its subject; the two entries no longer read alike.
    const correction = page.locator("[data-review]", { hasText: "CORRECTIF – Relevé de juillet" });
    const first = page.locator("[data-review]", { hasNotText: "CORRECTIF" }).filter({ hasText: "exemple-juillet.csv" });
    await correction.waitFor();
    const texts = await entries.allTextContents();
    check(texts[0] !== texts[1], `the two entries read alike: ${JSON.stringify(texts)}`);
    check((await first.count()) === 1, `the first report's entry: ${JSON.stringify(texts)}`);
    await shot(page, `corrected-listed-${lang}`);

    // Home tells them apart too.
    await page.goto(`${server.url}/`);
    const rows = page.locator("[data-suggestion]");
    await rows.first().waitFor();
    await page.locator("[data-suggestion]", { hasText: w.subject("CORRECTIF – Relevé de juillet") }).waitFor();
    const homeTexts = await rows.allTextContents();
    check(new Set(homeTexts).size === homeTexts.length, `Home shows identical entries: ${JSON.stringify(homeTexts)}`);
    await shot(page, `corrected-home-${lang}`);

    // The first import goes through; the correction's is refused with the offer to replace.
    await page.goto(`${server.url}/inbox`);
    const panel = page.locator("[data-testid=review-panel]");
    await first.click();
    await panel.getByRole("button", { name: w.importReport, exact: true }).click();
    await page.getByRole("status").getByText(w.reportImported).waitFor({ timeout: 30_000 });
    // The correction is the one report left.
    await page.waitForFunction(() => document.querySelectorAll("[data-review]").length === 1, null, { timeout: 30_000 });
    await entries.first().click();
    await panel.getByRole("button", { name: w.importReport, exact: true }).click();
    const alert = panel.getByRole("alert");
    await alert.getByText(w.samePeriod).waitFor({ timeout: 30_000 });
    await shot(page, `corrected-refused-${lang}`);
    await alert.getByRole("button", { name: w.replaces }).click();
    await page.getByRole("status").getByText(w.reportImported).waitFor({ timeout: 30_000 });
    const reports = await server.read("reports.view");
    const list = Array.isArray(reports) ? reports : reports.reports ?? [];
    // The replaced report is kept, out of the list; the correction alone counts.
    check(list.length === 1 && list[0].net === 4400, `the reports are ${JSON.stringify(list.map((report) => report.net))}`);
  });
}

async function amountsPastTheRange(program, locale) {
  const lang = locale.slice(0, 2);
  const w = words[lang];
  await withLabelMailbox(program, locale, { password: "imap-password-8902", contract, key: "sk-ant-loopback-8902" }, async ({ page, server, imap, who }) => {
    await server.act("label.currency", { currency: "EUR" });
    imap.deliver(who, messageWith({
      from: sender, to: who, subject: "Relevé d'août", date: "Mon, 07 Sep 2026 09:00:00 +0000",
      text: "Bonjour,\n\nVoici le relevé d'août.\n",
      attachments: [{ name: "exemple-aout.csv", type: "text/csv", bytes: Buffer.from(AUGUST_HUGE, "utf8") }],
    }));
    await page.goto(`${server.url}/inbox`);
    const entry = page.locator("[data-review]", { hasText: "exemple-aout.csv" });
    await entry.waitFor({ timeout: 90_000 });
    await entry.click();
    const panel = page.locator("[data-testid=review-panel]");
    await panel.getByText(w.cannot, { exact: false }).waitFor();
    check((await panel.getByText(w.ordinary).count()) === 0, "the suggestion still offers an ordinary import");
    check((await panel.getByRole("button", { name: w.importReport, exact: true }).count()) === 0, "the import is still offered");
    await shot(page, `too-large-suggested-${lang}`);
    // Home says the same of it.
    await page.goto(`${server.url}/`);
    await page.locator("[data-suggestion]").getByText(w.cannot, { exact: false }).waitFor();
    await page.goto(`${server.url}/inbox`);
    await entry.click();
    await panel.getByRole("button", { name: w.fileIt, exact: true }).click();
    await page.getByRole("status").getByText(w.filed).waitFor();

    // The import page's preview says so before anything is asked.
    const file = join(mkdtempSync(join(tmpdir(), "tallyhand-huge-")), "exemple-aout.csv");
    writeFileSync(file, AUGUST_HUGE);
    await page.goto(`${server.url}/reports/import`);
    await server.control("/__test/dialog", { answers: [file] });
    await page.getByRole("button", { name: w.choose }).click();
    await page.getByRole("alert").getByText(w.tooLarge, { exact: false }).waitFor();
    check(await page.getByRole("button", { name: w.save }).isDisabled(), "the import page still lets the report be saved");
    await shot(page, `too-large-preview-${lang}`);
    check(((await server.read("reports.view")) ?? []).length === 0, "a report was imported");
  });
}

// A one-page PDF whose page says `text` (none: a blank page, as a scan with nothing read).
function onePagePdf(text) {
  const content = text ? `BT /F1 12 Tf 72 720 Td (${text}) Tj ET` : "";
  return [
    "%PDF-1.4",
    "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj",
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj",
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>endobj",
    `4 0 obj<</Length ${content.length}>>stream`, content, "endstream endobj",
    "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj",
    "trailer<</Root 1 0 R>>", "%%EOF", "",
  ].join("\n");
}

// The PDF rewritten by qpdf (its cross-reference table made right), locked by a password when asked.
function qpdf(bytes, locked) {
  const folder = mkdtempSync(join(tmpdir(), "tallyhand-pdf-"));
  const plain = join(folder, "plain.pdf");
  const out = join(folder, "out.pdf");
  writeFileSync(plain, bytes);
  const args = locked ? ["--encrypt", "user-8903", "owner-8903", "256", "--", plain, out] : [plain, out];
  const done = spawnSync("qpdf", args);
  // 3: written, with warnings about the table it mended.
  if (done.status !== 0 && done.status !== 3) throw new Error(`qpdf: ${done.stderr}`);
  return readFileSync(out);
}

async function unreadContract(program, locale) {
  const lang = locale.slice(0, 2);
  const w = words[lang];
  await withLabelMailbox(program, locale, { password: "imap-password-8903", contract, key: "sk-ant-loopback-8903" }, async ({ page, server, imap, who }) => {
    imap.deliver(who, messageWith({
      from: "Lou Amar <lou@example.org>", to: who, subject: "Contrat signé", date: "Mon, 07 Sep 2026 11:00:00 +0000",
      text: "Bonjour,\n\nVoici le contrat signé. Le mot de passe suit par téléphone.\n",
      attachments: [{ name: "contrat-lou-amar.pdf", type: "application/pdf", bytes: qpdf(onePagePdf("Contrat d'artiste entre le label et Lou Amar."), true) }],
    }));
    imap.deliver(who, messageWith({
      from: "Lou Amar <lou@example.org>", to: who, subject: "Le contrat scanné", date: "Mon, 07 Sep 2026 12:00:00 +0000",
      text: "Bonjour,\n\nLe contrat scanné, signé à la main.\n",
      attachments: [{ name: "scan-contrat.pdf", type: "application/pdf", bytes: qpdf(onePagePdf(""), false) }],
    }));
    await page.goto(`${server.url}/inbox`);
    const panel = page.locator("[data-testid=review-panel]");
    for (const [file, subject, why] of [["contrat-lou-amar.pdf", "Contrat signé", w.locked], ["scan-contrat.pdf", "Le contrat scanné", w.blank]]) {
      const entry = page.locator("[data-review]", { hasText: w.unread(file) });
      await entry.waitFor({ timeout: 90_000 });
      await entry.click();
      await panel.getByText(why, { exact: false }).waitFor();
      await panel.getByText(subject, { exact: true }).waitFor();
      const open = panel.getByRole("button", { name: file });
      check(await open.isEnabled(), `${file} cannot be opened from the inbox`);
      await shot(page, `unread-${file.replace(/\.pdf$/u, "")}-${lang}`);
    }
    // Home says that they came.
    await page.goto(`${server.url}/`);
    await page.locator("[data-suggestion]", { hasText: w.unread("contrat-lou-amar.pdf") }).waitFor();
    await page.goto(`${server.url}/inbox`);
    await page.locator("[data-review]", { hasText: w.unread("contrat-lou-amar.pdf") }).click();
    await panel.getByRole("button", { name: w.fileIt, exact: true }).click();
    await page.getByRole("status").getByText(w.filed).waitFor();
  });
}

// A contract without an advance, whose artist the report's lines name.
const CONTRACT_TEXT = [
  "Contrat d'artiste",
  "Entre le label Disques Pemdry et Lou Amar, artiste.",
  "Le label verse à l'artiste des redevances de 16 % des revenus nets.",
  "",
].join("\n");

// The contract filled from its suggestion while the artist's report still waits in the inbox:
// the form offers to import that report, then its tracks, without leaving the form.
async function contractBeforeItsReport(program, locale) {
  const lang = locale.slice(0, 2);
  const w = words[lang];
  await withLabelMailbox(program, locale, { password: "imap-password-8904", contract, key: "sk-ant-loopback-8904" }, async ({ page, server, imap, who }) => {
    await server.act("label.currency", { currency: "EUR" });
    imap.deliver(who, messageWith({
      from: sender, to: who, subject: "Relevé de juillet", date: "Mon, 07 Sep 2026 09:00:00 +0000",
      text: "Bonjour,\n\nVoici le relevé de juillet.\n",
      attachments: [{ name: "exemple-juillet.csv", type: "text/csv", bytes: Buffer.from(JULY, "utf8") }],
    }));
    imap.deliver(who, messageWith({
      from: "Lou Amar <lou@example.org>", to: who, subject: "Contrat signé", date: "Mon, 07 Sep 2026 11:00:00 +0000",
      text: "Bonjour,\n\nVoici le contrat signé.\n",
      attachments: [{ name: "contrat-lou-amar.txt", type: "text/plain", bytes: Buffer.from(CONTRACT_TEXT, "utf8") }],
    }));
    await page.goto(`${server.url}/inbox`);
    const report = page.locator("[data-review]", { hasText: "exemple-juillet.csv" });
    const contractEntry = page.locator("[data-review]", { hasText: "contrat-lou-amar.txt" });
    for (const entry of [report, contractEntry]) await entry.waitFor({ timeout: 90_000 });
    const panel = page.locator("[data-testid=review-panel]");
    await contractEntry.click();
    await panel.getByRole("button", { name: w.fillContract }).click();
    await page.waitForURL(`${server.url}/contracts/new`);
    await page.getByText(w.prefilled, { exact: false }).waitFor();
    // The waiting report in place of the dead end.
    const waiting = page.locator("[data-testid=waiting-reports]");
    await waiting.getByText(w.waitingTitle).waitFor();
    check((await page.getByText(w.noTracks, { exact: false }).count()) === 0, "the form still sends the label to the catalogue");
    await shot(page, `contract-report-waiting-${lang}`);
    await waiting.getByRole("button", { name: w.waitingImport }).click();
    await page.getByRole("status").getByText(w.waitingImported, { exact: false }).waitFor({ timeout: 30_000 });
    // Then its tracks, picked for the artist.
    const offer = page.locator("[data-testid=found-tracks]");
    await offer.getByText(w.foundTitle).waitFor();
    await offer.getByRole("button", { name: w.addFound }).click();
    await offer.waitFor({ state: "detached" });
    const picker = page.locator("[data-testid=track-picker]");
    for (const title of ["Nuit 1", "Nuit 2"]) {
      check(await picker.getByRole("checkbox", { name: title, exact: true }).isChecked(), `${title} is not ticked`);
    }
    await shot(page, `contract-report-imported-${lang}`);
    check(page.url() === `${server.url}/contracts/new`, `the form was left for ${page.url()}`);
    await page.getByRole("button", { name: w.saveContract }).click();
    await page.getByRole("status").getByText(w.saved).waitFor();
    const reports = await server.read("reports.view");
    check((Array.isArray(reports) ? reports : []).length === 1, "the waiting report was not imported");
    const open = await server.read("suggestions.list", { status: "open" });
    const left = (Array.isArray(open) ? open : open.items ?? []).filter((item) => (item.proposal ?? item.groups?.proposal)?.kind === "import_report");
    check(left.length === 0, `the report's suggestion is still open: ${JSON.stringify(left)}`);
  });
}

export function inboxDeadEndTests(program) {
  const missing = dovecotMissing();
  if (missing && process.env.CI !== "true") {
    console.log(`skipped: the inbox's dead ends: ${missing}`);
    return [];
  }
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    tests.push([`${locale}: a corrected report under the same file name is told apart by its subject, and its refusal offers to replace the first`, async () => {
      if (missing) throw new Error(missing);
      await correctedReport(program, locale);
    }]);
    tests.push([`${locale}: a report whose amounts pass the exact range says it cannot be imported, on its suggestion and on the import page's preview`, async () => {
      if (missing) throw new Error(missing);
      await amountsPastTheRange(program, locale);
    }]);
    tests.push([`${locale}: a contract that comes as a PDF that cannot be read is listed with its mail, to be opened`, async () => {
      if (missing) throw new Error(missing);
      await unreadContract(program, locale);
    }]);
    tests.push([`${locale}: a contract filled while its artist's report waits in the inbox offers to import it, then its tracks`, async () => {
      if (missing) throw new Error(missing);
      await contractBeforeItsReport(program, locale);
    }]);
  }
  return tests;
}
