import { describe, expect, it } from "vitest";
import { en } from "../i18n/en";
import { fr } from "../i18n/fr";
import { pageOf } from "./pages";

const rows = Array.from({ length: 250 }, (_x, i) => i + 1);

describe("pageOf", () => {
  it.each([
    // index, first, last, rows shown, page held to
    [0, 1, 100, 100, 0],
    [1, 101, 200, 100, 1],
    [2, 201, 250, 50, 2],
    [7, 201, 250, 50, 2],
    [-1, 1, 100, 100, 0],
  ])("page %i of 250 rows by 100", (index, first, last, count, held) => {
    const page = pageOf(rows, 100, index);
    expect([page.first, page.last, page.rows.length, page.index, page.lastIndex, page.total]).toEqual([first, last, count, held, 2, 250]);
    expect(page.rows[0]).toBe(first);
  });

  it("keeps one page for a list that fits, and none for an empty one", () => {
    expect(pageOf(rows, 250, 3)).toMatchObject({ first: 1, last: 250, index: 0, lastIndex: 0 });
    expect(pageOf([], 100, 0)).toMatchObject({ rows: [], first: 0, last: 0, total: 0, index: 0, lastIndex: 0 });
  });

  it("says where the page stands in both languages", () => {
    expect(fr.pager.range(101, 200, 10000)).toBe("101 à 200 sur 10\u202f000");
    expect(en.pager.range(101, 200, 10000)).toBe("101 to 200 of 10,000");
  });
});
