// The settings pages' data shaping: which section an address names, how a period and a folder
// are written, the AI card's derived values, who made a history entry, and the licence list's
// filter and block ids. Pure functions, tested without a browser.

import { periodSpan } from "../../format/format";
import type { Dictionary } from "../../i18n/dictionary";
import type { Language } from "../../i18n/language";

// The section of an address: the third piece of its path (after trailing slashes are removed)
// when it is one of the ids, else the first id.
export function sectionOf<T extends string>(path: string, ids: readonly T[]): T {
  const piece = path.replace(/\/+$/u, "").split("/")[2] ?? "";
  return (ids as readonly string[]).includes(piece) ? (piece as T) : ids[0];
}

export interface Period {
  from: string;
  to: string;
  endsOn?: string;
  transitional?: boolean;
}

export function periodText(t: Dictionary, language: Language, period: { from: string; to: string }): string {
  return periodSpan(language, period, t.settings.periodSpan);
}

// The next period of a length, as `nextByLength` gives it; undefined when unknown.
export function nextOf(nextByLength: unknown, months: number): Period | undefined {
  if (typeof nextByLength !== "object" || nextByLength === null) return undefined;
  const entry = (nextByLength as Record<string, unknown>)[String(months)];
  if (typeof entry !== "object" || entry === null) return undefined;
  const { from, to, endsOn, transitional } = entry as Record<string, unknown>;
  if (typeof from !== "string" || typeof to !== "string") return undefined;
  return { from, to, endsOn: typeof endsOn === "string" ? endsOn : undefined, transitional: transitional === true };
}

// --- the AI section ---------------------------------------------------------------------------

// The share of the month's cap spent, in whole percent: 0 without a cap or a spending, else at
// least 1 and at most 100.
export function usagePercent(cap: number, spent: number): number {
  if (!(cap > 0) || !(spent > 0)) return 0;
  return Math.min(100, Math.max(1, Math.round((spent / cap) * 100)));
}

export interface AiFacts {
  wanted: boolean;
  here: boolean;
  on: boolean;
}

export function aiFacts(aiKey: boolean, aiMailboxes: readonly string[], mailboxes: readonly { address: string; state: string }[]): AiFacts {
  const wanted = aiMailboxes.length > 0;
  const here = mailboxes.some((mailbox) => aiMailboxes.includes(mailbox.address) && mailbox.state !== "refused");
  return { wanted, here, on: aiKey && wanted && here };
}

export type AiProblem = "unreachable" | "not_in_chain" | "relay_busy" | "key_unreachable" | "no_key" | null;

// The problem a code of the last key fetch names: the relay refused or could not be reached, or
// it answered without a key. Nothing for no code.
export function keyProblemOf(code: string | null | undefined): AiProblem {
  if (!code) return null;
  if (code === "not_in_chain") return "not_in_chain";
  if (code === "relay_busy") return "relay_busy";
  if (code === "unavailable") return "no_key";
  return "key_unreachable";
}

// The status line of the AI card, as the key of the text to show.
export function aiStatus(
  facts: AiFacts,
  problem: AiProblem,
): "on" | "notInChain" | "relayRefusal" | "keyUnreachable" | "noKey" | "unreachable" | "starting" | "notHere" | "off" {
  if (facts.on) return "on";
  if (!facts.wanted) return "off";
  if (!facts.here) return "notHere";
  if (problem === "not_in_chain") return "notInChain";
  if (problem === "relay_busy") return "relayRefusal";
  if (problem === "key_unreachable") return "keyUnreachable";
  if (problem === "no_key") return "noKey";
  if (problem === "unreachable") return "unreachable";
  return "starting";
}

// The reading failures as the settings summary gives them: a list of {code, count}; anything
// else reads as none.
export function aiErrorsOf(value: unknown): { code: string; count: number }[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null)
    .map((entry) => ({ code: typeof entry.code === "string" ? entry.code : "", count: typeof entry.count === "number" ? entry.count : 0 }))
    .filter((entry) => entry.count > 0);
}

// --- history and backups ------------------------------------------------------------------------

export interface DeviceEntry {
  id: string;
  this?: boolean;
  name?: string;
}

// Who made a history entry: this computer, a listed computer's name, or "Computer" and the
// first 8 characters of the id.
export function whoMade(t: Dictionary, device: string, devices: readonly DeviceEntry[]): string {
  const marked = devices.find((entry) => entry.this === true);
  if ((marked && marked.id === device) || (!marked && devices.length === 0)) return t.live.thisComputer;
  const listed = devices.find((entry) => entry.id === device);
  if (listed && listed.name) return listed.name;
  return t.live.device(device.slice(0, 8));
}

export function actText(t: Dictionary, act: string): string {
  const acts = t.settings.acts as Record<string, string>;
  return Object.hasOwn(acts, act) ? acts[act] : act;
}

// A folder under a user's home written from "~/": "/Users/<name>/" on a Mac, "/home/<name>/" and
// "/root/" here.
export function homeShort(folder: string): string {
  return folder.replace(/^(?:\/Users\/[^/]+|\/home\/[^/]+|\/root)(?=\/)/u, "~");
}

// The part of a backups folder from "Documents/" on; the whole path when it has none.
export function fromDocuments(folder: string): string {
  const at = folder.lastIndexOf("/Documents/");
  return at >= 0 ? folder.slice(at + 1) : folder;
}

// --- licences -------------------------------------------------------------------------------

export interface LicencePackage {
  kind: string;
  name: string;
  version: string;
  license: string;
  url?: string;
  texts: string[];
  note?: string;
}

export interface LicenceFile {
  packages: LicencePackage[];
  texts: Record<string, string>;
}

export function readLicenceFile(value: unknown): LicenceFile {
  const object = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  if (!Array.isArray(object.packages)) throw new Error("licenses: no packages");
  const texts = typeof object.texts === "object" && object.texts !== null ? (object.texts as Record<string, string>) : {};
  const text = (entry: unknown) => (typeof entry === "string" ? entry : "");
  const packages = object.packages
    .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null)
    .map((entry) => ({
      kind: text(entry.kind),
      name: text(entry.name),
      version: text(entry.version),
      license: text(entry.license),
      url: text(entry.url),
      texts: Array.isArray(entry.texts) ? entry.texts.filter((id): id is string => typeof id === "string") : [],
      ...(typeof entry.note === "string" ? { note: entry.note } : {}),
    }));
  return { packages, texts };
}

export function filterLicences(packages: readonly LicencePackage[], filter: string): LicencePackage[] {
  const text = filter.trim().toLowerCase();
  if (!text) return [...packages];
  return packages.filter((entry) => entry.name.toLowerCase().includes(text) || entry.license.toLowerCase().includes(text));
}

// The id of a component's text block: "license-" and kind, name and version joined by "-",
// every character but an ASCII letter, a digit, "_" or "-" replaced by "-".
export function licenceBlockId(entry: { kind: string; name: string; version: string }): string {
  return `license-${[entry.kind, entry.name, entry.version].join("-")}`.replace(/[^A-Za-z0-9_-]/gu, "-");
}
