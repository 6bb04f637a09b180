// The settings pages in preview mode, on the sample data: every section drawn; the period length
// changed through the sample data; the currency locked; the notifications' local switch; the AI
// usage of 4 cents of a 1,000-cent cap read as 1 %; the sample history with its computers'
// names; a backup; the diagnostics' preview text copied; the maker's links opened in new tabs;
// the licence page without its file.
import { check, launch, newPage } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";

const shot = tallShots("settings");

const words = {
  fr: {
    nav: "Sections des réglages", length: "Période des relevés", currency: "Devise", change: "Changer", saved: "Réglage enregistré.",
    locked: "Fixée\u00a0: Tallyhand tient déjà des contrats, des frais, des taux de change ou des relevés en EUR. Les rapports ne comptent pas.",
    yearHint: "Les périodes suivent le calendrier\u00a0: l’année commence en janvier.",
    notifications: "Notifications sur cet ordinateur", usage: (percent) => `${percent}\u00a0% de l’IA de ce mois utilisés`,
    aiOn: "Activée. Claude, fourni par Tallyhand", read: "12 documents lus par l’IA. Remis à zéro le 1er de chaque mois.",
    office: "Ordinateur du bureau", here: "Cet ordinateur", imported: "Rapport importé", more: "Voir plus",
    backUp: "Sauvegarder maintenant", backedUp: "Sauvegarde enregistrée.", lastBackup: "Dernière sauvegarde le 19 sept. 2026",
    show: "Afficher dans le gestionnaire de fichiers", exportDo: "Exporter dans un dossier",
    copy: "Copier le diagnostic", copied: "Diagnostic copié.", privacy: "Politique de confidentialité", contact: "Nous écrire",
    unavailable: "La liste des licences n'a pas pu être lue.", filter: "Filtrer par nom ou licence",
    later: "Cette section arrive avec la prochaine version de la page.", updates: "Dans l’app, Tallyhand cherche ici ses mises à jour.",
  },
  en: {
    nav: "Settings sections", length: "Statement period", currency: "Currency", change: "Change", saved: "Setting saved.",
    locked: "Set for good: Tallyhand already holds contracts, costs, exchange rates or statements in USD. Reports don’t count.",
    yearHint: "Periods follow the calendar: a year starts in January.",
    notifications: "Notifications on this computer", usage: (percent) => `${percent}% of this month’s AI used`,
    aiOn: "On. Claude, provided by Tallyhand", read: "12 documents read by the AI. Resets on the 1st of each month.",
    office: "Office computer", here: "This computer", imported: "Report imported", more: "Show more",
    backUp: "Back up now", backedUp: "Backup saved.", lastBackup: "Last backup Sep 19, 2026",
    show: "Show in the file manager", exportDo: "Export to a folder",
    copy: "Copy diagnostics", copied: "Diagnostics copied.", privacy: "Privacy policy", contact: "Contact us",
    unavailable: "The list of licenses could not be read.", filter: "Filter by name or license",
    later: "This section comes with the next version of the page.", updates: "In the app, Tallyhand checks for its updates here.",
  },
};

const sections = ["label", "mailboxes", "ai", "computers", "history", "backups", "updates", "about"];

export function settingsPreviewTests(url) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    const open = async (spent) => {
      const context = await launch(locale);
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: url });
      // The sample spending rewritten in the preview data, for the usage's edge cases.
      if (spent !== undefined) {
        await context.route(/\/assets\/mock-[^/]*\.js$/u, async (route) => {
          const answer = await route.fetch();
          const body = (await answer.text()).replace("aiSpent:38", `aiSpent:${spent}`);
          check(body.includes(`aiSpent:${spent}`), "the sample spending was not found in the preview data");
          await route.fulfill({ response: answer, body });
        });
      }
      const page = await newPage(context);
      return { context, page };
    };

    tests.push([`${locale}: preview: every settings section from its address, the navigation marking it`, async () => {
      const { context, page } = await open();
      try {
        for (const path of ["/settings", "/settings/", "/settings/nothing"]) {
          await page.goto(`${url}${path}`);
          await page.locator("[data-section=label]").waitFor();
          const current = page.getByRole("navigation", { name: w.nav }).locator("[aria-current=page]");
          check((await current.count()) === 1 && (await current.getAttribute("href")) === "/settings/label", `${path}: current entry`);
        }
        for (const section of sections) {
          await page.goto(`${url}/settings/${section}`);
          await page.locator(`[data-section=${section}]`).waitFor();
          check((await page.getByRole("navigation", { name: w.nav }).locator("[aria-current=page]").getAttribute("href")) === `/settings/${section}`, `${section} is not current`);
          if (section === "computers") await page.getByText(w.later, { exact: true }).waitFor();
          if (section === "updates") await page.getByText(w.updates, { exact: true }).waitFor();
          await page.waitForTimeout(200);
          await shot(page, `preview-${section}-${lang}`);
        }
        // A narrow window: the navigation as a wrapped row above the content.
        await page.setViewportSize({ width: 820, height: 820 });
        await page.goto(`${url}/settings/backups`);
        await page.locator("[data-section=backups]").waitFor();
        const nav = await page.getByRole("navigation", { name: w.nav }).boundingBox();
        const content = await page.locator("[data-section=backups]").boundingBox();
        check(nav !== null && content !== null && content.y >= nav.y + nav.height, "the navigation is not above the content");
        await shot(page, `preview-narrow-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview: the label rows: currency locked, a year through the sample data, the local notifications switch`, async () => {
      const { context, page } = await open();
      try {
        await page.goto(`${url}/settings/label`);
        const currency = page.getByLabel(w.currency, { exact: true });
        await currency.waitFor();
        check(await currency.isDisabled(), "the sample currency is not locked");
        await page.getByText(w.locked, { exact: true }).waitFor();
        await page.getByLabel(w.length, { exact: true }).selectOption("12");
        await page.locator("[data-notice=length]").getByRole("button", { name: w.change }).click();
        await page.locator(".th-toast", { hasText: w.saved }).waitFor();
        await page.getByText(w.yearHint, { exact: true }).waitFor();
        const toggle = page.getByRole("switch", { name: w.notifications });
        await toggle.click();
        check((await toggle.getAttribute("aria-checked")) === "false", "the local switch stayed on");
        await page.waitForTimeout(300);
        check((await page.locator(".th-toast").count()) === 1, "switching notifications in preview said something");
      } finally {
        await context.close();
      }
    }]);

    for (const [spent, percent] of [[4, 1], [38, 4], [2500, 100]]) {
      tests.push([`${locale}: preview: AI usage ${spent} of 1000 cents → ${percent} %`, async () => {
        const { context, page } = await open(spent === 38 ? undefined : spent);
        try {
          await page.goto(`${url}/settings/ai`);
          await page.getByText(w.usage(percent), { exact: true }).waitFor();
          await page.getByText(w.aiOn, { exact: false }).waitFor();
          await page.getByText(w.read, { exact: true }).waitFor();
          const width = await page.locator(".th-settings-bar-fill").evaluate((bar) => bar.style.width);
          check(width === `${percent}%`, `bar ${width}`);
          if (spent === 4) await shot(page, `preview-ai-1-percent-${lang}`);
        } finally {
          await context.close();
        }
      }]);
    }

    tests.push([`${locale}: preview: the history names its computers; a backup; the export does nothing`, async () => {
      const { context, page } = await open();
      try {
        await page.goto(`${url}/settings/history`);
        const rows = page.locator(".th-settings-history-row");
        await rows.first().waitFor();
        check((await rows.count()) === 6, `${await rows.count()} entries`);
        check((await page.getByRole("button", { name: w.more }).count()) === 0, "a Show more button for 6 entries");
        await rows.nth(1).getByText(w.office, { exact: false }).waitFor();
        await rows.nth(0).getByText(w.here, { exact: false }).waitFor();
        check((await rows.filter({ hasText: w.imported }).count()) === 2, "two report imports");

        await page.goto(`${url}/settings/backups`);
        await page.getByText(w.lastBackup, { exact: true }).waitFor();
        check((await page.getByRole("button", { name: w.show }).count()) === 0, "show in folder offered in preview");
        await page.getByRole("button", { name: w.backUp }).click();
        await page.locator(".th-toast", { hasText: w.backedUp }).waitFor();
        await page.getByRole("button", { name: w.exportDo }).click();
        await page.waitForTimeout(400);
        check((await page.locator(".th-toast").count()) === 1 && (await page.locator("[data-notice=export]").count()) === 0, "the export did something in preview");
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview: diagnostics copy the preview text; the maker's links open in new tabs; the licence page without its file`, async () => {
      const { context, page } = await open();
      try {
        await page.goto(`${url}/settings/about`);
        await page.getByRole("button", { name: w.copy }).click();
        await page.locator(".th-toast", { hasText: w.copied }).waitFor();
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        check(copied === "Tallyhand (preview)\nworkspace: example\n", `copied ${JSON.stringify(copied)}`);
        for (const [name, address] of [[w.privacy, lang === "fr" ? "https://tallyhand.app/fr/confidentialite" : "https://tallyhand.app/en/privacy"]]) {
          const opened = await page.evaluate(([label]) => {
            const seen = [];
            const real = window.open;
            window.open = (...args) => {
              seen.push(args);
              return null;
            };
            [...document.querySelectorAll("button")].find((button) => button.textContent === label).click();
            window.open = real;
            return seen;
          }, [name]);
          check(JSON.stringify(opened) === JSON.stringify([[address, "_blank", "noopener"]]), `opened ${JSON.stringify(opened)}`);
        }
        // Without rich clipboard items the text is written as plain text.
        await page.evaluate(() => {
          delete window.ClipboardItem;
          return navigator.clipboard.writeText("");
        });
        await page.getByRole("button", { name: w.copy }).click();
        await page.locator(".th-toast", { hasText: w.copied }).nth(1).waitFor();
        check((await page.evaluate(() => navigator.clipboard.readText())) === "Tallyhand (preview)\nworkspace: example\n", "the plain-text copy");
        await page.goto(`${url}/settings/licenses`);
        await page.getByText(w.unavailable, { exact: true }).waitFor();
        await page.getByLabel(w.filter).fill("mit");
        await shot(page, `preview-licenses-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);
  }
  return tests;
}
