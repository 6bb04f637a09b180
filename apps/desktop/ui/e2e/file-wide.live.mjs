// A report that leaves out what the label knows of the whole file, taught through the window: an
// Indian streaming service's report (every field quoted, CRLF line ends, rupees and no currency
// column, no month, no country, no type of sale, stream counts beside the money) is read in
// rupees found by a search among every currency, sold in India by subscription. The lines carry
// the country and the channel, the reports list prints rupees, the rupee's own rate converts
// them, the contract's rate for streams sold abroad applies, and the statement's PDF and the year
// report print the rupee as itself.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { openedFiles, pdfText, plain, issuedPdf } from "./statement-figures.live.mjs";
import { openPage, shots, startServer } from "./live-harness.mjs";

const shot = shots("reports");

const HEADER =
  "sr_no,song_name,album_name,artist_name,isrc,upc,language,label,Main_Label,Sub_Label,Label_Identification," +
  "ad_supported_streams,subscription_streams,jio_trial_streams,total,income,admin_Exp,royality,id,original_l1_name,original_l2_name,company";
const ROWS = [
  ["1001", "Nadi Kinare", "Sagar", "Asha Rao", "INZ012600001", "8.90387E+12", "Hindi", "Lumiere", "Disques Lumiere", "Lumiere", "PDL", "40000", "8000", "0", "48000", "3600.00000000", "540.00000000", "3060.00000000", "0", "Disques Lumiere", "Lumiere", ""],
  ["1002", "Pahadi Raat", "Sagar", "Asha Rao", "INZ012600002", "8.90387E+12", "Hindi", "Lumiere", "Disques Lumiere", "Lumiere", "PDL", "10000", "2000", "0", "12000", "900.00000000", "135.00000000", "765.00000000", "0", "Disques Lumiere", "Lumiere", ""],
  ["1003", "Meghdoot", "Varsha", "Ravi Sen", "INZ012600003", "8.90387E+12", "Bengali", "Lumiere", "Disques Lumiere", "Lumiere", "PDL", "5", "0", "0", "5", "0.37500000", "0.05625000", "0.31875000", "0", "Disques Lumiere", "Lumiere", ""],
];
const RUPEE_REPORT = `${HEADER}\r\n${ROWS.map((row) => row.map((cell) => `"${cell}"`).join(",")).join("\r\n")}\r\n`;

// By hand: the file's royalties are 3,060 + 765 + 0.31875 = 3,825.31875 rupees (382,532 paise).
// Asha's two tracks make 3,825 rupees; at 1 INR = 0.0114 € that is 43.605 €, and the contract's
// 25 % on streams sold abroad makes 10.90 € (its 10 % elsewhere would make 4.36 €).
const FIGURES = { fileNet: 382532, asha: 1090 };

const words = {
  fr: {
    choose: "Choisir un fichier", unknown: "Tallyhand ne reconnaît pas ce rapport", teach: "Montrer à Tallyhand comment lire ce rapport",
    distributor: "Distributeur", currency: "Devise", search: "Chercher une autre devise", amount: "Montant", quantity: "Quantité",
    month: "Mois de vente", monthLabel: "Mois de ces ventes", monthPart: "Mois", yearPart: "Année", country: "Pays", salesType: "Type de vente",
    territory: "Le pays de toutes ces ventes", saleType: "Le type de toutes ces ventes", feeYes: "Oui, sa part est déjà retirée",
    noCountry: "n’indiquent pas de pays", channel: "Écoute", india: "Inde", saveMapped: "Enregistrer et importer",
    described: "montants de «\u00a0royality\u00a0», en INR", otherCurrencies: "Autres devises",
    noneFound: "Aucune devise ne porte ce nom ou ce code.", euroName: "euro",
    pdfRate: "1 INR = 0,0114 €", pdfMoney: "10,90 €", openYear: "Ouvrir le bilan PDF",
    rateHint: "Le taux retenu pour cette période", typedRate: "0,0114", rateSave: "Enregistrer le taux", rateSaved: "Taux INR enregistré.",
  },
  en: {
    choose: "Choose a file", unknown: "Tallyhand does not recognize this report", teach: "Show Tallyhand how to read this report",
    distributor: "Distributor", currency: "Currency", search: "Find another currency", amount: "Amount", quantity: "Quantity",
    month: "Sale month", monthLabel: "Month of these sales", monthPart: "Month", yearPart: "Year", country: "Country", salesType: "Type of sale",
    territory: "The country of all these sales", saleType: "The type of all these sales", feeYes: "Yes, its share is already taken off",
    noCountry: "name no country", channel: "Streaming", india: "India", saveMapped: "Save and import",
    described: "amounts from “royality”, in INR", otherCurrencies: "Other currencies",
    noneFound: "No currency has that name or code.", euroName: "Euro",
    pdfRate: "1 INR = €0.0114", pdfMoney: "€10.90", openYear: "Open the PDF report",
    rateHint: "The rate used for this period", typedRate: "0.0114", rateSave: "Save the rate", rateSaved: "INR rate saved.",
  },
};

export function fileWideTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: a rupee report without currency, month, country or type of sale is taught them, lists and prints rupees, and the export streaming rate applies`, async () => {
      const server = await startServer(program);
      try {
        await server.found();
        await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
        await server.act("label.currency", { currency: "EUR" });
        const path = join(server.home, "streaming-report-inr.csv");
        writeFileSync(path, RUPEE_REPORT);
        const { context, page } = await openPage(server, locale);
        const money = (cents, currency) => page.evaluate(([l, c, k]) => new Intl.NumberFormat(l, { style: "currency", currency: k }).format(c / 100), [locale, cents, currency]);
        const has = async (locator, ...texts) => {
          const text = plain((await locator.textContent()) ?? "");
          for (const wanted of texts) check(text.includes(plain(wanted)), `${JSON.stringify(wanted)} is not in ${JSON.stringify(text)}`);
        };

        await page.goto(`${server.url}/reports/import`);
        await server.control("/__test/dialog", { answers: [path] });
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.unknown).waitFor();
        await page.getByRole("button", { name: w.teach }).click();
        await page.waitForURL(`${server.url}/reports/map`);
        const name = page.getByLabel(w.distributor);
        await name.waitFor();
        await name.fill("Flux Inde");

        // Any currency: the label's and the usual ones first, then every other one, found by name or code.
        const currency = page.getByLabel(w.currency, { exact: true });
        for (const code of ["EUR", "NZD", "MAD"]) check((await currency.locator(`option[value="fixed:${code}"]`).count()) === 1, `no ${code} among the first`);
        check((await currency.locator(`optgroup[label="${w.otherCurrencies}"] option[value="fixed:INR"]`).count()) === 1, "no rupee among the other currencies");
        await page.getByLabel(w.search).fill("zzz");
        await page.getByText(w.noneFound).waitFor();
        await page.getByLabel(w.search).fill(w.euroName);
        check((await currency.inputValue()) === "fixed:EUR", `the search did not choose the euro: ${await currency.inputValue()}`);
        await page.getByLabel(w.search).fill("INR");
        check((await currency.inputValue()) === "fixed:INR", `the search did not choose the rupee: ${await currency.inputValue()}`);
        await currency.scrollIntoViewIfNeeded();
        await shot(page, `map-currency-found-${lang}`);
        await page.getByLabel(w.search).fill("");

        await page.getByLabel(w.amount, { exact: true }).selectOption({ label: "royality" });
        await page.getByLabel(w.quantity, { exact: true }).selectOption({ label: "total" });
        await page.getByLabel(w.month, { exact: true }).selectOption("ask");
        await page.getByLabel(`${w.monthLabel}: ${w.monthPart}`).selectOption("03");
        await page.getByLabel(`${w.monthLabel}: ${w.yearPart}`).selectOption("2026");
        await page.getByLabel(w.country, { exact: true }).selectOption("none");
        await page.getByLabel(w.salesType, { exact: true }).selectOption("none");
        await page.getByRole("button", { name: w.feeYes, exact: true }).click();
        // Without a country, every line counts as sold at home: the page says so.
        await page.getByText(w.noCountry, { exact: false }).waitFor();
        await page.getByLabel(w.territory).selectOption("IN");
        await page.getByLabel(w.saleType).selectOption("streaming/subscription");
        await page.getByText(w.noCountry, { exact: false }).waitFor({ state: "detached" });
        await page.getByLabel(w.territory).scrollIntoViewIfNeeded();
        await shot(page, `map-fixed-country-channel-${lang}`);
        const lines = page.locator("table.th-map-lines tbody tr");
        await lines.first().waitFor();
        check((await lines.count()) === 3, `preview lines: ${await lines.count()}`);
        for (const row of await lines.all()) {
          const cells = await row.locator("td").allTextContents();
          check(cells[4] === "IN" && cells[5] === w.channel, `a line's country and channel: ${JSON.stringify(cells)}`);
        }
        await has(lines.first(), await money(306000, "INR"));
        await has(page.locator(".th-figures"), await money(FIGURES.fileNet, "INR"));
        await lines.first().scrollIntoViewIfNeeded();
        await shot(page, `map-rupees-india-streaming-${lang}`);
        await page.getByRole("button", { name: w.saveMapped }).click();
        await page.waitForURL(`${server.url}/reports`);

        // The reports list and the taught format say rupees.
        const row = page.locator("tr[data-report]", { hasText: "streaming-report-inr.csv" });
        await row.waitFor();
        check(plain((await row.locator(".th-report-net").textContent()) ?? "") === plain(await money(FIGURES.fileNet, "INR")), `listed net ${await row.locator(".th-report-net").textContent()}`);
        await has(page.locator(".th-format", { hasText: "Flux Inde" }), w.described);
        await shot(page, `reports-rupees-${lang}`);

        // Asha: 10 % in general, 25 % on streams sold abroad; the rupee's own rate.
        const added = await server.act("catalogue.add_tracks", { isrcs: ["INZ012600001", "INZ012600002", "INZ012600003"] });
        check(added.added === 3, `tracks: ${JSON.stringify(added)}`);
        const tracks = (await server.read("catalogue.view")).tracks.filter((track) => track.isrc !== "INZ012600003").map((track) => track.id);
        const asha = await server.act("contracts.add", {
          artist: "Asha Rao", rate: 1000, tracks, payees: [["Asha Rao", 10000]], rates: [{ channel: "streaming", territory: "export", rate: 2500 }],
        });
        check(asha.added === true, `contract: ${JSON.stringify(asha)}`);
        // The rupee's rate, entered where the statements ask for it.
        await page.goto(`${server.url}/statements`);
        const entry = page.locator(".th-rate-entry", { hasText: "1 INR =" });
        await entry.waitFor();
        await entry.getByLabel(w.rateHint).fill(w.typedRate);
        await entry.getByRole("button", { name: w.rateSave }).click();
        await page.getByRole("status").getByText(w.rateSaved).waitFor();
        await shot(page, `statements-rupee-rate-${lang}`);
        await page.goto(`${server.url}/statements/${asha.account}`);
        await page.locator("tr", { hasText: "Nadi Kinare" }).waitFor();
        await has(page.locator(".th-page"), await money(FIGURES.asha, "EUR"));
        await shot(page, `statement-rupees-export-rate-${lang}`);

        // Issued, its PDF and the year report print the rupee as itself, never as a dollar.
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", language: lang, issued_on: [2026, 7, 3] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
        const pdf = await issuedPdf(server, issued.statements[0]);
        check(pdf.text.includes(w.pdfRate), `PDF rate in\n${pdf.text}`);
        check(pdf.text.includes(w.pdfMoney), `PDF royalty in\n${pdf.text}`);
        check(!pdf.text.includes("USD") && !pdf.text.includes("$"), `a dollar in\n${pdf.text}`);
        await page.goto(`${server.url}/archive`);
        const before = (await server.control("/__test/opened")).files.length;
        await page.getByRole("button", { name: w.openYear }).click();
        const opened = await openedFiles(server, page, before + 1);
        const year = pdfText(opened[opened.length - 1]);
        check(year.includes("INR") && year.includes(w.pdfRate), `year report in\n${year}`);
        check(!year.includes("USD") && !year.includes("$"), `a dollar in the year report\n${year}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
