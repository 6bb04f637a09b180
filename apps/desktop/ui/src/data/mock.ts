// The preview's data layer: a fictional label answered from memory, with the same shapes as the
// live data layer. Nothing is stored; every change lives until the page is reloaded.

import { today as todayText } from "../format/format";
import { portalAddress } from "../settings";
import { pageLanguage } from "../i18n/language";
import { gateItem, type Check } from "./gate";
import { correctionSample, linesSample } from "./mockCorrections";
import { archiveHeaders, archiveTables, checkChoices, sampleArchive, sampleSheet } from "./mockMapping";
import { archiveSample, historyPreviewSample, issuedPeriodsSample, reconcileSample, yearReportSample } from "./mockArchive";
import type { Core } from "./live";
import { pair, type ReviewItem, type TextPair, type WorkspaceSummary } from "./types";

const delayMs = 120;
const english = pageLanguage() === "en";
const currency = english ? "USD" : "EUR";
const country = english ? "US" : "FR";
const lang = <T,>(fr: T, en: T): T => (english ? en : fr);
const tp = (fr: string, en: string): TextPair => ({ fr, en });

function answer<T>(value: T): Promise<T> {
  return new Promise((resolve) => setTimeout(() => resolve(structuredClone(value)), delayMs));
}

class ExampleError extends Error {
  readonly code: string;
  constructor(code: string) {
    super(code);
    this.code = code;
  }
}

// --- fixed samples ------------------------------------------------------------------------

interface SampleLine {
  title: string;
  channel: TextPair;
  territory: TextPair;
  quantity: number;
  base: number;
  provenance: string;
}

interface SampleAccount {
  id: string;
  name: string;
  contract: string;
  rate: number;
  opening: number;
  payees: { name: string; share: number }[];
  lines: SampleLine[];
}

const streaming = tp("Streaming", "Streaming");
const download = tp("Téléchargement", "Download");
const physical = tp("Physique", "Physical");
const home = english ? tp("États-Unis", "United States") : tp("France", "France");
const abroad = tp("Étranger", "Abroad");
const reportA = lang("Distrib Nord 2026-S1.csv", "NorthDist 2026-H1.csv");
const reportB = lang("Vinyles Express 2026-S1.xlsx", "Vinyl Express 2026-H1.xlsx");

export const accounts: SampleAccount[] = [
  {
    id: "lune-rousse",
    name: "Lune Rousse",
    contract: lang("Contrat d’artiste, 2024", "Artist contract, 2024"),
    rate: 1800,
    opening: 150_000,
    payees: [{ name: "Lune Rousse", share: 10_000 }],
    lines: [
      { title: "Marée basse", channel: streaming, territory: home, quantity: 412_000, base: 98_500, provenance: `${reportA} · 12–118` },
      { title: "Phare", channel: streaming, territory: abroad, quantity: 96_000, base: 21_500, provenance: `${reportA} · 119–164` },
      { title: "Marée basse", channel: physical, territory: home, quantity: 320, base: 256_000, provenance: `${reportB} · 4–9` },
    ],
  },
  {
    id: "les-tilleuls",
    name: "Les Tilleuls",
    contract: lang("Contrat de groupe, 2023", "Band contract, 2023"),
    rate: 2000,
    opening: 0,
    payees: [
      { name: "Ana Morel", share: 4000 },
      { name: "Jules Bret", share: 3000 },
      { name: "Sami Ouali", share: 3000 },
    ],
    lines: [
      { title: "Été indien", channel: streaming, territory: home, quantity: 188_000, base: 45_000, provenance: `${reportA} · 165–240` },
      { title: "Été indien", channel: download, territory: abroad, quantity: 640, base: 38_400, provenance: `${reportA} · 241–250` },
    ],
  },
  {
    id: "orage",
    name: "Orage",
    contract: lang("Licence, 2025", "Licence, 2025"),
    rate: 1600,
    opening: 500_000,
    payees: [{ name: "Orage", share: 10_000 }],
    lines: [{ title: "Nuit blanche", channel: streaming, territory: home, quantity: 52_000, base: 12_500, provenance: `${reportA} · 251–280` }],
  },
];

function royalty(base: number, rate: number): number {
  if ((base * rate) % 10_000 !== 0) throw new Error("the sample data must divide exactly");
  return (base * rate) / 10_000;
}

function statementOf(account: SampleAccount) {
  const lines = account.lines.map((line) => ({ ...line, royalty: royalty(line.base, account.rate) }));
  const earned = lines.reduce((sum, line) => sum + line.royalty, 0);
  const recouped = Math.min(earned, account.opening);
  const due = earned - recouped;
  for (const payee of account.payees) {
    if ((due * payee.share) % 10_000 !== 0) throw new Error("the sample data must divide exactly");
  }
  return {
    account: account.id,
    name: account.name,
    contract: account.contract,
    rate: account.rate,
    currency,
    opening: account.opening,
    earned,
    recouped,
    due,
    carried: 0,
    closing: account.opening - recouped,
    payees: account.payees.map((payee) => ({ ...payee, due: (due * payee.share) / 10_000 })),
    payouts: account.payees.map((payee) => ({ payee: payee.name, share: payee.share, due: (due * payee.share) / 10_000 })),
    period: { from: "2026-01", to: "2026-06" },
    unrecoupedOpen: account.opening,
    unrecoupedClose: account.opening - recouped,
    adjusted: 0,
    adjustments: [],
    version: 1,
    breakdown: lines.map((line) => ({
      track: line.title,
      title: line.title,
      part: "track",
      album: [],
      channel: line.channel,
      territory: line.territory,
      quantity: line.quantity,
      base: line.base,
      rate: account.rate,
      royalty: line.royalty,
      provenance: line.provenance,
    })),
    snapshot: `${lang("exemple-", "example-")}${account.id}`,
  };
}

// Computed once when the module loads: a sample that does not divide stops the module here.
const statements = accounts.map(statementOf);

// --- computers and history -----------------------------------------------------------------

const deviceHere = "a3f09c21d4e85b7610c2f4a9e8d3b5c7";
const deviceOffice = "5c8e1b7f20a94d36b1e7c0f2a6d4e9b3";

// The preview's computers: this one, the office computer and one removed.
export function sampleDevices() {
  return answer([
    { id: deviceHere, this: true, removed: false, role: "owner", name: lang("Portable de Camille", "Casey’s laptop") },
    { id: deviceOffice, this: false, removed: false, role: "staff", name: lang("Ordinateur du bureau", "Office computer") },
    { id: "9d2e4f6a8b0c1e3f5a7b9c0d2e4f6a8b", this: false, removed: true, role: "read_only", name: lang("Ancien portable", "Old laptop") },
  ]);
}

// Six entries from two computers, newest first.
function sampleHistory(): Record<string, unknown>[] {
  const entries: [string, string, string][] = [
    ["key_date.accept", "2026-07-27T15:42:00Z", deviceHere],
    ["cost.add", "2026-07-24T09:12:00Z", deviceOffice],
    ["report.import", "2026-07-24T09:05:00Z", deviceOffice],
    ["report.import", "2026-07-21T16:30:00Z", deviceHere],
    ["contract.add", "2026-07-18T11:20:00Z", deviceHere],
    ["catalogue.add_tracks", "2026-07-17T10:02:00Z", deviceHere],
  ];
  return entries.map(([act, at, device], index) => ({ op: `op-sample-${6 - index}`, at, device, act, rows: 1 }));
}

// --- preview state --------------------------------------------------------------------------

const state = {
  decided: new Set<string>(),
  finished: new Set<string>(),
  aiMailboxes: [lang("demos@label-exemple.fr", "demos@example-label.com")],
  feedback: new Map<string, unknown>(),
  issued: [] as { from: string; to: string; issuedOn: string }[],
  periodMonths: 6,
  previewMonth: "2026-06",
  importCalls: 0,
  portals: [
    {
      account: accounts[0].id,
      name: accounts[0].name,
      id: "7f3a9c2e5b1d4f60a8e2c4b6d9f1a3e5",
      published: true,
      publishedOn: "2026-07-25",
      link: `${portalAddress}/p/7f3a9c2e5b1d4f60a8e2c4b6d9f1a3e5#${"0".repeat(64)}`,
      stale: false,
      corrected: false,
    } as Record<string, unknown>,
  ],
  history: sampleHistory(),
  taught: 0,
  reports: [
    { id: "distrib-nord-s1", distributor: lang("Distrib Nord", "NorthDist"), file: reportA, months: "2026-01 → 2026-06", currency, net: 215_900, rows: 3412, imported: "2026-07-21", removable: true },
    { id: "vinyles-s1", distributor: lang("Vinyles Express", "Vinyl Express"), file: reportB, months: "2026-01 → 2026-06", currency, net: 256_000, rows: 486, imported: "2026-07-24", removable: true },
  ] as { id: string; distributor: string; file: string; months: string; currency: string; net: number; rows: number; imported: string; removable: boolean }[],
  formats: [
    { id: "format-vinyles", distributor: lang("Vinyles Express", "Vinyl Express"), amount: "Montant net", currency, currencyColumn: null, taughtOn: "2026-07-24" },
  ] as { id: string; distributor: string; amount: string; currency: string | null; currencyColumn: string | null; taughtOn: string }[],
};

// --- periods ------------------------------------------------------------------------------

function addMonths(month: string, count: number): string {
  const [year, m] = month.split("-").map(Number);
  const index = year * 12 + (m - 1) + count;
  return `${String(Math.floor(index / 12)).padStart(4, "0")}-${String((index % 12) + 1).padStart(2, "0")}`;
}

function closedThrough(): string {
  return state.issued.reduce((latest, period) => (period.to > latest ? period.to : latest), "2025-12");
}

function nextPeriod(months: number) {
  const from = addMonths(closedThrough(), 1);
  const first = Number(from.slice(5, 7)) - 1;
  const blockStart = first - (first % months);
  const to = `${from.slice(0, 4)}-${String(blockStart + months).padStart(2, "0")}`;
  return { from, to, transitional: first % months !== 0 };
}

function lastDay(month: string): string {
  const [year, m] = month.split("-").map(Number);
  return new Date(Date.UTC(year, m, 0)).toISOString().slice(0, 10);
}

function currentPeriod() {
  if (state.previewMonth > closedThrough()) return { ...nextPeriod(state.periodMonths), issued: false };
  const last = state.issued[state.issued.length - 1];
  return last ? { from: last.from, to: last.to, transitional: false, issued: true } : { from: "2025-07", to: "2025-12", transitional: false, issued: true };
}

// --- suggestions ---------------------------------------------------------------------------

const sender = lang("Camille Fabre <camille@management-fabre.fr>", "Casey Fields <casey@fields-management.com>");

const suggestionSamples: ReviewItem[] = [
  {
    id: "sugg-contract",
    kind: "contract",
    title: tp("Conditions lues dans « contrat_orage_2025.pdf »".replace("« ", "«\u00a0").replace(" »", "\u00a0»"), "Terms read in “contrat_orage_2025.pdf”"),
    detail: pair((t) => t.live.review.detailContract),
    source: { from: sender, mailbox: state.aiMailboxes[0], received: "2026-07-18", subject: lang("Contrat Orage signé", "Orage contract, signed"), attachment: "contrat_orage_2025.pdf" },
    fields: [
      { label: pair((t) => t.live.fieldArtist), value: "Orage" },
      { label: pair((t) => t.live.fieldRate), value: "16 %", words: { fr: "16\u00a0%", en: "16%" } },
      { label: pair((t) => t.live.fieldRateFor(lang("export", "abroad"))), value: "12 %", words: { fr: "12\u00a0%", en: "12%" } },
      { label: pair((t) => t.live.fieldAdvance), value: `5000 ${currency}` },
      { label: pair((t) => t.live.fieldSigned), value: "2025-03-01", words: tp("1 mars 2025", "Mar 1, 2025") },
    ],
    evidence: { before: lang("L’Artiste percevra une redevance de ", "The Artist shall receive a royalty of "), mark: "16 %", after: lang(" des recettes nettes.", " of net receipts."), page: 2 },
    document: "doc-contract",
    action: "contract",
    prefill: { artist: "Orage", rate: "16", advance: "5000", signed: "2025-03-01", month: "2025-03", reference: "contrat orage 2025" },
    contractPrefill: { artist: "Orage", rate: 1600 },
    status: "open",
    receivedAt: 1_784_400_000,
    companions: [],
  },
  {
    id: "sugg-report",
    kind: "report",
    title: pair((t) => t.proposal.importReport(lang("Distrib Nord", "NorthDist"))),
    detail: pair((t) => t.live.review.detailReport),
    source: { from: lang("rapports@distrib-nord.fr", "reports@northdist.com"), mailbox: state.aiMailboxes[0], received: "2026-07-20", subject: lang("Rapport S1 2026", "H1 2026 report"), attachment: reportA },
    fields: [
      { label: pair((t) => t.live.fieldDistributor), value: lang("Distrib Nord", "NorthDist") },
      { label: tp("Mois de vente", "Sale month"), value: "2026-06" },
      { label: tp("Devise", "Currency"), value: currency },
    ],
    document: "doc-report",
    action: "import",
    status: "open",
    receivedAt: 1_784_572_800,
  },
  {
    id: "sugg-invoice",
    kind: "invoice",
    title: tp("Facture «\u00a0studio_juin.pdf\u00a0»\u00a0: coût récupérable\u00a0?", "Invoice “studio_juin.pdf”: a recoupable cost?"),
    detail: pair((t) => t.live.review.detailCost),
    source: { from: lang("Studio Lumière <factures@studio-lumiere.fr>", "Bright Studio <billing@brightstudio.com>"), mailbox: state.aiMailboxes[0], received: "2026-07-12", subject: lang("Facture juin", "June invoice"), attachment: "studio_juin.pdf" },
    fields: [
      { label: pair((t) => t.live.fieldTotal), value: "1200.00" },
      { label: tp("Compte", "Account"), value: "Lune Rousse" },
    ],
    evidence: { before: lang("Total HT : ", "Total excl. tax: "), mark: "1 200,00", after: " €" },
    document: "doc-invoice",
    action: "cost",
    prefill: { what: lang("Studio, Studio Lumière", "Studio, Bright Studio"), amount: "1200.00", month: "2026-06" },
    status: "open",
    receivedAt: 1_783_814_400,
    companions: [],
  },
  {
    id: "sugg-keydate",
    kind: "key_date",
    title: tp("30 nov. 2026\u00a0: levée d’option", "Nov 30, 2026: option deadline"),
    detail: pair((t) => t.live.review.detailKeyDate),
    source: { from: sender, mailbox: state.aiMailboxes[0], received: "2026-07-02", subject: lang("Option Les Tilleuls", "Les Tilleuls option"), attachment: "avenant_tilleuls.pdf" },
    fields: [
      { label: pair((t) => t.live.fieldDeadline), value: lang("levée d’option", "option deadline") },
      { label: pair((t) => t.live.fieldDate), value: "2026-11-30", words: tp("30 nov. 2026", "Nov 30, 2026") },
    ],
    evidence: { before: lang("Le Label pourra lever l’option au plus tard le ", "The Label may exercise the option no later than "), mark: lang("30 novembre 2026", "November 30, 2026"), after: "." },
    document: "doc-keydate",
    action: "key_date",
    status: "open",
    receivedAt: 1_782_950_400,
  },
  {
    id: "sugg-request",
    kind: "request",
    title: pair((t) => t.proposal.request(lang("Camille Fabre", "Casey Fields"))),
    detail: pair((t) => t.live.review.detailRequest),
    source: { from: sender, mailbox: state.aiMailboxes[0], received: "2026-07-22", subject: lang("Relevé de Lune Rousse ?", "Lune Rousse statement?"), attachment: "" },
    fields: [],
    evidence: { before: "", mark: lang("Pouvez-vous m’envoyer le relevé du semestre de Lune Rousse ?", "Could you send me Lune Rousse’s statement for the half-year?"), after: "" },
    action: "file",
    status: "open",
    receivedAt: 1_784_659_200,
  },
];

function openSuggestions(): ReviewItem[] {
  return suggestionSamples.filter((item) => !state.decided.has(item.id));
}

// --- the run of the current period ------------------------------------------------------------

function runOf() {
  const period = currentPeriod();
  const checks: Check[] = [
    { code: "reports", level: "ok", count: 2 },
    { code: "contracts", level: "ok", count: 3 },
    { code: "missing_rate", level: "ok", currency },
    { code: "later_lines", level: "info", count: 14 },
  ];
  const gate = checks.map((check) => gateItem(check, period));
  gate[2] = { level: "ok", text: tp("Aucun taux de change à saisir", "No exchange rate to enter") };
  const totals = statements.reduce(
    (sum, s) => ({ earned: sum.earned + s.earned, recouped: sum.recouped + s.recouped, due: sum.due + s.due }),
    { earned: 0, recouped: 0, due: 0 },
  );
  return {
    period: { from: period.from, to: period.to },
    status: period.issued ? "issued" : "draft",
    engine: "0.6.0",
    length: { months: state.periodMonths, transitional: period.transitional },
    gate,
    reports: [
      { distributor: lang("Distrib Nord", "NorthDist"), from: "2026-01", to: "2026-06", months: "2026-01 → 2026-06", rows: 3412, net: 98_500 + 21_500 + 45_000 + 38_400 + 12_500, currency },
      { distributor: lang("Vinyles Express", "Vinyl Express"), from: "2026-01", to: "2026-06", months: "2026-01 → 2026-06", rows: 486, net: 256_000, currency },
    ],
    statements: statements.map((s) => ({ account: s.account, name: s.name, earned: s.earned, recouped: s.recouped, unrecoupedClose: s.unrecoupedClose, due: s.due })),
    accounts: statements.map((s) => ({ account: s.account, name: s.name, earned: s.earned, recouped: s.recouped, due: s.due })),
    totals,
    engineVersion: "0.7.0",
    ...(period.issued ? { run: `run-${period.from}-${period.to}` } : {}),
    correction: null,
    currency,
  };
}

// A sample statement as the current period shows it: issued (with an id) once the preview
// issued a period, or when it is named by id.
function sampleStatement(statement: (typeof statements)[number] | undefined, byId = false) {
  if (!statement) return null;
  const period = currentPeriod();
  if (!byId && !period.issued) return statement;
  return { ...statement, issued: `example-${statement.account}`, issuedOn: state.issued[state.issued.length - 1]?.issuedOn ?? "2026-07-03" };
}

// --- the methods ------------------------------------------------------------------------------

const workspace: WorkspaceSummary = {
  name: lang("Disques du Canal", "Canal Street Records"),
  example: true,
  currency,
  country,
  periodMonths: 6,
  needsUpdate: false,
  mailboxes: [
    { id: "mbx-demos", address: state.aiMailboxes[0], state: "up_to_date" },
    { id: "mbx-admin", address: lang("admin@label-exemple.fr", "admin@example-label.com"), state: "reading" },
  ],
};

function daysFrom(today: string, date: string): number {
  return Math.round((Date.parse(`${date}T00:00:00Z`) - Date.parse(`${today}T00:00:00Z`)) / 86_400_000);
}

function addDays(date: string, days: number): string {
  return new Date(Date.parse(`${date}T00:00:00Z`) + days * 86_400_000).toISOString().slice(0, 10);
}

const contracts = accounts.map((account, index) => ({
  account: account.id,
  name: account.name,
  kind: tp(account.contract, account.contract),
  signed: ["2024-02-01", "2023-09-15", "2025-03-01"][index],
  rate: account.rate,
  unrecouped: account.opening,
  payees: account.payees,
  points: false,
  profitSplit: false,
  paidFrom: null,
  // The catalogue's ids of the account's tracks (see catalogue below).
  tracks: [...new Set(account.lines.map((line) => line.title))].map((_title, index) => `${account.id}-${index}`),
  clauses: [],
  deal: `deal-${account.id}`,
  version: 1,
  rates: index === 1 ? [{ channels: ["streaming"], territories: ["export"], rate: 1600 }, { channels: ["physical"], rate: 2500 }] : [],
  step: index === 1 ? { counter: "units", threshold: 10_000, channels: ["download"], rate: 2400 } : null,
  reductions: index === 1 ? [{ label: "Export", multiplier: 5000, territories: ["export"] }] : [],
  minimum: index === 1 ? 5000 : 0,
  accountMinimum: index === 1 ? 5000 : 0,
  sharedWith: [],
  ledger: [{ row: `led-${account.id}`, kind: index === 1 ? "advance" : "opening", what: null, dated: "2026-01", countsFrom: null, recoupable: 10_000, to: "account", amount: account.opening }],
  versions: [{ version: 1, from: "2024-01" }],
  fits: true,
}));

export const mockCore: Core = {
  workspace: () => answer({ ...workspace, periodMonths: state.periodMonths }),
  labelSettings: () =>
    answer({
      name: workspace.name,
      country,
      currency,
      currencies: ["EUR", "USD", "GBP", "CAD", "AUD", "NZD", "CHF", "SEK", "NOK", "DKK", "PLN", "BRL", "MXN", "ARS", "ZAR", "NGN", "MAD"],
      currencyLocked: true,
      holds: { contracts: 3, ledger: 1, income: 0, rates: 0, statements: 2 + 3 * state.issued.length, reconciliations: 0 },
      periodMonths: state.periodMonths,
      current: { ...currentPeriod(), endsOn: lastDay(currentPeriod().to) },
      transitional: currentPeriod().transitional,
      closedThrough: closedThrough(),
      nextByLength: Object.fromEntries(
        [1, 3, 6, 12].map((months) => {
          const next = nextPeriod(months);
          return [String(months), { ...next, endsOn: lastDay(next.to) }];
        }),
      ),
      nextDue: null,
      needsUpdate: false,
    }),
  suggestions: (status = "open") => answer(status === "open" || status === "all" ? openSuggestions() : []),
  agenda: () => {
    const today = todayText();
    const items = [{ row: "kd-term", kind: "term_end", label: lang("Fin du contrat d’Orage", "Orage’s contract ends"), date: addDays(today, 21), daysLeft: 21, stage: "soon" }];
    const option = daysFrom(today, "2026-11-30");
    if (state.decided.has("sugg-keydate") && option <= 60) {
      items.push({ row: "kd-option", kind: "option_deadline", label: lang("Levée d’option des Tilleuls", "Les Tilleuls option"), date: "2026-11-30", daysLeft: option, stage: "soon" });
    }
    return answer(items.filter((item) => !state.finished.has(item.row)).sort((a, b) => a.daysLeft - b.daysLeft));
  },
  statementRun: () => answer(runOf()),
  statement: (account: string) => answer(sampleStatement(statements.find((s) => s.account === account))),
  statementById: (statement: string) => answer(sampleStatement(statements.find((s) => s.account === statement || statement.endsWith(s.account)), true)),
  issuedPeriods: () => answer(issuedPeriodsSample(statements, state.issued) as never),
  correction: (run: string) => correctionSample(run) as never,
  reports: () => answer(state.reports),
  formats: () => answer(state.formats),
  importPreview: () => {
    state.importCalls += 1;
    if (state.importCalls % 2 === 1) {
      return answer({
        file: reportA,
        distributor: lang("Distrib Nord", "NorthDist"),
        currency,
        rows: 612,
        total: 291_437,
        lines: 612,
        columns: ["sale_period", "territory", "store", "track_title", "isrc", "quantity", "net"].map((role) => ({
          theirs: role.toUpperCase(),
          ours: pair((t) => (t.importer.fields as Record<string, string>)[role]),
          sample: "",
        })),
        checks: [
          { level: "ok", text: pair((t) => t.importer.totalMatches) },
          { level: "ok", text: pair((t) => t.importer.totalRowsLeftOut(1)) },
          { level: "ok", text: pair((t) => t.importer.personal(2)) },
          { level: "ok", text: tp("Mois lus sans ambiguïté", "Months read without doubt") },
        ],
        asksMonth: false,
        tables: 1,
        table: 0,
        formats: [],
      } as never);
    }
    return answer({ unknown: true, file: sampleArchive, rows: archiveTables[1].rows - 1, headers: archiveHeaders, tables: archiveTables, table: 1 } as never);
  },
  mappingSheet: (_source: unknown, options: { table?: number; headerRow?: number } = {}) => answer(sampleSheet(options, currency, country) as never),
  mappingPreview: (_source: unknown, choices: unknown) => {
    const { all: _all, ...shown } = checkChoices(choices as never, country) as Record<string, unknown>;
    return answer(shown as never);
  },
  contracts: () => answer(contracts as never),
  catalogue: () =>
    answer({
      tracks: accounts.flatMap((account) =>
        [...new Set(account.lines.map((line) => line.title))].map((title, index) => ({
          id: `${account.id}-${index}`,
          title,
          artist: account.name,
          isrc: `FR-X12-26-${String(accounts.indexOf(account) * 10 + index + 1).padStart(5, "0")}`,
          account: account.id,
          contract: account.name,
          quantity: account.lines.filter((line) => line.title === title).reduce((sum, line) => sum + line.quantity, 0),
          receipts: account.lines.filter((line) => line.title === title).reduce((sum, line) => sum + line.base, 0),
        })),
      ),
      found: [],
      noCode: 0,
    } as never),
  linesToMatch: () => linesSample() as never,
  archive: () => answer(archiveSample(statements, state.issued) as never),
  history: () => answer(state.history as never),
  settings: () =>
    answer({
      aiMailboxes: [...state.aiMailboxes],
      aiCap: 1000,
      aiSpent: 38,
      sendFrom: null,
      devices: [],
      lastBackup: "2026-09-19",
      aiKey: true,
      aiWaiting: 0,
      aiDone: 12,
      aiErrors: [],
      mailStats: workspace.mailboxes.map((mailbox) => ({ id: mailbox.id, address: mailbox.address, ai: state.aiMailboxes.includes(mailbox.address), aiAsksAgain: false, messages: 120, admin: 0, files: 18 })),
      backupFolder: lang("Tallyhand backups", "Tallyhand backups"),
    } as never),
  feedback: (period: string) => answer((state.feedback.get(period) ?? null) as never),
  yearReport: (year?: number) => answer(yearReportSample(statements, state.issued, currency, year) as never),
  portals: () => answer(state.portals as never),
  requests: () =>
    answer(
      (state.decided.has("sugg-request")
        ? []
        : [
            {
              id: "sugg-request",
              from: sender,
              subject: lang("Relevé de Lune Rousse ?", "Lune Rousse statement?").replace(" ?", "\u00a0?"),
              what: lang("Le relevé du semestre de Lune Rousse", "Lune Rousse’s half-year statement"),
              quote: lang("Pouvez-vous m’envoyer le relevé du semestre de Lune Rousse ?", "Could you send me Lune Rousse’s statement for the half-year?").replace(" ?", "\u00a0?"),
              due: "2026-08-15",
              daysWaiting: 8,
              about: { account: accounts[0].id, name: accounts[0].name },
            },
          ]) as never,
    ),
  role: () => answer("owner"),
  recoupment: () =>
    answer(
      statements.map((s) => ({
        account: s.account,
        name: s.name,
        justRecouped: s.opening > 0 && s.closing === 0,
        unrecoupedOpen: s.opening,
        earnedSoFar: s.earned,
        recoupedSoFar: s.recouped,
        unrecoupedNow: s.closing,
        recoupsInMonths: s.closing > 0 && s.recouped > 0 ? Math.ceil((s.closing * 6) / s.recouped) : null,
        monthsElapsed: 6,
      })) as never,
    ),
  month: () =>
    answer({
      month: state.previewMonth,
      reportsFiled: state.reports.length,
      moneyIn: state.reports.reduce((sum, report) => sum + report.net, 0),
      foreignTotals: 0,
      closeToRecoup: [
        { account: accounts[1].id, name: accounts[1].name, justRecouped: true, recoupsInMonths: null },
        { account: accounts[0].id, name: accounts[0].name, justRecouped: false, recoupsInMonths: 4 },
      ],
      requestsWaiting: state.decided.has("sugg-request") ? 0 : 1,
      oldestRequestDays: state.decided.has("sugg-request") ? null : 8,
      keyDatesSoon: 1,
      keyDatesOverdue: 0,
      nextDue: "2026-12-31",
      monthsToNextDue: 6,
    } as never),
  // Six steps of seven done: only the reconciliation of the last period is left.
  onboarding: () =>
    answer({
      mailbox: true,
      contracts: { found: 3, reviewed: 3, approved: 3 },
      distributors: 2,
      balances: true,
      reconciliation: false,
      nextDue: "2026-12-31",
      country,
    } as never),
  reconcile: () => answer(reconcileSample(statements, currency) as never),
  historyPreview: () => answer(historyPreviewSample() as never),
};

// --- example actions, called by pages in preview instead of the live actions ------------------------

export function decideExample(id: string): Promise<null> {
  state.decided.add(id);
  return answer(null);
}

export function finishExample(row: string): Promise<null> {
  state.finished.add(row);
  return answer(null);
}

// The stored feedback answer of a period, kept as the page gives it.
export function answerExample(period: string, value: unknown): Promise<null> {
  state.feedback.set(period, value);
  return answer(null);
}

export function issueExample(): Promise<null> {
  const period = currentPeriod();
  if (!period.issued) state.issued.push({ from: period.from, to: period.to, issuedOn: todayText() });
  return answer(null);
}

export function setPeriodLengthExample(months: number): Promise<null> {
  state.periodMonths = months;
  return answer(null);
}

export function switchAiExample(address: string, on: boolean): Promise<null> {
  state.aiMailboxes = state.aiMailboxes.filter((entry) => entry !== address);
  if (on) state.aiMailboxes.push(address);
  return answer(null);
}

export function publishExample(account: string, name = account): Promise<null> {
  const id = Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join("");
  state.portals = state.portals.filter((portal) => portal.account !== account);
  state.portals.push({ account, name, id, published: true, publishedOn: todayText(), link: `${portalAddress}/p/${id}#${"0".repeat(64)}`, stale: false, corrected: false });
  return answer(null);
}

export function unpublishExample(account: string): Promise<null> {
  state.portals = state.portals.map((portal) => (portal.account === account ? { ...portal, published: false, link: null } : portal));
  return answer(null);
}

// Teaching a format in preview: the choices checked with every line, then a taught report and
// its format, in front of the sample ones.
export function importMappedExample(choices: { distributor: string; columns: Record<string, number>; currency?: string | null }): Promise<null> {
  const checked = checkChoices(choices as never, country) as Record<string, unknown>;
  if (checked.ok !== true) return Promise.reject(new ExampleError(String(checked.problem)));
  const distributor = choices.distributor.trim();
  if (!distributor) return Promise.reject(new ExampleError("mapping_no_distributor"));
  state.taught += 1;
  const id = `${Date.now()}-${state.taught}`;
  const lines = checked.all as { month: string; net: number; currency: string }[];
  const months = [...new Set(lines.map((line) => line.month))].sort();
  const totals = checked.totals as { currency: string; net: number }[];
  state.reports.unshift({
    id,
    distributor,
    file: sampleArchive,
    months: months.length > 1 ? `${months[0]} → ${months[months.length - 1]}` : months[0] ?? "",
    currency: totals[0]?.currency ?? currency,
    net: totals[0]?.net ?? 0,
    rows: lines.length,
    imported: todayText(),
    removable: true,
  });
  const names = archiveHeaders;
  state.formats.unshift({
    id: `mapping-${id}`,
    distributor,
    amount: names[choices.columns.net] ?? "",
    currency: choices.columns.currency === undefined ? choices.currency ?? null : null,
    currencyColumn: choices.columns.currency === undefined ? null : names[choices.columns.currency] ?? null,
    taughtOn: todayText(),
  });
  return answer(null);
}

export function forgetFormatExample(id: string): Promise<null> {
  if (!state.formats.some((format) => format.id === id)) return Promise.reject(new ExampleError("not_found"));
  state.formats = state.formats.filter((format) => format.id !== id);
  return answer(null);
}
