// The correction page and the lines page against the real operations. A half-year issued from a
// report in the example format, then the artist's contract amended: the overview warns that the
// issued run differs, and the correction is started, pinned back to the version issued and to the
// latest again, and issued by reissue, which the archive lists as version 2 beside the statement
// it replaces. A report with an unknown ISRC and a platform fee: the ISRC added to the catalogue,
// the fee left out with its rule remembered for the distributor's next reports.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { failingCalls, openPage, shots, startServer } from "./live-harness.mjs";

// A screenshot of the whole page: the window made as tall as the page's scrolling content.
export function tallShots(folder) {
  const shot = shots(folder);
  return async (page, name) => {
    const size = page.viewportSize();
    const height = await page.evaluate(() => document.querySelector(".th-page")?.scrollHeight ?? 0);
    await page.setViewportSize({ width: size.width, height: Math.min(4000, Math.max(size.height, height + 90)) });
    await page.waitForTimeout(150);
    await shot(page, name);
    await page.setViewportSize(size);
  };
}

const correctionShot = tallShots("corrections");
const linesShot = tallShots("lines");
const run = "run-2026-01-2026-06";

const words = {
  fr: {
    title: "Rectifier janv. 2026 → juin 2026", reason: "Motif de la rectification", start: "Commencer la rectification",
    started: "Rectification commencée.", open: "Rectification en cours", rate: "Taux principal\u00a0: 15\u00a0% → 20\u00a0%",
    contract: "Contrat de Zoé\u00a0: la version 1 a servi, la version 2 est la plus récente",
    nothing: "Rien ne changerait\u00a0: les relevés restent tels qu’émis.", issue: "Émettre 1 relevé rectificatif", confirm: "Émettre",
    issued: "1 relevé rectificatif émis.", lines: "Lignes à rattacher", add: "L’ajouter au catalogue", added: "1 titre ajouté au catalogue.",
    leaveOut: "L’écarter\u00a0: pas une vente", leftOut: "1 ligne écartée\u00a0: pas une vente.", remembered: "Retenu pour les prochains rapports",
    fee: "Frais de plateforme", remember: "Retenir pour les prochains rapports d’Exemple Distribution",
    contract3: "Contrat de Zoé\u00a0: la version 1 a servi, la version 3 est la plus récente", choose: "Choisir une version",
    rate3: "Taux principal\u00a0: 15\u00a0% → 25\u00a0%",
    correcting: "La rectification de janv. 2026 → juin 2026 est ouverte\u00a0: ses lignes peuvent être rattachées de nouveau jusqu’à ce qu’elle soit émise ou abandonnée.",
    changed: "Quelque chose a changé depuis que vous avez regardé\u00a0: vérifiez de nouveau les différences, puis émettez.",
    carry: "Reporter les différences sur les prochains relevés", doCarry: "Reporter", carried: "1 différence reportée sur les prochains relevés.",
    colCarried: "Reporté sur le prochain relevé",
    takenTitle: "Écartées par votre choix, dans de nouveaux rapports", reopen: "Les rattacher moi-même", reopened: "Lignes rendues\u00a0: rattachez-les ci-dessous.",
    differs: "1 relevé changerait si cette période était rectifiée aujourd’hui\u00a0: un contrat, un rapport ou des lignes ont changé depuis son émission",
    fixCorrect: "Rectifier cette période", replacedTag: "Remplacé", versionTag: "Version 2", openVersion: "Ouvrir la version 2",
    replacedNote: "Remplacé par la version 2, émise le ", correctedNote: "Relevé rectificatif (version 2), qui remplace celui émis le 3 juil. 2026. Motif\u00a0: Nouveau taux signé en août",
    send: "Envoyer à l’artiste",
    closedLines: "1 ligne datée de cette période ne figurait sur aucun relevé", missingRate: "Il manque le taux de change USD pour cette période",
    rateHint: "Le taux retenu pour cette période, par exemple celui du jour où le distributeur vous a payé.", rateSave: "Enregistrer le taux",
    rateBad: "Écrivez le taux avec des chiffres, par exemple 0,92.", rateSaved: "Taux USD enregistré.",
    discard: "Abandonner la rectification", discardConfirm: "Rien de ce qui est émis ne change, et les lignes de la période se referment.",
    discarded: "Rectification abandonnée.", forget: "Oublier", forgotten: "Choix oublié\u00a0: ses lignes sont de nouveau à rattacher.",
    stood: "Contrat de Léo\u00a0: version 1, en vigueur à l’émission, ne rapportait rien alors",
    addedSince: "Contrat de Mia\u00a0: version 1, ajoutée depuis", latest1: "Utiliser la version 1 (la plus récente)",
    leaveOutNew: "Le laisser de côté (il ne rapportait rien à l’émission)",
    stoodAmended: "Contrat de Léo\u00a0: la version 1, en vigueur à l’émission, ne rapportait rien alors\u00a0; la version 2 est la plus récente",
    latest2: "Utiliser la version 2 (la plus récente)", keepStood: "Garder la version 1 (en vigueur à l’émission)",
  },
  en: {
    title: "Correct Jan 2026 → Jun 2026", reason: "Why this correction", start: "Start the correction",
    started: "Correction started.", open: "Correction open", rate: "Main rate: 15% → 20%",
    contract: "Zoé’s contract: version 1 was used, version 2 is the latest",
    nothing: "Nothing would change: the statements stand as issued.", issue: "Issue 1 corrected statement", confirm: "Issue",
    issued: "1 corrected statement issued.", lines: "Lines to match", add: "Add it to the catalog", added: "1 track added to the catalog.",
    leaveOut: "Leave it out: not a sale", leftOut: "1 line left out: not a sale.", remembered: "Remembered for the next reports",
    fee: "Frais de plateforme", remember: "Remember for Exemple Distribution’s next reports",
    contract3: "Zoé’s contract: version 1 was used, version 3 is the latest", choose: "Choose a version", rate3: "Main rate: 15% → 25%",
    correcting: "The correction of Jan 2026 → Jun 2026 is open: its lines can be tied again until it is issued or discarded.",
    changed: "Something changed since you looked: check the differences again, then issue.",
    carry: "Carry the differences to the next statements", doCarry: "Carry", carried: "1 difference carried to the next statements.",
    colCarried: "Carried to the next statement",
    takenTitle: "Left out by your choice, in new reports", reopen: "Match them myself", reopened: "Lines given back: match them below.",
    differs: "1 statement would change if this period were corrected today: a contract, a report or lines changed since it was issued",
    fixCorrect: "Correct that period", replacedTag: "Replaced", versionTag: "Version 2", openVersion: "Open version 2",
    replacedNote: "Replaced by version 2, issued on ", correctedNote: "Corrected statement (version 2), replaces the one issued on Jul 3, 2026. Why: New rate signed in August",
    send: "Send to the artist",
    closedLines: "1 line dated in this period was on no statement", missingRate: "The USD exchange rate for this period is missing",
    rateHint: "The rate used for this period, for example the one on the day the distributor paid you.", rateSave: "Save the rate",
    rateBad: "Write the rate in figures, for example 0.92.", rateSaved: "USD rate saved.",
    discard: "Discard the correction", discardConfirm: "Nothing issued changes, and the period’s lines close again.",
    discarded: "Correction discarded.", forget: "Forget", forgotten: "Choice forgotten: its lines are to match again.",
    stood: "Léo’s contract: version 1, in force when issued, paid nothing then",
    addedSince: "Mia’s contract: version 1, added since", latest1: "Use version 1 (latest)",
    leaveOutNew: "Leave it out (it paid nothing when issued)",
    stoodAmended: "Léo’s contract: version 1, in force when issued, paid nothing then; version 2 is the latest",
    latest2: "Use version 2 (latest)", keepStood: "Keep version 1 (in force when issued)",
  },
};

const header = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise";

async function newLabel(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
}

async function importReport(server, id, lines, total) {
  const path = join(server.home, `${id}.csv`);
  writeFileSync(path, [header, ...lines, `Total;;;;;;${total};`, ""].join("\n"));
  const imported = await server.act("reports.import", { id, name: `${id}.csv`, path });
  check(imported.lines === lines.length, `import: ${JSON.stringify(imported)}`);
}

// The half-year issued for Zoé at 15 %, then her contract amended to 20 %.
async function issuedThenAmended(server, lang) {
  await newLabel(server);
  await importReport(server, "march", ["2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1 000;400,00;EUR"], "400,00");
  const added = await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600001"] });
  check(added.added === 1, `tracks: ${JSON.stringify(added)}`);
  const track = (await server.read("catalogue.view")).tracks[0].id;
  const contract = await server.act("contracts.add", { artist: "Zoé", rate: 1500, tracks: [track], payees: [["Zoé", 10000]] });
  check(contract.added === true, `contract: ${JSON.stringify(contract)}`);
  const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", language: lang, issued_on: [2026, 7, 3] });
  check(issued.issued === true && issued.statements.length === 1, `issue: ${JSON.stringify(issued)}`);
  const before = await server.read("statements.overview");
  check(!before.gate.some((item) => item.code === "issued_differs"), `differs before the amendment: ${JSON.stringify(before.gate)}`);
  const amended = await server.act("contracts.amend", { account: contract.account, rate: 2000, tracks: [track] });
  check(amended.amended === true, `amend: ${JSON.stringify(amended)}`);
  return issued.statements[0];
}

export function correctionLiveTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: an amended contract after issue: the overview says issued_differs; the correction is started, pinned and issued by reissue; the archive holds version 2 and the statement it replaces`, async () => {
      const server = await startServer(program);
      try {
        const first = await issuedThenAmended(server, lang);
        const overview = await server.read("statements.overview");
        const differs = overview.gate.find((item) => item.code === "issued_differs");
        check(differs && differs.run === run && differs.count === 1 && differs.pots === 0, `overview gate: ${JSON.stringify(overview.gate)}`);

        // The first issue meets a change made elsewhere: its text shows, the confirmation stays.
        const { context, page } = await openPage(server, locale, failingCalls(["corrections.issue"], "correction_changed"));
        // The statements page warns that the issued run differs, and its fix leads to the correction.
        await page.goto(`${server.url}/statements`);
        const notice = page.locator(".th-gate-notice", { hasText: w.differs });
        const fix = notice.getByRole("link", { name: w.fixCorrect });
        await fix.waitFor();
        await page.locator(".th-checks li", { hasText: w.differs }).waitFor();
        await correctionShot(page, `run-issued-differs-live-${lang}`);
        await fix.click();
        await page.waitForURL(`${server.url}/statements/correct/${run}`);
        await page.getByRole("heading", { name: w.title }).waitFor();
        await page.getByText(w.rate).waitFor();
        await page.locator("tr[data-account]").waitFor();
        await correctionShot(page, `correction-live-${lang}`);
        await page.getByLabel(w.reason).fill(lang === "fr" ? "Nouveau taux signé en août" : "New rate signed in August");
        await page.getByRole("button", { name: w.start }).click();
        await page.getByText(w.started).waitFor();
        await page.locator(".th-tag", { hasText: w.open }).waitFor();
        await correctionShot(page, `correction-open-live-${lang}`);
        await page.goto(`${server.url}/statements/lines`);
        await page.getByText(w.correcting).waitFor();
        await page.goto(`${server.url}/statements/correct/${run}`);
        await page.getByRole("heading", { name: w.title }).waitFor();

        // Pinned to the version the run was issued with, nothing would change.
        const select = page.getByLabel(w.contract);
        await select.selectOption("1");
        await page.getByText(w.nothing).first().waitFor();
        check(await page.locator(".th-correction-footer-buttons button").isDisabled(), "issue with nothing to correct");
        const preview = await server.read("corrections.preview", { run });
        check(JSON.stringify(preview.draft.pins) === JSON.stringify({ [preview.changes[0].deal]: 1 }), `pins ${JSON.stringify(preview.draft)}`);
        await correctionShot(page, `correction-pinned-live-${lang}`);
        await select.selectOption("2");
        await page.locator("tr[data-account]").waitFor();

        // Version 2 pinned, then a version 3 signed: the pin is stale and blocks the issue.
        const track = (await server.read("catalogue.view")).tracks[0].id;
        const again = await server.act("contracts.amend", { account: preview.changes[0].account, rate: 2500, tracks: [track] });
        check(again.amended === true && again.version === 3, `second amendment: ${JSON.stringify(again)}`);
        await page.reload();
        const stale = page.getByLabel(w.contract3);
        await stale.waitFor();
        check((await stale.inputValue()) === "", "a stale pin shows a version");
        check((await stale.locator("option:checked").textContent()) === w.choose, "the stale pin does not ask to choose");
        check(await page.locator(".th-correction-footer-buttons button").isDisabled(), "issue with a stale pin");
        await page.locator(".th-check-warning", { hasText: "Zoé" }).waitFor();
        await correctionShot(page, `correction-stale-live-${lang}`);
        await stale.selectOption("3");
        await page.getByText(w.rate3).waitFor();

        await page.getByRole("button", { name: w.issue }).click();
        const confirmation = page.locator(".th-correction-footer .th-notice");
        await confirmation.getByRole("button", { name: w.confirm, exact: true }).click();
        await page.getByRole("alert").getByText(w.changed).waitFor();
        await confirmation.waitFor();
        await confirmation.getByRole("button", { name: w.confirm, exact: true }).click();
        await page.getByText(w.issued, { exact: false }).waitFor();
        await page.waitForURL(`${server.url}/archive`);
        const archive = await server.read("statements.archive");
        const list = Array.isArray(archive) ? archive : archive.statements;
        const second = list.find((statement) => statement.version === 2);
        const replaced = list.find((statement) => statement.id === first);
        check(second && second.replaces === first && second.number === "2026-06-001", `archive: ${JSON.stringify(list)}`);
        check(replaced && replaced.replacedBy === second.id, `the replaced statement: ${JSON.stringify(replaced)}`);
        const after = await server.read("statements.overview");
        check(!after.gate.some((item) => item.code === "issued_differs") && after.corrections === 1, `after the reissue: ${JSON.stringify(after)}`);

        // The archive lists version 2 beside the statement it replaces.
        await page.locator(`tr[data-statement="${second.id}"] .th-tag`, { hasText: w.versionTag }).waitFor();
        await page.locator(`tr[data-statement="${first}"] .th-tag`, { hasText: w.replacedTag }).waitFor();
        await correctionShot(page, `archive-reissued-live-${lang}`);

        // The replaced statement stays as issued and points to version 2, which says what it replaces.
        await page.goto(`${server.url}/archive/${first}`);
        await page.locator(".th-page-header .th-tag", { hasText: w.replacedTag }).waitFor();
        await page.getByText(w.replacedNote).waitFor();
        check((await page.getByRole("button", { name: w.send }).count()) === 0, "a replaced statement offers to send it");
        await correctionShot(page, `statement-replaced-live-${lang}`);
        await page.getByRole("link", { name: w.openVersion }).click();
        await page.waitForURL(`${server.url}/archive/${second.id}`);
        await page.locator(".th-page-header .th-tag", { hasText: w.versionTag }).waitFor();
        await page.getByText(w.correctedNote).waitFor();
        await page.getByRole("button", { name: w.send }).waitFor();
        await correctionShot(page, `statement-version-2-live-${lang}`);

        await page.goto(`${server.url}/statements/correct/${run}`);
        await page.getByRole("heading", { name: w.title }).waitFor();
        await page.getByText(w.nothing).first().waitFor();
        await correctionShot(page, `correction-issued-live-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a report in another currency dated in the issued half-year: the open correction asks for its exchange rate, typed on the correction page; then it is discarded`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await importReport(server, "march", ["2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1 000;400,00;EUR"], "400,00");
        await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600001"] });
        const track = (await server.read("catalogue.view")).tracks[0].id;
        await server.act("contracts.add", { artist: "Zoé", rate: 1500, tracks: [track], payees: [["Zoé", 10000]] });
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", language: lang, issued_on: [2026, 7, 3] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
        await importReport(server, "us-april", ["2026-04;FR-Z03-26-00001;Spotify;US;Stream abonnement;1 000;100,00;USD"], "100,00");

        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/statements/correct/${run}`);
        await page.getByRole("heading", { name: w.title }).waitFor();
        await page.getByText(w.closedLines).waitFor();
        check((await page.getByLabel(w.rateHint).count()) === 0, "a rate is offered before the correction is open");
        await page.getByLabel(w.reason).fill("x".repeat(301));
        check((await page.getByLabel(w.reason).inputValue()).length === 300, "the reason takes more than 300 characters");
        await page.getByLabel(w.reason).fill("   ");
        check(await page.getByRole("button", { name: w.start }).isDisabled(), "a reason of blanks starts a correction");
        await page.getByLabel(w.reason).fill(lang === "fr" ? "Rapport américain arrivé après l’émission" : "US report that came after the issue");
        await page.getByRole("button", { name: w.start }).click();
        await page.getByText(w.started).waitFor();
        const missing = page.locator(".th-correction-checks li", { hasText: w.missingRate });
        const rate = missing.getByLabel(w.rateHint);
        await rate.waitFor();
        check(await page.locator(".th-correction-footer-buttons button").isDisabled(), "issue with a missing rate");
        await correctionShot(page, `correction-rate-live-${lang}`);
        await rate.fill("1,2,3");
        await missing.getByRole("button", { name: w.rateSave }).click();
        await missing.getByText(w.rateBad).waitFor();
        await rate.fill("0,92");
        await missing.getByRole("button", { name: w.rateSave }).click();
        await page.getByRole("status").getByText(w.rateSaved).waitFor();
        await missing.waitFor({ state: "detached" });
        await page.locator("tr[data-account]").waitFor();
        check(await page.locator(".th-correction-footer-buttons button").isEnabled(), "issue blocked once the rate is given");
        const preview = await server.read("corrections.preview", { run });
        check(!preview.gate.some((item) => item.code === "missing_rate") && preview.accounts.length === 1, `preview: ${JSON.stringify(preview)}`);
        await correctionShot(page, `correction-rate-given-live-${lang}`);

        // Discarded: after its confirmation nothing is open any more, and it can be started again.
        await page.getByRole("button", { name: w.discard }).click();
        const discard = page.locator(".th-notice", { hasText: w.discardConfirm });
        await discard.getByRole("button", { name: w.discard }).click();
        await page.getByRole("status").getByText(w.discarded).waitFor();
        await page.getByRole("button", { name: w.start }).waitFor();
        check((await page.locator(".th-tag", { hasText: w.open }).count()) === 0, "the correction still shows as open");
        const discarded = await server.read("corrections.preview", { run });
        check(discarded.draft === null, `after discarding: ${JSON.stringify(discarded.draft)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a contract in force at issue that earned nothing is said to be so and never offered to be left out; one added since is; once amended, the version in force at issue can be kept`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        // Léo's and Mia's tracks sell only in September at first: nothing of theirs in the half-year.
        await importReport(server, "march", ["2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1 000;400,00;EUR"], "400,00");
        await importReport(server, "september", [
          "2026-09;FR-Z03-26-00002;Spotify;FR;Stream abonnement;10;1,00;EUR",
          "2026-09;FR-Z03-26-00003;Spotify;FR;Stream abonnement;10;1,00;EUR",
        ], "2,00");
        await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600001", "FRZ032600002", "FRZ032600003"] });
        const tracks = Object.fromEntries((await server.read("catalogue.view")).tracks.map((track) => [track.isrc, track.id]));
        await server.act("contracts.add", { artist: "Zoé", rate: 1500, tracks: [tracks.FRZ032600001], payees: [["Zoé", 10000]] });
        const leo = await server.act("contracts.add", { artist: "Léo", rate: 2000, tracks: [tracks.FRZ032600002], payees: [["Léo", 10000]] });
        check(leo.added === true, `Léo: ${JSON.stringify(leo)}`);
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", language: lang, issued_on: [2026, 7, 3] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
        const mia = await server.act("contracts.add", { artist: "Mia", rate: 1000, tracks: [tracks.FRZ032600003], payees: [["Mia", 10000]] });
        check(mia.added === true, `Mia: ${JSON.stringify(mia)}`);
        // A late report: both now earn in the half-year.
        await importReport(server, "late-may", [
          "2026-05;FR-Z03-26-00002;Spotify;FR;Stream abonnement;100;50,00;EUR",
          "2026-05;FR-Z03-26-00003;Spotify;FR;Stream abonnement;100;30,00;EUR",
        ], "80,00");
        const preview = await server.read("corrections.preview", { run });
        const notes = Object.fromEntries(preview.changes.filter((change) => change.kind === "contract").map((change) => [change.name, change]));
        check(notes["Léo"] && notes["Léo"].used === null && notes["Léo"].inForce === 1, `Léo's note: ${JSON.stringify(notes["Léo"])}`);
        check(notes.Mia && notes.Mia.used === null && !("inForce" in notes.Mia), `Mia's note: ${JSON.stringify(notes.Mia)}`);

        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/statements/correct/${run}`);
        await page.getByRole("heading", { name: w.title }).waitFor();
        const stood = page.locator(`li[data-deal="${notes["Léo"].deal}"]`);
        await stood.getByText(w.stood, { exact: true }).waitFor();
        const stoodOptions = await stood.locator("option").allTextContents();
        check(JSON.stringify(stoodOptions) === JSON.stringify([w.latest1]), `Léo's choices: ${JSON.stringify(stoodOptions)}`);
        const added = page.locator(`li[data-deal="${notes.Mia.deal}"]`);
        await added.getByText(w.addedSince, { exact: true }).waitFor();
        const addedOptions = await added.locator("option").allTextContents();
        check(JSON.stringify(addedOptions) === JSON.stringify([w.latest1, w.leaveOutNew]), `Mia's choices: ${JSON.stringify(addedOptions)}`);
        check((await page.getByText(lang === "fr" ? "Contrat de Léo\u00a0: version 1, ajoutée depuis" : "Léo’s contract: version 1, added since").count()) === 0,
          "Léo's contract is said to be added since");
        await correctionShot(page, `correction-stood-at-issue-live-${lang}`);

        // Léo's contract amended since: the version in force at issue can be kept, and is no stale pin.
        const amended = await server.act("contracts.amend", { account: leo.account, rate: 2500, tracks: [tracks.FRZ032600002] });
        check(amended.amended === true, `amend: ${JSON.stringify(amended)}`);
        await page.reload();
        await stood.getByText(w.stoodAmended, { exact: true }).waitFor();
        const amendedOptions = await stood.locator("option").allTextContents();
        check(JSON.stringify(amendedOptions) === JSON.stringify([w.latest2, w.keepStood]), `Léo's choices once amended: ${JSON.stringify(amendedOptions)}`);
        await page.getByLabel(w.reason).fill(lang === "fr" ? "Ventes de mai arrivées après l’émission" : "May sales that came after the issue");
        await page.getByRole("button", { name: w.start }).click();
        await page.getByText(w.started).waitFor();
        await stood.locator("select").selectOption("1");
        await page.waitForFunction(() => document.querySelector("li.th-correction-contract select")?.disabled === false);
        const pinned = await server.read("corrections.preview", { run });
        check(pinned.draft && pinned.draft.pins[notes["Léo"].deal] === 1, `pins: ${JSON.stringify(pinned.draft)}`);
        check(!pinned.gate.some((item) => item.code === "pin_stale"), `gate: ${JSON.stringify(pinned.gate)}`);
        check((await stood.locator("select").inputValue()) === "1", "the version in force at issue is not shown chosen");
        await correctionShot(page, `correction-stood-kept-live-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: with the next half-year issued, the amended contract's difference is carried to the next statements`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await importReport(server, "march", ["2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1 000;400,00;EUR"], "400,00");
        await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600001"] });
        const track = (await server.read("catalogue.view")).tracks[0].id;
        const contract = await server.act("contracts.add", { artist: "Zoé", rate: 1500, tracks: [track], payees: [["Zoé", 10000]] });
        await server.act("statements.issue", { from: "2026-01", to: "2026-06", language: lang, issued_on: [2026, 7, 3] });
        await importReport(server, "september", ["2026-09;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1 000;100,00;EUR"], "100,00");
        const second = await server.act("statements.issue", { from: "2026-07", to: "2026-12", language: lang, issued_on: [2027, 1, 5] });
        check(second.issued === true, `second half: ${JSON.stringify(second)}`);
        await server.act("contracts.amend", { account: contract.account, rate: 2000, tracks: [track] });

        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/statements/correct/${run}`);
        await page.getByRole("heading", { name: w.title }).waitFor();
        await page.locator("th", { hasText: w.colCarried }).waitFor();
        await page.getByLabel(w.reason).fill(lang === "fr" ? "Nouveau taux" : "New rate");
        await page.getByRole("button", { name: w.start }).click();
        await page.getByText(w.started).waitFor();
        await page.getByRole("button", { name: w.carry }).click();
        await correctionShot(page, `correction-next-live-${lang}`);
        await page.locator(".th-correction-footer .th-notice").getByRole("button", { name: w.doCarry, exact: true }).click();
        await page.getByText(w.carried).waitFor();
        await page.waitForURL(`${server.url}/archive`);
        const periods = await server.read("statements.periods");
        const first = periods.find((entry) => entry.run === run);
        check(first && first.corrections.length === 1, `periods: ${JSON.stringify(periods)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a report line with an unknown ISRC is added to the catalogue; a platform fee is left out with its rule remembered, then the rule is forgotten`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await importReport(
          server,
          "march",
          [
            "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;468,50;EUR",
            "2026-03;FR-Z03-26-00099;Spotify;FR;Stream abonnement;1 000;3,90;EUR",
            "2026-03;;Spotify;FR;Frais de plateforme;0;-1,20;EUR",
          ],
          "471,20",
        );
        await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600001"] });
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/statements/lines`);
        await page.getByRole("heading", { name: w.lines }).waitFor();
        const isrcGroup = page.locator("[data-group]", { hasText: "FRZ032600099" });
        const feeGroup = page.locator("[data-group]", { hasText: w.fee });
        await isrcGroup.waitFor();
        await feeGroup.waitFor();
        check((await page.locator("[data-group]").count()) === 2, "two groups to decide");
        await linesShot(page, `lines-live-${lang}`);

        await isrcGroup.getByRole("button", { name: w.add }).click();
        await page.getByText(w.added).waitFor();
        await isrcGroup.waitFor({ state: "detached" });
        const catalogue = await server.read("catalogue.view");
        check(catalogue.tracks.some((track) => track.isrc === "FRZ032600099"), `catalogue: ${JSON.stringify(catalogue.tracks)}`);

        check(await feeGroup.getByLabel(w.remember).isChecked(), "the remember box starts checked");
        await feeGroup.getByRole("button", { name: w.leaveOut }).click();
        await page.getByText(w.leftOut).waitFor();
        await feeGroup.waitFor({ state: "detached" });
        const decision = page.locator("[data-rule]", { hasText: w.fee });
        await decision.getByText(w.remembered).waitFor();
        const view = await server.read("lines.view");
        check(view.groups.length === 0 && view.decisions.length === 1 && view.decisions[0].remembered === true, `lines.view: ${JSON.stringify(view)}`);
        await linesShot(page, `lines-decided-live-${lang}`);

        // April's report brings the same fee: the remembered rule takes it, and it is given back.
        await importReport(
          server,
          "april",
          ["2026-04;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1 000;4,00;EUR", "2026-04;;Spotify;FR;Frais de plateforme;0;-2,40;EUR"],
          "1,60",
        );
        await page.reload();
        await page.getByText(w.takenTitle).waitFor();
        await page.locator(".th-lines-row", { hasText: "april.csv" }).waitFor();
        await linesShot(page, `lines-taken-live-${lang}`);
        await page.getByRole("button", { name: w.reopen }).click();
        await page.getByText(w.reopened).waitFor();
        await page.locator("[data-group]", { hasText: w.fee }).waitFor();
        const reopened = await server.read("lines.view");
        check(reopened.taken.length === 0 && reopened.groups.length === 1, `after reopening: ${JSON.stringify(reopened)}`);

        // The remembered choice forgotten after its confirmation: no choice is left.
        check(reopened.decisions.length === 1, `decisions: ${JSON.stringify(reopened.decisions)}`);
        const rule = page.locator("[data-rule]", { hasText: w.fee });
        await rule.getByRole("button", { name: w.forget }).click();
        await rule.locator(".th-notice").getByRole("button", { name: w.forget }).click();
        await page.getByRole("status").getByText(w.forgotten).waitFor();
        await rule.waitFor({ state: "detached" });
        const forgotten = await server.read("lines.view");
        check(forgotten.decisions.length === 0 && forgotten.groups.length === 1, `after forgetting: ${JSON.stringify(forgotten)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
