// The preview's corrections and report lines: one issued half-year whose artist contract was
// amended since (18 % → 15 %), and the report lines still to decide with the label's choices.
// Answered from memory with the shapes of "corrections.preview" and "lines.view"; the example
// actions change that memory until the page is reloaded.

import { pageLanguage } from "../i18n/language";
import { gateItem, type Check } from "./gate";

const english = pageLanguage() === "en";
const currency = english ? "USD" : "EUR";
const lang = <T,>(fr: T, en: T): T => (english ? en : fr);
const delayMs = 120;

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

const reportA = lang("Distrib Nord 2026-S1.csv", "NorthDist 2026-H1.csv");
const reportB = lang("Vinyles Express 2026-S1.xlsx", "Vinyl Express 2026-H1.xlsx");
const distributorA = lang("Distrib Nord", "NorthDist");
const distributorB = lang("Vinyles Express", "Vinyl Express");

// --- the correction ---------------------------------------------------------------------------

const deal = "deal-lune-rousse";
// Lune Rousse's receipts of the half-year, in cents, and what opened the period unrecouped.
const lunaBase = 98_500 + 21_500 + 256_000;
const lunaOpening = 150_000;

const correction = {
  draft: null as null | { id: string; reason: string; pins: Record<string, number> },
  issued: false,
};

function figures(rate: number) {
  const earned = (lunaBase * rate) / 10_000;
  const recouped = Math.min(earned, lunaOpening);
  return { earned, unrecoupedClose: lunaOpening - recouped, due: earned - recouped };
}

function correctionPreview(run: string) {
  const period = { from: "2026-01", to: "2026-06" };
  const pin = correction.draft?.pins[deal];
  const rate = pin === 1 ? 1800 : pin === 0 ? 0 : 1500;
  const accounts =
    rate === 1800
      ? []
      : [
          {
            account: "lune-rousse",
            name: "Lune Rousse",
            statement: "stmt-2026-06-001",
            before: figures(1800),
            after: figures(rate),
            dueNow: 0,
            overStated: 0,
            adjustment: null,
            stepCrossed: null,
            counts: [],
            countsOnly: false,
          },
        ];
  const checks: Check[] = [
    { code: "reports", level: "ok", count: 2 },
    { code: "contracts", level: "ok", count: 3 },
  ];
  return {
    run,
    period,
    issuedOn: "2026-07-03",
    currency,
    draft: correction.draft,
    route: "reissue",
    expected: `example-${rate}`,
    gate: checks.map((check) => gateItem(check, period)),
    changes: [
      {
        kind: "contract",
        deal,
        account: "lune-rousse",
        name: "Lune Rousse",
        used: 1,
        latest: 2,
        ...(pin === undefined ? {} : { pinned: pin }),
        stale: false,
        terms: [{ what: "rate", before: 1800, after: 1500 }],
      },
      { kind: "lines", count: 2 },
    ],
    laterCosts: { count: 1 },
    accounts,
    potChanges: [],
    unchanged: 2,
  };
}

export function correctionSample(run: string) {
  if (run.startsWith("imported")) return answer({ problem: "imported_not_correctable" });
  if (correction.issued || !run.startsWith("run-")) return answer({ problem: "not_issued" });
  return answer(correctionPreview(run));
}

export function openCorrectionExample(_run: string, reason: string): Promise<{ id: string }> {
  const trimmed = reason.trim();
  if (trimmed.length === 0 || [...trimmed].length > 300) return Promise.reject(new ExampleError("reason_needed"));
  correction.draft ??= { id: "corr-example-1", reason: trimmed, pins: {} };
  return answer({ id: correction.draft.id });
}

export function updateCorrectionExample(change: { reason?: string; pins?: Record<string, number> }): Promise<{ id: string }> {
  if (!correction.draft) return Promise.reject(new ExampleError("correction_not_open"));
  if (change.reason !== undefined) {
    const trimmed = change.reason.trim();
    if (trimmed.length === 0 || [...trimmed].length > 300) return Promise.reject(new ExampleError("reason_needed"));
    correction.draft.reason = trimmed;
  }
  if (change.pins !== undefined) {
    if (Object.values(change.pins).some((version) => version > 2)) return Promise.reject(new ExampleError("bad_pin"));
    correction.draft.pins = { ...change.pins };
  }
  return answer({ id: correction.draft.id });
}

export function discardCorrectionExample(): Promise<{ discarded: boolean }> {
  if (!correction.draft) return Promise.reject(new ExampleError("correction_not_open"));
  correction.draft = null;
  return answer({ discarded: true });
}

export function issueCorrectionExample(): Promise<{ route: string; statements: number; adjustments: number; pots: number }> {
  if (!correction.draft) return Promise.reject(new ExampleError("correction_not_open"));
  const count = correctionPreview("run-2026-01-2026-06").accounts.length;
  if (count === 0) return Promise.reject(new ExampleError("nothing_to_correct"));
  correction.draft = null;
  correction.issued = true;
  return answer({ route: "reissue", statements: count, adjustments: 0, pots: 0 });
}

// --- the lines to decide ----------------------------------------------------------------------

interface SampleGroup {
  id: string;
  distributor: string;
  key: string;
  kind: string;
  words: Record<string, string>;
  lines: number;
  months: string[];
  releases: string[];
  reports: { id: string; name: string; rows: [number, number][] }[];
  totals: { net: number; currency: string }[];
  blocking: boolean;
  correcting: boolean;
  choices: unknown[];
  proposed: string[];
  rememberTrack: boolean;
  rememberLeaveOut: boolean;
}

const lineState = {
  groups: [
    {
      id: "g-isrc",
      distributor: distributorA,
      key: "isrc:FRX122600099",
      kind: "isrc",
      words: { isrc: "FRX122600099", title: lang("Marée haute", "High Tide"), artist: "Lune Rousse" },
      lines: 3,
      months: ["2026-03", "2026-05"],
      releases: [],
      reports: [{ id: "distrib-nord-s1", name: reportA, rows: [[301, 303]] }],
      totals: [{ net: 4_210, currency }],
      blocking: true,
      correcting: false,
      choices: [],
      proposed: [],
      rememberTrack: true,
      rememberLeaveOut: false,
    },
    {
      id: "g-album",
      distributor: distributorB,
      key: "upc:3760123450012",
      kind: "album",
      words: { upc: "3760123450012", release: lang("Marées", "Tides"), releaseArtist: "Lune Rousse" },
      lines: 2,
      months: ["2026-04"],
      releases: [lang("Marées", "Tides")],
      reports: [{ id: "vinyles-s1", name: reportB, rows: [[12, 12], [15, 15]] }],
      totals: [{ net: 3_600, currency }],
      blocking: true,
      correcting: false,
      choices: [],
      proposed: ["lune-rousse-0", "lune-rousse-1"],
      rememberTrack: true,
      rememberLeaveOut: false,
    },
    {
      id: "g-title",
      distributor: distributorA,
      key: "title:ete indien live|les tilleuls",
      kind: "title",
      words: { title: lang("Été indien (live)", "Été indien (live)"), artist: "Les Tilleuls" },
      lines: 4,
      months: ["2026-02", "2026-06"],
      releases: [lang("Live à l’Olympia", "Live at the Olympia")],
      reports: [{ id: "distrib-nord-s1", name: reportA, rows: [[410, 413]] }],
      totals: [{ net: 1_980, currency }],
      blocking: true,
      correcting: false,
      choices: [],
      proposed: [],
      rememberTrack: true,
      rememberLeaveOut: false,
    },
    {
      id: "g-text",
      distributor: distributorA,
      key: "text:frais de plateforme|||",
      kind: "text",
      words: { text: lang("Frais de plateforme", "Platform fee") },
      lines: 6,
      months: ["2026-01", "2026-06"],
      releases: [],
      reports: [{ id: "distrib-nord-s1", name: reportA, rows: [[500, 505]] }],
      totals: [{ net: -1_250, currency }],
      blocking: true,
      correcting: false,
      choices: [],
      proposed: [],
      rememberTrack: true,
      rememberLeaveOut: true,
    },
    {
      id: "g-blank",
      distributor: distributorB,
      key: "text:|||",
      kind: "text",
      words: {},
      lines: 1,
      months: ["2026-06"],
      releases: [],
      reports: [{ id: "vinyles-s1", name: reportB, rows: [[40, 40]] }],
      totals: [{ net: 700, currency }],
      blocking: true,
      correcting: false,
      choices: [],
      proposed: [],
      rememberTrack: false,
      rememberLeaveOut: false,
    },
  ] as SampleGroup[],
  decisions: [
    {
      id: "rule-fees",
      kind: "text",
      words: { text: lang("Retrait", "Withdrawal") },
      distributor: distributorA,
      decision: "leave_out",
      tracks: [],
      remembered: true,
      lines: 2,
      totals: [{ net: -4_000, currency }],
      standing: "applies",
      overridden: [],
    },
    {
      id: "rule-phare",
      kind: "title",
      words: { title: "Phare (radio edit)", artist: "Lune Rousse" },
      distributor: distributorA,
      decision: "track",
      tracks: [{ id: "lune-rousse-1", title: "Phare" }],
      remembered: false,
      lines: 1,
      totals: [{ net: 320, currency }],
      standing: "applies",
      overridden: [],
    },
    {
      id: "rule-orage",
      kind: "album",
      words: { upc: "3760123450099", release: "Orage" },
      distributor: distributorB,
      decision: "album",
      tracks: [{ id: "orage-9", title: lang("Éclair", "Lightning") }, { id: "orage-0", title: "Nuit blanche" }],
      remembered: true,
      lines: 0,
      totals: [],
      standing: "void",
      overridden: [],
    },
    {
      id: "rule-newer",
      kind: "text",
      words: { text: "?" },
      distributor: distributorB,
      decision: "unreadable",
      tracks: [],
      remembered: false,
      lines: 0,
      totals: [],
      standing: "unreadable",
      overridden: [],
    },
  ] as Record<string, unknown>[],
  taken: [] as Record<string, unknown>[],
};

export function linesSample() {
  const groups = lineState.groups;
  const lines = groups.reduce((sum, group) => sum + group.lines, 0);
  const blocking = groups.filter((group) => group.blocking).reduce((sum, group) => sum + group.lines, 0);
  return answer({
    period: { from: "2026-01", to: "2026-06" },
    lines,
    blocking,
    groups,
    taken: lineState.taken,
    decisions: lineState.decisions,
    correcting: correction.draft ? [{ run: "run-2026-01-2026-06", period: { from: "2026-01", to: "2026-06" } }] : [],
  });
}

export function decideLinesExample(
  ids: string[],
  choice: { leaveOut?: boolean; tracks?: { id: string; title: string }[]; remember: boolean },
): Promise<{ groups: number; lines: number; rules: string[] }> {
  const chosen = lineState.groups.filter((group) => ids.includes(group.id));
  if (chosen.length !== ids.length) return Promise.reject(new ExampleError("lines_not_found"));
  const tracks = choice.tracks ?? [];
  if (!choice.leaveOut && tracks.length === 0) return Promise.reject(new ExampleError("lines_no_track"));
  if (choice.leaveOut && choice.remember && chosen.some((group) => !group.rememberLeaveOut)) {
    return Promise.reject(new ExampleError("lines_once_only"));
  }
  const rules: string[] = [];
  for (const group of chosen) {
    const id = `rule-${group.id}`;
    rules.push(id);
    lineState.decisions.unshift({
      id,
      kind: group.kind,
      words: group.words,
      distributor: group.distributor,
      decision: choice.leaveOut ? "leave_out" : tracks.length > 1 ? "album" : "track",
      tracks,
      remembered: choice.remember && group.rememberTrack,
      lines: group.lines,
      totals: group.totals,
      standing: "applies",
      overridden: [],
    });
  }
  lineState.groups = lineState.groups.filter((group) => !ids.includes(group.id));
  return answer({ groups: chosen.length, lines: chosen.reduce((sum, group) => sum + group.lines, 0), rules });
}

export function addTracksExample(isrcs: string[]): Promise<{ added: number }> {
  const before = lineState.groups.length;
  lineState.groups = lineState.groups.filter((group) => !(group.kind === "isrc" && isrcs.includes(group.words.isrc ?? "")));
  return answer({ added: before - lineState.groups.length });
}

export function addTrackExample(groupId: string, title: string): Promise<{ track: string; written: boolean; groups: number; lines: number; rules: string[] }> {
  const group = lineState.groups.find((entry) => entry.id === groupId);
  if (!group) return Promise.reject(new ExampleError("lines_not_found"));
  lineState.groups = lineState.groups.filter((entry) => entry.id !== groupId);
  const track = { id: `t-${groupId}`, title };
  lineState.decisions.unshift({
    id: `rule-${groupId}`,
    kind: group.kind,
    words: group.words,
    distributor: group.distributor,
    decision: "track",
    tracks: [track],
    remembered: group.rememberTrack,
    lines: group.lines,
    totals: group.totals,
    standing: "applies",
    overridden: [],
  });
  return answer({ track: track.id, written: true, groups: 1, lines: group.lines, rules: [`rule-${groupId}`] });
}

export function forgetRuleExample(id: string): Promise<{ forgotten: boolean }> {
  const before = lineState.decisions.length;
  lineState.decisions = lineState.decisions.filter((decision) => decision.id !== id);
  if (lineState.decisions.length === before) return Promise.reject(new ExampleError("lines_rule_not_found"));
  return answer({ forgotten: true });
}

export function reopenLinesExample(rule: string, report: string): Promise<{ reopened: boolean }> {
  const before = lineState.taken.length;
  lineState.taken = lineState.taken.filter((entry) => !(entry.rule === rule && entry.report === report));
  if (lineState.taken.length === before) return Promise.reject(new ExampleError("lines_rule_not_found"));
  return answer({ reopened: true });
}
