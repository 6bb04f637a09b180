// The contract form's values, where they start from, which tracks are ticked, the checks made
// before sending (in their fixed order) and the records sent to "contracts.add" and
// "contracts.amend". Pure: the page only keeps the values and draws them.

import { centsFull, centsShort } from "../../format/format";
import type { Language } from "../../i18n/language";
import { readMoney, readPercent, readRatePercent, readUnitThreshold, sharesAreWhole, type PayeeRow } from "./readers";

export type Kind = "artist" | "points" | "profit_split";
export type Territory = "" | "home" | "export";
export type Counter = "units" | "net_revenue";

export const channels = ["streaming", "download", "physical", "sync", "other"] as const;
export const usages = ["subscription", "ad_supported", "ugc"] as const;

export interface RateRow {
  channel: string;
  territory: Territory;
  usage: string;
  rate: string;
  // What the contract says, when the row comes from the AI's reading; dropped once edited.
  quote?: string | null;
}

export interface StepForm {
  counter: Counter;
  threshold: string;
  channel: string;
  rate: string;
}

export interface ReductionForm {
  label: string;
  paid: string;
  channel: string;
  territory: Territory;
  from: string;
  to: string;
  some: boolean;
  tracks: string[];
}

export interface FormValues {
  kind: Kind;
  artist: string;
  reference: string;
  signed: string;
  rate: string;
  advance: string;
  month: string;
  minimum: string;
  rates: RateRow[];
  step: StepForm | null;
  reductions: ReductionForm[];
  payees: PayeeRow[];
  paidBy: "label" | "artist";
  source: string;
  recoupedWith: string;
  // The tracks whose tick the label changed, with the new value.
  ticks: Record<string, boolean>;
  retype: boolean;
}

// One deal of the contracts query, as this page reads it.
export interface ContractEntry {
  account: string;
  name: string;
  reference: string;
  signed?: string | null;
  rate: number;
  points: boolean;
  profitSplit: boolean;
  paidFrom?: string | null;
  tracks: string[];
  deal: string;
  rates: { channels?: string[] | null; territories?: string[] | null; usages?: string[] | null; rate: number }[];
  step: { counter: string; threshold: number | string; channels?: string[] | null; rate: number } | null;
  reductions: {
    label: string;
    multiplier: number;
    channels?: string[] | null;
    territories?: string[] | null;
    from?: string | null;
    to?: string | null;
    tracks?: string[] | null;
  }[];
  payees: { payee: string; share: number }[];
  minimum: number;
  accountMinimum: number;
  sharedWith: unknown[];
  fits: boolean;
}

export interface CatalogueTrack {
  id: string;
  title: string;
  artist: string | null;
  account: string | null;
  contract: string | null;
  isrc?: string | null;
}

// What the contracts.prefill operation read from a contract document.
export interface ContractPrefill {
  kind?: string;
  artist?: string;
  reference?: string;
  signed?: string;
  month?: string;
  rate?: number | null;
  rateQuote?: string | null;
  rates?: { channel?: string | null; territory?: string | null; rate: number | null; quote?: string | null }[];
  advance?: number | null;
  notes?: { code: string; [key: string]: unknown }[];
}

// The inbox's hand-over to a new contract.
export interface FormPrefill {
  suggestion: string;
  companions?: string[];
  values?: Partial<Record<"artist" | "reference" | "signed" | "rate" | "advance" | "month", string>>;
  contract?: ContractPrefill | null;
}

export interface Problem {
  code: string;
  detail?: Record<string, unknown> | null;
}

function kindOf(entry: ContractEntry): Kind {
  if (entry.points) return "points";
  if (entry.profitSplit) return "profit_split";
  return "artist";
}

function first(list: readonly string[] | null | undefined): string {
  return list && list.length > 0 ? list[0] : "";
}

function territoryOf(text: string | null | undefined): Territory {
  return text === "home" || text === "export" ? text : "";
}

const emptyValues = (): FormValues => ({
  kind: "artist",
  artist: "",
  reference: "",
  signed: "",
  rate: "",
  advance: "",
  month: "",
  minimum: "",
  rates: [],
  step: null,
  reductions: [],
  payees: [],
  paidBy: "label",
  source: "",
  recoupedWith: "",
  ticks: {},
  retype: false,
});

// The values of a new version of the entry.
export function valuesOfEntry(language: Language, entry: ContractEntry): FormValues {
  const values = emptyValues();
  values.kind = kindOf(entry);
  values.artist = entry.name;
  values.reference = entry.reference;
  values.signed = entry.signed ?? "";
  values.rate = centsShort(language, entry.rate);
  values.minimum = entry.minimum > 0 ? centsFull(language, entry.minimum) : "";
  if (entry.fits) {
    values.rates = entry.rates.map((row) => ({
      channel: first(row.channels),
      territory: territoryOf(first(row.territories)),
      usage: first(row.usages),
      rate: centsShort(language, row.rate),
    }));
    if (entry.step) {
      const counter: Counter = entry.step.counter === "net_revenue" ? "net_revenue" : "units";
      values.step = {
        counter,
        threshold: counter === "units" ? String(entry.step.threshold) : centsFull(language, Number(entry.step.threshold)),
        channel: first(entry.step.channels),
        rate: centsShort(language, entry.step.rate),
      };
    }
    values.reductions = entry.reductions.map((reduction) => ({
      label: reduction.label,
      paid: centsShort(language, reduction.multiplier),
      channel: first(reduction.channels),
      territory: territoryOf(first(reduction.territories)),
      from: reduction.from ?? "",
      to: reduction.to ?? "",
      some: Array.isArray(reduction.tracks),
      tracks: reduction.tracks ?? [],
    }));
  }
  if (entry.payees.length > 1) {
    values.payees = entry.payees.map((payee) => ({ name: payee.payee, share: centsShort(language, payee.share) }));
  }
  if (entry.paidFrom) {
    values.paidBy = "artist";
    values.source = entry.paidFrom;
  }
  return values;
}

// The values of a new contract: the AI's reading first, else the suggestion's values, else empty.
export function valuesOfPrefill(language: Language, prefill: FormPrefill | null): FormValues {
  const values = emptyValues();
  if (prefill === null) return values;
  const read = prefill.contract ?? null;
  const given = prefill.values ?? {};
  if (read) {
    values.kind = read.kind === "points" || read.kind === "profit_split" ? read.kind : "artist";
    values.artist = read.artist ?? "";
    values.reference = read.reference ?? "";
    values.signed = read.signed ?? "";
    values.month = read.month ?? "";
    values.rate = typeof read.rate === "number" ? centsShort(language, read.rate) : "";
    values.advance = typeof read.advance === "number" ? centsFull(language, read.advance) : "";
    values.rates = (read.rates ?? []).map((row) => ({
      channel: row.channel ?? "",
      territory: territoryOf(row.territory),
      usage: "",
      rate: typeof row.rate === "number" ? centsShort(language, row.rate) : "",
      quote: row.quote ?? null,
    }));
    return values;
  }
  values.artist = given.artist ?? "";
  values.reference = given.reference ?? "";
  values.signed = given.signed ?? "";
  values.rate = given.rate ?? "";
  values.advance = given.advance ?? "";
  values.month = given.month ?? "";
  return values;
}

export interface Setting {
  // The deal being given a new version, or null for a new contract.
  entry: ContractEntry | null;
  tracks: readonly CatalogueTrack[];
}

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

// Whether a catalogue track is covered by the contract being written.
export function isTicked(values: FormValues, setting: Setting, track: CatalogueTrack): boolean {
  const changed = values.ticks[track.id];
  if (setting.entry) return changed ?? setting.entry.tracks.includes(track.id);
  if (values.kind === "points") {
    return changed ?? (values.paidBy === "artist" && values.source !== "" && track.account === values.source);
  }
  if (track.account) return false;
  if (changed !== undefined) return changed;
  return values.artist.trim() !== "" && track.artist !== null && same(values.artist, track.artist);
}

// A track the contract cannot take: held by another account, unless these are producer points.
export function isDisabled(values: FormValues, setting: Setting, track: CatalogueTrack): boolean {
  if (values.kind === "points" || !track.account) return false;
  return track.account !== setting.entry?.account;
}

// The ticked tracks' ids in the order of the ids, whatever order the list shows them in, so that
// the same ticks always give the same contract terms.
export function tickedTracks(values: FormValues, setting: Setting): string[] {
  return setting.tracks
    .filter((track) => isTicked(values, setting, track))
    .map((track) => track.id)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// Whether the rates, step and reductions typed below are sent: a new artist contract, or a new
// version of an artist contract whose terms the form shows (or that the label types again).
export function sendsTerms(values: FormValues, setting: Setting): boolean {
  if (values.kind !== "artist") return false;
  if (!setting.entry) return true;
  return setting.entry.fits || values.retype;
}

// Whether the form shows rate rows, a step and reductions.
export const showsTerms = sendsTerms;

// The first check that fails before sending, in the fixed order, or null when none does.
export function firstProblem(values: FormValues, setting: Setting): Problem | null {
  if (values.artist.trim() === "") return { code: "no_artist" };
  if (readRatePercent(values.rate) === null) return { code: "bad_rate" };
  const advance = readMoney(values.advance);
  if (advance === null) return { code: "bad_advance" };
  if (readMoney(values.minimum) === null) return { code: "bad_minimum" };
  const ticked = tickedTracks(values, setting);
  if (ticked.length === 0) return { code: "no_tracks" };
  if (advance > 0 && values.month === "") return { code: "advance_month" };
  if (values.payees.length > 0 && values.kind !== "points" && values.recoupedWith === "" && !sharesAreWhole(values.payees)) {
    return { code: "bad_shares" };
  }
  if (!setting.entry && values.kind === "points" && values.paidBy === "artist" && values.source === "") return { code: "no_source" };
  if (!sendsTerms(values, setting)) return null;
  if (values.rates.some((row) => readRatePercent(row.rate) === null)) return { code: "bad_rate" };
  if (values.step) {
    const threshold = stepThreshold(values.step);
    if (threshold === null || readPercent(values.step.rate) === null) return { code: "bad_step" };
  }
  for (const [index, reduction] of values.reductions.entries()) {
    if (readPercent(reduction.paid) === null) return { code: "bad_reduction", detail: { index } };
    if (reduction.some && reduction.tracks.length === 0) return { code: "reduction_no_tracks", detail: { index } };
    if (reduction.some && reduction.tracks.some((id) => !ticked.includes(id))) return { code: "reduction_track_gone", detail: { index } };
  }
  return null;
}

// The step's threshold as sent: the unit count as digits, or cents; null when unreadable or zero.
function stepThreshold(step: StepForm): string | number | null {
  if (step.counter === "units") return readUnitThreshold(step.threshold);
  const cents = readMoney(step.threshold);
  return cents === null || cents === 0 ? null : cents;
}

type Json = Record<string, unknown>;

function rateRecord(row: RateRow): Json {
  const record: Json = {};
  if (row.channel) record.channel = row.channel;
  if (row.territory) record.territory = row.territory;
  if (row.usage) record.usage = row.usage;
  record.rate = readPercent(row.rate) ?? 0;
  return record;
}

function stepRecord(step: StepForm): Json {
  const record: Json = { counter: step.counter, threshold: stepThreshold(step) };
  if (step.channel) record.channel = step.channel;
  record.rate = readPercent(step.rate) ?? 0;
  return record;
}

function reductionRecord(reduction: ReductionForm): Json {
  const record: Json = { label: reduction.label.trim(), multiplier: readPercent(reduction.paid) ?? 0 };
  if (reduction.channel) record.channel = reduction.channel;
  if (reduction.territory) record.territory = reduction.territory;
  if (reduction.from) record.from = reduction.from;
  if (reduction.to) record.to = reduction.to;
  if (reduction.some) record.tracks = reduction.tracks;
  return record;
}

const payeeRecords = (rows: readonly PayeeRow[]) => rows.map((row) => ({ name: row.name.trim(), share: readPercent(row.share) ?? 0 }));

// The arguments of "contracts.add" for values that passed the checks.
export function addArguments(values: FormValues, setting: Setting): Json {
  const advance = readMoney(values.advance) ?? 0;
  const args: Json = {
    artist: values.artist.trim(),
    reference: values.reference.trim(),
    signed: values.signed || null,
    rate: readPercent(values.rate) ?? 0,
    kind: values.kind,
    advance_cents: advance,
    advance_month: advance > 0 ? values.month : null,
    tracks: tickedTracks(values, setting),
  };
  const recouped = values.kind === "artist" && values.recoupedWith !== "";
  if (!(recouped && values.minimum.trim() === "")) args.minimum_cents = readMoney(values.minimum) ?? 0;
  if (values.kind !== "points" && !recouped && values.payees.length > 0) args.payees = payeeRecords(values.payees);
  if (values.kind === "artist") {
    if (values.rates.length > 0) args.rates = values.rates.map(rateRecord);
    if (values.step) args.step = stepRecord(values.step);
    if (values.reductions.length > 0) args.reductions = values.reductions.map(reductionRecord);
    if (recouped) args.account = values.recoupedWith;
  }
  if (values.kind === "points") args.paid_from = values.paidBy === "artist" ? values.source : null;
  return args;
}

// The arguments of "contracts.amend" for values that passed the checks.
export function amendArguments(values: FormValues, setting: Setting & { entry: ContractEntry }): Json {
  const args: Json = {
    account: setting.entry.account,
    deal: setting.entry.deal,
    reference: values.reference.trim(),
    signed: values.signed || null,
    rate: readPercent(values.rate) ?? 0,
    tracks: tickedTracks(values, setting),
    minimum_cents: readMoney(values.minimum) ?? 0,
  };
  if (values.kind !== "points") args.payees = payeeRecords(values.payees);
  if (sendsTerms(values, setting)) {
    args.rates = values.rates.map(rateRecord);
    args.step = values.step ? stepRecord(values.step) : null;
    args.reductions = values.reductions.map(reductionRecord);
  }
  return args;
}

// The payee rows after "Add a person": the first press makes the artist and an empty name at
// 50 each, later presses an empty row.
export function withPayeeAdded(values: FormValues): PayeeRow[] {
  if (values.payees.length === 0) {
    return [
      { name: values.artist.trim(), share: "50" },
      { name: "", share: "50" },
    ];
  }
  return [...values.payees, { name: "", share: "" }];
}

// The payee rows after removing one: leaving a single row leaves none (the artist alone).
export function withPayeeRemoved(rows: readonly PayeeRow[], index: number): PayeeRow[] {
  const left = rows.filter((_row, at) => at !== index);
  return left.length === 1 ? [] : left;
}

// The reductions that name a track, by their index.
export function reductionsNaming(values: FormValues, track: string): number[] {
  return values.reductions.flatMap((reduction, index) => (reduction.some && reduction.tracks.includes(track) ? [index] : []));
}

// The values after the label unticks a track: it leaves every reduction naming it.
export function withTrackUnticked(values: FormValues, track: string): FormValues {
  return {
    ...values,
    ticks: { ...values.ticks, [track]: false },
    reductions: values.reductions.map((reduction) =>
      reduction.tracks.includes(track) ? { ...reduction, tracks: reduction.tracks.filter((id) => id !== track) } : reduction,
    ),
  };
}

// The values after a change that forgets the label's ticks (kind, recouped-with, paid-by, source).
export function withTicksForgotten(values: FormValues, change: Partial<FormValues>): FormValues {
  return { ...values, ...change, ticks: {} };
}

// What a change of values did to the ticks: the tracks it ticked and those it unticked, in the
// list's order.
export function tickChanges(setting: Setting, before: FormValues, after: FormValues): { ticked: CatalogueTrack[]; unticked: CatalogueTrack[] } {
  const ticked: CatalogueTrack[] = [];
  const unticked: CatalogueTrack[] = [];
  for (const track of setting.tracks) {
    const was = isTicked(before, setting, track);
    const is = isTicked(after, setting, track);
    if (!was && is) ticked.push(track);
    if (was && !is) unticked.push(track);
  }
  return { ticked, unticked };
}

// The values with the ticks of `earlier` back, every other choice kept: each track whose tick
// differs is ticked or unticked as the label's own change.
export function withTicksOf(setting: Setting, values: FormValues, earlier: FormValues): FormValues {
  const ticks = { ...values.ticks };
  for (const track of setting.tracks) {
    const wanted = isTicked(earlier, setting, track);
    if (isTicked(values, setting, track) !== wanted) ticks[track.id] = wanted;
  }
  return { ...values, ticks };
}

// The rate row that settles an overlap: exactly the sales named, with an empty rate.
export function rowForSales(add: { channel?: string | null; territory?: string | null; usage?: string | null }): RateRow {
  return { channel: add.channel ?? "", territory: territoryOf(add.territory), usage: add.usage ?? "", rate: "" };
}

// The artist accounts offered to recoup with and to pay points from: the first entry of each
// account, leaving out producer points and profit splits.
export function artistAccounts(entries: readonly ContractEntry[]): ContractEntry[] {
  const seen = new Set<string>();
  const out: ContractEntry[] = [];
  for (const entry of entries) {
    if (seen.has(entry.account)) continue;
    seen.add(entry.account);
    if (!entry.points && !entry.profitSplit) out.push(entry);
  }
  return out;
}

// The values after choosing an account to recoup with: its name, and its lowest minimum.
export function withRecoupedWith(language: Language, values: FormValues, account: ContractEntry | null): FormValues {
  if (account === null) return withTicksForgotten(values, { recoupedWith: "" });
  return withTicksForgotten(values, {
    recoupedWith: account.account,
    artist: account.name,
    minimum: account.accountMinimum > 0 ? centsFull(language, account.accountMinimum) : "",
  });
}
