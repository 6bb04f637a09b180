import { describe, expect, it } from "vitest";
import { catalogueOf, inCatalogueOrder } from "./shape";

describe("the catalogue's order", () => {
  it("lists by artist, then by title with numbers as numbers, then by ISRC; tracks without an artist last", () => {
    const tracks = [
      { id: "t-9", title: "Nuit 10", artist: "Zoé", isrc: "FRZ032600010" },
      { id: "t-1", title: "Inconnu", artist: null, isrc: "FRZ032600099" },
      { id: "t-4", title: "Marée 17", artist: "Bo Karr", isrc: "FRZ032600017" },
      { id: "t-2", title: "Nuit 2", artist: "zoé", isrc: "FRZ032600002" },
      { id: "t-7", title: "Nuit 2", artist: "Zoé", isrc: "FRZ032600001" },
      { id: "t-3", title: "Nuit 5 (live)", artist: "Zoé", isrc: "FRZ032600099" },
    ];
    expect(inCatalogueOrder(tracks).map((track) => track.id)).toEqual(["t-4", "t-7", "t-2", "t-3", "t-9", "t-1"]);
    expect(tracks[0].id).toBe("t-9");
  });

  it("is the order of the catalogue page's tracks", () => {
    const answer = { tracks: [{ id: "b", title: "Song 10", artist: "A" }, { id: "a", title: "Song 9", artist: "A" }], found: [] };
    expect(catalogueOf(answer).tracks.map((track) => track.id)).toEqual(["a", "b"]);
  });
});
