import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import {
  albumFirst,
  allAddable,
  allRememberable,
  codeLine,
  decisionPhrase,
  groupLabel,
  monthsText,
  rememberChoice,
  reportsPhrase,
  rowCount,
  searchGroups,
  searchTracks,
  type LineGroup,
} from "./shape";

const { fr, en } = dictionary;

const group: LineGroup = {
  id: "g",
  distributor: "Azur",
  key: "isrc:FRZ032600009",
  kind: "isrc",
  words: { isrc: "FRZ032600009" },
  lines: 2,
  months: ["2026-03", "2026-05"],
  releases: [],
  reports: [],
  totals: [],
  blocking: true,
  correcting: false,
  choices: [],
  proposed: [],
  rememberTrack: true,
  rememberLeaveOut: false,
};

describe("lines page", () => {
  it("words the reports and their rows: one row, ranges, several reports", () => {
    expect(rowCount([[3, 5], [9, 9]])).toBe(4);
    expect(reportsPhrase(en, [{ name: "a.csv", rows: [[4, 4]] }])).toBe("a.csv, row 4");
    expect(reportsPhrase(en, [{ name: "a.csv", rows: [[2, 4], [9, 9]] }, { name: "b.csv", rows: [[1, 1]] }])).toBe(
      "a.csv, rows 2 to 4, 9 · b.csv, row 1",
    );
    expect(reportsPhrase(fr, [{ name: "a.csv", rows: [[2, 3]] }])).toBe("a.csv, lignes 2 à 3");
  });

  it("labels a group from its words and gives the code line of its kind", () => {
    expect(groupLabel(en, "isrc", { isrc: "FRZ032600009" })).toBe("ISRC FRZ032600009");
    expect(groupLabel(en, "album", { upc: "376", release: "Tides", releaseArtist: "Lune" })).toBe("Tides · Lune");
    expect(groupLabel(en, "text", { catalogueNo: "CAT-9" })).toBe("CAT-9");
    expect(codeLine(en, group)).toBe("ISRC FRZ032600009");
    expect(codeLine(en, { kind: "album", words: { upc: "3760" } })).toBe("UPC 3760");
    expect(codeLine(en, { kind: "text", words: {} })).toBe("");
  });

  it("words months and decisions", () => {
    expect(monthsText(en, "en", ["2026-03", "2026-05"])).toBe("Mar 2026 to May 2026");
    expect(monthsText(en, "en", ["2026-03"])).toBe("Mar 2026");
    expect(decisionPhrase(en, "leave_out", [])).toBe("Left out: not sales");
    expect(decisionPhrase(en, "unreadable", [])).toBe("Left out: not sales");
    expect(decisionPhrase(en, "album", [{ id: "1", title: "A" }, { id: "2", title: "B" }])).toBe("Tied to the album’s tracks: A, B");
    expect(decisionPhrase(en, "track", [{ id: "t-1", title: null }])).toBe("Tied to “t-1”");
  });

  it("finds tracks by title, artist or ISRC whatever the case", () => {
    const tracks = [
      { id: "1", title: "Phare", artist: "Lune", isrc: "FRAB12600001", contract: "" },
      { id: "2", title: "Orage", artist: "Abel", isrc: "FRZZ12600002", contract: "" },
      { id: "3", title: "Nuit", artist: "Lune", isrc: "FRZZ12600003", contract: "" },
    ];
    expect(searchTracks(tracks, " ab ").map((track) => track.id)).toEqual(["1", "2"]);
    expect(searchTracks(tracks, "").length).toBe(3);
  });

  it("offers the catalogue only for ISRC groups with an ISRC, and remembers another computer's choice only where the group allows", () => {
    expect(allAddable([group, { ...group, id: "h" }])).toBe(true);
    expect(allAddable([group, { ...group, kind: "title", words: { title: "x" } }])).toBe(false);
    expect(allAddable([])).toBe(false);
    expect(rememberChoice(group, { decision: "leave_out", tracks: [], remembered: true })).toBe(false);
    expect(rememberChoice(group, { decision: "track", tracks: [], remembered: true })).toBe(true);
    expect(rememberChoice(group, { decision: "track", tracks: [], remembered: false })).toBe(false);
  });

  it("offers an album's linked and released tracks first, each part in catalogue order", () => {
    const tracks = ["a", "b", "c", "d", "e"].map((id) => ({ id, title: id.toUpperCase(), artist: "", isrc: "", contract: "" }));
    const ids = (list: { id: string }[]) => list.map((track) => track.id).join("");
    expect(ids(albumFirst(tracks, { proposed: [], releaseTracks: [] }))).toBe("abcde");
    expect(ids(albumFirst(tracks, { proposed: [], releaseTracks: ["e", "c"] }))).toBe("ceabd");
    expect(ids(albumFirst(tracks, { proposed: ["d"], releaseTracks: ["b", "d", "zz"] }))).toBe("bdace");
    expect(ids(albumFirst(tracks, { proposed: ["a"] }))).toBe("abcde");
  });

  it("finds groups by label, distributor or words, case ignored; tells when all may be remembered", () => {
    const album: LineGroup = { ...group, id: "h", kind: "album", key: "upc:376", distributor: "Traxsource", words: { upc: "376", release: "Nuit Blanche" } };
    const text: LineGroup = { ...group, id: "i", kind: "text", key: "text:|||", words: {}, rememberTrack: false };
    const all = [group, album, text];
    expect(searchGroups(en, all, "  ").map((g) => g.id)).toEqual(["g", "h", "i"]);
    expect(searchGroups(en, all, "nuit b").map((g) => g.id)).toEqual(["h"]);
    expect(searchGroups(en, all, "TRAX").map((g) => g.id)).toEqual(["h"]);
    expect(searchGroups(en, all, "fRz0326").map((g) => g.id)).toEqual(["g"]);
    expect(searchGroups(en, all, "376").map((g) => g.id)).toEqual(["h"]);
    expect(allRememberable([group, album])).toBe(true);
    expect(allRememberable([group, text])).toBe(false);
    expect(allRememberable([])).toBe(false);
  });
});
