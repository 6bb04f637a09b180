// The welcome flow and the reports pages in preview mode, on the sample data: the example words,
// the sample backup, the reports list with a taught format, the import's two sample states and
// the teaching of the sample archive, with a three-decimal amount refused in its own words; the
// sample period's statements issued and one of them sent.
import { join } from "node:path";
import { mkdirSync } from "node:fs";
import { artifactsFolder, check, launch, newPage } from "./browser.mjs";

function shots(name) {
  const folder = join(artifactsFolder(), name);
  mkdirSync(folder, { recursive: true });
  return (page, file) => page.screenshot({ path: join(folder, `${file}.png`), fullPage: true });
}

const welcomeShot = shots("welcome");
const reportsShot = shots("reports");
const statementsShot = shots("statements");

const statementWords = {
  fr: {
    issue: "Émettre les relevés", issueYes: "Émettre", toast: "3 relevés émis.", issued: "Émis", review: "Voir",
    payees: "Bénéficiaires", send: "Envoyer à l’artiste", to: "À", sendNow: "Envoyer", sent: "Relevé envoyé à camille@fabre.fr.",
  },
  en: {
    issue: "Issue statements", issueYes: "Issue", toast: "3 statements issued.", issued: "Issued", review: "Review",
    payees: "Payees", send: "Send to the artist", to: "To", sendNow: "Send", sent: "Statement sent to camille@fabre.fr.",
  },
};

const words = {
  fr: {
    name: "Nom du label", next: "Continuer", example: "Mots d’exemple", confirm: "Je les ai notés", later: "Plus tard", open: "Ouvrir Tallyhand",
    restoreLink: "Vous avez une sauvegarde et ses vingt-quatre mots\u00a0? Restaurez le label.", pick: "Choisir le fichier…", restore: "Restaurer",
    restored: "Le label est de retour", joinLink: "Votre label utilise déjà Tallyhand\u00a0? Rejoignez-le avec douze mots.", code: "3fa9 c2e1 7b04",
    choose: "Choisir un fichier", recognised: "Format Distrib Nord reconnu", unknown: "Tallyhand ne reconnaît pas ce rapport",
    teach: "Montrer à Tallyhand comment lire ce rapport", noCurrency: "Dans quelle devise sont ces montants",
    always: "Toujours EUR", amount: "Montant", unreadable: "Certaines cases ne se lisent pas comme vous l’avez indiqué",
    cell: "Ligne 5\u00a0: montant", matches: "Les lignes font exactement le total indiqué par le fichier.", distributor: "Distributeur",
    save: "Enregistrer et importer", formats: "Formats de rapport appris par Tallyhand", forget: "Oublier ce format",
    forgotten: "Format oublié.", step: "Étape 2 sur 4", leftOut: "Laissé de côté\u00a0: videos.csv",
  },
  en: {
    name: "Label name", next: "Continue", example: "Example words", confirm: "I wrote them down", later: "Later", open: "Open Tallyhand",
    restoreLink: "Have a backup and its twenty-four words? Restore the label.", pick: "Choose the file…", restore: "Restore",
    restored: "The label is back", joinLink: "Your label already uses Tallyhand? Join it with twelve words.", code: "3fa9 c2e1 7b04",
    choose: "Choose a file", recognised: "NorthDist format recognized", unknown: "Tallyhand does not recognize this report",
    teach: "Show Tallyhand how to read this report", noCurrency: "Which currency are these amounts in",
    always: "Always EUR", amount: "Amount", unreadable: "Some cells cannot be read the way you chose:",
    cell: "Row 5: amount", matches: "The lines add up exactly to the file’s own total.", distributor: "Distributor",
    save: "Save and import", formats: "Report formats Tallyhand learned", forget: "Forget this format",
    forgotten: "Format forgotten.", step: "Step 2 of 4", leftOut: "Left out: videos.csv",
  },
};

export function previewPageTests(url) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: the welcome flow in preview shows the example words, the sample code and the sample backup`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/welcome`);
        await page.getByLabel(w.name).fill("Disques Exemple");
        await welcomeShot(page, `preview-create-1-${lang}`);
        await page.getByRole("button", { name: w.next }).click();
        await page.getByText(w.step).waitFor();
        await page.getByText(w.example).waitFor();
        const kit = await page.locator(".th-word-text").allTextContents();
        check(kit.length === 24 && new Set(kit).size === 24, `the example kit has ${kit.length} words`);
        await welcomeShot(page, `preview-create-2-kit-${lang}`);
        await page.getByRole("switch", { name: w.confirm }).click();
        await page.getByRole("button", { name: w.next }).click();
        await page.getByRole("button", { name: w.later }).click();
        await page.getByRole("button", { name: w.open }).waitFor();
        await page.goto(`${url}/welcome`);
        await page.getByRole("button", { name: w.joinLink }).click();
        await page.locator("textarea").fill(Array.from({ length: 12 }, (_, i) => `mot${i}`).join("  \n"));
        await page.getByRole("button", { name: w.next }).click();
        await page.getByText(w.code).waitFor();
        await welcomeShot(page, `preview-join-code-${lang}`);
        await page.goto(`${url}/welcome`);
        await page.getByRole("button", { name: w.restoreLink }).click();
        check(await page.getByRole("button", { name: w.restore }).isDisabled(), "Restore is enabled without a file");
        await page.getByRole("button", { name: w.pick }).click();
        await page.getByText("veldmark-1790000000.vmk").waitFor();
        await page.locator("textarea").fill(Array.from({ length: 24 }, (_, i) => `mot${i}`).join(" "));
        await welcomeShot(page, `preview-restore-${lang}`);
        await page.getByRole("button", { name: w.restore }).click();
        await page.getByText(w.restored).waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: the import's sample states, then teaching the sample archive, a three-decimal amount refused`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/reports`);
        await page.getByText(w.formats).waitFor();
        await reportsShot(page, `preview-reports-${lang}`);
        await page.goto(`${url}/reports/import`);
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.recognised).waitFor();
        await reportsShot(page, `preview-import-recognised-${lang}`);
        await page.getByRole("button", { name: lang === "fr" ? "Annuler" : "Cancel" }).click();
        await page.waitForURL(`${url}/reports`);
        await page.locator(".th-page-header").getByRole("link", { name: lang === "fr" ? "Importer un rapport" : "Import a report" }).click();
        await page.waitForURL(`${url}/reports/import`);
        await page.getByRole("button", { name: w.choose }).click();
        await page.getByText(w.unknown).waitFor();
        await page.getByText(w.leftOut).waitFor();
        await reportsShot(page, `preview-import-unrecognised-zip-${lang}`);
        await page.getByRole("button", { name: w.teach }).click();
        await page.waitForURL(`${url}/reports/map`);
        await page.getByRole("alert").getByText(w.noCurrency).waitFor();
        await page.getByLabel(lang === "fr" ? "Devise" : "Currency", { exact: true }).selectOption({ label: w.always });
        await page.getByText(w.matches).waitFor();
        await page.getByLabel(w.amount, { exact: true }).selectOption({ label: "Gross" });
        await page.getByRole("alert").getByText(w.unreadable).waitFor();
        await page.getByRole("alert").getByText(w.cell, { exact: false }).waitFor();
        await page.getByRole("alert").getByText(w.cell, { exact: false }).scrollIntoViewIfNeeded();
        await reportsShot(page, `preview-map-three-decimals-${lang}`);
        await page.getByLabel(w.amount, { exact: true }).selectOption({ label: "Net" });
        await page.getByText(w.matches).waitFor();
        await page.getByLabel(w.distributor).fill("Ventes Exemple");
        await page.waitForTimeout(400);
        await page.getByText(w.matches).scrollIntoViewIfNeeded();
        await reportsShot(page, `preview-map-ready-${lang}`);
        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${url}/reports`);
        await page.locator(".th-format-name", { hasText: "Ventes Exemple" }).waitFor();
        await page.locator("tr[data-report]", { hasText: "Ventes Exemple" }).waitFor();
        await page.locator(".th-format", { hasText: "Ventes Exemple" }).getByRole("button", { name: w.forget }).click();
        await page.locator(".th-format", { hasText: "Ventes Exemple" }).locator(".th-notice").getByRole("button", { name: w.forget }).click();
        await page.getByText(w.forgotten).waitFor();
        check((await page.locator(".th-format-name", { hasText: "Ventes Exemple" }).count()) === 0, "the forgotten format is still listed");
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: the sample period's accounts, issued from the sample data, then a statement sent`, async () => {
      const sw = statementWords[lang];
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/statements`);
        await page.locator("tr[data-account]").nth(2).waitFor();
        check((await page.locator("tr[data-account]").count()) === 3, "the sample period has three accounts");
        await statementsShot(page, `preview-run-draft-${lang}`);
        await page.getByRole("button", { name: sw.issue }).click();
        await page.locator(".th-issue-confirm").getByRole("button", { name: sw.issueYes, exact: true }).click();
        await page.getByRole("status").getByText(sw.toast).waitFor();
        await page.locator(".th-page-header .th-tag", { hasText: sw.issued }).waitFor();
        await statementsShot(page, `preview-run-issued-${lang}`);
        await page.locator('tr[data-account="les-tilleuls"]').getByRole("link", { name: sw.review }).click();
        await page.getByText(sw.payees).waitFor();
        check((await page.locator(".th-payees li").count()) === 3, "Les Tilleuls has three payees");
        await statementsShot(page, `preview-statement-${lang}`);
        await page.getByRole("button", { name: sw.send }).click();
        await page.locator("[data-panel=send]").getByRole("textbox", { name: new RegExp(`^${sw.to} `, "u") }).fill("camille@fabre.fr");
        await page.locator("[data-panel=send]").getByRole("button", { name: sw.sendNow, exact: true }).click();
        await page.getByRole("status").getByText(sw.sent).waitFor();
        check((await page.locator("[data-panel=send]").count()) === 0, "the panel stays open after sending");
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);
  }
  return tests;
}
