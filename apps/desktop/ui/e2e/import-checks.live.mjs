// What the import pages say before a report is saved, against the real operations. A distributor's
// workbook whose filter hides a third of its rows and whose "Totals" row is a SUBTOTAL of the
// visible ones: the page says so in words instead of refusing its total, the label chooses to
// import only the visible rows, and the taught format keeps that choice for the next file. A
// report whose month the label gives, for a quarter already issued: the teaching page and the
// import page name the issued period before saving, the reports list never calls it current, and
// a month before the first period is said to be on no statement.
import { copyFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { check } from "./browser.mjs";
import { dropFiles, openPage, shots, startServer } from "./live-harness.mjs";

const shot = shots("import-checks");
const here = dirname(fileURLToPath(import.meta.url));
// Written by libs/reports/tests/fixtures/make_filtered_workbook.py with openpyxl: 30 sales rows of
// March 2026, every third (YouTube) hidden by the filter; all rows 198.45 USD, the visible 128.60.
const FIXTURES = join(here, "..", "..", "..", "..", "libs", "reports", "tests", "fixtures");
const FILTERED = join(FIXTURES, "filtered_report.xlsx");
// Written by make_spreadsheet_total.py the way a spreadsheet saves a filtered sheet: 60 sales rows
// whose amounts are doubles' texts, every third (YouTube) hidden on its row, and a "Totals" cell
// =SUBTOTAL(9,F2:F61) whose cached value is the spreadsheet's double sum of the 40 visible cells,
// 5.3899101639393994 (the exact sum of their texts is 5.3899101639394); all rows make 9.13 USD.
// hidden_by_hand.xlsx: the same rows hidden by hand, no filter, the same total typed in.
const SPREADSHEET_TOTAL = join(FIXTURES, "spreadsheet_total.xlsx");
const HIDDEN_BY_HAND = join(FIXTURES, "hidden_by_hand.xlsx");
// The same file once edited in a spreadsheet: its sale dates are real date cells, not texts.
const SPREADSHEET_EDITED = join(FIXTURES, "spreadsheet_total_edited.xlsx");

const HEADER = "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise";
const THIRD_QUARTER = [HEADER, "2026-07;FR-Z03-26-00001;;Aube;Ana Sol;Spotify;FR;Stream abonnement;1 000;10,00;EUR", ""].join("\n");
// A distributor that writes no month: the label gives it.
const NO_MONTH = ["ISRC;Title;Store;Country;Net;Currency", "FRZ032600001;Aube;Deezer;FR;6.00;EUR", "FRZ032600001;Aube;Qobuz;FR;4.00;EUR", ""].join("\n");
const NO_MONTH_NEXT = ["ISRC;Title;Store;Country;Net;Currency", "FRZ032600001;Aube;Deezer;FR;3.00;EUR", ""].join("\n");

const words = {
  fr: {
    teach: "Montrer à Tallyhand comment lire ce rapport", distributor: "Distributeur", currency: "Devise", amount: "Montant",
    saleMonth: "Mois de vente", askMonth: "Pas dans le fichier\u00a0: j’indique le mois", month: "Mois de ces ventes",
    hidden: "10 lignes sont masquées par un filtre dans le fichier\u00a0; son total ne compte que les lignes visibles.",
    imported: "Elles sont importées avec les autres.", leftOut: "Elles sont laissées de côté\u00a0: seules les lignes visibles sont importées.",
    visibleOnly: "N’importer que les lignes visibles", linesRead: "Lignes lues", saveMapped: "Enregistrer et importer",
    filterTotal20: "20 lignes sont masquées par un filtre dans le fichier\u00a0; son total ne compte que les lignes visibles.",
    byHand20: "20 lignes sont masquées dans le fichier.", hiddenQuestion: "Lignes masquées",
    totalMatches: "Les lignes font exactement le total indiqué par le fichier.",
    madeByVisible: "Les lignes font 9,13\u00a0$US, mais le fichier annonce 5,39\u00a0$US\u00a0: c’est le total des lignes visibles, sans les 20 lignes masquées dans le fichier.",
    unreadable: (name) => `Le format «\u00a0${name}\u00a0» reconnaît ce rapport mais ne lit pas 40 de ses cases\u00a0: rien ne sera importé.`,
    firstCell: "Ligne 2, «\u00a0Sale Month\u00a0»\u00a0: «\u00a010/31/2024\u00a0»", teachAgain: "Montrer de nouveau ce fichier à Tallyhand",
    knownAlready: "Tallyhand lit déjà ce rapport",
    refused: "Les lignes font", recognised: (name) => `Format ${name} reconnu`, save: "Enregistrer le rapport",
    late: "Ce rapport porte sur juil. 2026 → sept. 2026, une période déjà émise.",
    beforeFirst: "Ce rapport est daté d’avant votre première période (juillet 2026)\u00a0: une fois importé, ses lignes ne figurent sur aucun relevé",
    inPeriod: "Dans la période en cours", august: "Août", september: "Septembre", may: "Mai",
  },
  en: {
    teach: "Show Tallyhand how to read this report", distributor: "Distributor", currency: "Currency", amount: "Amount",
    saleMonth: "Sale month", askMonth: "Not in the file: I give the month", month: "Month of these sales",
    hidden: "10 rows are hidden by a filter in the file; its total counts only the visible ones.",
    imported: "They are imported with the others.", leftOut: "They are left out: only the visible rows are imported.",
    visibleOnly: "Import only the visible rows", linesRead: "Lines read", saveMapped: "Save and import",
    filterTotal20: "20 rows are hidden by a filter in the file; its total counts only the visible ones.",
    byHand20: "20 rows are hidden in the file.", hiddenQuestion: "Hidden rows",
    totalMatches: "The lines add up exactly to the file’s own total.",
    madeByVisible: "The lines add up to $9.13, but the file says $5.39: that is the total of the visible rows, without the 20 rows hidden in the file.",
    unreadable: (name) => `The ${name} format recognizes this report but cannot read 40 of its cells: nothing will be imported.`,
    firstCell: "Row 2, “Sale Month”: “10/31/2024”", teachAgain: "Show this file to Tallyhand again",
    knownAlready: "Tallyhand already reads this report",
    refused: "The lines add up to", recognised: (name) => `${name} format recognized`, save: "Save the report",
    late: "This report is for Jul 2026 → Sep 2026, a period already issued.",
    beforeFirst: "This report is dated before your first period (July 2026): once imported, its lines are on no statement",
    inPeriod: "In the current period", august: "August", september: "September", may: "May",
  },
};

async function newLabel(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
}

// Drops `path` on the window and, the file being unknown, opens the teaching page.
async function teach(server, page, w, path) {
  await page.goto(`${server.url}/`);
  await page.locator(".th-sidebar").waitFor();
  await dropFiles(server, page, [path], `${server.url}/reports/import`);
  await page.getByRole("button", { name: w.teach }).click();
  await page.waitForURL(`${server.url}/reports/map`);
  await page.getByLabel(w.distributor).waitFor();
}

const stat = (page, label) => page.locator(".th-stat", { hasText: label }).locator(".th-stat-value");

export function importCheckTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: a workbook whose filter hides rows and whose total counts the visible ones is taught with its visible rows, the choice kept for the next file`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        await newLabel(server);
        const workbook = join(server.home, "distributor-march-2026.xlsx");
        copyFileSync(FILTERED, workbook);
        await teach(server, page, w, workbook);
        await page.getByLabel(w.distributor).fill(`Filtre ${lang}`);
        await page.getByLabel(w.saleMonth, { exact: true }).selectOption({ label: "Sale Month" });
        await page.getByLabel(w.amount, { exact: true }).selectOption({ label: "Earnings (USD)" });
        await page.getByLabel(w.currency, { exact: true }).selectOption("fixed:USD");

        // Every row: the file's total is explained by the rows its filter hides, not refused.
        const checks = page.locator(".th-checks");
        await checks.getByText(`${w.hidden} ${w.imported}`).waitFor();
        check((await page.getByRole("alert").getByText(w.refused).count()) === 0, "the file's total is refused");
        check((await stat(page, w.linesRead).textContent()) === "30", `lines read ${await stat(page, w.linesRead).textContent()}`);
        await shot(page, `filtered-every-row-${lang}`);

        // Only the visible rows: 20 lines, the file's own total.
        await page.getByRole("button", { name: w.visibleOnly }).click();
        await checks.getByText(`${w.hidden} ${w.leftOut}`).waitFor();
        await page.locator(".th-stat", { hasText: w.linesRead }).getByText("20", { exact: true }).waitFor();
        await shot(page, `filtered-visible-rows-${lang}`);
        await page.getByRole("button", { name: w.saveMapped }).click();
        await page.waitForURL(`${server.url}/reports`);
        const reports = await server.read("reports.view");
        const list = Array.isArray(reports) ? reports : reports.reports;
        check(list.length === 1 && list[0].rows === 20 && list[0].net === 12860 && list[0].currency === "USD", `reports ${JSON.stringify(list)}`);

        // The distributor's next file (here the same one): the taught format says it again.
        await page.goto(`${server.url}/`);
        await page.locator(".th-sidebar").waitFor();
        await dropFiles(server, page, [workbook], `${server.url}/reports/import`);
        await page.getByText(w.recognised(`Filtre ${lang}`)).waitFor();
        await page.locator(".th-checks").getByText(`${w.hidden} ${w.leftOut}`).waitFor();
        await shot(page, `filtered-recognised-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a spreadsheet's own total of the visible rows, a double sum, matches their exact sum; rows hidden by hand are asked about after the failed total`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        await newLabel(server);
        const workbook = join(server.home, "ventes-octobre-2024.xlsx");
        copyFileSync(SPREADSHEET_TOTAL, workbook);
        await teach(server, page, w, workbook);
        await page.getByLabel(w.distributor).fill(`Tableur ${lang}`);
        await page.getByLabel(w.saleMonth, { exact: true }).selectOption({ label: "Sale Month" });
        await page.getByLabel(w.amount, { exact: true }).selectOption({ label: "Earnings (USD)" });
        await page.getByLabel(w.currency, { exact: true }).selectOption("fixed:USD");
        const checks = page.locator(".th-checks");
        await checks.getByText(`${w.filterTotal20} ${w.imported}`).waitFor();
        check((await page.getByRole("alert").getByText(w.refused).count()) === 0, "the spreadsheet's total is refused");
        await page.getByRole("button", { name: w.visibleOnly }).click();
        await checks.getByText(`${w.filterTotal20} ${w.leftOut}`).waitFor();
        await checks.getByText(w.totalMatches).waitFor();
        await page.locator(".th-stat", { hasText: w.linesRead }).getByText("40", { exact: true }).waitFor();
        await shot(page, `spreadsheet-total-matches-${lang}`);
        await page.getByRole("button", { name: w.saveMapped }).click();
        await page.waitForURL(`${server.url}/reports`);
        const reports = await server.read("reports.view");
        const list = Array.isArray(reports) ? reports : reports.reports;
        check(list.length === 1 && list[0].rows === 40 && list[0].net === 539 && list[0].currency === "USD", `reports ${JSON.stringify(list)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }

      // The same rows hidden by hand and the total typed in: nothing says the total counts the
      // visible rows only, so with every row the total is refused; the refusal says the visible
      // rows make it and the question is asked; the visible rows only match it.
      const second = await startServer(program);
      const opened = await openPage(second, locale);
      try {
        await newLabel(second);
        const workbook = join(second.home, "ventes-masquees.xlsx");
        copyFileSync(HIDDEN_BY_HAND, workbook);
        await teach(second, opened.page, w, workbook);
        const p = opened.page;
        await p.getByLabel(w.distributor).fill(`A la main ${lang}`);
        await p.getByLabel(w.saleMonth, { exact: true }).selectOption({ label: "Sale Month" });
        await p.getByLabel(w.amount, { exact: true }).selectOption({ label: "Earnings (USD)" });
        await p.getByLabel(w.currency, { exact: true }).selectOption("fixed:USD");
        await p.getByRole("alert").getByText(w.madeByVisible, { exact: false }).waitFor();
        await p.getByText(w.hiddenQuestion, { exact: true }).waitFor();
        await p.getByText(`${w.byHand20} ${w.imported}`).waitFor();
        check(await p.getByRole("button", { name: w.saveMapped }).isDisabled(), "a refused total can be saved");
        await shot(p, `hidden-by-hand-refused-${lang}`);
        await p.getByRole("button", { name: w.visibleOnly }).click();
        const checks = p.locator(".th-checks");
        await checks.getByText(`${w.byHand20} ${w.leftOut}`).waitFor();
        await checks.getByText(w.totalMatches).waitFor();
        check((await p.getByRole("alert").getByText(w.refused).count()) === 0, "the visible rows' total is refused");
        await shot(p, `hidden-by-hand-visible-${lang}`);
        await p.getByRole("button", { name: w.saveMapped }).click();
        await p.waitForURL(`${second.url}/reports`);
        check(p.problems.length === 0, p.problems.join("\n"));
      } finally {
        await opened.context.close();
        await second.stop();
      }
    }]);

    tests.push([`${locale}: a format taught from a file's edited copy names the cells of the original it cannot read and offers to teach it again`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        await newLabel(server);
        const edited = join(server.home, "ventes-octobre-modifie.xlsx");
        const original = join(server.home, "ventes-octobre.xlsx");
        copyFileSync(SPREADSHEET_EDITED, edited);
        copyFileSync(SPREADSHEET_TOTAL, original);
        // Taught from the edited copy, whose dates are date cells.
        await teach(server, page, w, edited);
        await page.getByLabel(w.distributor).fill(`Tableur ${lang}`);
        await page.getByLabel(w.saleMonth, { exact: true }).selectOption({ label: "Sale Month" });
        await page.getByLabel(w.amount, { exact: true }).selectOption({ label: "Earnings (USD)" });
        await page.getByLabel(w.currency, { exact: true }).selectOption("fixed:USD");
        await page.getByRole("button", { name: w.visibleOnly }).click();
        await page.locator(".th-checks").getByText(w.totalMatches).waitFor();
        await page.getByRole("button", { name: w.saveMapped }).click();
        await page.waitForURL(`${server.url}/reports`);
        // The edited copy holds the original's sales: it goes before the original comes in.
        const first = (await server.read("reports.view"));
        const listed = Array.isArray(first) ? first : first.reports;
        check((await server.act("reports.remove", { id: listed[0].id })).removed === true, "the edited copy's report");

        // The original, its dates as text: recognised, and the cells the format cannot read named.
        await page.goto(`${server.url}/`);
        await page.locator(".th-sidebar").waitFor();
        await dropFiles(server, page, [original], `${server.url}/reports/import`);
        await page.getByText(w.recognised(`Tableur ${lang}`)).waitFor();
        const alert = page.getByRole("alert");
        await alert.getByText(w.unreadable(`Tableur ${lang}`), { exact: false }).waitFor();
        await alert.getByText(w.firstCell, { exact: false }).waitFor();
        check(await page.getByRole("button", { name: w.save }).isDisabled(), "a file whose cells do not read can be saved");
        await shot(page, `unreadable-cells-${lang}`);

        // Shown to Tallyhand again: the format is taught anew and replaces the first.
        await alert.getByRole("button", { name: w.teachAgain }).click();
        await page.waitForURL(`${server.url}/reports/map`);
        await page.getByLabel(w.distributor).waitFor();
        check((await page.getByText(w.knownAlready).count()) === 0, "the format taught again counts as knowing the file");
        await page.getByLabel(w.distributor).fill(`Tableur ${lang}`);
        await page.getByLabel(w.saleMonth, { exact: true }).selectOption({ label: "Sale Month" });
        await page.getByLabel(w.amount, { exact: true }).selectOption({ label: "Earnings (USD)" });
        await page.getByLabel(w.currency, { exact: true }).selectOption("fixed:USD");
        await page.getByRole("button", { name: w.visibleOnly }).click();
        await page.locator(".th-checks").getByText(w.totalMatches).waitFor();
        await shot(page, `taught-again-${lang}`);
        await page.getByRole("button", { name: w.saveMapped }).click();
        await page.waitForURL(`${server.url}/reports`);
        const formats = await server.read("reports.formats");
        check(formats.length === 1, `formats ${JSON.stringify(formats)}`);
        const reports = await server.read("reports.view");
        const list = Array.isArray(reports) ? reports : reports.reports;
        check(list.length === 1 && list[0].rows === 40 && list[0].net === 539, `reports ${JSON.stringify(list)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a report whose month the label gives, for a quarter already issued, is named as such before saving and never listed as current; a month before the first period is said to be on no statement`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        await newLabel(server);
        await server.act("statements.period_length", { months: 3 });
        const quarter = join(server.home, "juillet-2026.csv");
        writeFileSync(quarter, THIRD_QUARTER);
        check((await server.act("reports.import", { id: "r-q3", name: "juillet-2026.csv", path: quarter })).lines === 1, "the quarter's report");
        check((await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600001"] })).added === 1, "the track");
        const aube = (await server.read("catalogue.view")).tracks[0].id;
        const ana = await server.act("contracts.add", { artist: "Ana Sol", rate: 1500, tracks: [aube], payees: [["Ana Sol", 10000]] });
        check(ana.added === true, `contract: ${JSON.stringify(ana)}`);
        const issued = await server.act("statements.issue", { from: "2026-07", to: "2026-09", language: lang, issued_on: [2026, 10, 5] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);

        // Taught with the month the label gives: August, in the issued quarter, named before saving.
        const first = join(server.home, "sans-mois.csv");
        writeFileSync(first, NO_MONTH);
        await teach(server, page, w, first);
        await page.getByLabel(w.distributor).fill(`Sans Mois ${lang}`);
        await page.getByLabel(w.saleMonth, { exact: true }).selectOption({ label: w.askMonth });
        await page.getByLabel(w.amount, { exact: true }).selectOption({ label: "Net" });
        await page.getByLabel(w.currency, { exact: true }).selectOption("column:5");
        await page.getByLabel(`${w.month}: ${lang === "fr" ? "Mois" : "Month"}`).selectOption({ label: w.august });
        await page.getByLabel(`${w.month}: ${lang === "fr" ? "Année" : "Year"}`).selectOption("2026");
        await page.getByTestId("late-report").getByText(w.late, { exact: false }).waitFor();
        await shot(page, `map-given-month-issued-${lang}`);
        await page.getByRole("button", { name: w.saveMapped }).click();
        await page.waitForURL(`${server.url}/reports`);
        const row = page.locator("tr[data-report]", { hasText: "sans-mois.csv" });
        await row.waitFor();
        check((await page.locator(".th-tag", { hasText: w.inPeriod }).count()) === 0, "a report of the issued quarter is listed as current");
        await shot(page, `reports-issued-quarter-${lang}`);

        // The next file of that format asks its month on the import page: September is in the
        // issued quarter, May before the first period.
        const next = join(server.home, "sans-mois-2.csv");
        writeFileSync(next, NO_MONTH_NEXT);
        await page.goto(`${server.url}/`);
        await page.locator(".th-sidebar").waitFor();
        await dropFiles(server, page, [next], `${server.url}/reports/import`);
        await page.getByText(w.recognised(`Sans Mois ${lang}`)).waitFor();
        check((await page.getByTestId("late-report").count()) === 0, "a period is named before the month is given");
        await page.getByLabel(`${w.month}: ${lang === "fr" ? "Année" : "Year"}`).selectOption("2026");
        await page.getByLabel(`${w.month}: ${lang === "fr" ? "Mois" : "Month"}`).selectOption({ label: w.september });
        await page.getByTestId("late-report").getByText(w.late, { exact: false }).waitFor();
        await shot(page, `import-given-month-issued-${lang}`);
        await page.getByLabel(`${w.month}: ${lang === "fr" ? "Mois" : "Month"}`).selectOption({ label: w.may });
        await page.getByTestId("before-first-period").getByText(w.beforeFirst, { exact: false }).waitFor();
        check((await page.getByTestId("late-report").count()) === 0, "May is said to be in an issued period");
        await shot(page, `import-before-first-period-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);
  }
  return tests;
}
