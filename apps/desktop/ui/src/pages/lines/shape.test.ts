import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import { allAddable, codeLine, decisionPhrase, groupLabel, monthsText, rememberChoice, reportsPhrase, rowCount, searchTracks, type LineGroup } from "./shape";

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
});
