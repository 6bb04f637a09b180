// The texts of the lines page: a group's label, code line, months and reports phrase, the
// phrase of a decision, the tracks a picker's search finds, and the counts its toasts speak of.

import { shortMonth } from "../../format/format";
import { lineGroupLabel, type GroupWords } from "../../format/terms";
import type { Dictionary } from "../../i18n/dictionary";
import type { Language } from "../../i18n/language";
import { inCatalogueOrder } from "../catalogue/shape";
import { searchList } from "../../ui/listSearch";

export interface Total {
  net: number;
  currency: string;
}

export interface LineWords {
  isrc?: string | null;
  upc?: string | null;
  title?: string | null;
  artist?: string | null;
  release?: string | null;
  releaseArtist?: string | null;
  text?: string | null;
  store?: string | null;
  catalogueNo?: string | null;
}

export interface GroupReport {
  id?: string;
  name: string;
  rows: [number, number][];
}

export interface Choice {
  decision: string;
  tracks: { id: string; title?: string | null }[];
  remembered: boolean;
}

export interface LineGroup {
  id: string;
  distributor: string;
  key: string;
  kind: string;
  words: LineWords;
  lines: number;
  months: string[];
  releases: string[];
  reports: GroupReport[];
  totals: Total[];
  blocking: boolean;
  correcting: boolean;
  late?: boolean;
  choices: Choice[];
  proposed: string[];
  // The tracks that the reports' track lines of an album group's release are tied to.
  releaseTracks?: string[];
  rememberTrack: boolean;
  rememberLeaveOut: boolean;
}

export interface TakenLines {
  rule: string;
  report: string;
  kind: string;
  words: LineWords;
  distributor: string;
  lines: number;
  reports: GroupReport[];
  totals: Total[];
}

export interface Decision {
  id: string;
  kind: string;
  words: LineWords | null;
  distributor: string;
  decision: string;
  tracks: { id: string; title?: string | null }[];
  remembered: boolean;
  lines: number;
  totals: Total[];
  standing: string;
  overridden: { track: { id: string; title?: string | null }; lines: number; totals: Total[] }[];
}

export interface LinesView {
  lines: number;
  blocking: number;
  period: { from: string; to: string } | null;
  groups: LineGroup[];
  taken: TakenLines[];
  decisions: Decision[];
  correcting: { run: string; period: { from: string; to: string } }[];
}

// A decision for some groups: left out, or tied to tracks.
export interface Decide {
  groups: LineGroup[];
  leaveOut: boolean;
  tracks: string[];
  remember: boolean;
}

export interface CatalogueTrack {
  id: string;
  title: string;
  artist: string;
  isrc: string;
  contract: string;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

// The words as the shared line-group label reads them.
function groupWords(words: LineWords | null): GroupWords {
  const w = words ?? {};
  return {
    title: text(w.title) || undefined,
    artist: text(w.artist) || undefined,
    isrc: text(w.isrc) || undefined,
    release: text(w.release) || undefined,
    release_artist: text(w.releaseArtist) || undefined,
    text: text(w.text) || undefined,
    store: text(w.store) || undefined,
    catalogue_number: text(w.catalogueNo) || undefined,
  };
}

export function groupLabel(t: Dictionary, kind: string, words: LineWords | null): string {
  return lineGroupLabel(t, kind, groupWords(words));
}

// "ISRC …" for an ISRC group that has one, else "UPC …" when the lines carry a barcode.
export function codeLine(t: Dictionary, group: { kind: string; words: LineWords | null }): string {
  const isrc = text(group.words?.isrc);
  const upc = text(group.words?.upc);
  if (group.kind === "isrc" && isrc) return t.lines.isrcCode(isrc);
  if (upc) return t.lines.albumCode(upc);
  return "";
}

export function monthsText(t: Dictionary, language: Language, months: string[]): string {
  if (months.length === 0) return "";
  return t.lines.months(shortMonth(language, months[0]), shortMonth(language, months[months.length - 1]));
}

export function rowCount(rows: [number, number][]): number {
  return rows.reduce((sum, [first, last]) => sum + (last - first + 1), 0);
}

export function reportsPhrase(t: Dictionary, reports: GroupReport[]): string {
  return reports
    .map((report) => {
      const ranges = report.rows.map(([first, last]) => (first === last ? String(first) : t.lines.through(first, last))).join(", ");
      return `${report.name}, ${t.lines.rowsOf(rowCount(report.rows), ranges)}`;
    })
    .join(" · ");
}

export function decisionPhrase(t: Dictionary, decision: string, tracks: { title?: string | null; id: string }[]): string {
  if (decision === "leave_out" || decision === "unreadable") return t.lines.decisionLeftOut;
  const title = (track: { title?: string | null; id: string }) => text(track.title) || track.id;
  if (decision === "album") return t.lines.decisionAlbum(tracks.map(title).join(", "));
  return t.lines.decisionTrack(tracks.length > 0 ? title(tracks[0]) : "");
}

// The catalogue's tracks whose title, artist or ISRC holds the search text, case ignored.
export function searchTracks(tracks: CatalogueTrack[], search: string): CatalogueTrack[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return tracks;
  return tracks.filter((track) => [track.title, track.artist, track.isrc].some((field) => field.toLowerCase().includes(needle)));
}

// The album picker's tracks: first those the group's barcode links and those its release's track
// lines are tied to, then every other, each part in catalogue order.
export function albumFirst(tracks: CatalogueTrack[], group: Pick<LineGroup, "proposed" | "releaseTracks">): CatalogueTrack[] {
  const first = new Set([...(group.proposed ?? []), ...(group.releaseTracks ?? [])]);
  if (first.size === 0) return tracks;
  return [...tracks.filter((track) => first.has(track.id)), ...tracks.filter((track) => !first.has(track.id))];
}

// The groups whose label, distributor or words hold the search text, case ignored.
export function searchGroups(t: Dictionary, groups: LineGroup[], search: string): LineGroup[] {
  return searchList(groups, search, (group) => {
    const w = group.words ?? {};
    const fields = [groupLabel(t, group.kind, w), group.distributor, w.isrc, w.upc, w.title, w.artist, w.release, w.releaseArtist, w.catalogueNo, w.text];
    return fields.map(text);
  });
}

// Whether a decision on every one of the groups may be remembered for the next reports.
export function allRememberable(groups: LineGroup[]): boolean {
  return groups.length > 0 && groups.every((group) => group.rememberTrack);
}

// The catalogue's answer as the pickers read it: absent fields read as empty texts.
export function catalogueTracks(answer: unknown): CatalogueTrack[] {
  const tracks = (answer as { tracks?: unknown } | null | undefined)?.tracks;
  if (!Array.isArray(tracks)) return [];
  return inCatalogueOrder(
    tracks.map((track) => {
      const row = (track ?? {}) as Record<string, unknown>;
      return { id: text(row.id), title: text(row.title), artist: text(row.artist), isrc: text(row.isrc), contract: text(row.contract) };
    }),
  );
}

// Whether every selected group can be added to the catalogue by its ISRC.
export function allAddable(groups: LineGroup[]): boolean {
  return groups.length > 0 && groups.every((group) => group.kind === "isrc" && text(group.words.isrc) !== "");
}

export function linesOf(groups: LineGroup[]): number {
  return groups.reduce((sum, group) => sum + group.lines, 0);
}

// What a choice of another computer decides again: remembered only when the choice was and the
// group allows remembering that kind of decision.
export function rememberChoice(group: LineGroup, choice: Choice): boolean {
  if (!choice.remembered) return false;
  return choice.decision === "leave_out" ? group.rememberLeaveOut : group.rememberTrack;
}
