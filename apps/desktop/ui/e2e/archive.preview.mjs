// The archive, the past-statements import and the reconciliation in preview mode, on the sample
// data: the year report of a label that has issued nothing yet (a count of 0 in its own grammar),
// the sample spreadsheet of past statements previewed and "imported", and the sample comparison.
import { check, launch, newPage } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";

const shot = tallShots("archive");

const words = {
  fr: {
    zero: "0 relevé émis", empty: "Aucune période émise", title: "Anciens relevés et soldes", choose: "Choisir un fichier",
    rows: "2 relevés à importer", save: "Importer", toast: "2 anciens relevés importés.", reconcile: "Rapprochement",
    explained: "1 artiste avec un écart expliqué", contract: "Voir le contrat", unknown: "Aucun contrat de ce nom dans Tallyhand",
  },
  en: {
    zero: "0 statements issued", empty: "No period issued", title: "Past statements and balances", choose: "Choose a file",
    rows: "2 statements to import", save: "Import", toast: "2 past statements imported.", reconcile: "Reconciliation",
    explained: "1 artist with an explained difference", contract: "Open the contract", unknown: "No contract by this name in Tallyhand",
  },
};

export function archivePreviewTests(url) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    tests.push([`${locale}: preview archive with nothing issued, the sample past statements imported, the sample comparison`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/archive`);
        await page.getByText(w.zero, { exact: false }).waitFor();
        await page.getByText(w.empty).waitFor();
        await page.getByRole("link", { name: w.title }).click();
        await page.waitForURL(`${url}/archive/import`);
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.rows).waitFor();
        await shot(page, `preview-import-${lang}`);
        await page.getByRole("button", { name: w.save, exact: true }).click();
        await page.getByRole("status").getByText(w.toast).waitFor();
        await page.waitForURL(`${url}/archive`);

        await page.goto(`${url}/statements/reconcile`);
        await page.getByRole("heading", { name: w.reconcile }).waitFor();
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.explained).waitFor();
        await page.getByRole("link", { name: w.contract }).waitFor();
        await page.getByText(w.unknown).waitFor();
        await shot(page, `preview-reconcile-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);
  }
  return tests;
}
