// The first guess of the teaching page on files shaped as real ones, through the window: a
// statement pack's sales in pounds whose rows keep each sale's own currency, and an app store's
// financial report whose trailer states its total beside its label. Accepted as they stand,
// neither guess costs the label money.
import { join } from "node:path";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { dropFiles, openPage, startServer } from "./live-harness.mjs";

const shot = tallShots("first-guess");

const words = {
  fr: {
    teach: "Montrer à Tallyhand comment lire ce rapport", distributor: "Distributeur", amount: "Montant", currency: "Devise",
    month: "Mois de vente", format: "Écriture des mois", refundColumn: "La colonne qui signale les remboursements",
    refundNone: "Aucune\u00a0: les remboursements sont des montants négatifs",
    matches: "Les lignes font exactement le total indiqué par le fichier.",
    notStated: "Le fichier n’indique pas de total", withoutAmount: "sans montant",
  },
  en: {
    teach: "Show Tallyhand how to read this report", distributor: "Distributor", amount: "Amount", currency: "Currency",
    month: "Sale month", format: "How months are written", refundColumn: "The column that marks refunds",
    refundNone: "None: refunds are negative amounts",
    matches: "The lines add up exactly to the file’s own total.",
    notStated: "The file states no total of its own", withoutAmount: "without an amount",
  },
};

export function firstGuessTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    tests.push([`${locale}: a statement pack's sales are guessed in the pounds every row's calculation comes to, with no refund column, and an app store's trailer is the file's total`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        await server.found();
        await server.act("label.currency", { currency: "EUR" });
        const column = (select) => select.locator("option:checked").textContent();
        const teach = async (path) => {
          await page.goto(`${server.url}/`);
          await page.locator(".th-sidebar").waitFor();
          await dropFiles(server, page, [path], `${server.url}/reports/import`);
          await page.getByRole("button", { name: w.teach }).click();
          await page.waitForURL(`${server.url}/reports/map`);
          await page.getByLabel(w.distributor).waitFor();
        };

        // Each sale's own currency in "Currency"; the royalty in pounds, as every calculation says.
        await teach(join(fixtures, "statement-pack-sales.csv"));
        check((await column(page.getByLabel(w.amount, { exact: true }))) === "Reported Royalty", "the pack's amount");
        check((await page.getByLabel(w.currency, { exact: true }).inputValue()) === "fixed:GBP", "the pounds of the calculations");
        check((await column(page.getByLabel(w.refundColumn))) === w.refundNone, "a refund column without refunds");
        await shot(page, `statement-pack-${lang}`);

        // Month first, the amount for the row, and the trailer's Total_Amount as the file's total.
        await teach(join(fixtures, "app-store-financial-report.txt"));
        check((await column(page.getByLabel(w.amount, { exact: true }))) === "Extended Partner Share", "the app store's amount");
        check((await column(page.getByLabel(w.month, { exact: true }))) === "Start Date", "the app store's month");
        check((await page.getByLabel(w.format).inputValue()) === "month_day_year", "the writing of 01/29/2023");
        await page.getByLabel(w.distributor).fill(`App Store ${lang}`);
        await page.getByText(w.matches).waitFor();
        check((await page.getByText(w.notStated, { exact: false }).count()) === 0, "the trailer's total not read");
        check((await page.getByText(w.withoutAmount, { exact: false }).count()) === 0, "the trailer read as rows without an amount");
        await shot(page, `app-store-trailer-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);
  }
  return tests;
}
