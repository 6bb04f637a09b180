// The contract pages and the catalogue in preview mode, on the sample data: the list with its
// kind tags and projections; one contract with an advance refused then saved, its portal page
// published (a new link), copied (and a refused clipboard), and taken down; a cost refused for
// its share and then saved; the catalogue's tracks.
import { check, launch, newPage } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";

const shot = tallShots("contracts");

const words = {
  fr: {
    shared: "Partagé", pace: "Rien de gagné encore cette période", beyond: "Pas avant cinq ans, à ce rythme",
    add: "Ajouter une avance", save: "Enregistrer l’avance", amount: /^Montant \(/u, month: "Mois du versement",
    badAmount: "L’avance s’écrit en chiffres, par exemple 1500 ou 1500,50.", noMonth: "Choisissez le mois du versement.", saved: "Avance enregistrée.",
    copy: "Copier le lien", copied: "Lien copié.", copyFailed: "Le lien n’a pas pu être copié", update: "Mettre à jour la page",
    published: "Page publiée.", unpublish: "Retirer la page", unpublished: "Page retirée.", none: "Pas de page publiée.", publish: "Publier la page",
    terms: "Conditions", streaming: "Streaming à l’étranger\u00a0: 16\u00a0%", ledger: "Avances et frais",
    cost: "Ajouter un coût", artist: "Artiste", what: "Objet du coût", costAmount: /^Montant \(/u, costMonth: "Mois du paiement", share: "Part récupérable (%)",
    saveCost: "Enregistrer le coût", noArtist: "Choisissez l’artiste.", badShare: "La part récupérable va de 0 à 100\u00a0%.", costSaved: "Coût enregistré\u00a0: Clip",
    catalogue: "Catalogue", tracks: "4 titres", backInbox: "À traiter", studioSaved: "Coût enregistré\u00a0: Studio",
  },
  en: {
    shared: "Shared", pace: "Nothing earned yet this period", beyond: "Not within five years, at this pace",
    add: "Add an advance", save: "Save the advance", amount: /^Amount \(/u, month: "Month paid",
    badAmount: "Write the advance in figures, for example 1500 or 1500.50.", noMonth: "Choose the month it was paid.", saved: "Advance saved.",
    copy: "Copy the link", copied: "Link copied.", copyFailed: "The link could not be copied", update: "Update the page",
    published: "Page published.", unpublish: "Take the page down", unpublished: "Page taken down.", none: "No page published.", publish: "Publish the page",
    terms: "Terms", streaming: "Streaming abroad: 16%", ledger: "Advances and costs",
    cost: "Add a cost", artist: "Artist", what: "What the cost was for", costAmount: /^Amount \(/u, costMonth: "Month paid", share: "Recoupable share (%)",
    saveCost: "Save the cost", noArtist: "Choose the artist.", badShare: "The recoupable share goes from 0 to 100 %.", costSaved: "Cost saved: Clip",
    catalogue: "Catalog", tracks: "4 tracks", backInbox: "To review", studioSaved: "Cost saved: Studio",
  },
};

async function chooseMonth(page, label, month, year) {
  await page.getByLabel(`${label}: ${page.monthWord}`).selectOption(month);
  await page.getByLabel(`${label}: ${page.yearWord}`).selectOption(year);
}

export function contractPreviewTests(url) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    const open = async () => {
      const context = await launch(locale);
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: url });
      const page = await newPage(context);
      page.monthWord = lang === "fr" ? "Mois" : "Month";
      page.yearWord = lang === "fr" ? "Année" : "Year";
      return { context, page };
    };

    tests.push([`${locale}: preview contracts list: kind tags and projections`, async () => {
      const { context, page } = await open();
      try {
        await page.goto(`${url}/contracts`);
        const tilleuls = page.locator("tr[data-account=les-tilleuls]");
        await tilleuls.getByText(w.shared, { exact: true }).waitFor();
        await page.locator("tr[data-account=orage]").getByText(w.beyond).waitFor();
        check((await page.locator("tbody tr[data-account]").count()) === 3, "three accounts");
        await shot(page, `contracts-preview-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview contract: terms, advance refused then saved, portal published, copied, refused copy, taken down`, async () => {
      const { context, page } = await open();
      try {
        await page.goto(`${url}/contracts/les-tilleuls`);
        await page.getByText(w.streaming).waitFor();
        await page.getByText(w.ledger).waitFor();
        await page.goto(`${url}/contracts/lune-rousse`);
        await page.getByRole("heading", { name: "Lune Rousse" }).waitFor();
        await page.getByRole("button", { name: w.add }).click();
        await page.getByRole("button", { name: w.save }).click();
        await page.getByRole("alert").getByText(w.badAmount).waitFor();
        await page.getByLabel(w.amount).fill("1500,50");
        await page.getByRole("button", { name: w.save }).click();
        await page.getByRole("alert").getByText(w.noMonth).waitFor();
        await chooseMonth(page, w.month, "03", "2026");
        await page.getByRole("button", { name: w.save }).click();
        await page.locator(".th-toast", { hasText: w.saved }).waitFor();
        check((await page.getByRole("button", { name: w.save }).count()) === 0, "the advance form stays open");

        // The sample page is published: copied, then published again under a new link.
        const link = await page.locator("[data-portal-link]").textContent();
        await page.getByRole("button", { name: w.copy }).click();
        await page.locator(".th-toast", { hasText: w.copied }).waitFor();
        check((await page.evaluate(() => navigator.clipboard.readText())) === link, "the clipboard holds another text");
        await page.getByRole("button", { name: w.update }).click();
        await page.locator(".th-toast", { hasText: w.published }).waitFor();
        const fresh = await page.locator("[data-portal-link]").textContent();
        check(fresh !== link && /\/p\/[0-9a-f]{32}#0{64}$/.test(fresh), `published link ${fresh}`);
        await shot(page, `contract-preview-${lang}`);
        await page.evaluate(() => {
          navigator.clipboard.writeText = () => Promise.reject(new Error("refused"));
        });
        await page.getByRole("button", { name: w.copy }).click();
        await page.getByRole("alert").getByText(w.copyFailed).waitFor();
        await page.getByRole("button", { name: w.unpublish }).click();
        await page.locator(".th-toast", { hasText: w.unpublished }).waitFor();
        await page.getByText(w.none).waitFor();
        await page.getByRole("button", { name: w.publish }).waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview cost: no artist and bad shares refused, a share of 0 saved`, async () => {
      const { context, page } = await open();
      try {
        await page.goto(`${url}/costs/new`);
        await page.getByRole("heading", { name: w.cost }).waitFor();
        await page.getByRole("button", { name: w.saveCost }).click();
        await page.getByRole("alert").getByText(w.noArtist).waitFor();
        await page.getByLabel(w.artist).selectOption("orage");
        await page.getByLabel(w.what).fill("Clip");
        await page.getByLabel(w.costAmount).fill("480,50");
        await chooseMonth(page, w.costMonth, "05", "2026");
        for (const share of ["", "100,01"]) {
          await page.getByLabel(w.share).fill(share);
          await page.getByRole("button", { name: w.saveCost }).click();
          await page.getByRole("alert").getByText(w.badShare).waitFor();
        }
        await shot(page, `cost-preview-${lang}`);
        await page.getByLabel(w.share).fill("0");
        await page.getByRole("button", { name: w.saveCost }).click();
        await page.locator(".th-toast", { hasText: w.costSaved }).waitFor();
        await page.waitForURL(`${url}/contracts`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview cost filled in from the inbox's invoice: saved, back to the inbox, the suggestion decided`, async () => {
      const { context, page } = await open();
      try {
        await page.goto(`${url}/welcome`);
        await page.evaluate(() =>
          sessionStorage.setItem(
            "tallyhand.pendingFormPrefill.cost",
            JSON.stringify({ suggestion: "sugg-invoice", companions: [], values: { what: "Studio", amount: "1200.00", month: "2026-06" } }),
          ),
        );
        await page.goto(`${url}/costs/new`);
        await page.locator(".th-back-link", { hasText: w.backInbox }).waitFor();
        check((await page.getByLabel(w.what).inputValue()) === "Studio", "the object is not filled in");
        check((await page.getByLabel(w.costAmount).inputValue()) === "1200.00", "the amount is not filled in");
        await page.getByLabel(w.artist).selectOption("orage");
        await page.getByRole("button", { name: w.saveCost }).click();
        await page.locator(".th-toast", { hasText: w.studioSaved }).waitFor();
        await page.waitForURL(`${url}/inbox`);
        await page.locator(".th-nav-entry .th-counter", { hasText: /^4$/ }).first().waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview catalogue: the sample tracks with their contracts`, async () => {
      const { context, page } = await open();
      try {
        await page.goto(`${url}/catalogue`);
        await page.getByRole("heading", { name: w.catalogue }).waitFor();
        await page.locator(".th-tag", { hasText: w.tracks }).waitFor();
        check((await page.locator("tr[data-track]").count()) === 4, "four tracks");
        check((await page.locator("tr[data-track] button").count()) === 0, "a covered track can be removed");
        await shot(page, `catalogue-preview-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);
  }
  return tests;
}
