// The contract pages and the catalogue against the real operations. A half-year issued for one
// artist: an advance dated in it counts from the next period, one dated in the open period is
// plainly saved; the list shows the account with its projection. A cost refused for an empty or
// too large recoupable share and saved with a share of 0. The example report's two ISRCs found,
// added in one call and one of them removed again; adding and removing that fail say so.
import { join } from "node:path";
import { check } from "./browser.mjs";
import { failingCalls, openPage, startServer } from "./live-harness.mjs";
import { tallShots } from "./corrections.live.mjs";

const shot = tallShots("contracts");

const words = {
  fr: {
    month: "Mois", year: "Année", add: "Ajouter une avance", save: "Enregistrer l’avance", amount: /^Montant \(/u, advanceMonth: "Mois du versement",
    what: "Objet", countsFrom: "Avance enregistrée. Sa période est déjà émise\u00a0: elle compte à partir de juil. 2026, sur le prochain relevé.",
    saved: "Avance enregistrée.", ledgerLater: "compte à partir de juil. 2026", notPublished: "Pas de page publiée.", publish: "Publier la page",
    rate: "15\u00a0%", recoup: "Récupération", pace: "À ce rythme. ",
    cost: "Ajouter un coût", artist: "Artiste", costWhat: "Objet du coût", costMonth: "Mois du paiement", share: "Part récupérable (%)",
    saveCost: "Enregistrer le coût", badShare: "La part récupérable va de 0 à 100\u00a0%.", costSaved: "Coût enregistré\u00a0: Mastering",
    found: "2 titres trouvés dans vos rapports", addAll: "Ajouter les 2 titres au catalogue", added: "2 titres ajoutés au catalogue.",
    remove: "Retirer", removed: "Titre retiré du catalogue.", confirm: "Retirer «\u00a0",
    addFailed: "Les titres n’ont pas pu être ajoutés au catalogue.", removeFailed: "Le titre n’a pas pu être retiré du catalogue.",
    noContract: "Aucun contrat", tracks: "2 titres",
    publishedOn: "Page publiée le 1 juil. 2026.", stale: "Un relevé a été émis depuis la mise à jour de cette page\u00a0: mettez-la à jour.",
    update: "Mettre à jour la page", unpublish: "Retirer la page", copy: "Copier le lien", copied: "Lien copié.",
    backInbox: "À traiter", studioSaved: "Coût enregistré\u00a0: Studio",
    others: "Contrats de ce compte", lowest: "Sur ce compte, le minimum le plus bas de ses contrats s’applique\u00a0: 50,00\u00a0€.",
    toRecoupStart: "À récupérer en début de période", beyond: "Pas avant cinq ans, à ce rythme",
    half: "50\u00a0% récupérable", recoupableWord: "récupérable", offProfit: "déduit des bénéfices", twoContracts: "2 contrats",
  },
  en: {
    month: "Month", year: "Year", add: "Add an advance", save: "Save the advance", amount: /^Amount \(/u, advanceMonth: "Month paid",
    what: "What for", countsFrom: "Advance saved. Its period is already issued: it counts from Jul 2026, on the next statement.",
    saved: "Advance saved.", ledgerLater: "counts from Jul 2026", notPublished: "No page published.", publish: "Publish the page",
    rate: "15%", recoup: "Recoupment", pace: "At this pace. ",
    cost: "Add a cost", artist: "Artist", costWhat: "What the cost was for", costMonth: "Month paid", share: "Recoupable share (%)",
    saveCost: "Save the cost", badShare: "The recoupable share goes from 0 to 100 %.", costSaved: "Cost saved: Mastering",
    found: "2 tracks found in your reports", addAll: "Add the 2 tracks to the catalog", added: "2 tracks added to the catalog.",
    remove: "Remove", removed: "Track removed from the catalog.", confirm: "Remove “",
    addFailed: "The tracks could not be added to the catalog.", removeFailed: "The track could not be removed from the catalog.",
    noContract: "No contract", tracks: "2 tracks",
    publishedOn: "Page published on Jul 1, 2026.", stale: "A statement was issued since this page was updated: update it.",
    update: "Update the page", unpublish: "Take the page down", copy: "Copy the link", copied: "Link copied.",
    backInbox: "To review", studioSaved: "Cost saved: Studio",
    others: "Contracts on this account", lowest: "On this account the lowest minimum of its contracts applies: €50.00.",
    toRecoupStart: "To recoup at the period’s start", beyond: "Not within five years, at this pace",
    half: "50% recoupable", recoupableWord: "recoupable", offProfit: "off the profit", twoContracts: "2 contracts",
  },
};

const header = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise";
const exampleIsrcs = ["FRZ032600011", "FRZ032600012"];

async function newLabel(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
}

// Zoé's contract at 15 % on the example report's first track, with a 2,000 € advance.
async function labelWithContract(server, fixtures) {
  await newLabel(server);
  await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
  await server.act("catalogue.add_tracks", { isrcs: exampleIsrcs });
  const tracks = (await server.read("catalogue.view")).tracks.map((track) => track.id);
  const added = await server.act("contracts.add", {
    artist: "Zoé", rate: 1500, advance_cents: 200000, advance_month: "2026-01", tracks, payees: [["Zoé", 10000]],
  });
  check(added.added === true, `contract: ${JSON.stringify(added)}`);
  return added.account;
}

async function chooseMonth(page, w, label, month, year) {
  await page.getByLabel(`${label}: ${w.month}`).selectOption(month);
  await page.getByLabel(`${label}: ${w.year}`).selectOption(year);
}

// Records the bodies of the `act` calls that name `operation`, as the page sends them.
const recorder = (operation) => `(() => { window.__acts = []; const real = window.fetch.bind(window);
  window.fetch = (address, init) => {
    const body = String(init && init.body || "");
    if (String(address).includes("/__invoke/act") && body.includes(${JSON.stringify(JSON.stringify(operation))})) window.__acts.push(JSON.parse(body));
    return real(address, init);
  }; })();`;

export function contractLiveTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: live: advance dated in issued period → toast names the month it counts from; one in the open period is plainly saved`, async () => {
      const server = await startServer(program);
      try {
        const account = await labelWithContract(server, fixtures);
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", language: lang, issued_on: [2026, 7, 3] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
        const { context, page } = await openPage(server, locale, recorder("contracts.advance"));
        try {
          await page.goto(`${server.url}/contracts/${account}`);
          await page.getByRole("heading", { name: "Zoé" }).waitFor();
          await page.locator(".th-contract-terms").getByText(w.rate, { exact: true }).waitFor();
          await page.getByRole("heading", { name: w.recoup }).waitFor();
          await page.getByText(w.notPublished).waitFor();
          await page.getByRole("button", { name: w.publish }).waitFor();

          await page.getByRole("button", { name: w.add }).click();
          await page.getByLabel(w.amount).fill("1 500,50");
          await chooseMonth(page, w, w.advanceMonth, "03", "2026");
          await page.getByLabel(w.what, { exact: true }).fill("  Tournée  ");
          await page.getByRole("button", { name: w.save }).click();
          await page.locator(".th-toast", { hasText: w.countsFrom }).waitFor();
          await page.locator(".th-contract-row-line", { hasText: w.ledgerLater }).waitFor();
          const sent = await page.evaluate(() => window.__acts);
          check(
            sent.length === 1 && JSON.stringify(sent[0].arguments) === JSON.stringify({ account, amount_cents: 150050, month: "2026-03", what: "Tournée" }),
            `advance sent: ${JSON.stringify(sent)}`,
          );
          const later = (await server.read("contracts.view")).find((entry) => entry.account === account).ledger;
          check(later.some((item) => item.amount === 150050 && item.countsFrom === "2026-07"), `ledger: ${JSON.stringify(later)}`);

          await page.getByRole("button", { name: w.add }).click();
          await page.getByLabel(w.amount).fill("300");
          await chooseMonth(page, w, w.advanceMonth, "08", "2026");
          await page.getByRole("button", { name: w.save }).click();
          // The plain toast, not the first one that starts with the same words.
          await page.locator(".th-toast").getByText(w.saved, { exact: true }).waitFor();

          // A page published before the half-year was issued: portal.view says it is stale.
          const link = `https://portal.tallyhand.app/p/${"ab".repeat(16)}#${"0".repeat(64)}`;
          await server.act("rows.put", {
            act: "portal.publish",
            changes: [{ table: "portal", row: account, groups: { identity: { id: "ab".repeat(16) }, status: { published: true, published_on: "2026-07-01", link } } }],
          });
          const portal = (await server.read("portal.view")).find((entry) => entry.account === account);
          check(portal && portal.published === true && portal.stale === true && portal.corrected === false, `portal: ${JSON.stringify(portal)}`);
          await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
          await page.reload();
          await page.getByText(w.publishedOn).waitFor();
          await page.getByText(w.stale).waitFor();
          check((await page.locator("[data-portal-link]").textContent()) === link, "the link shown");
          await page.getByRole("button", { name: w.update }).waitFor();
          await page.getByRole("button", { name: w.unpublish }).waitFor();
          await page.getByRole("button", { name: w.copy }).click();
          await page.locator(".th-toast", { hasText: w.copied }).waitFor();
          check((await page.evaluate(() => navigator.clipboard.readText())) === link, "the clipboard holds another text");
          await page.waitForTimeout(300);
          await shot(page, `contract-live-${lang}`);

          // The list's projection is the contract page's sentence, there after its bold lead.
          const shown = await page.locator(".th-contract-pace").textContent();
          check(shown.startsWith(w.pace) && (await page.locator(".th-contract-pace strong").textContent()) === w.pace.trim(), `the pace: ${shown}`);
          const pace = shown.slice(w.pace.length);
          // A count of months, or, past five years at this pace, that the pace will not do.
          check(/\d/.test(pace) || pace === w.beyond, `the projection: ${pace}`);
          // The list's amount to recoup is the one the period opened with, as on the contract's
          // page: the advance of 1 500,50 € booked in the issued half-year counts from the next.
          const recoupment = (await server.read("recoupment.view", { today: "2026-07-28" })).find((entry) => entry.account === account);
          const booked = (await server.read("contracts.view")).find((entry) => entry.account === account).unrecouped;
          check(recoupment && recoupment.unrecoupedOpen !== booked, `the period's opening and the booked balance: ${JSON.stringify([recoupment, booked])}`);
          const opening = (await page.locator(".th-contract-terms .th-contract-term", { hasText: w.toRecoupStart }).locator("dd").textContent()).trim();
          await page.goto(`${server.url}/contracts`);
          const row = page.locator(`tr[data-account="${account}"]`);
          await row.locator(".th-contracts-under", { hasText: pace }).waitFor();
          const cell = row.locator("td.th-number");
          const [whole, under] = [await cell.textContent(), await cell.locator(".th-contracts-under").textContent()];
          const listed = whole.slice(0, whole.length - under.length).trim();
          check(listed === opening, `the list shows ${listed}, the contract's page ${opening}`);
          await shot(page, `contracts-live-${lang}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: an account of two contracts lists both with their editor links; the lowest minimum and a half-recoupable cost are told`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
        await server.act("catalogue.add_tracks", { isrcs: exampleIsrcs });
        const [one, two] = (await server.read("catalogue.view")).tracks.map((track) => track.id);
        const first = await server.act("contracts.add", {
          artist: "Zoé", reference: "ZOE-1", rate: 1500, advance_cents: 100000, advance_month: "2026-01", minimum_cents: 10000, tracks: [one], payees: [["Zoé", 10000]],
        });
        const second = await server.act("contracts.add", {
          artist: "Zoé", reference: "ZOE-2", rate: 2000, minimum_cents: 5000, tracks: [two], account: first.account,
        });
        check(first.added === true && second.added === true && second.account === first.account, `contracts: ${JSON.stringify([first, second])}`);
        await server.act("costs.add", { account: first.account, what: "Clip", amount_cents: 60000, month: "2026-02", recoupable: 5000 });
        const entries = (await server.read("contracts.view")).filter((entry) => entry.account === first.account);
        check(entries.length === 2 && entries.every((entry) => entry.accountMinimum === 5000), `view: ${JSON.stringify(entries)}`);
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/contracts/${first.account}`);
          await page.getByRole("heading", { name: w.others }).waitFor();
          for (const entry of entries) {
            const row = page.locator(`li[data-deal="${entry.deal}"]`);
            const href = await row.getByRole("link").getAttribute("href");
            check(href === `/contracts/${first.account}/edit/${entry.deal}`, `editor link ${href}`);
          }
          const lowest = page.locator(".th-contract-terms").getByText(w.lowest);
          check((await lowest.count()) === (entries[0].minimum === 5000 ? 0 : 1), `the lowest minimum line for a minimum of ${entries[0].minimum}`);
          await page.locator(".th-contract-row-line", { hasText: w.half }).waitFor();
          const full = page.locator('li[data-ledger="advance"] .th-contract-row-line');
          check(!(await full.textContent()).includes(w.recoupableWord), "a fully recoupable advance tells its share");
          await page.locator(".th-contract-row-line", { hasText: w.offProfit }).count().then((count) => check(count === 0, "off the profit"));
          await shot(page, `contract-two-live-${lang}`);
          await page.goto(`${server.url}/contracts`);
          await page.locator(`tr[data-account="${first.account}"] .th-tag`, { hasText: w.twoContracts }).waitFor();
          check((await page.locator("tbody tr[data-account]").count()) === 1, "the account is listed twice");
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: cost share 0 accepted, 100,01 and empty refused`, async () => {
      const server = await startServer(program);
      try {
        const account = await labelWithContract(server, fixtures);
        const { context, page } = await openPage(server, locale, recorder("costs.add"));
        try {
          await page.goto(`${server.url}/costs/new`);
          await page.getByRole("heading", { name: w.cost }).waitFor();
          await page.getByLabel(w.artist).selectOption(account);
          await page.getByLabel(w.costWhat).fill("Mastering");
          await page.getByLabel(w.amount).fill("480,50");
          await chooseMonth(page, w, w.costMonth, "08", "2026");
          for (const share of ["", "100,01"]) {
            await page.getByLabel(w.share).fill(share);
            await page.getByRole("button", { name: w.saveCost }).click();
            await page.getByRole("alert").getByText(w.badShare).waitFor();
          }
          check((await page.evaluate(() => window.__acts)).length === 0, "a refused cost was sent");
          await shot(page, `cost-live-${lang}`);
          await page.getByLabel(w.share).fill("0");
          await page.getByRole("button", { name: w.saveCost }).click();
          await page.locator(".th-toast", { hasText: w.costSaved }).waitFor();
          await page.waitForURL(`${server.url}/contracts`);
          const sent = await page.evaluate(() => window.__acts);
          check(
            sent.length === 1 &&
              JSON.stringify(sent[0].arguments) === JSON.stringify({ account, what: "Mastering", amount_cents: 48050, month: "2026-08", recoupable: 0 }),
            `cost sent: ${JSON.stringify(sent)}`,
          );
          const ledger = (await server.read("contracts.view")).find((entry) => entry.account === account).ledger;
          check(ledger.some((item) => item.kind === "cost" && item.amount === 48050 && item.recoupable === 0), `ledger: ${JSON.stringify(ledger)}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: a cost filled in from an invoice suggestion accepts it and its companion, and goes back to the inbox`, async () => {
      const server = await startServer(program);
      try {
        const account = await labelWithContract(server, fixtures);
        // The proposal is the document pipeline's own group; an open decision stands in for it here.
        const suggestion = (row) => ({ table: "suggestion", row, groups: { decision: { status: "open", by: "owner" } } });
        await server.act("rows.put", { act: "suggestion.add", changes: [suggestion("s-invoice"), suggestion("s-file")] });
        const { context, page } = await openPage(server, locale);
        try {
          await page.goto(`${server.url}/contracts`);
          await page.evaluate(() =>
            sessionStorage.setItem(
              "tallyhand.pendingFormPrefill.cost",
              JSON.stringify({ suggestion: "s-invoice", companions: ["s-file"], values: { what: "Studio", amount: "1 200,00", month: "2026-05" } }),
            ),
          );
          await page.goto(`${server.url}/costs/new`);
          await page.locator(".th-back-link", { hasText: w.backInbox }).waitFor();
          await page.getByLabel(w.artist).selectOption(account);
          await page.getByRole("button", { name: w.saveCost }).click();
          await page.locator(".th-toast", { hasText: w.studioSaved }).waitFor();
          await page.waitForURL(`${server.url}/inbox`);
          const ledger = (await server.read("contracts.view")).find((entry) => entry.account === account).ledger;
          check(ledger.some((item) => item.kind === "cost" && item.amount === 120000 && item.recoupable === 10000), `ledger: ${JSON.stringify(ledger)}`);
          for (const id of ["s-invoice", "s-file"]) {
            const row = await server.read("rows.get", { table: "suggestion", row: id });
            check(JSON.stringify(row).includes('"accepted"'), `${id}: ${JSON.stringify(row)}`);
          }
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: catalogue found 2 ISRCs → one add_tracks call → toast ${w.added}; an uncovered track removed`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
        const { context, page } = await openPage(server, locale, recorder("catalogue.add_tracks"));
        try {
          await page.goto(`${server.url}/catalogue`);
          await page.getByRole("heading", { name: w.found }).waitFor();
          await shot(page, `catalogue-found-live-${lang}`);
          await page.getByRole("button", { name: w.addAll }).click();
          await page.locator(".th-toast", { hasText: w.added }).waitFor();
          await page.locator("tr[data-track]").nth(1).waitFor();
          const sent = await page.evaluate(() => window.__acts);
          check(sent.length === 1 && JSON.stringify(sent[0].arguments) === JSON.stringify({ isrcs: exampleIsrcs }), `add_tracks sent: ${JSON.stringify(sent)}`);
          check((await page.getByRole("heading", { name: w.found }).count()) === 0, "the found section stays");
          await page.locator(".th-tag", { hasText: w.tracks }).waitFor();
          check((await page.getByRole("link", { name: w.noContract }).count()) === 2, "tracks without a contract");
          await shot(page, `catalogue-live-${lang}`);

          const first = page.locator("tr[data-track]").first();
          const id = await first.getAttribute("data-track");
          await first.getByRole("button", { name: w.remove }).click();
          const confirmation = page.locator(".th-notice", { hasText: w.confirm });
          await confirmation.getByRole("button", { name: w.remove }).click();
          await page.locator(".th-toast", { hasText: w.removed }).waitFor();
          const tracks = (await server.read("catalogue.view")).tracks;
          check(tracks.length === 1 && tracks[0].id !== id, `after the removal: ${JSON.stringify(tracks)}`);
          check(page.problems.length === 0, page.problems.join("\n"));
        } finally {
          await context.close();
        }
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: live: adding and removing tracks that fail each say so, and nothing changes`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
        await server.act("catalogue.add_tracks", { isrcs: [exampleIsrcs[0]] });
        const failing = failingCalls(["catalogue.add_tracks"], "storage") + failingCalls(["catalogue.remove_track"], "storage");
        const { context, page } = await openPage(server, locale, failing);
        try {
          await page.goto(`${server.url}/catalogue`);
          await page.getByRole("button", { name: lang === "fr" ? "Ajouter le titre au catalogue" : "Add the track to the catalog" }).click();
          await page.getByRole("alert").getByText(w.addFailed).waitFor();
          const row = page.locator("tr[data-track]").first();
          await row.getByRole("button", { name: w.remove }).click();
          await page.locator(".th-notice", { hasText: w.confirm }).getByRole("button", { name: w.remove }).click();
          await page.getByRole("alert").getByText(w.removeFailed).waitFor();
          const catalogue = await server.read("catalogue.view");
          check(catalogue.tracks.length === 1 && catalogue.found.length === 1, `catalogue: ${JSON.stringify(catalogue)}`);
          check(page.problems.length === 0, page.problems.join("\n"));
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
