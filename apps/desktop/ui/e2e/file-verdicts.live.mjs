// What the import page says of a file as soon as it is chosen, against the real operations: a
// file already imported is said to be so at the top of the preview, in view, and cannot be saved
// again; a text that is no table (a drawing) is said to be none, with no invitation to teach it;
// and "Choose another file" opens the file dialog.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { inView } from "./long-lists.live.mjs";
import { openPage, shots, startServer } from "./live-harness.mjs";

const shot = shots("reports");
const nb = "\u00a0";

const words = {
  fr: {
    recognised: "Format Exemple Distribution reconnu", save: "Enregistrer le rapport",
    sameFile: `Ce fichier est déjà importé${nb}: c’est example-format.csv (`, seeReports: "Voir les rapports",
    notTable: "Ce fichier n’est pas un tableau", unknown: "Tallyhand ne reconnaît pas ce rapport",
    teach: "Montrer à Tallyhand comment lire ce rapport", another: "Choisir un autre fichier", choose: "Choisir un fichier",
    notTableText: `drawing.txt ne contient ni lignes ni colonnes à lire${nb}: ce n’est pas un rapport de distributeur.`,
  },
  en: {
    recognised: "Exemple Distribution format recognized", save: "Save the report",
    sameFile: "This file is already imported: it is example-format.csv (", seeReports: "See the reports",
    notTable: "This file is not a table", unknown: "Tallyhand does not recognize this report",
    teach: "Show Tallyhand how to read this report", another: "Choose another file", choose: "Choose a file",
    notTableText: "drawing.txt has no rows and columns to read: it is not a distributor’s report.",
  },
};

async function newLabel(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
}

// A text file of drawn letters, as a label may pick by mistake: lines of strokes, some indented
// with tabs, none with columns.
function drawing() {
  const lines = [
    " ________  ___  ___  ________",
    "|\\   ____\\|\\  \\|\\  \\|\\   __  \\",
    "\\ \\  \\___|\\ \\  \\\\\\  \\ \\  \\|\\  \\",
    " \\ \\_____  \\ \\  \\\\\\  \\ \\   ____\\",
    "",
    "\t\t\t ___  ________   ________",
    "\t\t\t|\\  \\|\\   ___  \\|\\   ____\\",
    "\t\t\t\\ \\  \\ \\  \\\\ \\  \\ \\  \\___|_",
    "\t\t\t \\ \\__\\ \\__\\\\ \\__\\____\\_\\  \\",
  ];
  const folder = mkdtempSync(join(tmpdir(), "tallyhand-drawing-"));
  const file = join(folder, "drawing.txt");
  writeFileSync(file, lines.join("\n") + "\n");
  return file;
}

const dialogsOpened = async (server) => (await server.control("/__test/opened")).dialogs.length;

export function fileVerdictTests(program, fixtures) {
  const tests = [];
  const known = join(fixtures, "example-format.csv");
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: a file already imported is said so when it is picked, at the top and in view, and Save stays off`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await server.act("reports.import", { id: "report-first-1", name: "example-format.csv", path: known, replaces: null });
        const { context, page } = await openPage(server, locale);
        await page.setViewportSize({ width: 1400, height: 900 });
        await page.goto(`${server.url}/reports/import`);
        await server.control("/__test/dialog", { answers: [known] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.recognised).waitFor();
        const notice = page.getByRole("alert").filter({ hasText: w.sameFile });
        await notice.waitFor();
        const box = await inView(page, notice, "the same-file notice");
        // Above the figures and the columns, in type larger than the page's notes.
        const figures = await page.locator(".th-figures").boundingBox();
        check(box.y < figures.y, `the notice is below the figures: ${JSON.stringify(box)} / ${JSON.stringify(figures)}`);
        const size = await notice.locator("strong").evaluate((element) => parseFloat(getComputedStyle(element).fontSize));
        check(size >= 15, `the notice is in ${size} px type`);
        check(await page.getByRole("button", { name: w.save }).isDisabled(), "Save can be pressed for a file already imported");
        await shot(page, `import-same-file-at-pick-${lang}`);
        await notice.getByRole("button", { name: w.seeReports }).click();
        await page.waitForURL(`${server.url}/reports`);
        const list = await server.read("reports.view");
        check((Array.isArray(list) ? list : list.reports).length === 1, "a second report was stored");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a text that is no table is said to be none, not a report to teach; "Choose another file" opens the dialog`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/reports/import`);
        await server.control("/__test/dialog", { answers: [drawing()] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByRole("heading", { name: w.notTable }).waitFor();
        await page.getByText(w.notTableText, { exact: false }).waitFor();
        check((await page.getByText(w.unknown).count()) === 0, "the drawing is called an unknown report");
        check((await page.getByRole("button", { name: w.teach }).count()) === 0, "the drawing is offered to be taught");
        await shot(page, `import-not-a-table-${lang}`);

        // Choosing another file opens the dialog at once and previews what is picked.
        const before = await dialogsOpened(server);
        await server.control("/__test/dialog", { answers: [known] });
        await page.getByRole("button", { name: w.another }).click();
        await page.getByText(w.recognised).waitFor();
        check((await dialogsOpened(server)) === before + 1, "no file dialog was opened");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
