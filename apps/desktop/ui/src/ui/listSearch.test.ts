import { describe, expect, it } from "vitest";
import { searchList } from "./listSearch";

const rows = [
  { title: "Nuit blanche", isrc: "FRZ032600011", artist: "Zoé Lune" },
  { title: "Été", isrc: "FRZ032600012", artist: null },
];
const fields = (row: (typeof rows)[number]) => [row.title, row.isrc, row.artist];

describe("searchList", () => {
  it.each([
    ["", 2],
    ["   ", 2],
    ["nuit", 1],
    ["  NUIT  ", 1],
    ["frz0326", 2],
    ["zoé", 1],
    ["ÉTÉ", 1],
    ["absent", 0],
  ])("%j keeps %i rows", (text, count) => expect(searchList(rows, text, fields)).toHaveLength(count));
});
