// The contract editor against the real operations: new contracts of the three kinds written
// through the form and read back with contracts.view, a new version of terms the form cannot
// show (saved without retyping, so the terms stay), a new contract filled from a contract
// suggestion (accepted with its companion only once the contract is stored), and the issued
// figures of a contract typed in the form equal to those of the same contract added with
// `tallyhand-dev tool contracts.add`.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { check } from "./browser.mjs";
import { openPage, shots, startServer } from "./live-harness.mjs";

const viewShot = shots("contract-editor");
// The whole form: the window made tall enough for every field, then given back its size.
async function shot(page, name) {
  const size = page.viewportSize();
  const height = await page.evaluate(() => Math.max(...[...document.querySelectorAll("*")].map((element) => element.scrollHeight)));
  await page.setViewportSize({ width: size.width, height: Math.min(Math.max(height + 40, size.height), 6000) });
  await page.waitForTimeout(100);
  await viewShot(page, name);
  await page.setViewportSize(size);
}
const nb = "\u00a0";

const words = {
  fr: {
    titleNew: "Ajouter un contrat", titleEdit: "Modifier le contrat", artist: "Nom de l’artiste", producer: "Nom du producteur",
    partner: "Partenaire", points: "Points", share: "Part des bénéfices (%)", mainRate: "Taux principal (%)",
    addRate: "Ajouter un taux pour certaines ventes", addReduction: "Ajouter un abattement", reductionName: "Nom",
    reductionPaid: "Payé (% du taux)", save: "Enregistrer le contrat", saveVersion: "Enregistrer la nouvelle version",
    saved: (name) => `Contrat enregistré${nb}: ${name}`, savedVersion: (name) => `Nouvelle version du contrat enregistrée${nb}: ${name}`,
    kindPoints: "Points de producteur", kindSplit: "Partage des bénéfices", paidByArtist: "Sur les redevances de l’artiste",
    source: "Contrat de l’artiste", minimum: "Paiement minimum", notFit: "Certains termes de ce contrat ne peuvent pas s’afficher ici",
    retype: "Saisir de nouveau ces termes", retyped: "À l’enregistrement, les termes ci-dessus sont remplacés",
    prefilled: "Rempli d’après le contrat lu par l’IA", needsWhat: "Dites à quelles ventes s’applique ce taux",
    noMainRate: "Aucun taux pour toutes les ventes n’a été lu", notDesigned: "Écran pas encore dessiné", decimal: "16,5",
    advance: "Avance versée", shares: "Les parts doivent faire 100", addPayee: "Ajouter une personne", payeeName: "Nom", payeeShare: "Part (%)",
    overlap: "Certaines ventes correspondent à deux taux (", namedBy: "est visé par l’abattement «",
    keepTicked: "Le garder coché", untick: "Le décocher", remove: "Retirer", addRateFor: `Ajouter un taux pour${nb}:`,
    ticksChanged: "a changé les titres cochés", keepTicks: "Garder",
    answerFirst: `Un choix a changé les titres cochés${nb}: répondez d’abord «${nb}Revenir à mes titres${nb}» ou «${nb}Garder${nb}», puis enregistrez.`,
    referenceProducer: "Imprimé sur chaque relevé, pour que le producteur sache de quel contrat il s’agit.",
  },
  en: {
    titleNew: "Add a contract", titleEdit: "Edit the contract", artist: "Artist’s name", producer: "Producer’s name",
    partner: "Partner", points: "Points", share: "Share of the profit (%)", mainRate: "Main rate (%)",
    addRate: "Add a rate for some sales", addReduction: "Add a reduction", reductionName: "Name",
    reductionPaid: "Paid (% of the rate)", save: "Save the contract", saveVersion: "Save the new version",
    saved: (name) => `Contract saved: ${name}`, savedVersion: (name) => `New version of the contract saved: ${name}`,
    kindPoints: "Producer points", kindSplit: "Profit split", paidByArtist: "Out of the artist’s royalties",
    source: "The artist’s contract", minimum: "Minimum payment", notFit: "Some terms of this contract cannot be shown here",
    retype: "Type these terms again", retyped: "When you save, the terms above are replaced",
    prefilled: "Filled in from the contract the AI read", needsWhat: "Say which sales this rate is for",
    noMainRate: "No rate for every sale was read", notDesigned: "Screen not designed yet", decimal: "16.5",
    advance: "Advance paid", shares: "The shares must add up to 100", addPayee: "Add a person", payeeName: "Name", payeeShare: "Share (%)",
    overlap: "Some sales match two rates (", namedBy: "is named by the reduction “Export”",
    keepTicked: "Keep it ticked", untick: "Untick it", remove: "Remove", addRateFor: "Add a rate for:",
    ticksChanged: "changed the ticked tracks", keepTicks: "Keep",
    answerFirst: "A choice changed the ticked tracks: answer “Put my ticks back” or “Keep” first, then save.",
    referenceProducer: "Printed on every statement, so the producer knows which contract it is.",
  },
};

const isrcs = ["FRZ032600011", "FRZ032600012"];
const period = { from: "2026-01", to: "2026-06", language: "fr", issued_on: [2026, 7, 3] };

// A label with the example report and its two tracks, no contract yet; the tracks' ids.
async function seed(server, fixtures) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
  const added = await server.act("catalogue.add_tracks", { isrcs });
  check(added.added === 2, `tracks: ${JSON.stringify(added)}`);
  const catalogue = await server.read("catalogue.view");
  return (catalogue.tracks ?? []).map((track) => track.id).sort();
}

// The arguments of every action the page sends, in order.
function actions(page) {
  const sent = [];
  page.on("request", (request) => {
    if (!request.url().includes("/__invoke/act")) return;
    const body = JSON.parse(request.postData() ?? "{}");
    sent.push({ name: body.name, args: body.arguments });
  });
  return sent;
}

const entryNamed = async (server, name) => (await server.read("contracts.view")).find((entry) => entry.name === name);

async function tick(page, id) {
  await page.locator(`tr[data-track="${id}"] input[type="checkbox"]`).check();
}

async function statusOf(server, id) {
  const row = await server.read("rows.get", { table: "suggestion", row: id });
  return row?.groups?.decision?.status ?? "open";
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// The form opened as the inbox leaves it when the label accepts the suggestion "s-contract"
// (with its companion "s-companion"), whose reading is `reading`.
export async function openFromSuggestion(server, page, reading) {
  await page.goto(`${server.url}/contracts`);
  await page.evaluate((value) => sessionStorage.setItem("tallyhand.pendingFormPrefill.contract", JSON.stringify(value)),
    { suggestion: "s-contract", companions: ["s-companion"], values: {}, contract: reading });
  await page.goto(`${server.url}/contracts/new`);
}

export function contractEditorTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: an artist contract with a streaming-abroad rate and a reduction is stored as typed`, async () => {
      const server = await startServer(program);
      try {
        const tracks = await seed(server, fixtures);
        const { context, page } = await openPage(server, locale);
        const sent = actions(page);
        await page.goto(`${server.url}/contracts/new`);
        await page.getByRole("heading", { name: w.titleNew }).waitFor();
        await shot(page, `new-artist-empty-${lang}`);
        await page.getByLabel(w.artist).fill("Zoé Lune");
        for (const id of tracks) await tick(page, id);
        await page.getByLabel(w.mainRate).fill("15");
        await page.getByRole("button", { name: w.addRate }).click();
        const row = page.locator('[data-rate-row="0"]');
        await row.locator("select").nth(0).selectOption("streaming");
        await row.locator("select").nth(1).selectOption("export");
        await row.locator("input").fill(w.decimal);
        await page.getByRole("button", { name: w.addReduction }).click();
        const card = page.locator('[data-reduction="0"]');
        await card.getByLabel(w.reductionName).fill("TV");
        await card.getByLabel(w.reductionPaid).fill("50");
        // Shares of 33/33/33 are refused before anything is sent.
        await page.getByRole("button", { name: w.addPayee }).click();
        await page.getByRole("button", { name: w.addPayee }).click();
        const payees = page.locator("[data-payee]");
        for (const [index, name] of ["Zoé Lune", "Bo Karr", "Cy Vent"].entries()) {
          await payees.nth(index).getByLabel(w.payeeName, { exact: true }).fill(name);
          await payees.nth(index).getByLabel(w.payeeShare).fill("33");
        }
        await page.getByRole("button", { name: w.save }).click();
        await page.getByRole("alert").filter({ hasText: w.shares }).waitFor();
        check(sent.length === 0, `sent before the checks passed: ${JSON.stringify(sent)}`);
        await payees.nth(2).getByLabel(w.payeeShare).fill("34");

        // A rate for sales abroad and one for downloads: downloads abroad match both, and the core
        // names the rate that settles it; the page adds that row with an empty rate.
        await page.getByRole("button", { name: w.addRate }).click();
        await page.locator('[data-rate-row="1"] select').nth(1).selectOption("export");
        await page.locator('[data-rate-row="1"] input').fill("10");
        await page.getByRole("button", { name: w.addRate }).click();
        await page.locator('[data-rate-row="2"] select').nth(0).selectOption("download");
        await page.locator('[data-rate-row="2"] input').fill("12");
        await page.getByRole("button", { name: w.save }).click();
        await page.getByRole("alert").filter({ hasText: w.overlap }).waitFor();
        check(sent.length === 1 && sent[0].name === "contracts.add", `actions: ${JSON.stringify(sent)}`);
        await shot(page, `new-artist-overlap-${lang}`);
        await page.getByRole("button", { name: w.addRateFor }).click();
        const settling = page.locator('[data-rate-row="3"]');
        check((await settling.locator("select").nth(0).inputValue()) === "download" && (await settling.locator("select").nth(1).inputValue()) === "export" &&
          (await settling.locator("input").inputValue()) === "", "the settling rate row is not for downloads abroad");
        check((await page.getByRole("alert").filter({ hasText: w.overlap }).count()) === 0, "the problem stays after adding the rate");
        for (const index of [3, 2, 1]) await page.locator(`[data-rate-row="${index}"]`).getByRole("button").click();
        await shot(page, `new-artist-${lang}`);

        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${server.url}/contracts`);
        await page.getByRole("status").getByText(w.saved("Zoé Lune")).waitFor();
        check(sent.length === 2 && sent[1].name === "contracts.add", `actions: ${JSON.stringify(sent)}`);
        const args = sent[1].args;
        check(same(args.rates, [{ channel: "streaming", territory: "export", rate: 1650 }]), `rates sent: ${JSON.stringify(args.rates)}`);
        check(same(args.reductions, [{ label: "TV", multiplier: 5000 }]), `reductions sent: ${JSON.stringify(args.reductions)}`);
        check(same(args.payees, [{ name: "Zoé Lune", share: 3300 }, { name: "Bo Karr", share: 3300 }, { name: "Cy Vent", share: 3400 }]),
          `payees sent: ${JSON.stringify(args.payees)}`);
        check(args.rate === 1500 && same(args.tracks, tracks) && args.minimum_cents === 0 && !("step" in args), `add: ${JSON.stringify(args)}`);

        const entry = await entryNamed(server, "Zoé Lune");
        check(entry && entry.rate === 1500 && entry.fits === true, `view: ${JSON.stringify(entry)}`);
        check(same(entry.rates.map((rate) => [rate.channels, rate.territories, rate.rate]), [[["streaming"], ["export"], 1650]]),
          `view rates: ${JSON.stringify(entry.rates)}`);
        check(entry.reductions.length === 1 && entry.reductions[0].label === "TV" && entry.reductions[0].multiplier === 5000,
          `view reductions: ${JSON.stringify(entry.reductions)}`);
        check(entry.payees.map((payee) => payee.share).join() === "3300,3300,3400", `view payees: ${JSON.stringify(entry.payees)}`);
        // The contracts list, once its page is drawn, names the new contract.
        if ((await page.getByText(w.notDesigned).count()) === 0) await page.getByText("Zoé Lune").first().waitFor();

        // A new version opens on the stored terms, in the page's own figures.
        await page.goto(`${server.url}/contracts/${entry.account}/edit`);
        await page.getByRole("heading", { name: w.titleEdit }).waitFor();
        check((await page.locator('[data-rate-row="0"] input').inputValue()) === w.decimal, "the stored rate row is not shown");
        check((await page.locator('[data-reduction="0"]').getByLabel(w.reductionName).inputValue()) === "TV", "the stored reduction is not shown");
        await shot(page, `edit-artist-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: producer points out of an artist's contract, and a profit split`, async () => {
      const server = await startServer(program);
      try {
        const tracks = await seed(server, fixtures);
        const artist = await server.act("contracts.add", { artist: "Zoé Lune", rate: 1500, tracks: [tracks[0]] });
        check(artist.added === true, `artist: ${JSON.stringify(artist)}`);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/contracts/new`);
        await page.getByRole("radio", { name: w.kindPoints }).click();
        await page.getByLabel(w.producer).fill("Max Prod");
        await page.getByLabel(w.points, { exact: false }).first().fill("3");
        await page.getByRole("radio", { name: w.paidByArtist }).click();
        await page.getByLabel(w.source).selectOption(artist.account);
        check(await page.locator(`tr[data-track="${tracks[0]}"] input`).isChecked(), "the source contract's track is not ticked");
        await page.getByText(w.referenceProducer).waitFor();
        // Choosing the source ticked its tracks: Save waits for the notice to be answered.
        const notice = page.locator(".th-notice", { hasText: w.ticksChanged });
        await notice.waitFor();
        await page.getByRole("button", { name: w.save }).click();
        await page.locator('[data-problem="footer"]').getByText(w.answerFirst).waitFor();
        await page.waitForTimeout(300);
        check(page.url() === `${server.url}/contracts/new`, `saved before the notice was answered: ${page.url()}`);
        check((await entryNamed(server, "Max Prod")) === undefined, "a contract was stored before the notice was answered");
        await shot(page, `new-points-unanswered-${lang}`);
        await notice.getByRole("button", { name: w.keepTicks, exact: true }).click();
        await notice.waitFor({ state: "detached" });
        check((await page.getByText(w.answerFirst).count()) === 0, "the refusal stays once the notice is answered");
        await shot(page, `new-points-${lang}`);
        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${server.url}/contracts`);
        const points = await entryNamed(server, "Max Prod");
        check(points && points.kind === "points" && points.rate === 300 && points.paid_from === artist.account, `points: ${JSON.stringify(points)}`);

        await page.goto(`${server.url}/contracts/new`);
        await page.getByRole("radio", { name: w.kindSplit }).click();
        // The reference hint names the partner too: the name field is the first.
        await page.getByLabel(w.partner).first().fill("Label Ami");
        await page.getByLabel(w.share).fill("50");
        await tick(page, tracks[1]);
        check(await page.locator(`tr[data-track="${tracks[0]}"] input`).isDisabled(), "a held track can be ticked");
        await shot(page, `new-profit-split-${lang}`);
        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${server.url}/contracts`);
        const split = await entryNamed(server, "Label Ami");
        check(split && split.kind === "profit_split" && split.share === 5000 && same(split.tracks, [tracks[1]]), `split: ${JSON.stringify(split)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a new version of terms the form cannot show keeps them unless typed again`, async () => {
      const server = await startServer(program);
      try {
        const tracks = await seed(server, fixtures);
        const added = await server.act("contracts.add", {
          artist: "Zoé Lune", rate: 1500, tracks, rates: [{ channel: "streaming", rate: 1800 }],
        });
        check(added.added === true, `added: ${JSON.stringify(added)}`);
        // A version written another way: one rate for two channels at once.
        const first = await entryNamed(server, "Zoé Lune");
        const stored = await server.read("rows.get", { table: "deal_version", row: first.versions[0].row });
        const terms = structuredClone(stored.groups.terms);
        const rule = terms.model.royalty.rules.find((candidate) => candidate.channels !== null);
        rule.channels = ["streaming", "download"];
        terms.version = 2;
        const row = first.versions[0].row.replace(/-1$/, "-2");
        await server.act("rows.put", { act: "deal.put", changes: [{ table: "deal_version", row, groups: { terms } }] });
        const put = await server.read("rows.get", { table: "deal_version", row });
        await server.act("rows.freeze", { act: "deal.approve", table: "deal_version", row, content: put.content });
        const before = await entryNamed(server, "Zoé Lune");
        check(before.fits === false && before.version === 2, `not fitting: ${JSON.stringify(before)}`);

        const { context, page } = await openPage(server, locale);
        const sent = actions(page);
        await page.goto(`${server.url}/contracts/${added.account}/edit`);
        await page.getByText(w.notFit).waitFor();
        check((await page.locator("[data-rate-row]").count()) === 0, "rate rows shown for terms that do not fit");
        await shot(page, `edit-not-fitting-${lang}`);
        await page.getByLabel(w.minimum).fill("20");
        await page.getByRole("button", { name: w.saveVersion }).click();
        await page.waitForURL(`${server.url}/contracts/${added.account}`);
        await page.getByRole("status").getByText(w.savedVersion("Zoé Lune")).waitFor();
        const amend = sent.find((action) => action.name === "contracts.amend")?.args ?? {};
        check(amend.minimum_cents === 2000 && !("rates" in amend) && !("step" in amend) && !("reductions" in amend),
          `amend: ${JSON.stringify(amend)}`);
        const after = await entryNamed(server, "Zoé Lune");
        check(after.version === 3 && after.fits === false && same(after.rates, before.rates) && after.minimum === 2000, `after: ${JSON.stringify(after)}`);

        // Typing the terms again replaces them with the rows typed.
        await page.goto(`${server.url}/contracts/${added.account}/edit`);
        await page.getByRole("button", { name: w.retype }).click();
        await page.getByText(w.retyped).waitFor();
        await page.getByRole("button", { name: w.addRate }).click();
        const typed = page.locator('[data-rate-row="0"]');
        await typed.locator("select").nth(0).selectOption("download");
        await typed.locator("input").fill("20");
        await shot(page, `edit-retyped-${lang}`);
        await page.getByRole("button", { name: w.saveVersion }).click();
        await page.waitForURL(`${server.url}/contracts/${added.account}`);
        const retyped = await entryNamed(server, "Zoé Lune");
        check(retyped.fits === true && same(retyped.rates.map((rate) => [rate.channels, rate.rate]), [[["download"], 2000]]),
          `retyped: ${JSON.stringify(retyped.rates)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a contract filled from a suggestion accepts it and its companion only once stored`, async () => {
      const server = await startServer(program);
      try {
        const tracks = await seed(server, fixtures);
        const proposal = {
          kind: "contract_terms", document: "doc-contract", pipeline_version: 1,
          payload: { terms: { kind: "artist", parties: [{ role: "artist", name: "Ana Lys" }], signature_date: "2024-03-01",
            royalty_rates: [{ channel: "streaming", territory: "export", percent: "18 %" }] } },
        };
        // As the document pipeline leaves them: the contract's terms, and a key date of the same document.
        const suggest = async (row, value) => {
          const put = await server.control("/__test/pipeline", { action: "pipeline.suggest", table: "suggestion", row, group: "proposal", value });
          check(typeof put.op === "string", `pipeline: ${JSON.stringify(put)}`);
        };
        await suggest("s-contract", proposal);
        await suggest("s-companion", { kind: "key_date", document: "doc-contract", pipeline_version: 1,
          payload: { key_date: { kind: "option_deadline", date: { value: "2026-03-09" }, what: { value: "Option" } } } });
        const reading = await server.read("contracts.prefill", { suggestion: "s-contract" });
        check(reading && reading.artist === "Ana Lys", `prefill: ${JSON.stringify(reading)}`);

        const { context, page } = await openPage(server, locale);
        const sent = actions(page);
        await openFromSuggestion(server, page, reading);
        await page.getByText(w.prefilled).waitFor();
        await page.getByText(w.noMainRate).waitFor();
        check((await page.getByLabel(w.artist).inputValue()) === "Ana Lys", "the artist is not filled in");
        await shot(page, `new-prefilled-${lang}`);

        // Refused by the operation: a rate that names no sales. Nothing is accepted.
        await page.getByLabel(w.mainRate).fill("15");
        for (const id of tracks) await tick(page, id);

        // Unticking a track that a reduction names asks first; keeping it ticked changes nothing.
        await page.getByRole("button", { name: w.addReduction }).click();
        const card = page.locator('[data-reduction="0"]');
        await card.getByLabel(w.reductionName).fill("Export");
        await card.getByLabel(w.reductionPaid).fill("50");
        await card.locator("select").last().selectOption("some");
        await card.locator(`[data-reduction-track="${tracks[0]}"] input`).check();
        const box = page.locator(`tr[data-track="${tracks[0]}"] input[type="checkbox"]`);
        await box.click();
        const asked = page.locator(`tr[data-question-for="${tracks[0]}"] [role="alert"]`);
        await asked.getByText(w.namedBy).waitFor();
        await shot(page, `untick-question-${lang}`);
        await asked.getByRole("button", { name: w.keepTicked }).click();
        check((await box.isChecked()) && (await card.locator(`[data-reduction-track="${tracks[0]}"] input`).isChecked()), "keeping it ticked changed it");
        await box.click();
        await asked.getByRole("button", { name: w.untick, exact: true }).click();
        check(!(await box.isChecked()) && (await card.locator(`[data-reduction-track="${tracks[0]}"]`).count()) === 0, "the track stays ticked or named");
        await tick(page, tracks[0]);
        await card.getByRole("button", { name: w.remove }).click();
        await page.getByRole("button", { name: w.addRate }).click();
        await page.locator('[data-rate-row="1"] input').fill("10");
        await page.getByRole("button", { name: w.save }).click();
        await page.getByRole("alert").filter({ hasText: w.needsWhat }).waitFor();
        check(sent.map((action) => action.name).join() === "contracts.add", `actions: ${JSON.stringify(sent)}`);
        check((await statusOf(server, "s-contract")) === "open" && (await statusOf(server, "s-companion")) === "open", "accepted on a refusal");

        await page.locator('[data-rate-row="1"]').getByRole("button").click();
        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${server.url}/contracts`);
        check(sent.map((action) => `${action.name}:${action.args.id ?? ""}`).join() ===
          "contracts.add:,contracts.add:,suggestions.decide:s-contract,suggestions.decide:s-companion", `actions: ${JSON.stringify(sent)}`);
        check((await statusOf(server, "s-contract")) === "accepted" && (await statusOf(server, "s-companion")) === "accepted", "not accepted");
        const entry = await entryNamed(server, "Ana Lys");
        check(entry && entry.signed === "2024-03-01" && same(entry.rates.map((rate) => [rate.channels, rate.territories, rate.rate]), [[["streaming"], ["export"], 1800]]),
          `prefilled contract: ${JSON.stringify(entry)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }

  tests.push(["the issued figures of a contract typed in the form equal those of the same contract added with tallyhand-dev", async () => {
    const server = await startServer(program);
    let typed;
    try {
      const tracks = await seed(server, fixtures);
      const { context, page } = await openPage(server, "fr-FR");
      await page.goto(`${server.url}/contracts/new`);
      await page.getByLabel(words.fr.artist).fill("Zoé Lune");
      for (const id of tracks) await tick(page, id);
      await page.getByLabel(words.fr.mainRate).fill("12,5");
      await page.getByRole("button", { name: words.fr.addRate }).click();
      const row = page.locator('[data-rate-row="0"]');
      await row.locator("select").nth(0).selectOption("streaming");
      await row.locator("select").nth(1).selectOption("export");
      await row.locator("input").fill("16,5");
      await page.getByRole("button", { name: words.fr.addReduction }).click();
      const card = page.locator('[data-reduction="0"]');
      await card.getByLabel(words.fr.reductionName).fill("Campagne");
      await card.getByLabel(words.fr.reductionPaid).fill("50");
      await card.locator("select").nth(1).selectOption("home");
      await page.getByLabel(words.fr.advance).fill("10");
      const month = page.getByRole("group", { name: "Mois où elle a été versée" }).locator("select");
      await month.nth(0).selectOption("01");
      await month.nth(1).selectOption("2026");
      await page.getByRole("button", { name: words.fr.save }).click();
      await page.waitForURL(`${server.url}/contracts`);
      await context.close();
      const issued = await server.act("statements.issue", period);
      check(issued.issued === true, `issued: ${JSON.stringify(issued)}`);
      typed = await server.read("statements.account", { statement: issued.statements[0] });
    } finally {
      await server.stop();
    }

    // The same label, report and contract through the development command.
    const dev = join(dirname(program), "tallyhand-dev");
    const home = mkdtempSync(join(tmpdir(), "tallyhand-dev-"));
    const folder = join(home, "ws");
    const run = (...args) => JSON.parse(execFileSync(dev, args, { env: { ...process.env, HOME: home }, encoding: "utf8" }).trim().split("\n").pop());
    execFileSync(dev, ["ws-init", folder], { env: { ...process.env, HOME: home } });
    const tool = (name, args) => run("tool", folder, "--user", "owner", name, JSON.stringify(args));
    tool("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
    tool("label.currency", { currency: "EUR" });
    tool("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
    tool("catalogue.add_tracks", { isrcs });
    const tracks = tool("catalogue.view", {}).tracks.map((track) => track.id).sort();
    const added = tool("contracts.add", {
      artist: "Zoé Lune", reference: "", rate: 1250, kind: "artist", advance_cents: 1000, advance_month: "2026-01", tracks,
      minimum_cents: 0, rates: [{ channel: "streaming", territory: "export", rate: 1650 }],
      reductions: [{ label: "Campagne", multiplier: 5000, territory: "home" }],
    });
    check(added.added === true, `dev add: ${JSON.stringify(added)}`);
    const issued = tool("statements.issue", period);
    check(issued.issued === true, `dev issued: ${JSON.stringify(issued)}`);
    const written = tool("statements.account", { statement: issued.statements[0] });

    const figures = (statement) => JSON.stringify(statement, (key, value) => (["account", "issued", "snapshotHash"].includes(key) ? undefined : value));
    // Both rates and the reduction at home are in the figures: 9000 streams abroad at 16.5 %, and the
    // 203.40 of streams at home at half of 12.5 %.
    check(typed?.breakdown?.some((line) => line.territory === "export" && line.royalty === 514) &&
      typed.breakdown.some((line) => line.territory === "home" && line.channel === "streaming" && line.royalty === 1271) && typed.recouped === 1000,
      `typed statement: ${JSON.stringify(typed)}`);
    check(figures(typed) === figures(written), `editor:\n${figures(typed)}\ntallyhand-dev:\n${figures(written)}`);
  }]);

  return tests;
}
