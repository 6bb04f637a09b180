// The welcome flow against the real commands: creating a label on an empty home, the words kept
// when a settings write fails, a founding whose words were never confirmed met at the next start,
// the locked screen, and restoring a backup.
import { readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { failingCalls, openPage, shots, startServer } from "./live-harness.mjs";

const shot = shots("welcome");

const words = {
  fr: {
    nameTitle: "Votre label", name: "Disques Lumière", next: "Continuer", confirm: "Je les ai notés", mail: "Reliez la boîte du label",
    later: "Plus tard", done: "Tout est prêt", open: "Ouvrir Tallyhand", pending: "n’ont pas encore pu être enregistrés", retry: "Réessayer",
    locked: "Le label est sur cet ordinateur, mais ne s’ouvre pas", keyMissing: "La clé n’est plus dans le trousseau de cet ordinateur.",
    restoreLink: "Vous avez une sauvegarde et ses vingt-quatre mots\u00a0? Restaurez le label.", pick: "Choisir le fichier…",
    restore: "Restaurer", restored: "Le label est de retour", lockedRestore: "Restaurer depuis une sauvegarde",
    wrongWords: "Ces mots n’ouvrent pas cette sauvegarde.", currency: "EUR", country: "FR", months: "3",
    noMailbox: "Aucune boîte n’est reliée pour l’instant", reading: "Tallyhand commence à lire la boîte",
    renewed: "De nouveaux mots de secours",
  },
  en: {
    nameTitle: "Your label", name: "Lumen Records", next: "Continue", confirm: "I wrote them down", mail: "Connect the label’s mailbox",
    later: "Later", done: "Everything is ready", open: "Open Tallyhand", pending: "could not be saved yet", retry: "Retry",
    locked: "The label is on this computer, but will not open", keyMissing: "The key is no longer in this computer’s keychain.",
    restoreLink: "Have a backup and its twenty-four words? Restore the label.", pick: "Choose the file…",
    restore: "Restore", restored: "The label is back", lockedRestore: "Restore from a backup",
    wrongWords: "These words do not open this backup.", currency: "USD", country: "US", months: "6",
    noMailbox: "No mailbox is connected yet", reading: "Tallyhand is starting to read the mailbox",
    renewed: "New recovery words",
  },
};

async function createThroughTheSteps(page, w, lang, name, prefix) {
  await page.getByRole("heading", { name: w.nameTitle }).waitFor();
  await page.getByLabel(lang === "fr" ? "Nom du label" : "Label name").fill(name);
  check((await page.getByLabel(lang === "fr" ? "Pays du label" : "Label’s country").inputValue()) === w.country, "the country is not the language's");
  check((await page.getByLabel(lang === "fr" ? "Devise" : "Currency").inputValue()) === w.currency, "the currency is not the country's");
  await page.getByLabel(lang === "fr" ? "Période des relevés" : "Statement period").selectOption(w.months);
  await shot(page, `${prefix}-1-label-${lang}`);
  await page.getByRole("button", { name: w.next }).click();
  await page.locator(".th-word-text").nth(23).waitFor();
  const kit = await page.locator(".th-word-text").allTextContents();
  // A recovery phrase may repeat a word (each word carries 11 random bits), so a repeat or two
  // is allowed; a kit of the same word, or of blanks, is not.
  check(
    kit.length === 24 && kit.every((word) => /^[a-z]+$/u.test(word)) && new Set(kit).size >= 20,
    `the kit has ${kit.length} words, ${new Set(kit).size} distinct: ${kit.join(" ")}`,
  );
  await shot(page, `${prefix}-2-kit-${lang}`);
  check(await page.getByRole("button", { name: w.next }).isDisabled(), "Continue is enabled before the switch");
  await page.getByRole("switch", { name: w.confirm }).click();
  await page.getByRole("button", { name: w.next }).click();
  await page.getByRole("heading", { name: w.mail }).waitFor();
  return kit;
}

export function welcomeTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: an empty home creates a label through the welcome steps; a restart opens its frame`, async () => {
      let server = await startServer(program);
      try {
        let { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        await page.waitForURL(`${server.url}/welcome`);
        await createThroughTheSteps(page, w, lang, w.name, "create");
        await shot(page, `create-3-mailbox-${lang}`);
        await page.getByRole("button", { name: w.later }).click();
        await page.getByRole("heading", { name: w.done }).waitFor();
        // No mailbox was connected: the last step does not say one is being read.
        await page.getByText(w.noMailbox).waitFor();
        check((await page.getByText(w.reading).count()) === 0, "the last step says a mailbox is being read");
        await shot(page, `create-4-done-${lang}`);
        await page.getByRole("button", { name: w.open }).click();
        await page.waitForURL(`${server.url}/`);
        await page.locator(".th-account-name", { hasText: w.name }).waitFor();
        await shot(page, `create-frame-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
        const label = await server.read("settings.label");
        check(label.name === w.name && label.currency === w.currency && label.country === w.country, `settings: ${JSON.stringify(label)}`);
        // The kit's step told the program the words were written down.
        check((await server.cmd("recovery_words")) === null, "the founding's words count as unconfirmed");

        await server.stop();
        server = await startServer(program, server.home);
        ({ context, page } = await openPage(server, locale));
        await page.goto(`${server.url}/`);
        await page.locator(".th-account-name", { hasText: w.name }).waitFor();
        check(page.url() === `${server.url}/`, `after the restart the page is at ${page.url()}`);
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a failing label.name write still shows the words, and is retried`, async () => {
      const server = await startServer(program);
      try {
        const { context, page } = await openPage(server, locale, failingCalls(["/__invoke/act", "label.name"], "storage", 2));
        await page.goto(`${server.url}/welcome`);
        await createThroughTheSteps(page, w, lang, `${w.name} 2`, "failed-write");
        await page.getByText(w.pending).waitFor();
        await shot(page, `failed-write-notice-${lang}`);
        await page.getByRole("button", { name: w.retry }).click();
        await page.getByText(w.pending).waitFor({ state: "detached" });
        await page.getByRole("button", { name: w.later }).click();
        await page.getByRole("button", { name: w.open }).click();
        await page.locator(".th-account-name", { hasText: `${w.name} 2` }).waitFor();
        const state = await server.cmd("workspace_state");
        check(state === "open", `workspace_state ${state}`);
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: words never confirmed: a bare founding is gone at the next start, one with more shows new words`, async () => {
      let server = await startServer(program);
      try {
        // The program ended before the page showed the words: the next start offers the welcome.
        await server.cmd("create_workspace");
        await server.stop();
        server = await startServer(program, server.home);
        let { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        await page.waitForURL(`${server.url}/welcome`);
        await page.getByRole("heading", { name: w.nameTitle }).waitFor();
        await shot(page, `unconfirmed-1-welcome-again-${lang}`);
        await context.close();
        check((await server.cmd("workspace_state")) === "none", "the bare founding is still there");

        // This time the label's name was written before the program ended: new words, shown first.
        const kit = await server.cmd("create_workspace");
        await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: w.name } } }] });
        await server.stop();
        server = await startServer(program, server.home);
        ({ context, page } = await openPage(server, locale));
        await page.goto(`${server.url}/`);
        await page.waitForURL(`${server.url}/welcome`);
        await page.getByRole("heading", { name: w.renewed }).waitFor();
        await page.locator(".th-word-text").nth(23).waitFor();
        const renewed = await page.locator(".th-word-text").allTextContents();
        check(renewed.length === 24 && renewed.join(" ") !== kit.join(" "), `the new words: ${renewed.join(" ")}`);
        check(JSON.stringify(await server.cmd("recovery_words")) === JSON.stringify(renewed), "the words shown are not the program's");
        await shot(page, `unconfirmed-2-new-words-${lang}`);
        check(await page.getByRole("button", { name: w.open }).isDisabled(), "Open is enabled before the switch");
        await page.getByRole("switch", { name: w.confirm }).click();
        await page.getByRole("button", { name: w.open }).click();
        await page.waitForURL(`${server.url}/`);
        await page.locator(".th-account-name", { hasText: w.name }).waitFor();
        await shot(page, `unconfirmed-3-frame-${lang}`);
        check((await server.cmd("recovery_words")) === null, "the new words count as unconfirmed");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();

        await server.stop();
        server = await startServer(program, server.home);
        ({ context, page } = await openPage(server, locale));
        await page.goto(`${server.url}/`);
        await page.locator(".th-account-name", { hasText: w.name }).waitFor();
        check(page.url() === `${server.url}/`, `after the confirmation and a restart the page is at ${page.url()}`);
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a label whose key is gone opens the locked screen; Retry says why; restore is a click away`, async () => {
      let server = await startServer(program);
      try {
        await server.found();
        await server.stop();
        rmSync(join(server.home, "test-keychain.json"));
        server = await startServer(program, server.home);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        await page.waitForURL(`${server.url}/welcome`);
        await page.getByRole("heading", { name: w.locked }).waitFor();
        await page.getByRole("button", { name: w.retry }).click();
        await page.getByRole("alert").getByText(w.keyMissing).waitFor();
        await shot(page, `locked-${lang}`);
        await page.getByRole("button", { name: w.lockedRestore }).click();
        await page.getByRole("button", { name: w.pick }).waitFor();
        await page.getByRole("button", { name: lang === "fr" ? "Retour" : "Back" }).click();
        await page.getByRole("heading", { name: w.locked }).waitFor();
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a backup made by back_up_now restores with its 24 words, with the same reports`, async () => {
      const source = await startServer(program);
      const target = await startServer(program);
      try {
        const kit = await source.found();
        await source.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: w.name } } }] });
        await source.act("label.currency", { currency: "EUR" });
        const fixture = new URL("./fixtures/example-format.csv", import.meta.url).pathname;
        await source.act("reports.import", { id: "report-restore-1", name: "example-format.csv", path: fixture, replaces: null });
        const before = await source.read("reports.view");
        const backup = await source.cmd("back_up_now");
        const file = readdirSync(backup.folder).find((name) => name.endsWith(".vmk"));
        check(file, `no backup in ${backup.folder}`);

        const { context, page } = await openPage(target, locale);
        await page.goto(`${target.url}/`);
        await page.waitForURL(`${target.url}/welcome`);
        await page.getByRole("button", { name: w.restoreLink }).click();
        await target.control("/__test/dialog", { answers: [join(backup.folder, file)] });
        await page.getByRole("button", { name: w.pick }).click();
        await page.getByText(file).waitFor();
        const wordsField = page.getByLabel(lang === "fr" ? "Les vingt-quatre mots" : "The twenty-four words");
        await wordsField.fill([...kit].reverse().join(" "));
        await page.getByRole("button", { name: w.restore }).click();
        await page.getByRole("alert").getByText(w.wrongWords).waitFor();
        await shot(page, `restore-wrong-words-${lang}`);
        await wordsField.fill(`  ${kit.map((word) => word.toUpperCase()).join("\n")}  `);
        await page.getByRole("button", { name: w.restore }).click();
        await page.getByRole("heading", { name: w.restored }).waitFor();
        await shot(page, `restore-done-${lang}`);
        await page.getByRole("button", { name: w.open }).click();
        await page.locator(".th-account-name", { hasText: w.name }).waitFor();
        await page.goto(`${target.url}/reports`);
        await page.locator("tr[data-report]").first().waitFor();
        const after = await target.read("reports.view");
        check(JSON.stringify(after) === JSON.stringify(before), `reports before ${JSON.stringify(before)}, after ${JSON.stringify(after)}`);
        const count = (Array.isArray(before) ? before : before.reports).length;
        const shown = await page.locator("tr[data-report]").count();
        check(count > 0 && shown === count, `${shown} rows shown for ${count} reports`);
        await page.getByText("example-format.csv").waitFor();
        await shot(page, `restore-reports-${lang}`);
        await context.close();
      } finally {
        await source.stop();
        await target.stop();
      }
    }]);
  }
  return tests;
}
