// Phrases built from contract terms: scopes, rate lines, rate steps, reductions, the change
// sentences of a correction and the labels of line groups.

import type { Dictionary } from "../i18n/dictionary";
import type { Language } from "../i18n/language";
import { countryPhrase, decimalText, longMonth, money, percent, periodSpan } from "./format";

export interface Scope {
  channels?: readonly string[];
  territories?: readonly string[];
  usages?: readonly string[];
}

export interface Words {
  language: Language;
  t: Dictionary;
}

const streamingUsages = new Set(["subscription", "ad_supported", "ugc"]);

function lowerFirst(text: string): string {
  return text.charAt(0).toLowerCase() + text.slice(1);
}

function wordOf(table: Readonly<Record<string, string>>, key: string): string {
  return table[key] ?? key;
}

// The scope phrase of a rate or a reduction, for the label's home country.
export function scopePhrase({ language, t }: Words, scope: Scope, home: string): string {
  const channels = scope.channels ?? [];
  const usages = scope.usages ?? [];
  const territories = scope.territories ?? [];
  const channelWords = channels.map((channel) => wordOf(t.terms.channel, channel)).join(t.terms.or);
  const usageWords = usages.map((usage) => wordOf(t.terms.usage, usage)).join(t.terms.or);
  const streamingOnly =
    usages.length > 0 && usages.every((usage) => streamingUsages.has(usage)) && channels.every((c) => c === "streaming");
  let base: string;
  if (usages.length > 0 && (channels.length === 0 || streamingOnly)) base = usageWords;
  else if (usages.length > 0) base = `${channelWords}, ${lowerFirst(usageWords)}`;
  else if (channels.length > 0) base = channelWords;
  else base = t.terms.sales;
  if (territories.length === 1 && territories[0] === "export") return t.terms.abroad(base);
  if (territories.length === 1 && territories[0] === "home") return t.terms.home(base, countryPhrase(language, home));
  return base;
}

export function lowerScopePhrase(words: Words, scope: Scope, home: string): string {
  return lowerFirst(scopePhrase(words, scope, home));
}

export interface Rate extends Scope {
  rate: number;
}

export function rateLine(words: Words, rate: Rate, home: string): string {
  return words.t.terms.rateLine(scopePhrase(words, rate, home), percent(words.language, rate.rate));
}

export interface Step {
  channels?: readonly string[];
  rate: number;
  counter: string;
  threshold: number | string;
}

export function stepSentence({ language, t }: Words, step: Step, currency: string): string {
  const channels = step.channels ?? [];
  const where = channels.length > 0 ? channels.map((c) => wordOf(t.terms.inSentence, c)).join(t.terms.or) : t.terms.everySale;
  const rate = percent(language, step.rate);
  if (step.counter === "units") return t.terms.stepUnits(rate, where, decimalText(language, step.threshold));
  return t.terms.stepNet(rate, where, money(language, Number(step.threshold), currency));
}

export interface Reduction {
  label: string;
  multiplier: number;
  channels?: readonly string[];
  territories?: readonly string[];
  tracks?: readonly unknown[];
  from?: string | null;
  to?: string | null;
}

export function reductionLine(words: Words, reduction: Reduction, home: string): string {
  const { language, t } = words;
  const channels = reduction.channels ?? [];
  const territories = reduction.territories ?? [];
  const tracks = reduction.tracks ?? [];
  const scopeParts = [
    channels.length > 0 || territories.length > 0 ? lowerScopePhrase(words, { channels, territories }, home) : "",
    tracks.length > 0 ? t.terms.someTracks(tracks.length) : "",
  ].filter((part) => part !== "");
  let dates = "";
  if (reduction.from && reduction.to) {
    dates = periodSpan(language, { from: reduction.from, to: reduction.to }, t.terms.datesBoth);
  } else if (reduction.from) {
    dates = t.terms.datesFrom(longMonth(language, reduction.from));
  } else if (reduction.to) {
    dates = t.terms.datesTo(longMonth(language, reduction.to));
  }
  return t.terms.reductionLine(reduction.label, percent(language, reduction.multiplier), scopeParts.join(", "), dates);
}

export interface Change {
  what: string;
  before?: unknown;
  after?: unknown;
  added?: number;
  removed?: number;
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

// The sentence that tells one change of a correction's contract terms.
export function changeSentence(words: Words, change: Change, home: string, currency: string): string {
  const { language, t } = words;
  const c = t.correct.terms;
  const pct = (value: unknown) => (typeof value === "number" ? percent(language, value) : "");
  switch (change.what) {
    case "rate":
      return c.rate(pct(change.before), pct(change.after));
    case "share":
      return c.share(pct(change.before), pct(change.after));
    case "rates": {
      const before = change.before as Rate | undefined;
      const after = change.after as Rate | undefined;
      if (present(after) && !present(before)) return c.rateAdded(rateLine(words, after!, home));
      if (present(before) && !present(after)) return c.rateRemoved(rateLine(words, before!, home));
      if (!before || !after) return "";
      return c.rateChanged(scopePhrase(words, after, home), pct(before.rate), pct(after.rate));
    }
    case "step": {
      const before = change.before as Step | undefined;
      const after = change.after as Step | undefined;
      if (present(after) && !present(before)) return c.stepAdded(stepSentence(words, after!, currency));
      if (present(before) && !present(after)) return c.stepRemoved(stepSentence(words, before!, currency));
      if (!before || !after) return "";
      return c.stepChanged(stepSentence(words, before, currency), stepSentence(words, after, currency));
    }
    case "reduction": {
      const before = change.before as Reduction | undefined;
      const after = change.after as Reduction | undefined;
      if (present(after) && !present(before)) return c.reductionAdded(reductionLine(words, after!, home));
      if (present(before) && !present(after)) return c.reductionRemoved(reductionLine(words, before!, home));
      if (!before || !after) return "";
      return c.reductionChanged(reductionLine(words, before, home), reductionLine(words, after, home));
    }
    case "minimum":
      return c.minimum(money(language, Number(change.before ?? 0), currency), money(language, Number(change.after ?? 0), currency));
    case "tracks":
      return c.tracks(change.added ?? 0, change.removed ?? 0);
    case "payees":
      return c.payees;
    default:
      return "";
  }
}

export interface GroupWords {
  title?: string;
  artist?: string;
  isrc?: string;
  release?: string;
  release_artist?: string;
  text?: string;
  store?: string;
  catalogue_number?: string;
}

// The label of a group of report lines, from its kind and its words.
export function lineGroupLabel(t: Dictionary, kind: string, words: GroupWords): string {
  let first: string;
  let second = "";
  if (kind === "isrc") {
    first = words.title || t.lines.isrcCode(words.isrc ?? "");
    second = words.artist ?? "";
  } else if (kind === "album") {
    first = words.release || words.title || t.lines.untitledAlbum;
    second = words.release_artist || words.artist || "";
  } else if (kind === "title") {
    first = words.title || words.artist || t.lines.noWords;
    second = words.title ? words.artist ?? "" : "";
  } else {
    first = words.text || words.store || words.release || words.catalogue_number || t.lines.noWords;
  }
  return second ? `${first} · ${second}` : first;
}
