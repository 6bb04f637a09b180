// No real sale thrown away, through the window: a title that a report names without an ISRC is
// added to the catalogue from its own lines and tied to them in one step, and its money reaches
// the artist's statement; a report that arrives after its quarter was issued is named before it
// is saved, shows as a change to that quarter, can be removed while no statement uses it, has its
// lines offered for matching and is taken in by a correction. Each figure is worked out by hand
// below and read three ways, on the page, in the PDF's text (poppler) and in the snapshot the PDF
// carries. Then a real store's statement is taught: its decimal point is read from its own rows
// whatever the interface language, and a choice that takes the refund column from another is said
// and can be undone.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gunzipSync } from "node:zlib";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { dropFiles, openPage, startServer } from "./live-harness.mjs";
import { issuedPdf, pdfLine, plain, snapshotCents } from "./statement-figures.live.mjs";

// ---------------------------------------------------------------- the figures, by hand
//
// Quarterly statements. The third quarter of 2017 from one report in the example format:
//   Aube (ISRC FRZ031700001)  July 10.00, August 10.00                      20.00
//   Brume (no ISRC)           August, Deezer FR: 1.40 and 3.00, one group   4.40
// Ana Sol, 15 % of her tracks: Aube 20.00 × 15 % = 3.00; Brume 4.40 × 15 % = 0.66; earned 3.66.
// Then the Orchard's September, imported after the quarter was issued:
//   Aube  September 6.00 → 0.90;  Ciel (no ISRC) September 2.00 → 0.30;  8.00 on no statement
// The correction's version 2: 3.66 + 0.90 + 0.30 = 4.86, which makes 1.20 more payable.
const FIGURES = { brume: 440, brumeRoyalty: 66, aubeRoyalty: 300, earned: 366, late: 800, cielRoyalty: 30, corrected: 486 };

const HEADER = "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise";
const THIRD_QUARTER = [
  HEADER,
  "2017-07;FR-Z03-17-00001;;Aube;Ana Sol;Spotify;FR;Stream abonnement;1 000;10,00;EUR",
  "2017-08;FR-Z03-17-00001;;Aube;Ana Sol;Spotify;FR;Stream abonnement;1 000;10,00;EUR",
  "2017-08;;;Brume;Ana Sol;Deezer;FR;Stream abonnement;300;1,40;EUR",
  "2017-08;;;Brume;Ana Sol;Deezer;FR;Stream abonnement;700;3,00;EUR",
  "Total;;;;;;;;;24,40;",
  "",
].join("\n");
const LATE_SEPTEMBER = [
  HEADER,
  "2017-09;FR-Z03-17-00001;;Aube;Ana Sol;Deezer;FR;Stream abonnement;500;6,00;EUR",
  "2017-09;;;Ciel;Ana Sol;Deezer;FR;Stream abonnement;100;2,00;EUR",
  "Total;;;;;;;;;8,00;",
  "",
].join("\n");
const RUN = "run-2017-07-2017-09";

const words = {
  fr: {
    addTrack: "L’ajouter au catalogue…", title: "Titre", artist: "Artiste", noIsrc: "Aucun\u00a0: la ligne n’en porte pas",
    addBrume: "Ajouter «\u00a0Brume (Radio Edit)\u00a0» et y rattacher les 2 lignes",
    brumeAdded: "«\u00a0Brume (Radio Edit)\u00a0» ajouté au catalogue, 2 lignes rattachées.",
    addCiel: "Ajouter «\u00a0Ciel\u00a0» et y rattacher la ligne", cielAdded: "«\u00a0Ciel\u00a0» ajouté au catalogue, 1 ligne rattachée.",
    empty: "Toutes les lignes sont rattachées", issue: "Émettre les relevés", issueYes: "Émettre", issued: "1 relevé émis.",
    recognised: "Format Exemple Distribution reconnu", save: "Enregistrer le rapport",
    late: "Ce rapport porte sur juil. 2017 → sept. 2017, une période déjà émise.",
    inIssued: "Utilisé par un relevé émis", remove: "Retirer", removed: "Rapport retiré.",
    lateReports: "Arrivés après l’émission",
    closed: "2 lignes sont datées d’une période déjà émise\u00a0: elles ne figurent sur aucun relevé",
    lateTag: "Période déjà émise",
    differs: "1 relevé changerait si cette période était rectifiée aujourd’hui",
    fixCorrect: "Rectifier cette période", reason: "Motif de la rectification", start: "Commencer la rectification",
    started: "Rectification commencée.", issueCorrected: "Émettre 1 relevé rectificatif", corrected: "1 relevé rectificatif émis.",
    earned: "Redevances de la période",
    pdfMoney: (cents) => `${(cents / 100).toFixed(2).replace(".", ",")} €`,
  },
  en: {
    addTrack: "Add it to the catalog…", title: "Title", artist: "Artist", noIsrc: "None: the line carries none",
    addBrume: "Add “Brume (Radio Edit)” and tie the 2 lines to it", brumeAdded: "“Brume (Radio Edit)” added to the catalog, 2 lines tied.",
    addCiel: "Add “Ciel” and tie the line to it", cielAdded: "“Ciel” added to the catalog, 1 line tied.",
    empty: "Every line is tied", issue: "Issue statements", issueYes: "Issue", issued: "1 statement issued.",
    recognised: "Exemple Distribution format recognized", save: "Save the report",
    late: "This report is for Jul 2017 → Sep 2017, a period already issued.",
    inIssued: "Used by an issued statement", remove: "Remove", removed: "Report removed.",
    lateReports: "Arrived after issuing",
    closed: "2 lines are dated in a period already issued: they are on no statement",
    lateTag: "Period already issued",
    differs: "1 statement would change if this period were corrected today",
    fixCorrect: "Correct that period", reason: "Why this correction", start: "Start the correction",
    started: "Correction started.", issueCorrected: "Issue 1 corrected statement", corrected: "1 corrected statement issued.",
    earned: "Royalties for the period",
    pdfMoney: (cents) => `€${(cents / 100).toFixed(2)}`,
  },
};

const shot = tallShots("every-sale");

async function seed(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  await server.act("statements.period_length", { months: 3 });
  const path = join(server.home, "juillet-aout-2017.csv");
  writeFileSync(path, THIRD_QUARTER);
  const imported = await server.act("reports.import", { id: "r-q3", name: "juillet-aout-2017.csv", path });
  check(imported.lines === 4, `import: ${JSON.stringify(imported)}`);
  const added = await server.act("catalogue.add_tracks", { isrcs: ["FRZ031700001"] });
  check(added.added === 1, `tracks: ${JSON.stringify(added)}`);
  const aube = (await server.read("catalogue.view")).tracks[0].id;
  const ana = await server.act("contracts.add", { artist: "Ana Sol", rate: 1500, tracks: [aube], payees: [["Ana Sol", 10000]] });
  check(ana.added === true, `contract: ${JSON.stringify(ana)}`);
  return { aube, ana: ana.account };
}

// The catalogue track titled `title`.
async function trackTitled(server, title) {
  const track = (await server.read("catalogue.view")).tracks.find((entry) => entry.title === title);
  check(track !== undefined, `no track titled ${title}`);
  return track;
}

// Ana's contract on the tracks given, as the contract editor saves it.
async function contractOn(server, account, tracks) {
  const amended = await server.act("contracts.amend", { account, rate: 1500, tracks });
  check(amended.amended === true, `amend: ${JSON.stringify(amended)}`);
}

// The snapshot's exact royalty of one track, in cents.
const royaltyOf = (snapshot, track) => snapshot.breakdown.filter((row) => row.track === track).reduce((sum, row) => sum + snapshotCents(row.royalty), 0);

export function everySaleTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: a title without ISRC becomes a track from its own lines and its money is on the statement; a report for the issued quarter is named before saving, removable, seen as a change to the quarter, tied and corrected`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        const ids = await seed(server);
        const money = (cents) => page.evaluate(([l, c]) => new Intl.NumberFormat(l, { style: "currency", currency: "EUR" }).format(c / 100), [locale, cents]);
        const has = async (locator, ...texts) => {
          const text = plain((await locator.textContent()) ?? "");
          for (const wanted of texts) check(text.includes(plain(wanted)), `${JSON.stringify(wanted)} is not in ${JSON.stringify(text)}`);
        };

        // The group without ISRC: the track added from its line, the version typed into its title.
        await page.goto(`${server.url}/statements/lines`);
        const brume = page.locator("article.th-line-group", { hasText: "Brume" });
        await brume.getByRole("button", { name: w.addTrack, exact: true }).click();
        const form = brume.getByTestId("add-track");
        check((await form.getByLabel(w.title).inputValue()) === "Brume", "the title is not the line's");
        check((await form.getByLabel(w.artist).inputValue()) === "Ana Sol", "the artist is not the line's");
        await has(form, w.noIsrc);
        await form.getByLabel(w.title).fill("Brume (Radio Edit)");
        await shot(page, `add-track-form-${lang}`);
        await form.getByRole("button", { name: w.addBrume }).click();
        await page.getByRole("status").getByText(w.brumeAdded).waitFor();
        await page.getByText(w.empty).waitFor();
        await shot(page, `add-track-tied-${lang}`);
        const brumeTrack = await trackTitled(server, "Brume (Radio Edit)");
        check(brumeTrack.isrc === "" && brumeTrack.receipts === FIGURES.brume, `the track: ${JSON.stringify(brumeTrack)}`);
        await contractOn(server, ids.ana, [ids.aube, brumeTrack.id]);

        // Its money on Ana's draft, then on the statement issued from the statements page.
        await page.goto(`${server.url}/statements/${ids.ana}`);
        const brumeRow = page.locator("tr", { hasText: "Brume (Radio Edit)" });
        await brumeRow.waitFor();
        await has(brumeRow, await money(FIGURES.brumeRoyalty));
        await page.goto(`${server.url}/statements`);
        await page.getByRole("button", { name: w.issue }).click();
        await page.getByRole("button", { name: w.issueYes, exact: true }).click();
        await page.getByRole("status").getByText(w.issued).waitFor();
        const archive = async () => {
          const answer = await server.read("statements.archive");
          return Array.isArray(answer) ? answer : answer.statements;
        };
        const [first] = await archive();
        const issued = await issuedPdf(server, first.id);
        check(royaltyOf(issued.snapshot, brumeTrack.id) === FIGURES.brumeRoyalty, `snapshot Brume: ${JSON.stringify(issued.snapshot.breakdown)}`);
        check(royaltyOf(issued.snapshot, ids.aube) === FIGURES.aubeRoyalty, "snapshot Aube");
        check(snapshotCents(issued.snapshot.earned) === FIGURES.earned, `snapshot earned ${issued.snapshot.earned}`);
        check(pdfLine(issued.text, "Brume (Radio Edit)", w.pdfMoney(FIGURES.brumeRoyalty)), `PDF: Brume in\n${issued.text}`);
        check(pdfLine(issued.text, w.earned, w.pdfMoney(FIGURES.earned)), `PDF: earned in\n${issued.text}`);
        await page.goto(`${server.url}/archive/${first.id}`);
        await page.locator("tr", { hasText: "Brume (Radio Edit)" }).waitFor();
        await has(page.locator("tr", { hasText: "Brume (Radio Edit)" }), await money(FIGURES.brumeRoyalty));
        await has(page.locator(".th-page"), await money(FIGURES.earned));
        await shot(page, `issued-with-brume-${lang}`);

        // The Orchard's September after the quarter was issued: named before it is saved.
        const late = join(server.home, "orchard-septembre-2017.csv");
        writeFileSync(late, LATE_SEPTEMBER);
        const importOnce = async () => {
          await page.goto(`${server.url}/`);
          await page.locator(".th-sidebar").waitFor();
          await dropFiles(server, page, [late], `${server.url}/reports/import`);
          await page.getByText(w.recognised).waitFor();
          await has(page.getByTestId("late-report"), w.late);
          await page.getByRole("button", { name: w.save }).click();
          await page.waitForURL(`${server.url}/reports`);
        };
        await importOnce();
        await shot(page, `late-report-listed-${lang}`);
        // No statement uses it: no "used" mark, and it can be removed, then brought back.
        const lateRow = page.locator("tr[data-report]", { hasText: "orchard-septembre-2017.csv" });
        const ownRow = page.locator("tr[data-report]", { hasText: "juillet-aout-2017.csv" });
        await ownRow.getByText(w.inIssued).waitFor();
        check((await lateRow.getByText(w.inIssued).count()) === 0, "the late report is marked as used");
        await lateRow.getByRole("button", { name: w.remove }).click();
        await page.locator(".th-notice", { hasText: "orchard-septembre-2017.csv" }).getByRole("button", { name: w.remove }).click();
        await page.getByText(w.removed).waitFor();
        await importOnce();

        // The issued quarter lists it apart, its lines as on no statement, with the way to correct.
        await page.goto(`${server.url}/statements`);
        const lateList = page.getByTestId("late-reports");
        await lateList.waitFor();
        await has(lateList, w.lateReports, await money(FIGURES.late));
        const closed = page.locator(".th-gate-notice", { hasText: w.closed });
        await closed.getByRole("link", { name: w.fixCorrect }).waitFor();
        await has(closed, await money(FIGURES.late));
        await shot(page, `issued-quarter-late-report-${lang}`);

        // Its line without ISRC is offered for matching, as a line of the issued quarter.
        await page.goto(`${server.url}/statements/lines`);
        const ciel = page.locator("article.th-line-group", { hasText: "Ciel" });
        await ciel.locator(".th-tag", { hasText: w.lateTag }).waitFor();
        await shot(page, `late-lines-offered-${lang}`);
        await ciel.getByRole("button", { name: w.addTrack, exact: true }).click();
        await ciel.getByTestId("add-track").getByRole("button", { name: w.addCiel }).click();
        await page.getByRole("status").getByText(w.cielAdded).waitFor();
        const cielTrack = await trackTitled(server, "Ciel");
        await contractOn(server, ids.ana, [ids.aube, brumeTrack.id, cielTrack.id]);

        // A change to the quarter, corrected from the statements page.
        await page.goto(`${server.url}/statements`);
        const differs = page.locator(".th-gate-notice", { hasText: w.differs });
        await differs.waitFor();
        await shot(page, `issued-quarter-differs-${lang}`);
        await differs.getByRole("link", { name: w.fixCorrect }).click();
        await page.waitForURL(`${server.url}/statements/correct/${RUN}`);
        await page.getByLabel(w.reason).fill(lang === "fr" ? "Rapport de septembre arrivé en retard" : "September's report arrived late");
        await page.getByRole("button", { name: w.start }).click();
        await page.getByText(w.started).waitFor();
        await page.getByRole("button", { name: w.issueCorrected }).click();
        await page.locator(".th-correction-footer .th-notice").getByRole("button", { name: w.issueYes, exact: true }).click();
        await page.getByText(w.corrected, { exact: false }).waitFor();
        await page.waitForURL(`${server.url}/archive`);

        // Version 2 counts the late lines, the same on the page, in the PDF and in its snapshot.
        const second = (await archive()).find((statement) => statement.version === 2);
        check(second?.replaces === first.id, `archive: ${JSON.stringify(await archive())}`);
        const correctedPdf = await issuedPdf(server, second.id);
        check(snapshotCents(correctedPdf.snapshot.earned) === FIGURES.corrected, `snapshot earned ${correctedPdf.snapshot.earned}`);
        check(royaltyOf(correctedPdf.snapshot, cielTrack.id) === FIGURES.cielRoyalty, "snapshot Ciel");
        check(pdfLine(correctedPdf.text, "Ciel", w.pdfMoney(FIGURES.cielRoyalty)), `PDF: Ciel in\n${correctedPdf.text}`);
        check(pdfLine(correctedPdf.text, w.earned, w.pdfMoney(FIGURES.corrected)), `PDF: earned in\n${correctedPdf.text}`);
        await page.goto(`${server.url}/archive/${second.id}`);
        await has(page.locator("tr", { hasText: "Ciel" }), await money(FIGURES.cielRoyalty));
        await has(page.locator(".th-page"), await money(FIGURES.corrected));
        await shot(page, `corrected-with-late-report-${lang}`);

        // Taken in: used by an issued statement, among the quarter's reports, its lines closed.
        await page.goto(`${server.url}/reports`);
        await lateRow.getByText(w.inIssued).waitFor();
        await page.goto(`${server.url}/statements`);
        await page.locator(".th-included-reports").first().waitFor();
        check((await page.getByTestId("late-reports").count()) === 0, "the corrected report still arrived late");
        check((await page.locator(".th-gate-notice", { hasText: w.closed }).count()) === 0, "lines still on no statement");
        await shot(page, `quarter-corrected-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a real store's statement is taught with the decimal point its rows show, and moving its sales type says which column lost the refunds and gives them back`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        await server.found();
        await server.act("label.currency", { currency: "EUR" });
        const mapping = lang === "fr"
          ? { teach: "Montrer à Tallyhand comment lire ce rapport", point: "1,234.56 (point décimal)", comma: "1 234,56 (virgule décimale)",
              salesType: "Type de vente", refundColumn: "La colonne qui signale les remboursements", undo: "Annuler ce changement",
              moved: "La colonne «\u00a0SALE_TYPE\u00a0» n’est plus «\u00a0Remboursements\u00a0»\u00a0: ce rôle suit le type de vente, sur «\u00a0CONTENT_TYPE\u00a0»." }
          : { teach: "Show Tallyhand how to read this report", point: "1,234.56 (decimal point)", comma: "1.234,56 (decimal comma)",
              salesType: "Type of sale", refundColumn: "The column that marks refunds", undo: "Undo this change",
              moved: "The column “SALE_TYPE” is no longer “Refunds”: that role follows the type of sale, to “CONTENT_TYPE”." };
        const beatport = join(server.home, "Beatport-2017-Q3-Statement.csv");
        writeFileSync(beatport, gunzipSync(readFileSync(join(fixtures, "real", "Beatport-2017-Q3-Statement.csv.gz"))));
        const pressed = (name) => page.getByRole("button", { name, exact: true }).getAttribute("aria-pressed");
        const teach = async (path) => {
          await page.goto(`${server.url}/`);
          await page.locator(".th-sidebar").waitFor();
          await dropFiles(server, page, [path], `${server.url}/reports/import`);
          await page.getByRole("button", { name: mapping.teach }).click();
          await page.waitForURL(`${server.url}/reports/map`);
          await page.getByRole("button", { name: mapping.point, exact: true }).waitFor();
        };

        for (const file of [beatport, join(fixtures, "real", "Traxsource-July-2017-Statement.csv")]) {
          await teach(file);
          check((await pressed(mapping.point)) === "true" && (await pressed(mapping.comma)) === "false", `the decimal mark of ${file}`);
        }
        await shot(page, `real-file-decimal-point-${lang}`);

        await teach(beatport);
        const refunds = page.getByLabel(mapping.refundColumn);
        const column = (select) => select.locator("option:checked").textContent();
        check((await column(refunds)) === "SALE_TYPE", "the refund column of the guess");
        await page.getByLabel(mapping.salesType, { exact: true }).selectOption({ label: "CONTENT_TYPE" });
        const moved = page.getByTestId("role-moved");
        await moved.getByText(mapping.moved).waitFor();
        check((await column(refunds)) === "CONTENT_TYPE", "the refund column did not follow");
        await shot(page, `role-moved-${lang}`);
        await moved.getByRole("button", { name: mapping.undo }).click();
        check((await moved.count()) === 0, "the notice stays after its undo");
        check((await column(refunds)) === "SALE_TYPE", "the refund column is not given back");
        check((await column(page.getByLabel(mapping.salesType, { exact: true }))) === "CONTENT_TYPE", "the undo took the sales type back too");
        await shot(page, `role-given-back-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);

    tests.push([`${locale}: months as distributors write them are read per row, the amount is what the label is paid, and a file that counts plays is said to hold no money`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        await server.found();
        await server.act("label.currency", { currency: "EUR" });
        const m = lang === "fr"
          ? { teach: "Montrer à Tallyhand comment lire ce rapport", format: "Écriture des mois", amount: "Montant", month: "Mois de vente",
              currency: "Devise", distributor: "Distributeur", save: "Enregistrer et importer",
              jul: "«\u00a0Jul - 2017\u00a0» se lit juillet 2017.", nov: "«\u00a011/24/22 11:45am\u00a0» se lit novembre 2022.",
              ask: "Pas dans le fichier\u00a0: j’indique le mois",
              spans: "Ce fichier a une colonne de dates (\u00ab\u00a0date\u00a0\u00bb)\u00a0: ses lignes peuvent couvrir plusieurs mois",
              noMoney: "Ce fichier n’indique aucun montant" }
          : { teach: "Show Tallyhand how to read this report", format: "How months are written", amount: "Amount", month: "Sale month",
              currency: "Currency", distributor: "Distributor", save: "Save and import",
              jul: "“Jul - 2017” reads as July 2017.", nov: "“11/24/22 11:45am” reads as November 2022.",
              ask: "Not in the file: I give the month", spans: "This file has a date column (“date”): its rows may span several months",
              noMoney: "This file holds no money" };
        const column = (select) => select.locator("option:checked").textContent();
        const teach = async (path) => {
          await page.goto(`${server.url}/`);
          await page.locator(".th-sidebar").waitFor();
          await dropFiles(server, page, [path], `${server.url}/reports/import`);
          await page.getByRole("button", { name: m.teach }).click();
          await page.waitForURL(`${server.url}/reports/map`);
          await page.getByLabel(m.distributor).waitFor();
        };

        // "Jul - 2017": the month's name, then the year.
        await teach(join(fixtures, "real", "Traxsource-July-2017-Statement.csv"));
        check((await page.getByLabel(m.format).inputValue()) === "month_name_year", "the writing of Jul - 2017");
        await page.getByText(m.jul).waitFor();
        check((await column(page.getByLabel(m.amount, { exact: true }))) === "Amount Due", "the Traxsource amount");
        check((await page.getByLabel(m.currency, { exact: true }).inputValue()) === "fixed:USD", "the dollars its note names");
        await shot(page, `month-name-${lang}`);

        // The store's statement: NET_TOTAL, what the label is paid, not NET_CONTENT_REVENUE.
        const beatport = join(server.home, "Beatport-2017-Q3-Statement.csv");
        writeFileSync(beatport, gunzipSync(readFileSync(join(fixtures, "real", "Beatport-2017-Q3-Statement.csv.gz"))));
        await teach(beatport);
        check((await column(page.getByLabel(m.amount, { exact: true }))) === "NET_TOTAL", "the Beatport amount");

        // A store's export: month first, a two-digit year and a time, November to February.
        await teach(join(fixtures, "store-sales-export-shape.csv"));
        check((await page.getByLabel(m.format).inputValue()) === "month_day_short_year", "the writing of 11/24/22 11:45am");
        await page.getByText(m.nov).waitFor();
        check((await column(page.getByLabel(m.amount, { exact: true }))) === "net amount", "the store's amount");
        await shot(page, `month-day-short-year-${lang}`);
        // One month for the whole file is the last resort, and the page says what it costs.
        await page.getByLabel(m.month, { exact: true }).selectOption("ask");
        await page.getByText(m.spans, { exact: false }).waitFor();
        await shot(page, `one-month-for-all-${lang}`);
        await page.getByLabel(m.month, { exact: true }).selectOption({ label: "date" });
        await page.getByText(m.nov).waitFor();
        await page.getByLabel(m.distributor).fill(`Store ${lang}`);
        const save = page.getByRole("button", { name: m.save });
        await page.waitForFunction((name) => [...document.querySelectorAll("button")].some((b) => b.textContent?.includes(name) && !b.disabled), m.save);
        await save.click();
        await page.waitForURL(`${server.url}/reports`);
        const reports = await server.read("reports.view");
        const list = Array.isArray(reports) ? reports : reports.reports;
        const taught = list.find((report) => report.name === "store-sales-export-shape.csv");
        check(taught && taught.from === "2022-11" && taught.to === "2023-02", `the months of the export ${JSON.stringify(taught)}`);

        // A DDEX report that counts plays: a sentence, not a table headed by its #HEAD record.
        await page.goto(`${server.url}/`);
        await page.locator(".th-sidebar").waitFor();
        await dropFiles(server, page, [join(fixtures, "ddex-play-counts.tsv")], `${server.url}/reports/import`);
        await page.getByRole("heading", { name: m.noMoney }).waitFor();
        await page.getByTestId("no-money").waitFor();
        check((await page.getByRole("button", { name: m.teach }).count()) === 0, "a file with no money offered to teach");
        check((await page.getByText("#HEAD", { exact: true }).count()) === 0, "the #HEAD record shown as a column");
        await shot(page, `no-money-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);
  }
  return tests;
}
