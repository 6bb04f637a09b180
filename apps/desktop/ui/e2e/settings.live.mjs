// The settings pages against the real operations and commands. The period length changed to a
// year through its warning; the currency chosen, then locked by a contract; history entries
// named after this computer; a backup written under Documents; the whole workspace exported
// into a queued folder, a dialog cancelled and an export refused; the licence list filtered.
//
// The notification, update, show-in-folder and diagnostics panels run against the real commands,
// and are also driven by init scripts that answer those commands as the command surface does
// (states the test server cannot reach: a blocked notification service, an update ready).
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { failingCalls, openPage, startServer } from "./live-harness.mjs";
import { tallShots } from "./corrections.live.mjs";

const shot = tallShots("settings");

const words = {
  fr: {
    length: "Période des relevés", year: "Chaque année", country: "Pays du label", nextDue: "Prochains relevés dus en", save: "Enregistrer", month: "Mois", yearWord: "Année", saved: "Réglage enregistré.", change: "Changer", cancel: "Annuler",
    confirmYear: "Désormais, chaque relevé couvre une année. Votre période en cours devient ", issuedStay: "Les relevés déjà émis ne changent pas.",
    shorter: "Cette première période est plus courte\u00a0: elle rejoint le calendrier.",
    currency: "Devise", lockedHint: (code) => `Fixée\u00a0: Tallyhand tient déjà des contrats, des frais, des taux de change ou des relevés en ${code}. Les rapports ne comptent pas.`,
    history: "Historique des modifications", more: "Voir plus", thisComputer: "Cet ordinateur", currencyAct: "Devise du label choisie", lengthAct: "Période des relevés changée",
    backUp: "Sauvegarder maintenant", backedUp: "Sauvegarde enregistrée dans Documents/Tallyhand backups", lastBackup: "Dernière sauvegarde le ",
    backupsIn: "Les sauvegardes sont dans ", show: "Afficher dans le gestionnaire de fichiers",
    exportDo: "Exporter dans un dossier", exported: (folder) => `Tout est exporté dans ${folder}.`,
    exportFailed: "L’export n’a pas pu être écrit. Rien n’a changé dans le label\u00a0; vérifiez que le dossier est accessible, puis réessayez.",
    filter: "Filtrer par nom ou licence", count: (shown, total) => `${shown} sur ${total} composants`, show1: "Voir la licence", hide: "Masquer",
    notifications: "Notifications sur cet ordinateur", blocked: "Le bureau bloque les notifications de Tallyhand. Autorisez-les dans les réglages de notifications du système.",
    off: "Notifications désactivées sur cet ordinateur.", on: "Notifications activées sur cet ordinateur.",
    notSetUp: "Les mises à jour ne sont pas configurées dans cette version de Tallyhand\u00a0: il ne cherche pas de nouvelle version.",
    notSetUpIntro: "Cette version de Tallyhand ne cherche pas de nouvelle version d’elle-même\u00a0: installez une version plus récente depuis son téléchargement quand vous le souhaitez.",
    upToDate: "À jour, vérifié le ", check: "Rechercher une mise à jour", checking: "Recherche en cours…", automatic: "Rechercher automatiquement",
    automaticOff: "Recherche automatique des mises à jour désactivée", ready: "Tallyhand 0.2.0 est prêt. Redémarrez pour mettre à jour.",
    restart: "Redémarrer pour mettre à jour", whatChanges: "Ce qui change",
    copy: "Copier le diagnostic", copied: "Diagnostic copié.", copyFailed: "Le diagnostic n’a pas pu être copié.",
    aiOff: "Désactivée. Aucune boîte ne laisse l’IA lire", backupFailed: "La sauvegarde n’a pas pu être écrite.",
    updateRequired: "Ce label utilise une version plus récente de Tallyhand\u00a0: mettez cet ordinateur à jour pour changer ce réglage.", privacy: "Politique de confidentialité", contact: "Nous écrire", aiStarting: "Activation…", usage: (percent) => `${percent}\u00a0% de l’IA de ce mois utilisés`,
    waiting3: "3 documents attendent l’IA.", waiting1: "1 document attend l’IA.", read4: "4 documents lus par l’IA.", retry: "Réessayer", aiSwitchedOn: "L’IA de Tallyhand est activée.",
    unreachable: "L’IA de Tallyhand ne répond pas pour l’instant. Elle s’active toute seule dès qu’elle répond.",
  },
  en: {
    length: "Statement period", year: "Every year", country: "Label’s country", nextDue: "Next statements due in", save: "Save", month: "Month", yearWord: "Year", saved: "Setting saved.", change: "Change", cancel: "Cancel",
    confirmYear: "From now on, statements cover a year. Your current period becomes ", issuedStay: "Statements already issued do not change.",
    shorter: "This first period is shorter: it meets the calendar.",
    currency: "Currency", lockedHint: (code) => `Set for good: Tallyhand already holds contracts, costs, exchange rates or statements in ${code}. Reports don’t count.`,
    history: "Change history", more: "Show more", thisComputer: "This computer", currencyAct: "Label’s currency chosen", lengthAct: "Statement period changed",
    backUp: "Back up now", backedUp: "Backup saved in Documents/Tallyhand backups", lastBackup: "Last backup ",
    backupsIn: "Backups are in ", show: "Show in the file manager",
    exportDo: "Export to a folder", exported: (folder) => `Everything is exported to ${folder}.`,
    exportFailed: "The export could not be written. Nothing changed in the label; check that the folder can be written to, then try again.",
    filter: "Filter by name or license", count: (shown, total) => `${shown} of ${total} components`, show1: "Show license", hide: "Hide",
    notifications: "Notifications on this computer", blocked: "The desktop blocks Tallyhand’s notifications. Allow them in the system’s notification settings.",
    off: "Notifications off for this computer.", on: "Notifications on for this computer.",
    notSetUp: "Updates are not set up in this build of Tallyhand: it does not look for new versions.",
    notSetUpIntro: "This build of Tallyhand does not look for new versions by itself: install a newer version from its download when you want one.",
    upToDate: "Up to date, checked ", check: "Check for updates", checking: "Checking…", automatic: "Check automatically",
    automaticOff: "Automatic update checks off", ready: "Tallyhand 0.2.0 is ready. Restart to update.",
    restart: "Restart to update", whatChanges: "What changes",
    copy: "Copy diagnostics", copied: "Diagnostics copied.", copyFailed: "The diagnostics could not be copied.",
    aiOff: "Off. No mailbox lets the AI read", backupFailed: "The backup could not be written.",
    updateRequired: "This label uses a newer version of Tallyhand: update this computer to change this setting.", privacy: "Privacy policy", contact: "Contact us", aiStarting: "Switching on…", usage: (percent) => `${percent}% of this month’s AI used`,
    waiting3: "3 documents are waiting for the AI.", waiting1: "1 document is waiting for the AI.", read4: "4 documents read by the AI.", retry: "Try again", aiSwitchedOn: "Tallyhand’s AI is on.",
    unreachable: "Tallyhand’s AI is not answering right now. It switches on by itself as soon as it does.",
  },
};

// A period as the page writes it: one long month, two months of one year joined, or two long
// months with their years.
function periodText(lang, { from, to }) {
  const locale = lang === "fr" ? "fr-FR" : "en-US";
  const at = (month) => new Date(`${month}-01T00:00:00Z`);
  const long = (month) => new Intl.DateTimeFormat(locale, { month: "long", year: "numeric", timeZone: "UTC" }).format(at(month));
  const name = (month) => new Intl.DateTimeFormat(locale, { month: "long", timeZone: "UTC" }).format(at(month));
  const join = (a, b) => `${a} ${lang === "fr" ? "à" : "to"} ${b}`;
  if (from === to) return long(from);
  if (from.slice(0, 4) === to.slice(0, 4)) return `${join(name(from), name(to))} ${from.slice(0, 4)}`;
  return join(long(from), long(to));
}

async function newLabel(server, currency = "EUR") {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency });
}

// Zoé's contract on the example report's two tracks.
async function addContract(server, fixtures) {
  await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
  await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600011", "FRZ032600012"] });
  const tracks = (await server.read("catalogue.view")).tracks.map((track) => track.id);
  const added = await server.act("contracts.add", { artist: "Zoé", rate: 1500, advance_cents: 0, advance_month: "2026-01", tracks, payees: [["Zoé", 10000]] });
  check(added.added === true, `contract: ${JSON.stringify(added)}`);
}

// An init script that answers the named commands with the given values, as the command surface
// answers them, and records their arguments in window.__answered. A read is named
// "read:<operation>" or "read:<operation>:<table>"; a value {__code} answers that failure, and a
// value {__sequence: [...]} answers each call with the next of its values, the last one for good.
export function answeringCalls(answers) {
  return `(() => { window.__answered = []; const answers = ${JSON.stringify(answers)}; const real = window.fetch.bind(window);
    window.fetch = (address, init) => {
      const path = new URL(String(address), location.href).pathname;
      let command = path.startsWith("/__invoke/") ? decodeURIComponent(path.slice(10)) : "";
      if (command === "read") {
        const body = JSON.parse(String(init && init.body || "{}"));
        const table = body.arguments && body.arguments.table;
        command = [\`read:\${body.name}:\${table}\`, \`read:\${body.name}\`].find((key) => Object.hasOwn(answers, key)) || "read";
      }
      if (Object.hasOwn(answers, command)) {
        window.__answered.push([command, JSON.parse(String(init && init.body || "{}"))]);
        let value = answers[command];
        if (value && Array.isArray(value.__sequence)) value = value.__sequence.length > 1 ? value.__sequence.shift() : value.__sequence[0];
        return Promise.resolve(value && value.__code ? new Response(JSON.stringify({ code: value.__code }), { status: 400 }) : new Response(JSON.stringify(value), { status: 200 }));
      }
      return real(address, init);
    }; })();`;
}

const toast = (page, text) => page.locator(".th-toast", { hasText: text }).waitFor();

export function settingsLiveTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: live: 12 months → warning with the next yearly period → Change → the setting is 12, toast saved; 6 again and Cancel forget the choice`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        // The first half-year issued: a yearly period now starts in July, shorter than a year.
        await addContract(server, fixtures);
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", language: lang, issued_on: [2026, 7, 3] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
        const before = await server.read("settings.label");
        check(before.periodMonths === 6, `period ${before.periodMonths}`);
        const yearly = before.nextByLength["12"];
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/label`);
          const length = page.getByLabel(w.length, { exact: true });
          await length.waitFor();
          await shot(page, `label-${lang}`);
          await length.selectOption("3");
          const notice = page.locator("[data-notice=length]");
          await notice.waitFor();
          await notice.getByRole("button", { name: w.cancel }).click();
          await notice.waitFor({ state: "detached" });
          check((await length.inputValue()) === "6", "Cancel left another length chosen");

          await length.selectOption("12");
          const expected = `${w.confirmYear}${periodText(lang, yearly)}. ${w.issuedStay}`;
          await notice.getByText(expected, { exact: false }).waitFor();
          const body = await notice.locator(".th-notice-body").textContent();
          check(yearly.transitional === true && body === `${expected} ${w.shorter}`, `warning: ${body}`);
          await length.selectOption("6");
          await notice.waitFor({ state: "detached" });
          check((await server.read("settings.label")).periodMonths === 6, "choosing 6 again changed the setting");

          await length.selectOption("12");
          await shot(page, `label-length-warning-${lang}`);
          await notice.getByRole("button", { name: w.change }).click();
          await toast(page, w.saved);
          await notice.waitFor({ state: "detached" });
          check((await server.read("settings.label")).periodMonths === 12, "the period length is not 12");
          check((await length.inputValue()) === "12", "the select does not show 12");
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: the country saves as soon as it is chosen; the next due month saves with its button, once both parts are picked and it differs`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/label`);
          const country = page.getByLabel(w.country, { exact: true });
          await country.waitFor();
          check((await country.inputValue()) === "", "a country before any was chosen");
          await country.selectOption("BE");
          await toast(page, w.saved);
          check((await server.read("onboarding.status")).country === "BE", "the country is not stored");
          const save = page.locator(".th-setting-row", { hasText: w.nextDue }).getByRole("button", { name: w.save });
          check(await save.isDisabled(), "Save enabled with no month");
          await page.getByLabel(`${w.nextDue}: ${w.month}`).selectOption("09");
          check(await save.isDisabled(), "Save enabled with only the month");
          await page.getByLabel(`${w.nextDue}: ${w.yearWord}`).selectOption("2026");
          check(!(await save.isDisabled()), "Save disabled with a new month");
          await save.click();
          await page.locator(".th-toast", { hasText: w.saved }).nth(1).waitFor();
          check((await server.read("onboarding.status")).nextDue === "2026-09", `next due: ${JSON.stringify(await server.read("onboarding.status"))}`);
          await page.waitForFunction((button) => button.disabled, await save.elementHandle());
          const acts = (await server.read("history.list", { limit: 100 })).map((entry) => entry.act);
          check(acts.includes("label.country") && acts.includes("statements.next_due"), `acts: ${acts.join(", ")}`);
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: failures: a refused length change says why, a failed country save shows nothing and keeps the stored value, a failed backup says so`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const script = failingCalls(["statements.period_length"], "update_required") + failingCalls(["rows.put", "label.country"], "storage") + failingCalls(["back_up_now"], "backup_failed");
        const { context, page } = await openPage(server, locale, script);
        try {
          await page.goto(`${server.url}/settings/label`);
          await page.getByLabel(w.length, { exact: true }).selectOption("3");
          await page.locator("[data-notice=length]").getByRole("button", { name: w.change }).click();
          await page.locator("[data-notice=problem]").getByText(w.updateRequired, { exact: true }).waitFor();
          check((await server.read("settings.label")).periodMonths === 6, "the length changed");
          const country = page.getByLabel(w.country, { exact: true });
          await country.selectOption("FR");
          await page.waitForFunction((select) => select.value === "" && !select.disabled, await country.elementHandle());
          check((await page.locator(".th-toast").count()) === 0, "a failed save said something");
          await shot(page, `label-failures-${lang}`);
          await page.goto(`${server.url}/settings/backups`);
          await page.getByRole("button", { name: w.backUp }).click();
          await page.locator("[data-notice=backup]").getByText(w.backupFailed, { exact: true }).waitFor();
          check(!existsSync(join(server.home, "Documents", "Tallyhand backups")), "a backup folder after a failed backup");
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: the currency chosen, then locked once a contract exists with a hint naming it; the history names this computer`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/label`);
          const currency = page.getByLabel(w.currency, { exact: true });
          await currency.waitFor();
          check(!(await currency.isDisabled()), "the currency is locked without a contract");
          await currency.selectOption("USD");
          await toast(page, w.saved);
          check((await server.read("settings.label")).currency === "USD", "the currency is not USD");

          await addContract(server, fixtures);
          await page.reload();
          await currency.waitFor();
          check(await currency.isDisabled(), "the currency select is enabled with a contract");
          await page.getByText(w.lockedHint("USD"), { exact: true }).waitFor();
          await shot(page, `label-currency-locked-${lang}`);

          await page.getByRole("navigation", { name: lang === "fr" ? "Sections des réglages" : "Settings sections" }).getByRole("link", { name: w.history }).click();
          await page.waitForURL(`${server.url}/settings/history`);
          const row = page.locator(".th-settings-history-row", { hasText: w.currencyAct }).first();
          await row.getByText(w.thisComputer, { exact: false }).waitFor();
          await shot(page, `history-${lang}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: a history of 25 entries shows 10, then all after Show more; an act without a text shows its name`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        for (let index = 0; index < 22; index += 1) {
          await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: `Disques ${index}` } } }] });
        }
        await server.act("rows.put", { act: "feedback.answer", changes: [{ table: "setting", row: "feedback.2026-06", groups: { value: { v: { answer: "very", words: "", sent: false, kept: true } } } }] });
        const entries = await server.read("history.list", { limit: 100 });
        check(entries.length === 25, `${entries.length} entries`);
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/history`);
          const rows = page.locator(".th-settings-history-row");
          await rows.first().waitFor();
          check((await rows.count()) === 10, `${await rows.count()} rows shown`);
          await page.getByText("feedback.answer", { exact: true }).waitFor();
          await page.getByRole("button", { name: w.more }).click();
          await rows.nth(24).waitFor();
          check((await rows.count()) === 25 && (await page.getByRole("button", { name: w.more }).count()) === 0, "not all 25, or Show more stays");
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: Back up now → toast names Documents/Tallyhand backups and a .vmk is there; export into a queued folder, a cancelled dialog, a refused export`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const folder = join(server.home, "Documents", "Tallyhand backups");
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/backups`);
          await page.getByRole("button", { name: w.backUp }).click();
          await toast(page, w.backedUp);
          check(existsSync(folder) && readdirSync(folder).some((name) => name.endsWith(".vmk")), `no backup in ${folder}`);
          await page.getByText(w.lastBackup, { exact: false }).waitFor();
          await page.getByText(w.backupsIn + folder, { exact: true }).waitFor();
          const show = page.getByRole("button", { name: w.show });
          await show.waitFor();
          await shot(page, `backups-${lang}`);

          const exportFolder = join(server.home, `export-${lang}`);
          const notAFolder = join(server.home, "not-a-folder.txt");
          writeFileSync(notAFolder, "a file\n");
          await server.control("/__test/dialog", { answers: [null, exportFolder, notAFolder] });
          const prefix = w.exported("").slice(0, -1);
          const exportToast = page.locator(".th-toast", { hasText: prefix });
          await page.getByRole("button", { name: w.exportDo }).click();
          await page.waitForTimeout(500);
          check((await exportToast.count()) === 0, "a cancelled dialog exported");
          await page.getByRole("button", { name: w.exportDo }).click();
          await exportToast.waitFor({ timeout: 60_000 });
          const said = (await exportToast.textContent()) ?? "";
          const exported = said.slice(prefix.length, -1);
          check(said === w.exported(exported) && exported.startsWith(exportFolder), `toast: ${said}`);
          check(existsSync(exported) && readdirSync(exported).length > 0, `the export folder ${exported} is empty`);
          await page.getByRole("button", { name: w.exportDo }).click();
          await page.locator("[data-notice=export]").getByText(w.exportFailed, { exact: true }).waitFor();
          await shot(page, `backups-export-failed-${lang}`);

          await show.click();
          await page.waitForTimeout(300);
          const opened = await server.control("/__test/opened");
          check(JSON.stringify(opened).includes(folder), `show in folder: ${JSON.stringify(opened)}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: the licences filter "apache" shows its count of the total with valid ids`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        try {
          const file = await (await page.request.get(`${server.url}/licenses.json`)).json();
          const total = file.packages.length;
          const apache = file.packages.filter((entry) => entry.license.toLowerCase().includes("apache") || entry.name.toLowerCase().includes("apache")).length;
          check(total > 20 && apache > 0 && apache < total, `licences: ${apache} of ${total}`);
          check(Object.keys(file.texts).every((id) => /^[0-9a-f]{16}$/.test(id)), "text ids");
          await page.goto(`${server.url}/settings/about`);
          await page.getByRole("link", { name: lang === "fr" ? "Licences open source" : "Open-source licenses" }).click();
          await page.waitForURL(`${server.url}/settings/licenses`);
          await page.getByText(`${total} ${lang === "fr" ? "composants" : "components"}`, { exact: true }).waitFor();
          await shot(page, `licenses-${lang}`);
          await page.getByLabel(w.filter).fill("apache");
          await page.getByText(w.count(apache, total), { exact: true }).waitFor();
          const buttons = page.getByRole("button", { name: w.show1 });
          const ids = await buttons.evaluateAll((list) => list.map((button) => button.getAttribute("aria-controls")));
          check(ids.length === apache && ids.every((id) => /^license-[A-Za-z0-9_-]+$/.test(id)) && new Set(ids).size === ids.length, `ids: ${ids.join(", ")}`);
          await buttons.first().click();
          const block = page.locator(`#${ids[0]}`);
          await block.locator("pre").first().waitFor();
          check((await page.getByRole("button", { name: w.hide }).getAttribute("aria-expanded")) === "true", "not expanded");
          check(((await block.locator("pre").first().textContent()) ?? "").length > 100, "no licence text");
          await shot(page, `licenses-apache-${lang}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: the AI section without mailboxes, the updates and about sections`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/ai`);
          await page.getByText(w.aiOff, { exact: false }).waitFor();
          await shot(page, `ai-${lang}`);
          for (const section of ["mailboxes", "computers", "updates", "about"]) {
            await page.goto(`${server.url}/settings/${section}`);
            await page.locator(`[data-section=${section}]`).waitFor();
            await page.waitForTimeout(300);
            await shot(page, `${section}-${lang}`);
            if (section === "updates") {
              // The test server is set up without an update key, as a build without one is.
              await page.getByText(w.notSetUp, { exact: true }).waitFor();
              await page.getByText(w.notSetUpIntro, { exact: true }).waitFor();
              check((await page.getByRole("button", { name: w.check }).count()) === 0, "a check button without updates set up");
              check((await server.cmd("check_for_updates")).status === "not_set_up", "check_for_updates without a key");
            }
          }
          // The maker's links go through the opener, whose scope lets them through.
          await page.getByRole("button", { name: w.privacy }).click();
          await page.getByRole("button", { name: w.contact }).click();
          await page.waitForTimeout(300);
          const opened = (await server.control("/__test/opened")).links;
          const privacy = lang === "fr" ? "https://tallyhand.app/fr/confidentialite" : "https://tallyhand.app/en/privacy";
          check(JSON.stringify(opened) === JSON.stringify([privacy, "mailto:hello@tallyhand.app"]), `opened: ${JSON.stringify(opened)}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: AI wanted and here without a key: switching on, unreachable after four reads, then Try again switches it on (mailboxes answered as the operations do)`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const mailbox = { id: "mbx-0123456789abcdef", address: "demos@disques-lumiere.fr" };
        const answers = {
          "read:rows.list:mailbox": [{ id: mailbox.id, groups: { identity: { address: mailbox.address } } }],
          mail_states: { [mailbox.id]: "up_to_date" },
          "read:mailboxes.view": { mailboxes: [{ id: mailbox.id, address: mailbox.address, ai: true }], ai_spent_micro_dollars: 40_000, ai_waiting: 3, ai_done: 1, ai_errors: [{ code: "bad_key", count: 2 }, { code: "over_budget", count: 1 }] },
          ai_key_state: false,
          ai_access: "on",
        };
        const { context, page } = await openPage(server, locale, answeringCalls(answers));
        try {
          await page.goto(`${server.url}/settings/ai`);
          await page.getByText(w.aiStarting, { exact: true }).waitFor();
          await page.getByText(w.usage(1), { exact: true }).waitFor();
          await page.getByText(w.waiting3, { exact: true }).waitFor();
          check((await page.locator("[data-ai-error]").count()) === 2, "not one notice per failure");
          check((await page.locator("[data-ai-error=over_budget]").getByRole("button").count()) === 0, "a retry on another code than bad_key");
          await page.locator("[data-ai-error=bad_key]").getByRole("button", { name: w.retry }).waitFor();
          const card = page.locator(".th-settings-ai-card");
          check((await card.getByRole("button", { name: w.retry }).count()) === 0, "retry before a problem is known");
          await page.clock.fastForward(9_500);
          check(((await card.textContent()) ?? "").includes(w.aiStarting), "unreachable before the fourth read");
          await page.clock.fastForward(3_000);
          await card.getByText(w.unreachable, { exact: true }).waitFor();
          const reads = await page.evaluate(() => window.__answered.filter(([command]) => command === "read:mailboxes.view").length);
          check(reads === 5, `${reads} reads of the summary`);
          await shot(page, `ai-unreachable-${lang}`);
          await card.getByRole("button", { name: w.retry }).click();
          await toast(page, w.aiSwitchedOn);
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: with the AI on, its count of waiting documents falls as the model answers, without a reload`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const mailbox = { id: "mbx-0123456789abcdef", address: "demos@disques-lumiere.fr" };
        const view = (waiting, done) => ({ mailboxes: [{ id: mailbox.id, address: mailbox.address, ai: true }], ai_spent_micro_dollars: 40_000, ai_waiting: waiting, ai_done: done, ai_errors: [] });
        const answers = {
          "read:rows.list:mailbox": [{ id: mailbox.id, groups: { identity: { address: mailbox.address } } }],
          mail_states: { [mailbox.id]: "up_to_date" },
          "read:mailboxes.view": { __sequence: [view(3, 1), view(1, 3), view(0, 4)] },
          ai_key_state: true,
        };
        const { context, page } = await openPage(server, locale, answeringCalls(answers));
        try {
          await page.goto(`${server.url}/settings/ai`);
          await page.getByText(w.waiting3, { exact: true }).waitFor();
          await page.clock.fastForward(2_500);
          await page.getByText(w.waiting1, { exact: true }).waitFor();
          await shot(page, `ai-count-falling-${lang}`);
          await page.clock.fastForward(2_500);
          await page.getByText(w.read4).waitFor();
          check((await page.getByText(w.waiting1, { exact: true }).count()) === 0, "the waiting count stayed after the model answered");
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: notifications blocked by the system show their notice only while on; switching answers its toast (answered as the command surface does)`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const answers = { notifications_state: { on: true, allowed: "no" }, set_notifications: { on: false, allowed: "no" } };
        const { context, page } = await openPage(server, locale, answeringCalls(answers));
        try {
          await page.goto(`${server.url}/settings/label`);
          const notice = page.locator("[data-notice=notifications]");
          await notice.getByText(w.blocked, { exact: true }).waitFor();
          await shot(page, `label-notifications-blocked-${lang}`);
          await page.getByRole("switch", { name: w.notifications }).click();
          await toast(page, w.off);
          await notice.waitFor({ state: "detached" });
          check((await page.getByRole("switch", { name: w.notifications }).getAttribute("aria-checked")) === "false", "the switch is on");
          const sent = await page.evaluate(() => window.__answered.filter(([command]) => command === "set_notifications"));
          check(JSON.stringify(sent) === '[["set_notifications",{"on":false}]]', `sent: ${JSON.stringify(sent)}`);
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: notifications against the real commands`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/settings/label`);
          const toggle = page.getByRole("switch", { name: w.notifications });
          await toggle.waitFor();
          check((await toggle.getAttribute("aria-checked")) === "true", "notifications start off");
          await toggle.click();
          await toast(page, w.off);
          check((await server.cmd("notifications_state")).on === false, "the choice is not stored");
          await toggle.click();
          await toast(page, w.on);
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: the updates panel from the updater's states (answered as the command surface does)`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const state = { current: "0.1.9", status: "up_to_date", ready: null, notes: { en: null, fr: null }, pending: null, checked_at: 1785225600, automatic: true };
        const answers = {
          update_state: state,
          check_for_updates: { ...state, status: "checking" },
          set_update_checks: { ...state, status: "checking", automatic: false },
        };
        const { context, page } = await openPage(server, locale, answeringCalls(answers));
        try {
          await page.goto(`${server.url}/settings/updates`);
          await page.getByText(w.upToDate, { exact: false }).waitFor();
          await shot(page, `updates-up-to-date-${lang}`);
          await page.getByRole("button", { name: w.check }).click();
          await page.getByText(w.checking, { exact: true }).waitFor();
          check(await page.getByRole("button", { name: w.check }).isDisabled(), "check stays enabled while checking");
          await page.getByRole("switch", { name: w.automatic }).click();
          await toast(page, w.automaticOff);
          check((await page.getByRole("switch", { name: w.automatic }).getAttribute("aria-checked")) === "false", "automatic is on");
        } finally {
          await context.close();
        }
        const ready = { ...state, status: "ready", ready: "0.2.0", notes: { en: "Faster imports.\n\nClearer statements.", fr: "Imports plus rapides.\n\nRelevés plus clairs." } };
        const second = await openPage(server, locale, answeringCalls({ update_state: ready }));
        try {
          await second.page.goto(`${server.url}/settings/updates`);
          await second.page.locator(".th-setting-hint", { hasText: w.ready }).waitFor();
          await second.page.getByRole("button", { name: w.restart }).waitFor();
          await second.page.getByText(w.whatChanges, { exact: true }).first().waitFor();
          await shot(second.page, `updates-ready-${lang}`);
        } finally {
          await second.context.close();
        }
        const real = await openPage(server, locale);
        try {
          // The test server's own updater has no update key: no check and no switch are offered.
          await real.page.goto(`${server.url}/settings/updates`);
          await real.page.getByText(w.notSetUp, { exact: true }).waitFor();
          check((await real.page.getByRole("switch", { name: w.automatic }).count()) === 0, "the automatic switch without updates set up");
        } finally {
          await real.context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: diagnostics copied through the rich clipboard item, and a failure said`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const text = "Tallyhand 0.1.9\nos=linux 12 arch=x86_64 webview=unknown\nworkspace: not open\nrecent errors: none\ncrash.log: empty\n";
        for (const [answers, outcome] of [[{ diagnostics: text }, "copied"], [{ diagnostics: { __code: "storage" } }, "failed"]]) {
          const { context, page } = await openPage(server, locale, answeringCalls(answers));
          try {
            await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
            await page.goto(`${server.url}/settings/about`);
            await page.getByRole("button", { name: w.copy }).click();
            if (outcome === "copied") {
              await toast(page, w.copied);
              check((await page.evaluate(() => navigator.clipboard.readText())) === text, "the clipboard holds another text");
              await shot(page, `about-${lang}`);
            } else {
              await page.locator("[data-notice=diagnostics]").getByText(w.copyFailed, { exact: true }).waitFor();
            }
          } finally {
            await context.close();
          }
        }
        const { context, page } = await openPage(server, locale);
        try {
          await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
          await page.goto(`${server.url}/settings/about`);
          await page.getByRole("button", { name: w.copy }).click();
          await toast(page, w.copied);
          const copied = await page.evaluate(() => navigator.clipboard.readText());
          check(copied.startsWith("Tallyhand ") && copied.includes("\nworkspace"), `copied: ${copied}`);
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
