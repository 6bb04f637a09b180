// The label's choices kept, against the real operations: a choice in the contract editor that
// changes the ticked tracks says what it changed and gives the label's ticks back; the current
// period moving after an import is said with its reason; a contract saved from a suggestion whose
// filing then fails is reported saved, and the filing is tried again without a second contract;
// a failed "Let it in" keeps the invitation's words and code for another try.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { openFromSuggestion } from "./contract-editor.live.mjs";
import { tallShots } from "./corrections.live.mjs";
import { dropFiles, failingCalls, openPage, startRelay, startServer } from "./live-harness.mjs";
import { isrcOf, labelWith300Tracks } from "./long-lists.live.mjs";

const editorShot = tallShots("contract-editor");
const frameShot = tallShots("frame");
const computersShot = tallShots("computers");
const nb = "\u00a0";

const words = {
  fr: {
    kindPoints: "Points de producteur", producer: "Nom du producteur", points: "Points", paidByArtist: "Sur les redevances de l’artiste",
    source: "Contrat de l’artiste", undo: "Revenir à mes titres", save: "Enregistrer le contrat", saved: (name) => `Contrat enregistré${nb}: ${name}`,
    ticked: (count) => `${count} titres cochés sur 60`,
    untickedBy: `Choisir «${nb}Sur les redevances de l’artiste${nb}» a changé les titres cochés${nb}: 4 décochés (Chanson 009 (Radio Edit), Chanson 019 (Radio Edit), Chanson 029 (Radio Edit), Chanson 039 (Radio Edit)).`,
    tickedBy: `Choisir «${nb}Sur les redevances de l’artiste${nb}», puis «${nb}Contrat de l’artiste${nb}: Zoé Lune${nb}» a changé les titres cochés${nb}: 2 cochés (Chanson 049 (Radio Edit), Chanson 059 (Radio Edit)).`,
    save2: "Enregistrer le rapport", moved: `La période en cours est passée de juil. 2026 → sept. 2026 à avr. 2026 → juin 2026${nb}: un rapport de Disques Azur a des ventes de juin 2026`,
    seen: "Compris", periodNow: /Période en cours/u,
    mainRate: "Taux principal (%)", prefilled: "Rempli d’après le contrat lu par l’IA", notSaved: "Le contrat n’a pas pu être enregistré",
    savedButSuggestion: `Contrat enregistré${nb}: Ana Lys. Seule la proposition d’où il vient n’a pas pu être classée`,
    fileIt: "Classer la proposition", filed: "Proposition classée.",
    person: "Pour qui est cet ordinateur ?", add: "Ajouter un ordinateur", letIn: "Le laisser entrer", added: "Ordinateur ajouté.",
    letInFailed: "L’ordinateur n’a pas pu entrer. L’invitation reste ouverte avec les mêmes mots et le même code",
  },
  en: {
    kindPoints: "Producer points", producer: "Producer’s name", points: "Points", paidByArtist: "Out of the artist’s royalties",
    source: "The artist’s contract", undo: "Put my ticks back", save: "Save the contract", saved: (name) => `Contract saved: ${name}`,
    ticked: (count) => `${count} of 60 tracks ticked`,
    untickedBy: "Choosing “Out of the artist’s royalties” changed the ticked tracks: 4 unticked (Chanson 009 (Radio Edit), Chanson 019 (Radio Edit), Chanson 029 (Radio Edit), Chanson 039 (Radio Edit)).",
    tickedBy: "Choosing “Out of the artist’s royalties”, then “The artist’s contract: Zoé Lune” changed the ticked tracks: 2 ticked (Chanson 049 (Radio Edit), Chanson 059 (Radio Edit)).",
    save2: "Save the report", moved: "The current period moved from Jul 2026 → Sep 2026 to Apr 2026 → Jun 2026: a report from Disques Azur has sales in June 2026",
    seen: "Got it", periodNow: /Current period/u,
    mainRate: "Main rate (%)", prefilled: "Filled in from the contract the AI read", notSaved: "The contract could not be saved",
    savedButSuggestion: "Contract saved: Ana Lys. Only the suggestion it came from could not be filed",
    fileIt: "File the suggestion", filed: "Suggestion filed.",
    person: "Who is this computer for?", add: "Add a computer", letIn: "Let it in", added: "Computer added.",
    letInFailed: "The computer could not be let in. The invitation stays open with the same words and code",
  },
};

const statusOf = async (server, id) => (await server.read("rows.get", { table: "suggestion", row: id }))?.groups?.decision?.status ?? "open";

// The names of the actions the page sends, in order.
function actions(page) {
  const sent = [];
  page.on("request", (request) => {
    if (request.url().includes("/__invoke/act")) sent.push(JSON.parse(request.postData() ?? "{}").name);
  });
  return sent;
}

// A format taught with its sale month in a column, on July and August sales, with periods of
// three months: the current period is July to September.
async function quarterLabel(server, folder) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  await server.act("statements.period_length", { months: 3 });
  const head = "Mois;ISRC;Titre;Artiste;Type;Quantité;Revenu net";
  const july = join(folder, "azur-juillet.csv");
  writeFileSync(july, [head, "2026-07;FRX012600001;Chanson 1;Zoé Lune;Stream;100;10,00", "2026-08;FRX012600002;Chanson 2;Zoé Lune;Stream;100;5,00", ""].join("\n"));
  const choices = {
    distributor: "Disques Azur", header_row: 0, currency: "EUR",
    columns: { sale_period: 0, isrc: 1, track_title: 2, track_artist: 3, sales_type: 4, line_kind: 4, quantity: 5, net: 6 },
    date_format: "year_month", decimal: "comma", net_of_distributor_fee: true, after_distributor_splits: false, refunds: ["Refund"],
  };
  await server.act("reports.import_mapped", { id: "report-azur-juillet", name: "azur-juillet.csv", path: july, choices });
  // The late file: only cancelled June sales.
  const june = join(folder, "azur-juin-annulations.csv");
  writeFileSync(june, [head, "2026-06;FRX012600001;Chanson 1;Zoé Lune;Refund;-2;-1,00", "2026-06;FRX012600002;Chanson 2;Zoé Lune;Refund;-1;-0,50", ""].join("\n"));
  return june;
}

export function keptChoiceTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: producer points: choosing who pays names the ticks it changed and gives the label's ticks back`, async () => {
      const server = await startServer(program);
      try {
        await labelWith300Tracks(server);
        // Sixty tracks in the catalogue; Zoé's six under her contract.
        await server.act("catalogue.add_tracks", { isrcs: Array.from({ length: 60 }, (_x, i) => isrcOf(i + 1)) });
        const zoe = (await server.read("catalogue.view")).tracks.filter((track) => track.artist === "Zoé Lune").map((track) => track.id);
        check(zoe.length === 6, `Zoé's tracks: ${zoe.length}`);
        const artist = await server.act("contracts.add", { artist: "Zoé Lune", rate: 1500, tracks: zoe });
        check(artist.added === true, `artist: ${JSON.stringify(artist)}`);

        const { context, page } = await openPage(server, locale);
        const sent = [];
        page.on("request", (request) => {
          if (request.url().includes("/__invoke/act")) sent.push(JSON.parse(request.postData() ?? "{}"));
        });
        await page.goto(`${server.url}/contracts/new`);
        await page.getByRole("radio", { name: w.kindPoints }).click();
        await page.getByLabel(w.producer).fill("Max Prod");
        await page.getByLabel(w.points, { exact: false }).first().fill("3");
        const mine = ["Chanson 009 (Radio Edit)", "Chanson 019 (Radio Edit)", "Chanson 029 (Radio Edit)", "Chanson 039 (Radio Edit)"];
        for (const title of mine) await page.getByRole("checkbox", { name: title }).check();

        // Paid out of the artist's royalties: the four ticks go, and the page says so.
        await page.getByRole("radio", { name: w.paidByArtist }).click();
        const notice = page.getByTestId("ticks-changed");
        await notice.filter({ hasText: w.untickedBy }).waitFor();
        await editorShot(page, `points-unticked-notice-${lang}`);
        // The artist's contract ticks its six tracks: against the label's four, two more.
        await page.getByLabel(w.source).selectOption(artist.account);
        await notice.filter({ hasText: w.tickedBy }).waitFor();
        check((await page.getByRole("checkbox", { name: "Chanson 049 (Radio Edit)" }).isChecked()), "the contract's track is not ticked");
        await editorShot(page, `points-ticked-notice-${lang}`);

        // Taken back: the label's four ticks, the choices kept.
        await page.getByRole("button", { name: w.undo }).click();
        check((await notice.count()) === 0, "the notice stays once the ticks are back");
        await page.getByText(w.ticked(4), { exact: true }).first().waitFor();
        for (const title of mine) check(await page.getByRole("checkbox", { name: title }).isChecked(), `${title} is not ticked again`);
        check(!(await page.getByRole("checkbox", { name: "Chanson 049 (Radio Edit)" }).isChecked()), "a track the label did not tick stays ticked");
        check((await page.getByLabel(w.source).inputValue()) === artist.account, "the source contract was forgotten");
        await editorShot(page, `points-ticks-back-${lang}`);

        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${server.url}/contracts`);
        const add = sent.find((action) => action.name === "contracts.add")?.arguments ?? {};
        const chosen = (await server.read("catalogue.view")).tracks.filter((track) => mine.includes(track.title)).map((track) => track.id).sort();
        check(JSON.stringify(add.tracks) === JSON.stringify(chosen) && add.paid_from === artist.account, `add: ${JSON.stringify(add)}`);
        const points = (await server.read("contracts.view")).find((entry) => entry.name === "Max Prod");
        check(points && points.tracks.length === 4 && points.paid_from === artist.account, `points: ${JSON.stringify(points)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a late file with June sales moves the current period back, and the page says so and why`, async () => {
      const server = await startServer(program);
      try {
        const june = await quarterLabel(server, mkdtempSync(join(tmpdir(), "tallyhand-kept-")));
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        await page.locator(".th-account-lines").getByText(w.periodNow).waitFor();
        await dropFiles(server, page, [june], `${server.url}/reports/import`);
        await page.getByRole("button", { name: w.save2 }).click();
        await page.waitForURL(`${server.url}/reports`);
        const moved = page.getByTestId("period-moved");
        await moved.filter({ hasText: w.moved }).waitFor();
        check((await server.read("statements.overview")).period.from === "2026-04", "the period did not move");
        await frameShot(page, `period-moved-${lang}`);
        // It stays while the label goes on, until dismissed.
        await page.locator(".th-sidebar").getByRole("link").first().click();
        await moved.waitFor();
        await moved.getByRole("button", { name: w.seen }).click();
        check((await moved.count()) === 0, "the notice stays once dismissed");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a contract from a suggestion is reported saved when only filing the suggestion fails; filing again adds no second contract`, async () => {
      const server = await startServer(program);
      try {
        await labelWith300Tracks(server);
        await server.act("catalogue.add_tracks", { isrcs: [isrcOf(1), isrcOf(2)] });
        const suggest = async (row, value) => {
          const put = await server.control("/__test/pipeline", { action: "pipeline.suggest", table: "suggestion", row, group: "proposal", value });
          check(typeof put.op === "string", `pipeline: ${JSON.stringify(put)}`);
        };
        await suggest("s-contract", {
          kind: "contract_terms", document: "doc-contract", pipeline_version: 1,
          payload: { terms: { kind: "artist", parties: [{ role: "artist", name: "Ana Lys" }], signature_date: "2024-03-01" } },
        });
        await suggest("s-companion", { kind: "key_date", document: "doc-contract", pipeline_version: 1,
          payload: { key_date: { kind: "option_deadline", date: { value: "2026-03-09" }, what: { value: "Option" } } } });
        const reading = await server.read("contracts.prefill", { suggestion: "s-contract" });

        const { context, page } = await openPage(server, locale, failingCalls(["suggestions.decide"], "storage", 1));
        const sent = actions(page);
        await openFromSuggestion(server, page, reading);
        await page.getByText(w.prefilled).waitFor();
        await page.getByLabel(w.mainRate).fill("15");
        await page.getByRole("checkbox", { name: "Chanson 001" }).check();
        await page.getByRole("button", { name: w.save }).click();

        // Stored: said so, with the filing's failure apart; the page stays to file it.
        await page.locator(".th-toast", { hasText: w.saved("Ana Lys") }).waitFor();
        await page.getByRole("alert").filter({ hasText: w.savedButSuggestion }).waitFor();
        check((await page.getByText(w.notSaved).count()) === 0, "the saved contract is said not saved");
        check((await server.read("contracts.view")).filter((entry) => entry.name === "Ana Lys").length === 1, "the contract is not stored");
        check((await statusOf(server, "s-contract")) === "open", "the suggestion was filed");
        await editorShot(page, `suggestion-not-filed-${lang}`);

        await page.getByRole("button", { name: w.fileIt }).click();
        await page.waitForURL(`${server.url}/contracts`);
        await page.locator(".th-toast", { hasText: w.filed }).waitFor();
        check((await statusOf(server, "s-contract")) === "accepted" && (await statusOf(server, "s-companion")) === "accepted", "not filed");
        // The failed filing never left the page: one add, then the two filings.
        check(sent.join() === "contracts.add,suggestions.decide,suggestions.decide", `actions: ${sent.join()}`);
        check((await server.read("contracts.view")).filter((entry) => entry.name === "Ana Lys").length === 1, "a second contract");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a failed "Let it in" keeps the invitation's words and code, and the second try lets the computer in`, async () => {
      const relay = await startRelay(program);
      const options = ["--relay", relay.url, "--relay-trust-anchor", relay.anchor];
      const a = await startServer(program, undefined, options);
      const b = await startServer(program, undefined, options);
      let context;
      try {
        await a.found();
        await a.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
        const opened = await openPage(a, locale, failingCalls(["/__invoke/invite_confirm"], "storage", 1));
        context = opened.context;
        const page = opened.page;
        await page.goto(`${a.url}/settings/computers`);
        await page.getByLabel(w.person).fill("Béa");
        await page.getByRole("button", { name: w.add }).click();
        await page.locator(".th-word-text").nth(11).waitFor();
        const invite = await page.locator(".th-word-text").allTextContents();
        // The second computer starts joining with the words, as its welcome page does.
        const code = await b.cmd("join_start", { words: invite.join(" ") });
        const shownCode = page.locator("[data-join-code]");
        await shownCode.waitFor({ timeout: 15_000 });
        const asked = await shownCode.textContent();

        await page.getByRole("button", { name: w.letIn }).click();
        await page.getByRole("alert").first().waitFor();
        check(JSON.stringify(await page.locator(".th-word-text").allTextContents()) === JSON.stringify(invite), "the words went away");
        check((await shownCode.count()) === 1 && (await shownCode.textContent()) === asked, "the code went away");
        await page.getByRole("alert").filter({ hasText: w.letInFailed }).waitFor();
        await computersShot(page, `let-in-failed-${lang}`);

        await page.getByRole("button", { name: w.letIn }).click();
        await page.locator(".th-toast", { hasText: w.added }).waitFor();
        let joined = false;
        for (let attempt = 0; attempt < 30 && !joined; attempt += 1) {
          joined = (await b.cmd("join_finish")) === true;
          if (!joined) await new Promise((resolve) => setTimeout(resolve, 1000));
        }
        check(joined, `the second computer (code ${JSON.stringify(code)}) did not join`);
        check((await b.cmd("my_role")) === "staff", "the second computer's role");
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context?.close();
        await a.stop();
        await b.stop();
        await relay.stop();
      }
    }]);
  }
  return tests;
}
