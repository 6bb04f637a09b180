// The home page, the inbox and the requests against the real operations. A mailed report in a
// format taught without its sale month, read by the document pipeline: accepting it asks for the
// month, "Check and import" opens the import page with the attachment and importing settles the
// suggestion. A contract suggestion hides its two file companions and filing it decides all
// three. After an issued period the feedback question, answered and sent to the loopback fake of
// the feedback service, goes away for good. A portal question marked handled leaves the home's
// count of waiting requests.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, fixedTime } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { failingCalls, openPage, startServer } from "./live-harness.mjs";

const homeShot = tallShots("home");
const inboxShot = tallShots("inbox");
const requestsShot = tallShots("requests");

const words = {
  fr: {
    nothing: "Rien à traiter", allReviewed: "Tout est traité", importIt: "Importer le rapport",
    needsMonth: "Les rapports de ce distributeur n’indiquent pas leur mois de vente\u00a0: indiquez-le avant d’importer.",
    check: "Vérifier et importer", save: "Enregistrer le rapport", one: "1 proposition",
    fileOnly: "Simplement classer", filed: "Classé. Retrouvez-le avec Filtrer → Classés.", very: "Très déçu",
    send: "Envoyer à Tallyhand", sent: "Envoyé. Merci.", words: "Ce qui vous manquerait le plus…", handled: "Traitée",
    waiting1: "1 demande en attente", waited3: "Attend depuis 3 jours", waiting0: "Personne n’attend de réponse", forYou: "À traiter aujourd’hui",
    fetch: "Relever les questions de l’espace artiste",
    fetchFailed: "Les questions de l’espace artiste n’ont pas pu être relevées. Rien n’est perdu\u00a0: réessayez plus tard.",
    hint: "Votre réponse est gardée dans l’espace de travail du label",
    beforeFirst: "Ce qu’il reste à faire avant vos premiers relevés", afterIssue: "Ce qu’il reste à régler pour que Tallyhand fasse tout le travail",
    issuedTitle: "Une question, maintenant que les relevés sont émis", sentTitle: "Une question, maintenant que les relevés sont partis",
  },
  en: {
    nothing: "Nothing to review", allReviewed: "All reviewed", importIt: "Import the report",
    needsMonth: "This distributor’s reports do not say their sale month: give it before importing.",
    check: "Check and import", save: "Save the report", one: "1 suggestion",
    fileOnly: "Just file it", filed: "Filed. Find it again with Filter → Filed.", very: "Very disappointed",
    send: "Send to Tallyhand", sent: "Sent. Thank you.", words: "What you would miss most…", handled: "Handled",
    waiting1: "1 request waiting", waited3: "Waiting for 3 days", waiting0: "Nobody is waiting on you", forYou: "For you today",
    fetch: "Fetch the portal’s questions",
    fetchFailed: "The portal’s questions could not be fetched. Nothing is lost: try again later.",
    hint: "Your answer is kept in your label’s workspace",
    beforeFirst: "What is left before your first statements", afterIssue: "What is left to set up so that Tallyhand does all the work",
    issuedTitle: "One question, now that the statements are issued", sentTitle: "One question, now that the statements are out",
  },
};

async function newLabel(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
}

// The example report's half-year issued for Zoé Lune's contract.
async function issuedPeriod(server, fixtures, lang) {
  await newLabel(server);
  await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
  await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600011", "FRZ032600012"] });
  const tracks = (await server.read("catalogue.view")).tracks.map((track) => track.id);
  await server.act("contracts.add", { artist: "Zoé Lune", rate: 1500, tracks, payees: [["Zoé Lune", 10000]] });
  const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", currency: "EUR", language: lang, issued_on: [2026, 7, 3] });
  check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
  return issued;
}

const decisionOf = async (server, id) => (await server.read("rows.get", { table: "suggestion", row: id }))?.groups?.decision?.status ?? "open";

// A distributor whose files name no sale month: taught once with the month given.
const noMonthHeader = "ISRC;Net Revenue (EUR);Sales Type";
const noMonthChoices = {
  distributor: "Disques Azur", header_row: 0, currency: "EUR", sale_month: "2026-03",
  columns: { isrc: 0, net: 1, sales_type: 2, line_kind: 2 },
  date_format: "year_month", decimal: "comma", net_of_distributor_fee: true, after_distributor_splits: false, refunds: ["Refund"],
};

export function homeTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: an empty home, then a mailed report that needs its month is imported from the inbox's follow-up`, async () => {
      const server = await startServer(program);
      const folder = mkdtempSync(join(tmpdir(), "tallyhand-home-"));
      try {
        await newLabel(server);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        await page.getByRole("link", { name: w.allReviewed }).waitFor();
        await page.getByRole("main").getByText(w.nothing, { exact: true }).waitFor();
        await page.locator("[data-testid=month-figures]").waitFor();
        await page.waitForTimeout(300);
        await homeShot(page, `home-empty-${lang}`);

        // The format taught on a first file, its month given.
        const march = join(folder, "azur-mars.csv");
        writeFileSync(march, [noMonthHeader, "FRZ032600001;12,50;Stream", "FRZ032600002;1,00;Download", ""].join("\n"));
        const taught = await server.act("reports.import_mapped", { id: "report-azur-mars", name: "azur-mars.csv", path: march, choices: noMonthChoices });
        check(typeof taught.mapping === "string", `taught: ${JSON.stringify(taught)}`);
        // The next file comes by mail; the pipeline's read step proposes it for import.
        const april = [noMonthHeader, "FRZ032600001;8,20;Stream", "FRZ032600002;2,00;Download", ""].join("\n");
        const mailed = await server.control("/__test/mail", {
          mailbox: "mbx-releves", sender: "Disques Azur <releves@azur.fr>", subject: "Relevé avril", sent_at: 1775001600,
          file: { name: "azur-avril.csv", mime: "text/csv", text: april },
        });
        check(typeof mailed.document === "string", `mail: ${JSON.stringify(mailed)}`);
        const listed = await server.read("suggestions.list", { status: "open" });
        const ids = (Array.isArray(listed) ? listed : listed.items ?? []).map((item) => item.id ?? item.row);
        check(ids.length === 1, `suggestions: ${JSON.stringify(listed)}`);
        const id = ids[0];

        await page.goto(`${server.url}/inbox`);
        await page.getByText(w.one, { exact: true }).waitFor();
        await page.locator("[data-testid=review-panel]").getByRole("button", { name: w.importIt }).click();
        await page.getByRole("alert").getByText(w.needsMonth).waitFor();
        await inboxShot(page, `inbox-needs-month-${lang}`);
        check((await decisionOf(server, id)) === "open", "the suggestion was settled by a refused import");
        await page.getByRole("button", { name: w.check }).click();
        await page.waitForURL(`${server.url}/reports/import`);
        await page.getByText("azur-avril.csv").first().waitFor();
        await page.locator(".th-month-lists select").nth(0).selectOption("04");
        await page.locator(".th-month-lists select").nth(1).selectOption("2026");
        await page.getByRole("button", { name: w.save }).click();
        await page.waitForURL(`${server.url}/reports`);
        await page.getByText("azur-avril.csv").first().waitFor();
        check((await decisionOf(server, id)) === "accepted", "importing did not settle the suggestion");
        const reports = await server.read("reports.view");
        check(reports.some((report) => report.name === "azur-avril.csv" && report.from === "2026-04"), `reports: ${JSON.stringify(reports)}`);
        await page.goto(`${server.url}/inbox`);
        await page.getByText(w.nothing).first().waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a contract suggestion hides its two file companions, and filing it decides the three`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const suggest = async (row, value) => {
          const put = await server.control("/__test/pipeline", { action: "pipeline.suggest", table: "suggestion", row, group: "proposal", value });
          check(typeof put.op === "string", `pipeline: ${JSON.stringify(put)}`);
        };
        await suggest("s-contract", {
          kind: "contract_terms", document: "doc-contract", pipeline_version: 1,
          payload: { terms: { kind: "artist", parties: [{ role: "artist", name: { value: "Ana Lys" } }], signature_date: { value: "2024-03-01" },
            royalty_rates: [{ channel: "any", territory: "any", percent: { value: "18 %" } }] } },
        });
        for (const row of ["s-file-1", "s-file-2"]) {
          await suggest(row, { kind: "file_document", document: "doc-contract", pipeline_version: 1, payload: { as: "contract", parties: [] } });
        }
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        await page.locator("tr[data-suggestion=s-contract]").waitFor();
        check((await page.locator("tr[data-suggestion]").count()) === 1, "the companions are listed on the home page");
        await page.waitForTimeout(300);
        await homeShot(page, `home-suggestion-${lang}`);
        await page.goto(`${server.url}/inbox`);
        await page.getByText(w.one, { exact: true }).waitFor();
        check((await page.locator("[data-review]").count()) === 1, "the companions are listed in the inbox");
        await page.waitForTimeout(200);
        await inboxShot(page, `inbox-contract-${lang}`);
        await page.locator("[data-testid=review-panel]").getByRole("button", { name: w.fileOnly }).click();
        await page.getByText(w.filed).waitFor();
        for (const id of ["s-contract", "s-file-1", "s-file-2"]) check((await decisionOf(server, id)) === "accepted", `${id} is not filed`);
        await page.getByText(w.nothing).first().waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: after an issued period the feedback answer is sent once, as the service expects it, and the card is gone`, async () => {
      const server = await startServer(program);
      try {
        await issuedPeriod(server, fixtures, lang);

        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        const card = page.locator("[data-testid=feedback]");
        await card.getByText(w.hint).waitFor();
        await card.getByRole("button", { name: w.very }).click();
        const typed = lang === "fr" ? "Les relevés en deux heures au lieu de deux jours." : "Statements in two hours instead of two days.";
        await card.getByPlaceholder(w.words).fill(typed);
        await homeShot(page, `home-busy-${lang}`);
        await card.getByRole("button", { name: w.send }).click();
        await page.getByText(w.sent).waitFor();
        await card.waitFor({ state: "detached" });
        const received = (await server.control("/__test/feedback")).requests;
        check(received.length === 1, `received: ${JSON.stringify(received)}`);
        check(received[0].problems.length === 0, `problems: ${JSON.stringify(received[0].problems)}`);
        check(received[0].body === JSON.stringify({ answer: "very", appVersion: "0.1.9", label: "Disques Lumière", locale: lang, period: "2026-06", words: typed }),
          `body: ${received[0].body}`);
        const stored = await server.read("rows.get", { table: "setting", row: "feedback.2026-06" });
        check(stored?.groups?.value?.v?.sent === true, `stored: ${JSON.stringify(stored)}`);
        // Shown again, nothing offers a second send.
        await page.reload();
        await page.locator("[data-testid=home-period]").waitFor();
        await page.waitForTimeout(500);
        check((await page.locator("[data-testid=feedback]").count()) === 0, "the card is back");
        check((await server.control("/__test/feedback")).requests.length === 1, "sent twice");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: money in from reports in pounds with a rate entered is converted into euros; rupees without a rate are shown apart, never as nothing; the progress is written as the language writes percentages`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        const header = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise";
        const report = async (id, line, total) => {
          const path = join(server.home, `${id}.csv`);
          writeFileSync(path, [header, line, `Total;;;;;;${total};`, ""].join("\n"));
          const imported = await server.act("reports.import", { id, name: `${id}.csv`, path });
          check(imported.lines === 1, `import ${id}: ${JSON.stringify(imported)}`);
        };
        // Only pounds and rupees came in, as in the trial that found "€0.00".
        await report("uk-march", "2026-03;FRZ032600001;Spotify;GB;Stream abonnement;1 000;80,00;GBP", "80,00");
        await report("uk-april", "2026-04;FRZ032600001;Spotify;GB;Stream abonnement;500;20,50;GBP", "20,50");
        await report("in-april", "2026-04;FRZ032600001;JioSaavn;IN;Stream abonnement;2 000;1 000,00;INR", "1 000,00");
        const rate = await server.act("rates.set", { currency: "GBP", rate: "1.17", from: "2026-01", to: "2026-06" });
        check(typeof rate.row === "string", `rate: ${JSON.stringify(rate)}`);
        const month = await server.read("month.view", { today: "2026-07-28" });
        // 100,50 £ at 1,17 = 117,585 €, rounded once to 117,58 € (half to even).
        check(month.moneyIn === 0 && month.moneyInTotal === 11758, `month: ${JSON.stringify(month)}`);
        check(JSON.stringify(month.received) === JSON.stringify([
          { amount: 10050, converted: 11758, convertedFrom: 10050, currency: "GBP", rates: ["1.17"], unconverted: 0 },
          { amount: 100000, converted: 0, convertedFrom: 0, currency: "INR", rates: [], unconverted: 100000 },
        ]), `received: ${JSON.stringify(month.received)}`);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        const shown = page.locator("[data-testid=money-in]");
        await shown.waitFor();
        const text = (await shown.textContent()).replace(/[\u202f\u00a0]/gu, " ");
        const expected = lang === "fr"
          ? /^Recettes arrivées : 117,58 € \(dont 100,50 £(GB)? au taux 1 GBP = 1,17 € ; 1 000,00 ₹ sans taux saisi, non additionnés\)$/u
          : /^Money in: €117\.58 \(including £100\.50 at 1 GBP = €1\.17; ₹1,000\.00 with no rate entered, not added\)$/u;
        check(expected.test(text), `money in: ${text}`);
        // The onboarding's progress: "14 %" in French, "14%" in English.
        const percent = await page.locator(".th-home-progress-percent").textContent();
        check((lang === "fr" ? /^\d+\u00a0%$/u : /^\d+%$/u).test(percent), `the progress reads ${JSON.stringify(percent)}`);
        await homeShot(page, `home-money-in-converted-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: after issuing, home no longer speaks of the first statements, nor of statements out until one is sent`, async () => {
      const server = await startServer(program);
      try {
        const issued = await issuedPeriod(server, fixtures, lang);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        const card = page.locator("[data-testid=feedback]");
        await card.getByText(w.issuedTitle).waitFor();
        await page.locator("[data-testid=onboarding]").getByText(w.afterIssue).waitFor();
        check((await page.getByText(w.beforeFirst).count()) === 0, "home still speaks of the first statements");
        check((await page.getByText(w.sentTitle).count()) === 0, "home says statements went out");
        await homeShot(page, `home-issued-not-sent-${lang}`);
        // Sending one records its "sent" event.
        await server.act("events.add", { about: `statement:${issued.statements[0]}`, kind: "sent", value: { to: "Zoé Lune <zoe@example.org>" } });
        await page.reload();
        await card.getByText(w.sentTitle).waitFor();
        await homeShot(page, `home-issued-sent-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a send that went through is reported as sent when keeping it fails, and is kept quietly later`, async () => {
      const server = await startServer(program);
      try {
        await issuedPeriod(server, fixtures, lang);
        await server.act("rows.put", {
          act: "feedback.answer",
          changes: [{ table: "setting", row: "feedback.2026-06", groups: { value: { v: { answer: "somewhat", words: "", sent: false, kept: false } } } }],
        });
        // The first store of "sent" fails as a full disk would.
        const { context, page } = await openPage(server, locale, failingCalls(["feedback.answer", '":true'], "storage"));
        await page.goto(`${server.url}/`);
        const card = page.locator("[data-testid=feedback]");
        await card.getByRole("button", { name: w.send }).click();
        await page.getByText(w.sent).waitFor();
        await card.waitFor({ state: "detached" });
        check((await page.getByRole("alert").count()) === 0, "a failure is shown for a send that went through");
        const first = await server.read("rows.get", { table: "setting", row: "feedback.2026-06" });
        check(first?.groups?.value?.v?.sent === false, `the failed store was kept: ${JSON.stringify(first)}`);
        // Kept on the quiet retry; nothing sent a second time, even after a reload.
        let stored = null;
        for (let i = 0; i < 40 && stored?.groups?.value?.v?.sent !== true; i += 1) {
          await page.waitForTimeout(250);
          stored = await server.read("rows.get", { table: "setting", row: "feedback.2026-06" });
        }
        check(stored?.groups?.value?.v?.sent === true, `stored: ${JSON.stringify(stored)}`);
        await page.reload();
        await page.locator("[data-testid=home-period]").waitFor();
        await page.waitForTimeout(400);
        check((await page.locator("[data-testid=feedback]").count()) === 0, "the card is back");
        check((await server.control("/__test/feedback")).requests.length === 1, "sent twice");
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: a portal question marked handled leaves the home's waiting count; fetching shows the command's failure`, async () => {
      const server = await startServer(program);
      try {
        await newLabel(server);
        await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
        await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600011"] });
        const tracks = (await server.read("catalogue.view")).tracks.map((track) => track.id);
        const contract = await server.act("contracts.add", { artist: "Lune", rate: 1500, tracks, payees: [["Lune", 10000]] });
        check(contract.added === true, `contract: ${JSON.stringify(contract)}`);
        const put = await server.control("/__test/pipeline", {
          action: "portal.questions", table: "suggestion", row: "q-1", group: "proposal",
          value: { kind: "request", document: "portal:p-1", pipeline_version: 0,
            payload: { request: { is_request: true, what: { value: lang === "fr" ? "Où est mon relevé ?" : "Where is my statement?" }, due: null },
              portal: { id: "p-1", account: contract.account, asked_at: Math.floor(fixedTime.getTime() / 1000) - 3 * 86400 } } },
        });
        check(typeof put.op === "string", `pipeline: ${JSON.stringify(put)}`);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        await page.getByText(w.waiting1, { exact: false }).waitFor();
        await page.goto(`${server.url}/requests`);
        const entry = page.locator("[data-request=q-1]");
        await entry.getByText(w.waited3).waitFor();
        await entry.getByRole("link", { name: "Lune" }).waitFor();
        await requestsShot(page, `requests-${lang}`);
        // The portal's questions come with the relay: until then the button shows the failure.
        await page.getByRole("button", { name: w.fetch }).click();
        await page.getByText(w.fetchFailed).waitFor();
        await page.locator("[data-request=q-1]").getByRole("button", { name: w.handled }).click();
        await page.getByText(w.filed).waitFor();
        check((await decisionOf(server, "q-1")) === "accepted", "the request is not filed");
        await page.getByRole("navigation").getByRole("link", { name: lang === "fr" ? "Accueil" : "Home" }).click();
        await page.getByText(w.waiting0, { exact: true }).waitFor();
        await requestsShot(page, `home-after-handled-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
