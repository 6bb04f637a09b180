// The figures of statements, the year report and the catalogue, checked against sums worked out
// by hand: a label with an artist whose producer is paid out of her royalties, a profit split
// with a cost taken off its pot, and a report in dollars at a rate the label entered. The
// workspace is prepared through the real commands; each figure is then read three ways, on the
// page, in the PDF's text (poppler) and in the snapshot the PDF carries, and all three must agree
// to the cent.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { openPage, startServer } from "./live-harness.mjs";
import { checkNoOrphans } from "./pdf-checks.mjs";

// ---------------------------------------------------------------- the figures, by hand
//
// Reports: the euros of January 2026 and the dollars of February, at 1 USD = 0.90 EUR.
//   Aube (T1)   Spotify FR  1,000 streams  10.00 EUR     Spotify US  500 streams  5.55 USD = 4.995 EUR
//   Brume (T2)  Spotify FR  10 streams     0.10 EUR     iTunes FR   1 download   0.10 EUR
//   Dune (T4)   Spotify FR  10 streams     0.10 EUR
//   Ciel (T3)   Spotify FR  20,000 streams 700.00 EUR   iTunes US   10 downloads 200.00 USD = 180.00 EUR
//   receipts: 710.30 EUR and 205.55 USD; 710.30 + 184.995 = 895.295, shown 895.30 (185.00 converted)
//
// Ana Sol, 15 % of Aube, Brume and Dune, an advance of 100.00 in January (and one of 500.00 in
// September, after the period):
//   Aube home 10.00 × 15 % = 1.50; Aube export 4.995 × 15 % = 0.74925, shown 0.75
//   Brume streams 0.015, Brume download 0.015, Dune 0.015, each shown 0.02
//   the detail's exact total 2.29425, shown 2.29; its rows as shown 2.31: 0.02 of rounding
// Max Prod's 3 points on Aube, paid out of Ana's royalties: (10.00 + 4.995) × 3 % = 0.44985,
// shown 0.45. Ana's royalties: 2.29425 - 0.44985 = 1.8444, shown 1.84; all recouped from the
// 100.00 she started the period with (not 600.00: the September advance comes later).
// Gary Caos, 50 % of the profit on Ciel: receipts 700.00 + 180.00 = 880.00, the clip 150.00
// taken off, 730.00 to share, his half 365.00.
// What the statements make payable: Gary 365.00 + Max 0.45 = 365.45.
//
// The opening, in the document's four lines. Ana's sleeve, 10.00 in March of which 50 % is
// recoupable (booked once the contract page was read): nothing brought forward, 100.00 + 5.00 =
// 105.00 booked this period, 1.84 recouped (1.8444), 105.00 - 1.8444 = 103.1556 still to recoup,
// shown 103.16. Lou Vent, 10 % of Écho (a track with no sale), an advance of 20.00 in February:
// nothing brought forward, 20.00 booked, nothing recouped, 20.00 still to recoup; no report is
// behind his statement, so it names none.
// Gary's pot by track: Ciel 700.00 EUR, and Ciel 200.00 USD at 0.90 = 180.00 EUR; the clip
// (March, wholly recoupable) 150.00.
// The correction: Ciel's January was 800.00, not 700.00: receipts 980.00, 830.00 to share, his
// half 415.00; version 2 makes 50.00 more payable, 415.45 in all.
const FIGURES = {
  detail: 229, detailAsShown: 231, rounding: 2, paidToMax: 45, anaEarned: 184, anaOpening: 10000,
  potReceipts: 88000, potCosts: 15000, potNet: 73000, garyShare: 36500,
  moneyIn: 89530, eurosIn: 71030, dollarsIn: 20555, dollarsConverted: 18500,
  payable: 36545, correctedShare: 41500, correctionAdds: 5000, payableAfter: 41545,
  aube: 1500, aubeDollars: 555, aubeConverted: 500, ciel: 88000, cielDollars: 20000, cielConverted: 18000,
  anaBroughtForward: 0, anaBooked: 10500, anaAdvance: 10000, sleeve: 1000, sleeveBooked: 500, anaRecouped: 184, anaClose: 10316,
  louBooked: 2000, louClose: 2000, cielEuros: 70000,
};

const HEADER = "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise";
const euroReport = (ciel) => [
  HEADER,
  "2026-01;FR-Z03-26-00001;;Aube;Ana Sol;Spotify;FR;Stream abonnement;1 000;10,00;EUR",
  "2026-01;FR-Z03-26-00002;;Brume;Ana Sol;Spotify;FR;Stream abonnement;10;0,10;EUR",
  "2026-01;FR-Z03-26-00002;;Brume;Ana Sol;iTunes;FR;Téléchargement;1;0,10;EUR",
  "2026-01;FR-Z03-26-00004;;Dune;Ana Sol;Spotify;FR;Stream abonnement;10;0,10;EUR",
  `2026-01;FR-Z03-26-00003;;Ciel;Gary Caos;Spotify;FR;Stream abonnement;20 000;${ciel},00;EUR`,
  `Total;;;;;;;;;${Number(ciel) + 10},30;`,
  "",
].join("\n");
const DOLLAR_REPORT = [
  HEADER,
  "2026-02;FR-Z03-26-00001;;Aube;Ana Sol;Spotify;US;Stream abonnement;500;5,55;USD",
  "2026-02;FR-Z03-26-00003;;Ciel;Gary Caos;iTunes;US;Téléchargement;10;200,00;USD",
  "Total;;;;;;;;;205,55;",
  "",
].join("\n");
const ISRCS = ["FRZ032600001", "FRZ032600002", "FRZ032600003", "FRZ032600004"];
const RUN = "run-2026-01-2026-06";

const words = {
  fr: {
    workings: "COMMENT SE CALCULENT LES REDEVANCES", detailTotal: "Total du détail des redevances",
    paidToMax: "Payé sur ces redevances à Max Prod", earned: "Redevances de la période",
    rounding: (shown, exact, difference) =>
      `les lignes font ${shown} pour un total exact de ${exact}, soit un écart d’arrondi de ${difference}`,
    potReceipts: "Recettes du partage", potCosts: "Frais déduits avant le partage", potNet: "Bénéfice à partager",
    potShare: "Votre part (50 %)", rate: "1 USD = 0,90 €", drafted: "établi le", issuedOn: "émis le",
    draftPdf: "Voir le PDF en brouillon", auditPack: "Dossier de justificatifs", auditPackDone: "Dossier enregistré",
    madePayable: "Rendu payable par les relevés émis", toRecoup: "À récupérer en début de période",
    yearDollars: "Reçu en USD : 205,55 $ au taux 1 USD = 0,90 €, soit 185,00 €", yearEuros: "Reçu en EUR : 710,30 €",
    yearPaid: "Rendu payable par les relevés émis",
    pdfMoney: (cents) => `${cents < 0 ? "−" : ""}${formatFr(Math.abs(cents))} €`,
    broughtForward: "Restait à récupérer au début de la période", booked: "Avances et frais récupérables de la période",
    recouped: "Récupéré sur la période", remaining: "Reste à récupérer en fin de période",
    bookings: "AVANCES ET FRAIS DE LA PÉRIODE", advance: "Avance · janvier 2026", sleeve: "Pochette · mars 2026",
    louAdvance: "Avance · février 2026", wholly: (amount) => `récupérable à 100 % sur ${amount}`, half: (amount) => `récupérable à 50 % sur ${amount}`,
    tour: "Tournée · septembre 2026", video: "Clip vidéo · juillet 2026",
    clip: "Clip · mars 2026", cielDollars: "Ciel · 200,00 $ · 1 USD = 0,90 €", sourcesSentence: "Relevé établi à partir des rapports listés ci-dessus",
    earningsTitle: "Détail des redevances",
  },
  en: {
    workings: "HOW THE ROYALTIES ADD UP", detailTotal: "Total of the royalty detail",
    paidToMax: "Paid out of these royalties to Max Prod", earned: "Royalties for the period",
    rounding: (shown, exact, difference) =>
      `the rows come to ${shown} against an exact total of ${exact}, a rounding difference of ${difference}`,
    potReceipts: "Receipts of the split", potCosts: "Costs taken off before sharing", potNet: "Profit to share",
    potShare: "Your share (50%)", rate: "1 USD = €0.90", drafted: "drafted on", issuedOn: "issued on",
    draftPdf: "See the draft PDF", auditPack: "Audit pack", auditPackDone: "Audit pack saved",
    madePayable: "Made payable by the statements issued", toRecoup: "To recoup at the period’s start",
    yearDollars: "Received in USD: $205.55 at 1 USD = €0.90, making €185.00", yearEuros: "Received in EUR: €710.30",
    yearPaid: "Made payable by the statements issued",
    pdfMoney: (cents) => `${cents < 0 ? "−" : ""}€${formatEn(Math.abs(cents))}`,
    broughtForward: "Still to recoup at the start of the period", booked: "Advances and recoupable costs this period",
    recouped: "Recouped this period", remaining: "Still to recoup at the end of the period",
    bookings: "ADVANCES AND COSTS THIS PERIOD", advance: "Advance · January 2026", sleeve: "Pochette · March 2026",
    louAdvance: "Advance · February 2026", wholly: (amount) => `100% of ${amount} recoupable`, half: (amount) => `50% of ${amount} recoupable`,
    tour: "Tournée · September 2026", video: "Clip vidéo · July 2026",
    clip: "Clip · March 2026", cielDollars: "Ciel · $200.00 · 1 USD = €0.90", sourcesSentence: "Statement drawn up from the reports listed above",
    earningsTitle: "Royalty detail",
  },
};

function formatFr(cents) {
  const whole = String(Math.floor(cents / 100)).replace(/\B(?=(\d{3})+(?!\d))/gu, " ");
  return `${whole},${String(cents % 100).padStart(2, "0")}`;
}
function formatEn(cents) {
  const whole = String(Math.floor(cents / 100)).replace(/\B(?=(\d{3})+(?!\d))/gu, ",");
  return `${whole}.${String(cents % 100).padStart(2, "0")}`;
}

// Every kind of space as one plain space, so that texts of the PDF and the page compare.
export const plain = (text) => text.replace(/[\u00a0\u202f\u2009]/gu, " ");

// A decimal text of the snapshot as a whole number of 10^-8, read as text only.
export function units(text) {
  const match = /^(-?)(\d+)(?:\.(\d{0,8}))?$/u.exec(String(text));
  if (!match) throw new Error(`not a decimal of at most 8 places: ${text}`);
  const value = BigInt(match[2]) * 100000000n + BigInt((match[3] ?? "").padEnd(8, "0"));
  return match[1] === "-" ? -value : value;
}

// Whole cents of a number of 10^-8, ties to even.
export function centsOfUnits(value) {
  const negative = value < 0n;
  const magnitude = negative ? -value : value;
  let cents = magnitude / 1000000n;
  const rest = magnitude % 1000000n;
  if (rest > 500000n || (rest === 500000n && cents % 2n === 1n)) cents += 1n;
  return Number(negative ? -cents : cents);
}

export const snapshotCents = (text) => centsOfUnits(units(text));

export const pdfText = (path) => plain(execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" }));

// The snapshot the PDF carries, as pdfdetach gives it back.
export function attachedSnapshot(path) {
  const folder = mkdtempSync(join(path, "..", "snapshot-"));
  execFileSync("pdfdetach", ["-saveall", "-o", folder, path]);
  const [file] = readdirSync(folder);
  return JSON.parse(readFileSync(join(folder, file), "utf8"));
}

// A line of the PDF holding both texts, the label before the amount.
export function pdfLine(text, label, amount) {
  return text.split("\n").some((line) => line.includes(label) && line.indexOf(amount) > line.indexOf(label));
}

async function seed(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  writeFileSync(join(server.home, "janvier.csv"), euroReport("700"));
  writeFileSync(join(server.home, "fevrier-us.csv"), DOLLAR_REPORT);
  for (const [id, name] of [["r-eur", "janvier.csv"], ["r-usd", "fevrier-us.csv"]]) {
    const imported = await server.act("reports.import", { id, name, path: join(server.home, name) });
    check(imported.lines > 0, `import ${name}: ${JSON.stringify(imported)}`);
  }
  const rate = await server.act("rates.set", { currency: "USD", rate: "0.9", from: "2026-01", to: "2026-06" });
  check(typeof rate.row === "string", `rate: ${JSON.stringify(rate)}`);
  const added = await server.act("catalogue.add_tracks", { isrcs: ISRCS });
  check(added.added === 4, `tracks: ${JSON.stringify(added)}`);
  const tracks = Object.fromEntries((await server.read("catalogue.view")).tracks.map((track) => [track.isrc, track.id]));
  const [aube, brume, ciel, dune] = ISRCS.map((isrc) => tracks[isrc]);
  // Écho, added by hand: no report has sold it yet.
  const echo = (await server.act("catalogue.add_track", { title: "Écho", artist: "Lou Vent", isrc: "FRZ032600005" })).track;
  check(typeof echo === "string", "Écho was not added");
  const ana = await server.act("contracts.add", {
    artist: "Ana Sol", rate: 1500, tracks: [aube, brume, dune], payees: [["Ana Sol", 10000]], advance_cents: 10000, advance_month: "2026-01",
  });
  check(ana.added === true, `Ana: ${JSON.stringify(ana)}`);
  const max = await server.act("contracts.add", { kind: "points", artist: "Max Prod", rate: 300, tracks: [aube], paid_from: ana.account });
  check(max.added === true, `Max: ${JSON.stringify(max)}`);
  const gary = await server.act("contracts.add", { kind: "profit_split", artist: "Gary Caos", rate: 5000, tracks: [ciel] });
  check(gary.added === true, `Gary: ${JSON.stringify(gary)}`);
  const cost = await server.act("costs.add", { account: gary.account, what: "Clip", amount_cents: 15000, month: "2026-03", recoupable: 10000 });
  check(cost.added === true, `cost: ${JSON.stringify(cost)}`);
  const later = await server.act("contracts.advance", { account: ana.account, amount_cents: 50000, month: "2026-09", what: "Tournée" });
  check(later.added === true, `later advance: ${JSON.stringify(later)}`);
  const lou = await server.act("contracts.add", {
    artist: "Lou Vent", rate: 1000, tracks: [echo], payees: [["Lou Vent", 10000]], advance_cents: 2000, advance_month: "2026-02",
  });
  check(lou.added === true, `Lou: ${JSON.stringify(lou)}`);
  return { ana: ana.account, max: max.account, gary: gary.account, lou: lou.account, aube, ciel };
}

// The files the page's commands opened so far, once there are `count` of them.
export async function openedFiles(server, page, count) {
  let opened = await server.control("/__test/opened");
  for (let i = 0; i < 100 && opened.files.length < count; i += 1) {
    await page.waitForTimeout(200);
    opened = await server.control("/__test/opened");
  }
  check(opened.files.length >= count, `opened: ${JSON.stringify(opened.files)}`);
  return opened.files;
}

// The issued statement's PDF as open_statement writes it, with its text and snapshot.
export async function issuedPdf(server, statement) {
  const before = (await server.control("/__test/opened")).files.length;
  await server.cmd("open_statement", { id: statement });
  const files = (await server.control("/__test/opened")).files;
  check(files.length === before + 1, `open_statement: ${JSON.stringify(files)}`);
  const path = files[files.length - 1];
  checkNoOrphans(path, `statement ${statement}`);
  const whole = attachedSnapshot(path);
  return { path, bytes: readFileSync(path), text: pdfText(path), snapshot: whole.statement, whole };
}

// The summary's rows on the page, as [label, amount] texts.
async function summaryRows(page) {
  return page.locator(".th-summary-block").first().locator(".th-summary-row").evaluateAll((rows) =>
    rows.map((row) => [row.querySelector("dt")?.textContent ?? "", row.querySelector("dd")?.textContent ?? ""]));
}

export function statementFigureTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    tests.push([`${locale}: every statement shows how its royalties add up, on the page, in its PDF and in its snapshot; the year and the catalogue keep each currency; paid and payable read alike`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        const ids = await seed(server);
        const money = (cents) => page.evaluate(([l, c]) => new Intl.NumberFormat(l, { style: "currency", currency: "EUR" }).format(c / 100), [locale, cents]);
        const dollars = (cents) => page.evaluate(([l, c]) => new Intl.NumberFormat(l, { style: "currency", currency: "USD" }).format(c / 100), [locale, cents]);
        const shown = async (locator) => plain((await locator.textContent()) ?? "");
        const has = async (locator, ...texts) => {
          const text = await shown(locator);
          for (const wanted of texts) check(text.includes(plain(wanted)), `${JSON.stringify(wanted)} is not in ${JSON.stringify(text)}`);
        };

        // The contract page before the September advance: the period starts with 100.00.
        await page.goto(`${server.url}/contracts/${ids.ana}`);
        const terms = page.locator(".th-contract-terms");
        await terms.waitFor();
        await page.locator(".th-contract-pace").waitFor();
        await has(terms.locator(".th-contract-term", { hasText: w.toRecoup }), await money(FIGURES.anaOpening));
        check(!(await shown(terms)).includes(plain(await money(60000))), "the card counts the later advance");
        await tallShots("contracts")(page, `figures-contract-opening-${lang}`);
        const sleeve = await server.act("costs.add", { account: ids.ana, what: "Pochette", amount_cents: FIGURES.sleeve, month: "2026-03", recoupable: 5000 });
        check(sleeve.added === true, `sleeve: ${JSON.stringify(sleeve)}`);

        // The catalogue in the label's currency, the dollars beside it.
        await page.goto(`${server.url}/catalogue`);
        const aube = page.locator(`tr[data-track="${ids.aube}"]`);
        const ciel = page.locator(`tr[data-track="${ids.ciel}"]`);
        await aube.waitFor();
        await has(aube, await money(FIGURES.aube), await dollars(FIGURES.aubeDollars), await money(FIGURES.aubeConverted));
        await has(ciel, await money(FIGURES.ciel), await dollars(FIGURES.cielDollars), await money(FIGURES.cielConverted));
        await tallShots("catalogue")(page, `figures-catalogue-${lang}`);

        // Ana's draft: the parts beside the royalty line, and a draft PDF that was never issued.
        await page.goto(`${server.url}/statements/${ids.ana}`);
        const parts = page.getByTestId("workings-parts");
        await parts.waitFor();
        await has(parts, await money(FIGURES.detail), await money(-FIGURES.paidToMax), await money(FIGURES.anaEarned), "Max Prod");
        await has(page.getByTestId("detail-rounding"), await money(FIGURES.detailAsShown), await money(FIGURES.detail), await money(FIGURES.rounding));
        await has(page.getByTestId("workings-rates"), w.rate);
        await tallShots("statements")(page, `figures-draft-ana-${lang}`);
        await page.getByRole("button", { name: w.draftPdf }).click();
        const [draft] = await openedFiles(server, page, 1);
        const draftText = pdfText(draft);
        checkNoOrphans(draft, "Ana's draft");
        check(draftText.includes(w.drafted) && !draftText.includes(w.issuedOn), `the draft says it was issued: ${draftText.slice(0, 600)}`);

        // Issued: each statement's page, PDF and snapshot.
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", currency: "EUR", language: lang, issued_on: [2026, 7, 1] });
        check(issued.issued === true && issued.statements.length === 4, `issue: ${JSON.stringify(issued)}`);
        const archive = async () => {
          const answer = await server.read("statements.archive");
          return Array.isArray(answer) ? answer : answer.statements;
        };
        const first = Object.fromEntries((await archive()).map((statement) => [statement.account, statement.id]));

        const anaPdf = await issuedPdf(server, first[ids.ana]);
        const anaSnap = anaPdf.snapshot;
        const exact = anaSnap.breakdown.reduce((sum, row) => sum + units(row.royalty), 0n);
        check(centsOfUnits(exact) === FIGURES.detail, `snapshot detail ${exact}`);
        check(anaSnap.breakdown.reduce((sum, row) => sum + snapshotCents(row.royalty), 0) === FIGURES.detailAsShown, "snapshot rows as shown");
        check(snapshotCents(anaSnap.paid_to_others) === FIGURES.paidToMax && snapshotCents(anaSnap.earned) === FIGURES.anaEarned,
          `snapshot ${anaSnap.paid_to_others} ${anaSnap.earned}`);
        check(snapshotCents(anaSnap.unrecouped_open) === FIGURES.anaBooked, `snapshot opening ${anaSnap.unrecouped_open}`);
        // The opening in four lines, the same on the page, in the PDF and in the snapshot.
        const opening = [[w.broughtForward, FIGURES.anaBroughtForward], [w.booked, FIGURES.anaBooked], [w.recouped, FIGURES.anaRecouped], [w.remaining, FIGURES.anaClose]];
        check(snapshotCents(anaSnap.brought_forward) === FIGURES.anaBroughtForward && snapshotCents(anaSnap.booked) === FIGURES.anaBooked &&
          snapshotCents(anaSnap.recouped) === FIGURES.anaRecouped && snapshotCents(anaSnap.unrecouped_close) === FIGURES.anaClose,
          `snapshot's opening ${JSON.stringify([anaSnap.brought_forward, anaSnap.booked, anaSnap.recouped, anaSnap.unrecouped_close])}`);
        for (const [label, cents] of opening) check(pdfLine(anaPdf.text, label, w.pdfMoney(cents)), `PDF: ${label} ${w.pdfMoney(cents)} in\n${anaPdf.text}`);
        // Each advance and cost of the period, named, with its month, amount and recoupable share.
        check(anaPdf.text.includes(w.bookings), `the PDF lists no bookings:\n${anaPdf.text}`);
        check(pdfLine(anaPdf.text, w.advance, w.pdfMoney(FIGURES.anaAdvance)) && pdfLine(anaPdf.text, w.sleeve, w.pdfMoney(FIGURES.sleeveBooked)),
          `PDF bookings in\n${anaPdf.text}`);
        check(anaPdf.text.includes(w.wholly(w.pdfMoney(FIGURES.anaAdvance))) && anaPdf.text.includes(w.half(w.pdfMoney(FIGURES.sleeve))),
          `PDF recoupable shares in\n${anaPdf.text}`);
        const booked = anaSnap.bookings.map((b) => [b.what, b.kind, b.month, snapshotCents(b.amount), b.recoupable, snapshotCents(b.booked)]);
        check(JSON.stringify(booked) === JSON.stringify([["", "advance", "2026-01", FIGURES.anaAdvance, "1.00000000", FIGURES.anaAdvance],
          ["Pochette", "cost", "2026-03", FIGURES.sleeve, "0.50000000", FIGURES.sleeveBooked]]), `snapshot bookings ${JSON.stringify(anaSnap.bookings)}`);
        check(anaPdf.text.includes(w.workings), "the PDF has no workings");
        for (const [label, cents] of [[w.detailTotal, FIGURES.detail], [w.paidToMax, -FIGURES.paidToMax], [w.earned, FIGURES.anaEarned]]) {
          check(pdfLine(anaPdf.text, label, w.pdfMoney(cents)), `PDF: ${label} ${w.pdfMoney(cents)} in\n${anaPdf.text}`);
        }
        check(anaPdf.text.replace(/\s+/gu, " ").includes(w.rounding(w.pdfMoney(FIGURES.detailAsShown), w.pdfMoney(FIGURES.detail), w.pdfMoney(FIGURES.rounding))),
          "the PDF does not name the rounding");
        check(anaPdf.text.includes(w.rate), "the PDF has no rate");
        await page.goto(`${server.url}/archive/${first[ids.ana]}`);
        await parts.waitFor();
        await has(parts, await money(FIGURES.detail), await money(-FIGURES.paidToMax), await money(FIGURES.anaEarned));
        await has(page.getByTestId("detail-total"), await money(FIGURES.detail));
        const rowsShown = (await summaryRows(page)).map(([label, value]) => [plain(label), plain(value)]);
        for (const [label, cents] of opening) {
          check(rowsShown.some(([l, v]) => l === label && v === plain(w.pdfMoney(cents)) || l === label && v === plain(w.pdfMoney(cents)).replace("−", "-")),
            `page summary: ${label} ${w.pdfMoney(cents)} in ${JSON.stringify(rowsShown)}`);
        }
        const pageBookings = page.getByTestId("statement-bookings");
        await has(pageBookings, w.advance, await money(FIGURES.anaAdvance), w.wholly(await money(FIGURES.anaAdvance)),
          w.sleeve, await money(FIGURES.sleeveBooked), w.half(await money(FIGURES.sleeve)));
        await tallShots("statements")(page, `figures-issued-ana-${lang}`);

        // Lou: an advance and no sale; no report behind his statement, so the PDF names none.
        const louPdf = await issuedPdf(server, first[ids.lou]);
        for (const [label, cents] of [[w.broughtForward, 0], [w.booked, FIGURES.louBooked], [w.recouped, 0], [w.remaining, FIGURES.louClose]]) {
          check(pdfLine(louPdf.text, label, w.pdfMoney(cents)), `Lou's PDF: ${label} ${w.pdfMoney(cents)} in\n${louPdf.text}`);
        }
        check(pdfLine(louPdf.text, w.louAdvance, w.pdfMoney(FIGURES.louBooked)), `Lou's advance in\n${louPdf.text}`);
        check(!louPdf.text.includes(w.sourcesSentence), `Lou's PDF speaks of reports listed:\n${louPdf.text}`);
        await page.goto(`${server.url}/archive/${first[ids.lou]}`);
        await page.getByTestId("statement-bookings").waitFor();
        await has(page.getByTestId("statement-bookings"), w.louAdvance, await money(FIGURES.louBooked));
        check((await page.locator(".th-earnings-table").count()) === 0, "Lou's page shows a royalty detail over no rows");

        const garyPdf = await issuedPdf(server, first[ids.gary]);
        const share = garyPdf.snapshot.profit_shares[0];
        check(snapshotCents(share.amount) === FIGURES.garyShare && share.share.startsWith("0.5"), `snapshot share ${JSON.stringify(share)}`);
        check(snapshotCents(garyPdf.snapshot.earned) === FIGURES.garyShare, `snapshot earned ${garyPdf.snapshot.earned}`);
        for (const [label, cents] of [[w.potReceipts, FIGURES.potReceipts], [w.potCosts, -FIGURES.potCosts], [w.potNet, FIGURES.potNet], [w.potShare, FIGURES.garyShare]]) {
          check(pdfLine(garyPdf.text, label, w.pdfMoney(cents)), `PDF: ${label} ${w.pdfMoney(cents)} in\n${garyPdf.text}`);
        }
        check(garyPdf.text.includes(w.rate), `Gary's PDF has no rate:\n${garyPdf.text}`);
        // The pot's receipts by track in each currency, and its cost by name.
        check(pdfLine(garyPdf.text, "Ciel", w.pdfMoney(FIGURES.cielEuros)) && pdfLine(garyPdf.text, w.cielDollars, w.pdfMoney(FIGURES.cielConverted)),
          `Gary's PDF receipts by track in\n${garyPdf.text}`);
        check(pdfLine(garyPdf.text, w.clip, w.pdfMoney(-FIGURES.potCosts)), `Gary's PDF names no cost in\n${garyPdf.text}`);
        const [potSnap] = garyPdf.whole.pots;
        const receipts = potSnap.receipt_lines.map((r) => [r.track, r.currency, snapshotCents(r.amount), r.rate, snapshotCents(r.converted)]);
        check(JSON.stringify(receipts) === JSON.stringify([[ids.ciel, "EUR", FIGURES.cielEuros, "1.00000000", FIGURES.cielEuros],
          [ids.ciel, "USD", FIGURES.cielDollars, "0.90000000", FIGURES.cielConverted]]), `snapshot receipts ${JSON.stringify(potSnap)}`);
        check(potSnap.cost_entries.length === 1 && potSnap.cost_entries[0].what === "Clip" && potSnap.cost_entries[0].month === "2026-03" &&
          snapshotCents(potSnap.cost_entries[0].booked) === FIGURES.potCosts && snapshotCents(potSnap.costs) === FIGURES.potCosts,
          `snapshot costs ${JSON.stringify(potSnap)}`);
        check(potSnap.receipt_lines.reduce((sum, r) => sum + units(r.converted), 0n) === units(potSnap.receipts) &&
          snapshotCents(potSnap.receipts) === FIGURES.potReceipts && snapshotCents(potSnap.net) === FIGURES.potNet, `the receipts add up: ${JSON.stringify(potSnap)}`);
        await page.goto(`${server.url}/archive/${first[ids.gary]}`);
        const pot = page.getByTestId("workings-pot");
        await pot.waitFor();
        await has(pot, await money(FIGURES.potReceipts), await money(-FIGURES.potCosts), await money(FIGURES.potNet), await money(FIGURES.garyShare));
        await has(page.getByTestId("pot-receipts"), "Ciel", await money(FIGURES.cielEuros), await dollars(FIGURES.cielDollars), w.rate, await money(FIGURES.cielConverted));
        await has(page.getByTestId("pot-costs"), w.clip, await money(-FIGURES.potCosts));
        check((await page.locator(".th-earnings-table").count()) === 0 && !(await shown(page.locator("body"))).includes(w.earningsTitle),
          "Gary's page shows the royalty detail's headings over no rows");
        await tallShots("statements")(page, `figures-issued-gary-${lang}`);

        // The audit pack of Gary's statement lists the clip, taken off his pot.
        const packs = join(server.home, `packs-${lang}`);
        mkdirSync(packs);
        await server.control("/__test/dialog", { answers: [packs] });
        await page.getByRole("button", { name: w.auditPack }).click();
        await page.getByRole("status").getByText(w.auditPackDone).waitFor();
        const [pack] = readdirSync(packs);
        const costs = JSON.parse(execFileSync("unzip", ["-p", join(packs, pack), "4 costs/costs.json"], { encoding: "utf8" }));
        check(costs.length === 1 && costs[0].entry.amount.startsWith("150") && costs[0].entry.target.pot, `costs.json: ${JSON.stringify(costs)}`);
        check(costs[0].what === "Clip" && costs[0].month === "2026-03" && costs[0].amount === "150.00" && costs[0].recoupable === "1.0000" &&
          costs[0].booked === "150.00" && costs[0].in_period === true, `costs.json: ${JSON.stringify(costs)}`);

        // The year in two currencies: the dollars converted at the rate entered, the parts adding up.
        const year = (await server.read("yearly.report", { year: 2026, currency: "EUR", today: "2026-07-02" })).report;
        check(year.moneyIn === FIGURES.moneyIn && year.foreign[0].converted === FIGURES.dollarsConverted && year.foreign[0].convertedFrom === FIGURES.dollarsIn,
          `year: ${JSON.stringify(year)}`);
        check(year.paid === FIGURES.payable, `year paid ${year.paid}`);
        const yearPdf = await server.read("yearly.report", { year: 2026, currency: "EUR", today: "2026-07-02", pdf: true, language: lang });
        const yearText = pdfText(yearPdf.path);
        check(yearText.includes(w.pdfMoney(FIGURES.moneyIn)) && yearText.includes(w.yearDollars) && yearText.includes(w.yearEuros),
          `the year's PDF:\n${yearText}`);
        await page.goto(`${server.url}/archive`);
        const tiles = page.locator(".th-year-tiles");
        await tiles.waitFor();
        await has(tiles, await money(FIGURES.moneyIn), await money(FIGURES.payable), w.yearPaid);
        await has(page.getByTestId("money-in-parts"), await money(FIGURES.eurosIn), await dollars(FIGURES.dollarsIn), await money(FIGURES.dollarsConverted), w.rate);
        await tallShots("archive")(page, `figures-year-${lang}`);

        // The correction: Ciel's January was 800.00. Version 2 of Gary's statement adds 50.00.
        writeFileSync(join(server.home, "janvier-corrige.csv"), euroReport("800"));
        const replaced = await server.act("reports.import", {
          id: "r-eur-2", name: "janvier-corrige.csv", path: join(server.home, "janvier-corrige.csv"), replaces: "r-eur", correction: "Ciel", opened_on: [2026, 8, 3],
        });
        check(replaced.lines > 0, `replacement: ${JSON.stringify(replaced)}`);
        const open = (await server.read("statements.periods")).find((period) => period.run === RUN)?.openCorrection;
        check(open?.id, `no open correction: ${JSON.stringify(replaced)}`);
        const preview = await server.read("corrections.preview", { run: RUN });
        const corrected = await server.act("corrections.issue", { id: open.id, expected: preview.expected, issued_on: [2026, 8, 3], language: lang });
        check(corrected.statements?.length === 1, `correction: ${JSON.stringify(corrected)}`);
        // The statement issued first keeps its bytes.
        check((await issuedPdf(server, first[ids.gary])).bytes.equals(garyPdf.bytes), "the first statement's PDF changed");
        const after = Object.fromEntries((await archive()).filter((statement) => !statement.replacedBy).map((statement) => [statement.account, statement.id]));
        check(after[ids.gary] !== first[ids.gary], "no new version of Gary's statement");
        await issuedPdf(server, after[ids.gary]);

        const overview = await server.read("statements.overview");
        check(overview.payable.total === FIGURES.payableAfter && overview.payable.accounts[ids.gary] === FIGURES.correctedShare,
          `payable: ${JSON.stringify(overview.payable)}`);
        await page.goto(`${server.url}/statements`);
        const figures = page.locator(".th-figures");
        await figures.waitFor();
        await has(figures, await money(FIGURES.payableAfter), w.madePayable);
        await has(page.getByTestId("payable-issues"), await money(FIGURES.payable), await money(FIGURES.correctionAdds));
        await has(page.locator(`tr[data-account="${ids.gary}"]`), await money(FIGURES.correctedShare));
        await tallShots("statements")(page, `figures-corrected-run-${lang}`);
        await page.goto(`${server.url}/`);
        await has(page.getByTestId("home-period"), await money(FIGURES.payableAfter), w.madePayable);
        await tallShots("home")(page, `figures-home-payable-${lang}`);
        await page.goto(`${server.url}/archive`);
        await has(page.getByTestId("period-payable"), await money(FIGURES.payableAfter), w.madePayable);
        await has(page.locator(".th-year-tiles"), await money(FIGURES.payableAfter), w.yearPaid);
        await tallShots("archive")(page, `figures-archive-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);
    tests.push([`${locale}: a producer's corrected statement and its artist's hold no sentence, title or page over nothing, and open in the document's lines`, async () => {
      // Aube's January was 20.00, not 10.00: Max's points (20.00 + 4.995) × 3 % = 0.74985, shown 0.75.
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      try {
        const ids = await seed(server);
        const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", currency: "EUR", language: lang, issued_on: [2026, 7, 1] });
        check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
        writeFileSync(join(server.home, "janvier-aube.csv"), euroReport("700").replace("1 000;10,00;EUR", "1 000;20,00;EUR").replace("Total;;;;;;;;;710,30;", "Total;;;;;;;;;720,30;"));
        const replaced = await server.act("reports.import", {
          id: "r-eur-2", name: "janvier-aube.csv", path: join(server.home, "janvier-aube.csv"), replaces: "r-eur", correction: "Aube", opened_on: [2026, 8, 3],
        });
        check(replaced.lines > 0, `replacement: ${JSON.stringify(replaced)}`);
        const open = (await server.read("statements.periods")).find((period) => period.run === RUN)?.openCorrection;
        check(open?.id, "no open correction");
        const preview = await server.read("corrections.preview", { run: RUN });
        const corrected = await server.act("corrections.issue", { id: open.id, expected: preview.expected, issued_on: [2026, 8, 3], language: lang });
        check(corrected.statements?.length >= 2, `correction: ${JSON.stringify(corrected)}`);
        const answer = await server.read("statements.archive");
        const live = (Array.isArray(answer) ? answer : answer.statements).filter((statement) => !statement.replacedBy);
        for (const statement of live) await issuedPdf(server, statement.id);
        const max = live.find((statement) => statement.account === ids.max);
        check(max && max.version === 2, `Max's statement: ${JSON.stringify(max)}`);
        const maxPdf = await issuedPdf(server, max.id);
        check(snapshotCents(maxPdf.snapshot.earned) === 75, `Max's snapshot ${maxPdf.snapshot.earned}`);
        const lines = [[w.broughtForward, 0], [w.earned, 75], [w.recouped, 0], [w.remaining, 0]];
        for (const [label, cents] of lines) check(pdfLine(maxPdf.text, label, w.pdfMoney(cents)), `Max's PDF: ${label} ${w.pdfMoney(cents)} in\n${maxPdf.text}`);
        check(!maxPdf.text.includes(w.booked), `Max's PDF books nothing:\n${maxPdf.text}`);
        await page.goto(`${server.url}/archive/${max.id}`);
        await page.locator(".th-summary-block").first().waitFor();
        const rowsShown = (await summaryRows(page)).map(([label, value]) => [plain(label), plain(value)]);
        for (const [label, cents] of lines) {
          check(rowsShown.some(([l, v]) => l === label && v === plain(w.pdfMoney(cents))), `Max's page: ${label} ${w.pdfMoney(cents)} in ${JSON.stringify(rowsShown)}`);
        }
        await tallShots("statements")(page, `figures-corrected-producer-${lang}`);

        // The next half-year: Aube sells 10.00 in July, Ana books a video of 10.00 in July, half of
        // it recoupable. Brought forward: what the corrected statement left of the January advance
        // (no sleeve here), 100.00 - (3.79425 - 0.74985) = 96.9556, shown 96.96; booked: the tour's
        // 500.00 (September) and 5.00 of the video, 505.00; royalties 1.50 - 0.30 = 1.20, all
        // recouped; still to recoup 96.9556 + 505.00 - 1.20 = 600.7556, shown 600.76.
        writeFileSync(join(server.home, "juillet.csv"), [HEADER, "2026-07;FR-Z03-26-00001;;Aube;Ana Sol;Spotify;FR;Stream abonnement;1 000;10,00;EUR",
          "Total;;;;;;;;;10,00;", ""].join("\n"));
        const july = await server.act("reports.import", { id: "r-jul", name: "juillet.csv", path: join(server.home, "juillet.csv") });
        check(july.lines > 0, `July: ${JSON.stringify(july)}`);
        const video = await server.act("costs.add", { account: ids.ana, what: "Clip vidéo", amount_cents: 1000, month: "2026-07", recoupable: 5000 });
        check(video.added === true, `video: ${JSON.stringify(video)}`);
        const next = [[w.broughtForward, 9696], [w.booked, 50500], [w.earned, 120], [w.recouped, 120], [w.remaining, 60076]];
        await page.goto(`${server.url}/statements/${ids.ana}`);
        await page.getByTestId("statement-bookings").waitFor();
        const nextShown = (await summaryRows(page)).map(([label, value]) => [plain(label), plain(value)]);
        for (const [label, cents] of next) {
          check(nextShown.some(([l, v]) => l === label && v === plain(w.pdfMoney(cents))), `Ana's next draft: ${label} ${w.pdfMoney(cents)} in ${JSON.stringify(nextShown)}`);
        }
        const nextBookings = plain((await page.getByTestId("statement-bookings").textContent()) ?? "");
        for (const wanted of [w.tour, w.video, w.half(w.pdfMoney(1000)), w.pdfMoney(50000), w.pdfMoney(500)]) {
          check(nextBookings.includes(plain(wanted)), `Ana's next bookings: ${wanted} in ${nextBookings}`);
        }
        await tallShots("statements")(page, `figures-next-draft-ana-${lang}`);
        const before = (await server.control("/__test/opened")).files.length;
        await page.getByRole("button", { name: w.draftPdf }).click();
        const draft = (await openedFiles(server, page, before + 1))[before];
        checkNoOrphans(draft, "Ana's next draft");
        const draftText = pdfText(draft);
        for (const [label, cents] of next) check(pdfLine(draftText, label, w.pdfMoney(cents)), `Ana's next draft PDF: ${label} ${w.pdfMoney(cents)} in\n${draftText}`);
        check(pdfLine(draftText, w.tour, w.pdfMoney(50000)) && pdfLine(draftText, w.video, w.pdfMoney(500)) && draftText.includes(w.half(w.pdfMoney(1000))),
          `Ana's next draft PDF bookings in\n${draftText}`);
        const draftSnap = attachedSnapshot(draft).statement;
        check(snapshotCents(draftSnap.brought_forward) === 9696 && snapshotCents(draftSnap.booked) === 50500 && snapshotCents(draftSnap.unrecouped_close) === 60076 &&
          JSON.stringify(draftSnap.bookings.map((b) => [b.what, b.month, snapshotCents(b.amount), b.recoupable, snapshotCents(b.booked)])) ===
            JSON.stringify([["Clip vidéo", "2026-07", 1000, "0.50000000", 500], ["Tournée", "2026-09", 50000, "1.00000000", 50000]]),
          `Ana's next draft snapshot: ${JSON.stringify(draftSnap)}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);
  }
  return tests;
}
