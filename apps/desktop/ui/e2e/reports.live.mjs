// The reports pages against the real operations: a file in the built-in example format dropped
// on the window, recognised, saved and listed with its total; its removal; the wording of a
// refused removal.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { dropFiles, failingCalls, openPage, shots, startServer } from "./live-harness.mjs";

const shot = shots("reports");

const words = {
  fr: {
    recognised: "Format Exemple Distribution reconnu", save: "Enregistrer le rapport", remove: "Retirer", empty: "Aucun rapport importé",
    removed: "Rapport retiré.", removeFailed: "Le rapport n’a pas pu être retiré. Rien n’a changé.",
    readOnly: "Cet ordinateur n’a qu’un accès en lecture", matches: "Les lignes font exactement le total indiqué par le fichier.",
    choose: "Choisir un fichier", sameFile: "Ce fichier est déjà importé\u00a0: c’est example-format.csv",
    unknown: "Tallyhand ne reconnaît pas ce rapport", teach: "Montrer à Tallyhand comment lire ce rapport", distributor: "Distributeur",
    currency: "Devise", refundColumn: "La colonne qui signale les remboursements", saveMapped: "Enregistrer et importer",
    formats: "Formats de rapport appris par Tallyhand", forget: "Oublier ce format", forgotten: "Format oublié.",
    mapMatches: "Les lignes font exactement le total indiqué par le fichier.", differs: "Les lignes font",
    duplicate: "Ce distributeur a déjà envoyé un rapport pour ces mois\u00a0: example-format.csv.", replace: "Il remplace ce rapport",
    replaces: "Ce fichier remplace example-format.csv", keep: "Il ne le remplace pas",
    tableLabel: "Le tableau à importer", another: "Choisir un autre fichier",
    leftOut: "Laissé de côté\u00a0: report.CSV, summary.xlsx · Annex, summary.xlsx · 2024",
    edge: "90 071 992 547 409,91 €",
  },
  en: {
    recognised: "Exemple Distribution format recognized", save: "Save the report", remove: "Remove", empty: "No report imported",
    removed: "Report removed.", removeFailed: "The report could not be removed. Nothing was changed.",
    readOnly: "This computer has read-only access", matches: "The lines add up exactly to the file’s own total.",
    choose: "Choose a file", sameFile: "This file is already imported: it is example-format.csv",
    unknown: "Tallyhand does not recognize this report", teach: "Show Tallyhand how to read this report", distributor: "Distributor",
    currency: "Currency", refundColumn: "The column that marks refunds", saveMapped: "Save and import",
    formats: "Report formats Tallyhand learned", forget: "Forget this format", forgotten: "Format forgotten.",
    mapMatches: "The lines add up exactly to the file’s own total.", differs: "The lines add up to",
    duplicate: "This distributor already sent a report for these months: example-format.csv.", replace: "It replaces that report",
    replaces: "This file replaces example-format.csv", keep: "It does not replace it",
    tableLabel: "The table to import", another: "Choose another file",
    leftOut: "Left out: report.CSV, summary.xlsx · Annex, summary.xlsx · 2024",
    edge: "€90,071,992,547,409.91",
  },
};

async function newLabel(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
}

const euros = (page, locale, cents) =>
  page.evaluate(([l, c]) => new Intl.NumberFormat(l, { style: "currency", currency: "EUR" }).format(c / 100), [locale, cents]);

export function reportTests(program, fixtures) {
  const tests = [];
  const known = join(fixtures, "example-format.csv");
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: a report in the example format, dropped on the window, is recognised, saved and listed with its total; removing it empties the list`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/reports`);
        await page.getByText(w.empty).waitFor();
        await shot(page, `reports-empty-${lang}`);
        await page.goto(`${server.url}/`);
        await page.locator(".th-sidebar").waitFor();
        await dropFiles(server, page, [known], `${server.url}/reports/import`);
        await page.getByText(w.recognised).waitFor();
        await page.getByText(w.matches).waitFor();
        const total = await euros(page, locale, 23356);
        await page.locator(".th-stat-value", { hasText: total }).waitFor();
        await shot(page, `import-recognised-${lang}`);
        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${server.url}/reports`);
        const row = page.locator("tr[data-report]", { hasText: "example-format.csv" });
        await row.waitFor();
        check((await row.locator(".th-report-net").textContent()) === total, `net ${await row.locator(".th-report-net").textContent()} for ${total}`);
        await shot(page, `reports-listed-${lang}`);
        const reports = await server.read("reports.view");
        const list = Array.isArray(reports) ? reports : reports.reports;
        check(list.length === 1 && /^report-[0-9a-z]+-[0-9a-f]{16}$/u.test(list[0].id), `report id ${JSON.stringify(list)}`);

        // The same file again: recognised, said to be imported already, and not to be saved.
        await dropFiles(server, page, [known], `${server.url}/reports/import`);
        await page.getByText(w.recognised).waitFor();
        await page.getByRole("alert").getByText(w.sameFile, { exact: false }).waitFor();
        check(await page.getByRole("button", { name: w.save }).isDisabled(), "the same file can be saved again");
        await shot(page, `import-same-file-${lang}`);

        await page.goto(`${server.url}/reports`);
        await row.getByRole("button", { name: w.remove }).click();
        await page.locator(".th-notice", { hasText: "example-format.csv" }).getByRole("button", { name: w.remove }).click();
        await page.getByText(w.removed).waitFor();
        await page.getByText(w.empty).waitFor();
        check((await page.locator("tr[data-report]").count()) === 0, "the removed report is still listed");
        await shot(page, `reports-removed-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: an unknown report with a total and a refund is taught, imported and its format listed; forgotten, it is unknown again`, async () => {
      const server = await startServer(program);
      const unknown = join(fixtures, "unknown-format.csv");
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/reports/import`);
        await server.control("/__test/dialog", { answers: [unknown] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.unknown).waitFor();
        await shot(page, `import-unknown-${lang}`);
        await page.getByRole("button", { name: w.teach }).click();
        await page.waitForURL(`${server.url}/reports/map`);
        const name = page.getByLabel(w.distributor);
        await name.waitFor();
        await name.fill(`Nordic ${lang}`);
        const currency = page.getByLabel(w.currency, { exact: true });
        if ((await currency.inputValue()) === "") await currency.selectOption({ label: "Currency" });
        // Without the refund marked, the refund counts as a sale and the lines miss the file's total.
        await page.getByLabel(w.refundColumn).selectOption({ label: "Kind" });
        const refund = page.getByRole("switch", { name: "Refund" });
        if ((await refund.getAttribute("aria-checked")) === "true") await refund.click();
        await page.getByRole("alert").getByText(w.differs).waitFor();
        await page.getByRole("alert").getByText(w.differs).scrollIntoViewIfNeeded();
        await shot(page, `map-total-differs-${lang}`);
        await refund.click();
        await page.getByText(w.mapMatches).waitFor();
        await page.getByText(w.mapMatches).scrollIntoViewIfNeeded();
        await shot(page, `map-ready-${lang}`);
        await page.getByRole("button", { name: w.saveMapped }).click();
        await page.waitForURL(`${server.url}/reports`);
        await page.getByText(w.formats).waitFor();
        await page.locator(".th-format-name", { hasText: `Nordic ${lang}` }).waitFor();
        const row = page.locator("tr[data-report]", { hasText: "unknown-format.csv" });
        await row.waitFor();
        const total = await euros(page, locale, 1561);
        check((await row.locator(".th-report-net").textContent()) === total, `taught report net ${await row.locator(".th-report-net").textContent()}`);
        await shot(page, `reports-format-learnt-${lang}`);
        await page.locator(".th-format", { hasText: `Nordic ${lang}` }).getByRole("button", { name: w.forget }).click();
        await page.locator(".th-format .th-notice").getByRole("button", { name: w.forget }).click();
        await page.getByText(w.forgotten).waitFor();
        await page.getByText(w.formats).waitFor({ state: "detached" });
        await page.locator(".th-page-header").getByRole("link").click();
        await page.waitForURL(`${server.url}/reports/import`);
        await server.control("/__test/dialog", { answers: [unknown] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.unknown).waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a corrected report of the same months is offered as a replacement, and replaces it`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await server.act("reports.import", { id: "report-first-1", name: "example-format.csv", path: known, replaces: null });
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/reports/import`);
        await server.control("/__test/dialog", { answers: [join(fixtures, "example-format-corrected.csv")] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.duplicate, { exact: false }).waitFor();
        await shot(page, `import-duplicate-${lang}`);
        await page.getByRole("button", { name: w.replace }).click();
        await page.getByText(w.replaces, { exact: false }).waitFor();
        await page.getByRole("button", { name: w.keep }).waitFor();
        await shot(page, `import-replaces-${lang}`);
        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${server.url}/reports`);
        const row = page.locator("tr[data-report]", { hasText: "example-format-corrected.csv" });
        await row.waitFor();
        const total = await euros(page, locale, 23496);
        check((await row.locator(".th-report-net").textContent()) === total, `corrected net ${await row.locator(".th-report-net").textContent()}`);
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: an archive of several tables asks for the table first, then names the others as left out`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/reports/import`);
        await server.control("/__test/dialog", { answers: [join(fixtures, "../../../../../libs/reports/tests/fixtures/archive.zip")] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByRole("heading", { name: w.tableLabel }).waitFor();
        check((await page.getByRole("button", { name: w.teach }).count()) === 0, "the teach button shows before a table is chosen");
        await shot(page, `import-several-tables-${lang}`);
        await page.getByLabel(w.tableLabel).selectOption("1");
        await page.getByText(w.unknown).waitFor();
        await page.getByText(w.leftOut).waitFor();
        // Another file: the dialog again, closed without a choice, changes nothing.
        await server.control("/__test/dialog", { answers: [null] });
        await page.getByRole("button", { name: w.another }).click();
        const opened = async () => (await server.control("/__test/opened")).dialogs.length;
        for (let tries = 0; (await opened()) < 2 && tries < 50; tries += 1) await page.waitForTimeout(100);
        check((await opened()) === 2, "choosing another file opened no dialog");
        await page.getByText(w.leftOut).waitFor();
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a report of one line at the edge of the exact range is listed to its last cent`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const file = join(server.home, "edge.csv");
        writeFileSync(file, "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n" +
          "2026-02;FR-Z03-26-00011;Spotify;FR;Stream abonnement;1;90071992547409,91;EUR\n");
        const imported = await server.act("reports.import", { id: "report-edge-1", name: "edge.csv", path: file, replaces: null });
        check(imported.lines === 1, `import: ${JSON.stringify(imported)}`);
        const reports = await server.read("reports.view");
        const listed = (Array.isArray(reports) ? reports : reports.reports).find((report) => report.id === "report-edge-1");
        check(listed && JSON.stringify(listed).includes("9007199254740991"), `reports.view: ${JSON.stringify(listed)}`);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/reports`);
        const net = page.locator("tr[data-report]", { hasText: "edge.csv" }).locator(".th-report-net");
        await net.waitFor();
        const shown = (await net.textContent()).replace(/[\u00a0\u202f]/g, " ");
        check(shown === w.edge, `the list shows ${shown} for ${w.edge}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a refused removal says so, read-only in its own words`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await server.act("reports.import", { id: "report-refused-1", name: "example-format.csv", path: known, replaces: null });
        const { context, page } = await openPage(server, locale, failingCalls(["/__invoke/act", "reports.remove"], "storage", 1) + failingCalls(["/__invoke/act", "reports.remove"], "read_only", 1));
        await page.goto(`${server.url}/reports/import`);
        await server.control("/__test/dialog", { answers: [known] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.recognised).waitFor();
        await page.goto(`${server.url}/reports`);
        const row = page.locator("tr[data-report]", { hasText: "example-format.csv" });
        await row.getByRole("button", { name: w.remove }).click();
        const confirm = page.locator(".th-notice", { hasText: "example-format.csv" }).getByRole("button", { name: w.remove });
        await confirm.click();
        await page.getByRole("alert").getByText(w.readOnly).waitFor();
        await confirm.click();
        await page.getByRole("alert").getByText(w.removeFailed).waitFor();
        await shot(page, `reports-remove-failed-${lang}`);
        check((await page.locator("tr[data-report]").count()) === 1, "the report left the list");
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
