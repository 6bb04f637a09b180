// The correction page and the lines page in preview mode, on the sample data: the amended
// contract of the issued half-year (18 % → 15 %) started, pinned back to the version issued (no
// difference left), pinned to the latest and issued by reissue; the five sample groups, the
// selection bar, a text group left out with its rule remembered, an ISRC added to the catalogue.
import { check, launch, newPage } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";

const correctionShot = tallShots("corrections");
const linesShot = tallShots("lines");

const words = {
  fr: {
    title: "Rectifier janv. 2026 → juin 2026", reason: "Motif de la rectification", start: "Commencer la rectification",
    started: "Rectification commencée.", open: "Rectification en cours", contract: "Contrat de Lune Rousse\u00a0: la version 1 a servi, la version 2 est la plus récente",
    rate: "Taux principal\u00a0: 18\u00a0% → 15\u00a0%", nothing: "Rien ne changerait\u00a0: les relevés restent tels qu’émis.",
    issue: "Émettre 1 relevé rectificatif", confirm: "Émettre", issued: "1 relevé rectificatif émis.", saved: "Rectification enregistrée.", save: "Enregistrer",
    imported: "Les anciens relevés importés de votre tableur sont votre propre historique\u00a0: Tallyhand ne les rectifie pas.",
    lines: "Lignes à rattacher", summary: "16 lignes en 5 groupes", selected: "2 groupes choisis", select: "Choisir ce groupe",
    leaveOut: "L’écarter\u00a0: pas une vente", leftOut: "6 lignes écartées\u00a0: pas des ventes.", remembered: "Retenu pour les prochains rapports",
    add: "L’ajouter au catalogue", added: "1 titre ajouté au catalogue.", once: "Des lignes sans aucun mot se décident pour ces rapports seulement.",
    clear: "Tout désélectionner", fee: "Frais de plateforme", albumTracks: "Ce sont les titres de l’album…",
    tieAlbum: "Rattacher les 2 lignes à ces 2 titres", tieOne: "Rattacher les 2 lignes à «\u00a0Marée basse\u00a0»",
    albumTied: "2 lignes d’album rattachées à 2 titres.", aTrack: "C’est un titre…", rememberNorth: "Retenir pour les prochains rapports de Distrib Nord",
    tieTrack: "Rattacher les 4 lignes à «\u00a0Été indien\u00a0»", tied: "4 lignes rattachées à «\u00a0Été indien\u00a0».",
    onceOnly: "Pour ces rapports seulement", forget: "Oublier", forgotten: "Choix oublié\u00a0: ses lignes sont de nouveau à rattacher.",
  },
  en: {
    title: "Correct Jan 2026 → Jun 2026", reason: "Why this correction", start: "Start the correction",
    started: "Correction started.", open: "Correction open", contract: "Lune Rousse’s contract: version 1 was used, version 2 is the latest",
    rate: "Main rate: 18% → 15%", nothing: "Nothing would change: the statements stand as issued.",
    issue: "Issue 1 corrected statement", confirm: "Issue", issued: "1 corrected statement issued.", saved: "Correction saved.", save: "Save",
    imported: "Past statements imported from your spreadsheet are your own history: Tallyhand does not correct them.",
    lines: "Lines to match", summary: "16 lines in 5 groups", selected: "2 groups selected", select: "Select this group",
    leaveOut: "Leave it out: not a sale", leftOut: "6 lines left out: not sales.", remembered: "Remembered for the next reports",
    add: "Add it to the catalog", added: "1 track added to the catalog.", once: "Rows with no words at all are decided for these reports only.",
    clear: "Clear the selection", fee: "Platform fee", albumTracks: "These are the album’s tracks…",
    tieAlbum: "Tie the 2 lines to these 2 tracks", tieOne: "Tie the 2 lines to “Marée basse”",
    albumTied: "2 album lines tied to 2 tracks.", aTrack: "This is a track…", rememberNorth: "Remember for NorthDist’s next reports",
    tieTrack: "Tie the 4 lines to “Été indien”", tied: "4 lines tied to “Été indien”.",
    onceOnly: "For these reports only", forget: "Forget", forgotten: "Choice forgotten: its lines are to match again.",
  },
};

export function correctionPreviewTests(url) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: preview correction: start, pin the deal to version 1 (no account changes), back to the latest, save, issue by reissue`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/statements/correct/run-2026-01-2026-06`);
        await page.getByRole("heading", { name: w.title }).waitFor();
        await page.getByText(w.rate).waitFor();
        const start = page.getByRole("button", { name: w.start });
        check(await start.isDisabled(), "start without a reason");
        const reason = page.getByLabel(w.reason);
        await reason.fill("   ");
        check(await start.isDisabled(), "start with a reason of blanks");
        check((await reason.getAttribute("maxlength")) === "300", "the reason is not held to 300 characters");
        const select = page.getByLabel(w.contract);
        check(await select.isDisabled(), "versions can be chosen without a draft");
        await correctionShot(page, `correction-preview-${lang}`);
        await reason.fill(lang === "fr" ? "Nouveau taux" : "New rate");
        await start.click();
        await page.getByText(w.started).waitFor();
        await page.locator(".th-tag", { hasText: w.open }).waitFor();
        check(await page.getByRole("button", { name: w.save }).isDisabled(), "save with the reason as saved");
        await correctionShot(page, `correction-open-preview-${lang}`);

        await select.selectOption("1");
        await page.getByText(w.nothing).first().waitFor();
        check(await page.locator(".th-correction-footer-buttons button").isDisabled(), "issue with no difference");
        check((await page.locator("tr[data-account]").count()) === 0, "an account still changes when pinned to version 1");
        await correctionShot(page, `correction-pinned-preview-${lang}`);
        await select.selectOption("2");
        await page.locator("tr[data-account]").waitFor();

        await reason.fill(lang === "fr" ? "Nouveau taux, signé" : "New rate, signed");
        await page.getByRole("button", { name: w.save }).click();
        await page.getByText(w.saved).waitFor();
        await page.getByRole("button", { name: w.issue }).click();
        await page.locator(".th-correction-footer .th-notice").waitFor();
        await page.locator(".th-correction-footer .th-notice").getByRole("button", { name: w.confirm, exact: true }).click();
        await page.getByText(w.issued, { exact: false }).waitFor();
        await page.waitForURL(`${url}/archive`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview correction of imported statements shows only its problem`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/statements/correct/imported-2025`);
        await page.getByText(w.imported).waitFor();
        check((await page.locator("textarea").count()) === 0, "the correction's form is drawn");
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview lines: selection bar, leave out a text group remembered, add an ISRC to the catalogue`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/statements/lines`);
        await page.getByRole("heading", { name: w.lines }).waitFor();
        await page.getByText(w.summary, { exact: false }).waitFor();
        check((await page.locator("[data-group]").count()) === 5, "five sample groups");
        await page.locator("[data-group=g-blank]").getByText(w.once).waitFor();
        await linesShot(page, `lines-preview-${lang}`);

        const boxes = page.getByRole("checkbox", { name: w.select });
        await boxes.nth(0).check();
        check((await page.getByText(w.selected).count()) === 0, "the bar shows for one group");
        await boxes.nth(1).check();
        await page.getByText(w.selected).waitFor();
        await linesShot(page, `lines-selected-preview-${lang}`);
        await page.getByRole("button", { name: w.clear }).click();
        check((await page.getByText(w.selected).count()) === 0, "the selection is not cleared");

        const text = page.locator("[data-group=g-text]");
        await text.getByRole("button", { name: w.leaveOut }).click();
        await page.getByText(w.leftOut).waitFor();
        const rule = page.locator("[data-rule=rule-g-text]");
        await rule.getByText(w.remembered).waitFor();
        await rule.getByText(w.fee).waitFor();

        await page.locator("[data-group=g-isrc]").getByRole("button", { name: w.add }).click();
        await page.getByText(w.added).waitFor();
        check((await page.locator("[data-group=g-isrc]").count()) === 0, "the ISRC group is still listed");
        // The album picker starts with the proposed tracks ticked; with one left it reads as a single tie.
        const album = page.locator("[data-group=g-album]");
        await album.getByRole("button", { name: w.albumTracks }).click();
        await album.locator(".th-line-picker").waitFor();
        await album.getByRole("button", { name: w.tieAlbum }).waitFor();
        await linesShot(page, `lines-album-picker-preview-${lang}`);
        await album.getByRole("checkbox", { name: /Phare/ }).uncheck();
        await album.getByRole("button", { name: w.tieOne }).waitFor();
        await album.getByRole("checkbox", { name: /Phare/ }).check();
        await album.getByRole("button", { name: w.tieAlbum }).click();
        await page.getByText(w.albumTied).waitFor();

        // A track picked by a search of its ISRC, tied for these reports only.
        const title = page.locator("[data-group=g-title]");
        await title.getByRole("button", { name: w.aTrack }).click();
        await title.getByRole("searchbox").fill("x12-26-00011");
        check((await title.locator(".th-line-picker-list li").count()) === 1, "the search by ISRC");
        await title.getByRole("radio").check();
        await title.getByLabel(w.rememberNorth).uncheck();
        await title.getByRole("button", { name: w.tieTrack }).click();
        await page.getByText(w.tied).waitFor();
        await page.locator("[data-rule=rule-g-title]").getByText(w.onceOnly).waitFor();

        // A choice this version cannot read can only be forgotten.
        const newer = page.locator("[data-rule=rule-newer]");
        await newer.getByRole("button", { name: w.forget }).click();
        await newer.locator(".th-notice").getByRole("button", { name: w.forget }).click();
        await page.getByText(w.forgotten).waitFor();
        await newer.waitFor({ state: "detached" });
        await linesShot(page, `lines-decided-preview-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);
  }
  return tests;
}
