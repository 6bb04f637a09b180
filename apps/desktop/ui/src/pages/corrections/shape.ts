// What the correction page derives from a correction preview: the route's wording, the version
// choices, the counts the buttons and confirmations speak of, and the texts of problems.

import type { GateItem } from "../../data/types";
import type { Change } from "../../format/terms";
import type { Dictionary } from "../../i18n/dictionary";

export interface Figures {
  earned: number;
  unrecoupedClose: number;
  due: number;
}

export interface CounterChange {
  deal: string;
  counter: string;
  before: number | string;
  after: number | string;
}

export interface AccountChange {
  account: string;
  name: string;
  statement?: string | null;
  before: Figures | null;
  after: Figures;
  dueNow?: number | null;
  overStated?: number | null;
  adjustment?: number | null;
  stepCrossed?: { from: string; to: string } | null;
  counts?: CounterChange[];
  countsOnly?: boolean;
}

export interface PotChange {
  pot: string;
  name: string;
  before: number;
  after: number;
  difference: number;
}

export interface ContractChange {
  kind: "contract";
  deal: string;
  account?: string;
  name: string;
  used: number | null;
  // With `used` null: the version that stood when the period was issued, for a contract that was
  // in force then and earned nothing; absent for one added since.
  inForce?: number | null;
  latest: number;
  pinned?: number | null;
  stale?: boolean;
  terms?: Change[];
}

export type CorrectionChange =
  | ContractChange
  | { kind: "report_replaced"; name: string; byName: string }
  | { kind: "lines"; count: number }
  | { kind: "closed_lines"; count: number }
  | { kind: string; [key: string]: unknown };

export interface Draft {
  id: string;
  reason: string;
  pins: Record<string, number>;
}

export interface CorrectionPreview {
  run?: string;
  period: { from: string; to: string };
  issuedOn?: string | null;
  currency: string;
  draft: Draft | null;
  route: string;
  expected: string;
  gate: GateItem[];
  changes: CorrectionChange[];
  laterCosts?: { count?: number };
  accounts: AccountChange[];
  potChanges: PotChange[];
  unchanged: number;
}

export type CorrectionAnswer = CorrectionPreview | { problem: string };

export function isProblem(answer: CorrectionAnswer): answer is { problem: string } {
  return "problem" in answer;
}

export function isContractChange(change: CorrectionChange): change is ContractChange {
  return change.kind === "contract";
}

export interface Derived {
  blocked: boolean;
  reissue: boolean;
  pots: number;
  differences: number;
  potsOnly: boolean;
}

export function derive(preview: CorrectionPreview): Derived {
  const pots = preview.potChanges.length;
  const reissue = preview.route === "reissue";
  return {
    blocked: preview.gate.some((check) => check.level === "blocker"),
    reissue,
    pots,
    differences: preview.accounts.length + pots,
    potsOnly: reissue && preview.accounts.length === 0 && pots > 0,
  };
}

// The reason shown in the field: what the label typed, else the open correction's.
export function shownReason(typed: string | undefined, draft: Draft | null): string {
  return typed ?? draft?.reason ?? "";
}

export function canStart(reason: string, busy: boolean): boolean {
  return !busy && reason.trim() !== "";
}

export function canSave(reason: string, draft: Draft | null, busy: boolean): boolean {
  return draft !== null && !busy && reason.trim() !== "" && reason !== draft.reason;
}

export function canIssue(preview: CorrectionPreview, busy: boolean): boolean {
  const derived = derive(preview);
  return !busy && preview.draft !== null && derived.differences > 0 && !derived.blocked;
}

// The chosen version of a changed deal as the choice list shows it: nothing for a stale pin.
// Whether the contract stood when the period was issued though its statement named it not: it
// earned nothing then, and it is no contract added since.
export function stoodAtIssue(change: ContractChange): boolean {
  return change.used === null && typeof change.inForce === "number";
}

// The options of a contract's version choice, in order: the empty "choose" when the pin is stale,
// the latest version, then the version used at issue, the version that stood at issue when it is
// not the latest, or leaving out a contract added since. A contract that stood at issue is never
// offered to be left out as new; only a pin already set to 0 still shows as such.
export type VersionOption = { value: string; kind: "choose" | "latest" | "used" | "stood" | "leaveOut" };
export function versionOptions(change: ContractChange): VersionOption[] {
  const options: VersionOption[] = [];
  if (change.stale) options.push({ value: "", kind: "choose" });
  options.push({ value: String(change.latest), kind: "latest" });
  if (change.used !== null) {
    options.push({ value: String(change.used), kind: "used" });
  } else if (stoodAtIssue(change)) {
    if (change.inForce !== change.latest) options.push({ value: String(change.inForce), kind: "stood" });
    if (change.pinned === 0) options.push({ value: "0", kind: "leaveOut" });
  } else {
    options.push({ value: "0", kind: "leaveOut" });
  }
  return options;
}

export function versionValue(change: ContractChange): string {
  if (change.stale) return "";
  return String(change.pinned ?? change.latest);
}

// The whole map of pins with `deal` set to `version`.
export function pinsWith(pins: Record<string, number>, deal: string, version: number): Record<string, number> {
  return { ...pins, [deal]: version };
}

export function issueLabel(t: Dictionary, preview: CorrectionPreview): string {
  const derived = derive(preview);
  if (derived.potsOnly) return t.correct.issuePots(derived.pots);
  // With nothing to issue the button is disabled: it names the act, not "0 statements".
  if (derived.reissue) return derived.differences === 0 ? t.correct.doReissue : t.correct.issueReissue(preview.accounts.length);
  return t.correct.issueNext;
}

export function confirmText(t: Dictionary, preview: CorrectionPreview, period: string, issuedOn: string): string {
  const derived = derive(preview);
  if (derived.potsOnly) return t.correct.confirmPots(derived.pots, period);
  if (derived.reissue) return t.correct.confirmReissue(preview.accounts.length, period, issuedOn);
  return t.correct.confirmNext(derived.differences);
}

export function confirmButton(t: Dictionary, preview: CorrectionPreview): string {
  const derived = derive(preview);
  if (derived.potsOnly) return t.correct.doPots;
  return derived.reissue ? t.correct.doReissue : t.correct.doNext;
}

export interface IssueAnswer {
  route?: string;
  statements?: unknown;
  adjustments?: number;
  pots?: number;
}

// The announcement of an issued correction; `statements` is a list (live) or a count (preview).
export function issuedText(t: Dictionary, issued: IssueAnswer): string {
  const statements = Array.isArray(issued.statements) ? issued.statements.length : typeof issued.statements === "number" ? issued.statements : 0;
  if (issued.route === "reissue") {
    return statements > 0 ? t.correct.saidReissue(statements) : t.correct.saidPots(issued.pots ?? 0);
  }
  return t.correct.saidNext(issued.adjustments ?? 0);
}

// The text of a refusal or failure, by its code; a code the wording does not know (including
// "read_only") reads as the generic one.
export function problemText(t: Dictionary, code: string): string {
  const problems = t.correct.problems as Record<string, string>;
  return code in problems ? problems[code] : problems.other;
}
