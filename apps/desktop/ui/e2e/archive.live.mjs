// The archive, the import of past statements and the reconciliation against the real operations.
// Past statements read from a spreadsheet, previewed with the months they close and imported, then
// listed under "Before Tallyhand"; a spreadsheet changed between the preview and the import is
// refused and nothing is stored. A half-year seeded from the example-format report: its statements
// compared with a spreadsheet that matches to the cent and with one that does not, the comparison's
// PDF and its recording; then issued, listed by run in the archive beside the imported statements,
// with the statement's PDF and the year report's PDF opened from the temporary folder.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { failingCalls, openPage, startServer } from "./live-harness.mjs";
import { tallShots } from "./corrections.live.mjs";

const archiveShot = tallShots("archive");
const historyShot = tallShots("archive-import");
const reconcileShot = tallShots("reconciliation");

const words = {
  fr: {
    choose: "Choisir un fichier", understood: "Ce que Tallyhand a compris", rows: "2 relevés à importer", save: "Importer",
    closes: "Une fois importés, tous les mois jusqu’à décembre 2025 sont clos, pour tous les artistes\u00a0; votre première période Tallyhand sera janvier à juin 2026.",
    unknown: "Ligne 4\u00a0: aucun contrat de ce nom dans Tallyhand.", toast: "2 anciens relevés importés.", before: "Avant Tallyhand",
    imported: "Importé", changed: "Le fichier a changé depuis qu’il a été lu", allMatch: "Tout correspond au centime.",
    matches: "Correspond au centime", unknownArtist: "Aucun contrat de ce nom dans Tallyhand", pdf: "Ouvrir le rapport PDF",
    record: "Marquer le rapprochement comme fait", recorded: "Rapprochement enregistré.", explained: "1 artiste avec un écart à examiner", totalGap: "Écart total sur les montants payés, hors artistes inconnus",
    openPdf: "Ouvrir le PDF", openYear: "Ouvrir le bilan PDF", yearFailed: "Le bilan PDF n’a pas pu être ouvert.",
    openFailed: "Le PDF n’a pas pu être ouvert.", statementsCount: "1 relevé émis", paid: "Rendu payable par les relevés émis",
    template: "Colonnes titrées en français ou en anglais", pdfFailed: "Le rapport PDF n’a pas pu être ouvert.",
    readOnly: "Cet ordinateur n’a qu’un accès en lecture",
    pastPeriod: "juil. 2025 → déc. 2025", boLeft: "Reste à récupérer 20,00\u00a0€",
  },
  en: {
    choose: "Choose a file", understood: "What Tallyhand understood", rows: "2 statements to import", save: "Import",
    closes: "Once imported, every month up to December 2025 is closed, for every artist; your first Tallyhand period will be January to June 2026.",
    unknown: "Row 4: no contract by this name in Tallyhand.", toast: "2 past statements imported.", before: "Before Tallyhand",
    imported: "Imported", changed: "The file changed since it was read", allMatch: "Everything matches to the cent.",
    matches: "Matches to the cent", unknownArtist: "No contract by this name in Tallyhand", pdf: "Open the PDF report",
    record: "Mark the reconciliation as done", recorded: "Reconciliation recorded.", explained: "1 artist with a difference to look at", totalGap: "Total gap on amounts paid, unknown artists left out",
    openPdf: "Open the PDF", openYear: "Open the PDF report", yearFailed: "The year report PDF could not be opened.",
    openFailed: "The PDF could not be opened.", statementsCount: "1 statement issued", paid: "Made payable by the statements issued",
    template: "Headings in English or French", pdfFailed: "The PDF report could not be opened.",
    readOnly: "This computer has read-only access",
    pastPeriod: "Jul 2025 → Dec 2025", boLeft: "Still to recoup €20.00",
  },
};

const isrcs = ["FRZ032600011", "FRZ032600012"];
const inTemp = (server, path) => path.startsWith(join(server.home, "runtime", "Tallyhand") + "/") && path.endsWith(".pdf");

async function newLabel(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
}

// Two artists with a contract each, on tracks of their own; no report.
async function twoArtists(server) {
  await newLabel(server);
  const tracks = [["t-ana", "Tide", "FRZ032500001"], ["t-bo", "Dune", "FRZ032500002"]];
  await server.act("rows.put", {
    act: "track.add",
    changes: tracks.map(([row, title, isrc]) => ({ table: "track", row, groups: { identity: { title }, codes: { isrc } } })),
  });
  for (const [artist, track] of [["Ana Lys", "t-ana"], ["Bo Karr", "t-bo"]]) {
    const added = await server.act("contracts.add", { artist, rate: 1500, tracks: [track], payees: [[artist, 10000]] });
    check(added.added === true, `contract: ${JSON.stringify(added)}`);
  }
}

const pastRows = (extra = []) =>
  ["Artist,Period,Gross,Royalties,Recouped,Balance carried,Amount paid",
    "Ana Lys,2025-07 to 2025-12,800.00,120.00,0,0,120.00",
    "Bo Karr,2025-07 to 2025-12,100.00,20.00,0,20.00,0",
    "Zed,2025-07 to 2025-12,1,1,0,0,1", ...extra, ""].join("\n");

// The example-format report's half-year with Zoé Lune's contract at 15 %: a period ready to issue.
async function seededPeriod(server, fixtures) {
  await newLabel(server);
  await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
  const added = await server.act("catalogue.add_tracks", { isrcs });
  check(added.added === 2, `tracks: ${JSON.stringify(added)}`);
  const tracks = (await server.read("catalogue.view")).tracks.map((track) => track.id);
  const contract = await server.act("contracts.add", { artist: "Zoé Lune", rate: 1500, tracks, payees: [["Zoé Lune", 10000]] });
  check(contract.added === true, `contract: ${JSON.stringify(contract)}`);
  return contract.account;
}

const figureHeads = { gross: "Gross", royalty: "Royalties", costs_charged: "Costs charged", advance_recouped: "Recouped", balance_carried: "Balance carried", amount_paid: "Amount paid" };
const decimal = (cents) => `${cents < 0 ? "-" : ""}${Math.floor(Math.abs(cents) / 100)}.${String(Math.abs(cents) % 100).padStart(2, "0")}`;

// The label's own statements of the period as a spreadsheet: the rebuilt figures of Zoé Lune,
// the amount paid changed by `gap` cents.
async function ownStatements(server, path, gap = 0) {
  writeFileSync(path, "Artist,Amount paid\nZoé Lune,0\n");
  const first = await server.read("reconciliation.run", { from: "2026-01", to: "2026-06", path });
  check(first.ready === true, `reconciliation: ${JSON.stringify(first)}`);
  const ours = Object.fromEntries(first.report.artists[0].lines.filter((line) => line.ours !== null && line.figure in figureHeads).map((line) => [line.figure, line.ours]));
  if ("amount_paid" in ours) ours.amount_paid += gap;
  const figures = Object.keys(ours);
  writeFileSync(path, [["Artist", ...figures.map((figure) => figureHeads[figure])].join(","), ["Zoé Lune", ...figures.map((figure) => decimal(ours[figure]))].join(","), ""].join("\n"));
  return server.read("reconciliation.run", { from: "2026-01", to: "2026-06", path });
}

async function openedFiles(server, page, count) {
  let opened = await server.control("/__test/opened");
  for (let i = 0; i < 50 && opened.files.length < count; i += 1) {
    await page.waitForTimeout(200);
    opened = await server.control("/__test/opened");
  }
  return opened;
}

export function archiveTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: past statements previewed with the months they close, imported, then listed under Before Tallyhand`, async () => {
      const server = await startServer(program);
      try {
        await twoArtists(server);
        const file = join(server.home, "past.csv");
        writeFileSync(file, pastRows());
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/archive/import`);
        await page.getByText(w.template, { exact: false }).waitFor();
        await server.control("/__test/dialog", { answers: [file] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByRole("heading", { name: w.understood }).waitFor();
        await page.getByText(w.rows).waitFor();
        await page.getByText(w.closes).waitFor();
        await page.getByText(w.unknown).waitFor();
        check((await page.locator(".th-history-table tbody tr").count()) === 2, "the preview does not show 2 rows");
        check(JSON.stringify(await server.read("statements.archive")) === "[]", "the preview stored something");
        // The dialog offers every kind of file the page names, the ZIP archive included.
        const opened = await server.control("/__test/opened");
        const filters = JSON.stringify(opened.dialogs);
        check(["csv", "tsv", "xlsx", "xls", "zip"].every((kind) => filters.includes(`"${kind}"`)), `dialog: ${filters}`);
        await historyShot(page, `preview-${lang}`);

        await page.getByRole("button", { name: w.save, exact: true }).click();
        await page.getByRole("status").getByText(w.toast).waitFor();
        await page.waitForURL(`${server.url}/archive`);
        const before = page.locator(".th-archive-before");
        await before.getByRole("heading", { name: w.before }).waitFor();
        check((await before.locator("tbody tr").count()) === 2, "Before Tallyhand does not hold the 2 imported rows");
        check((await before.locator(".th-tag", { hasText: w.imported }).count()) === 2, "the imported rows are not tagged");
        check((await before.getByRole("button").count()) === 0 && (await before.getByRole("link").count()) === 0, "an imported row has buttons or links");
        await before.getByText("Ana Lys").waitFor();
        // Each imported row says the months it covers, and what it left to recoup.
        const bo = before.locator("tbody tr", { hasText: "Bo Karr" });
        await bo.locator(".th-archive-period", { hasText: w.pastPeriod }).waitFor();
        await bo.locator(".th-archive-unrecouped", { hasText: w.boLeft }).waitFor();
        const ana = before.locator("tbody tr", { hasText: "Ana Lys" });
        await ana.locator(".th-archive-period", { hasText: w.pastPeriod }).waitFor();
        check((await ana.locator(".th-archive-unrecouped").count()) === 0, "Ana Lys, with nothing left to recoup, shows a balance");
        const archive = await server.read("statements.archive");
        check(archive.length === 2 && archive.every((statement) => statement.imported), `archive: ${JSON.stringify(archive)}`);
        await archiveShot(page, `imported-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a spreadsheet changed between its preview and the import is refused, and nothing is stored`, async () => {
      const server = await startServer(program);
      try {
        await twoArtists(server);
        const file = join(server.home, "past.csv");
        writeFileSync(file, pastRows());
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/archive/import`);
        await server.control("/__test/dialog", { answers: [file] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.rows).waitFor();
        writeFileSync(file, pastRows(["Ana Lys,2025-01 to 2025-06,0,0,0,99999.00,0"]));
        await page.getByRole("button", { name: w.save, exact: true }).click();
        await page.getByRole("alert").getByText(w.changed, { exact: false }).waitFor();
        check(page.url() === `${server.url}/archive/import`, `left the page: ${page.url()}`);
        await page.getByText(w.rows).waitFor();
        check(JSON.stringify(await server.read("statements.archive")) === "[]", "a changed file was imported");
        await historyShot(page, `changed-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: the period compared with a spreadsheet that matches, then with one that differs; its PDF, and its recording refreshing only what it changes`, async () => {
      const server = await startServer(program);
      try {
        await seededPeriod(server, fixtures);
        const file = join(server.home, "ours.csv");
        const matching = await ownStatements(server, file);
        check(matching.report.summary.matching === 1 && matching.report.summary.totalGap === 0, `matching: ${JSON.stringify(matching.report)}`);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/statements/reconcile`);
        await server.control("/__test/dialog", { answers: [file] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.allMatch).waitFor();
        await page.locator(".th-reconcile-card", { hasText: "Zoé Lune" }).locator(".th-tag", { hasText: w.matches }).waitFor();
        await reconcileShot(page, `matching-${lang}`);

        // Another file, with 12.34 more paid than the rebuild and an artist with no contract.
        const differing = await ownStatements(server, file, 1234);
        check(differing.report.summary.totalGap !== 0, `differing: ${JSON.stringify(differing.report.summary)}`);
        writeFileSync(file, `${readFileSync(file, "utf8")}Zed${",".repeat(readFileSync(file, "utf8").split("\n")[0].split(",").length - 2)},5.00\n`);
        await page.getByRole("button", { name: lang === "fr" ? "Autre fichier" : "Another file" }).click();
        await server.control("/__test/dialog", { answers: [file] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.locator(".th-reconcile-card", { hasText: "Zed" }).locator(".th-tag", { hasText: w.unknownArtist }).waitFor();
        check((await page.getByText(w.allMatch).count()) === 0, "a gap still says everything matches");
        // The tiles count artists and say so; the total gap says it leaves Zed, unknown, out.
        await page.locator(".th-stat", { hasText: w.explained }).waitFor();
        await page.locator(".th-stat", { hasText: w.totalGap }).waitFor();
        await page.locator(".th-reconcile-gap").first().waitFor();
        // 12.34 more paid on their side is a gap of minus 12.34, with the minus sign the causes use.
        const gap = await page.locator(".th-reconcile-card", { hasText: "Zoé Lune" }).locator(".th-reconcile-gap").first().textContent();
        check(gap.startsWith("\u2212") && !gap.includes("-"), `the gap reads ${gap}`);
        await reconcileShot(page, `differences-${lang}`);

        await page.getByRole("button", { name: w.pdf }).click();
        const opened = await openedFiles(server, page, 1);
        check(opened.files.length === 1 && inTemp(server, opened.files[0]), `opened: ${JSON.stringify(opened.files)}`);

        // Recording re-reads the onboarding steps and the history only.
        const reads = [];
        page.on("request", (request) => {
          if (request.url().includes("/__invoke/")) reads.push(`${request.url()} ${request.postData() ?? ""}`);
        });
        await page.getByRole("button", { name: w.record }).click();
        await page.getByRole("status").getByText(w.recorded).waitFor();
        await page.waitForTimeout(300);
        const recorded = await server.read("rows.get", { table: "reconciliation", row: "run-2026-01-2026-06" });
        check(recorded.groups.result.artists === 2, `recorded: ${JSON.stringify(recorded)}`);
        // The PDF's opening just before may be reported late on a loaded machine: it is no read.
        const other = reads.filter((call) => !call.includes("reconciliation.record") && !call.includes("onboarding.status") && !call.includes("history.list") && !call.includes("/__invoke/open_temp_file"));
        check(other.length === 0, `recording re-read more: ${other.join("\n")}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();

        // A PDF that cannot be made and a refused record each say what failed.
        const failing = await openPage(server, locale, failingCalls(["reconciliation.pdf"], "storage") + failingCalls(["reconciliation.record"], "read_only"));
        await failing.page.goto(`${server.url}/statements/reconcile`);
        await server.control("/__test/dialog", { answers: [file] });
        await failing.page.getByRole("button", { name: w.choose }).click();
        await failing.page.getByRole("button", { name: w.pdf }).click();
        await failing.page.getByRole("alert").getByText(w.pdfFailed).waitFor();
        await failing.page.getByRole("button", { name: w.record }).click();
        await failing.page.getByRole("alert").getByText(w.readOnly, { exact: false }).waitFor();
        await failing.context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: an issued half-year in the archive beside the imported statements; its statement PDF, the year report and its PDF; failures to open say so`, async () => {
      const server = await startServer(program);
      try {
        await seededPeriod(server, fixtures);
        const file = join(server.home, "past.csv");
        writeFileSync(file, "Artist,Period,Balance carried\nZoé Lune,2025-07 to 2025-12,50.00\n");
        const preview = await server.read("history.preview", { path: file, today: "2026-07-01" });
        const imported = await server.act("history.import", { path: file, today: "2026-07-01", digest: preview.digest });
        check(imported.imported.length === 1, `history: ${JSON.stringify(imported)}`);
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", language: lang, issued_on: [2026, 7, 3] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);

        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/archive`);
        const run = page.locator('.th-archive-run[data-run="run-2026-01-2026-06"]');
        await run.getByRole("link", { name: "Zoé Lune" }).waitFor();
        await page.locator(".th-archive-before").getByText(w.imported).waitFor();
        await page.getByText(w.statementsCount, { exact: false }).waitFor();
        await page.getByText(w.paid, { exact: false }).first().waitFor();
        await archiveShot(page, `archive-${lang}`);

        await run.getByRole("button", { name: w.openPdf }).click();
        let opened = await openedFiles(server, page, 1);
        check(opened.files.length === 1 && inTemp(server, opened.files[0]), `statement opened: ${JSON.stringify(opened.files)}`);
        await page.getByRole("button", { name: w.openYear }).click();
        opened = await openedFiles(server, page, 2);
        check(opened.files.length === 2 && inTemp(server, opened.files[1]), `year report opened: ${JSON.stringify(opened.files)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();

        const failing = await openPage(server, locale, failingCalls(["open_statement"], "not_found") + failingCalls(["yearly.report", '"pdf":true'], "storage"));
        await failing.page.goto(`${server.url}/archive`);
        await failing.page.locator('.th-archive-run[data-run="run-2026-01-2026-06"]').getByRole("button", { name: w.openPdf }).click();
        await failing.page.getByRole("alert").getByText(w.openFailed).waitFor();
        await failing.page.getByRole("button", { name: w.openYear }).click();
        await failing.page.getByRole("status").getByText(w.yearFailed).waitFor();
        await failing.context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
