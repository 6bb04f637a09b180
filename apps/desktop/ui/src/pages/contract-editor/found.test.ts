import { describe, expect, it } from "vitest";
import { foundForContract, isPicked, pickedIsrcs, ticksOfAdded } from "./found";
import type { CatalogueTrack } from "./form";

const answer = {
  tracks: [{ id: "t-1", title: "Déjà là", artist: "Lou Amar", isrc: "FR-Z03-26-00009" }],
  found: [
    { isrc: "FR-Z03-26-00001", title: "Nuit 1", artist: "Lou Amar", rows: 3 },
    { isrc: "GB-AAA-26-00001", title: "Other", artist: "Someone Else", rows: 1 },
    { isrc: "FR-Z03-26-00002", title: "Nuit 2", artist: " lou amar ", rows: 1 },
    { isrc: "US-BBB-26-00001", title: null, artist: null, rows: 2 },
    { isrc: "", title: "No code", artist: "Lou Amar", rows: 1 },
  ],
  no_code: 0,
};

describe("the imported reports' tracks the contract form offers", () => {
  it("lists the typed artist's first, ignoring case and blanks, and leaves out entries without a code", () => {
    expect(foundForContract(answer, "LOU AMAR").map((track) => track.isrc)).toEqual([
      "FR-Z03-26-00001",
      "FR-Z03-26-00002",
      "GB-AAA-26-00001",
      "US-BBB-26-00001",
    ]);
  });

  it("keeps the answer's order without an artist typed, and reads a missing or odd answer as none", () => {
    expect(foundForContract(answer, "  ").map((track) => track.isrc)).toEqual([
      "FR-Z03-26-00001",
      "GB-AAA-26-00001",
      "FR-Z03-26-00002",
      "US-BBB-26-00001",
    ]);
    expect(foundForContract(undefined, "Lou Amar")).toEqual([]);
    expect(foundForContract({ found: "nope" }, "Lou Amar")).toEqual([]);
  });

  it.each([
    ["Lou Amar", {}, ["FR-Z03-26-00001", "FR-Z03-26-00002"]],
    ["", {}, []],
    ["Nobody", {}, []],
    ["Lou Amar", { "FR-Z03-26-00002": false, "US-BBB-26-00001": true }, ["FR-Z03-26-00001", "US-BBB-26-00001"]],
    ["", { "GB-AAA-26-00001": true }, ["GB-AAA-26-00001"]],
  ])("typed %j with the label's choices %j picks %j", (artist, choices, picked) => {
    const found = foundForContract(answer, artist);
    expect(pickedIsrcs(found, artist, choices)).toEqual(picked);
    for (const track of found) expect(isPicked(track, artist, choices)).toBe(picked.includes(track.isrc));
  });

  it("ticks the tracks added for the picked codes, never one an account holds or of another code", () => {
    const tracks: CatalogueTrack[] = [
      { id: "t-a", title: "Nuit 1", artist: "Lou Amar", account: null, contract: null, isrc: "FR-Z03-26-00001" },
      { id: "t-b", title: "Nuit 2", artist: "Lou Amar", account: "acct-1", contract: "Lou Amar", isrc: "FR-Z03-26-00002" },
      { id: "t-c", title: "Other", artist: "Someone Else", account: null, contract: null, isrc: "GB-AAA-26-00001" },
      { id: "t-d", title: "By hand", artist: "Lou Amar", account: null, contract: null, isrc: null },
    ];
    expect(ticksOfAdded(tracks, ["FR-Z03-26-00001", "FR-Z03-26-00002"])).toEqual({ "t-a": true });
    expect(ticksOfAdded(tracks, [])).toEqual({});
  });
});
