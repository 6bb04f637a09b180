// A long list cut into pages: which rows one page shows, where it stands in the list, and the
// pages before and after it. Drawing a page, and every change of it, costs one page whatever the
// list holds.

export interface ListPage<T> {
  rows: T[];
  // The first and last rows shown, counted from 1, and the rows of the whole list.
  first: number;
  last: number;
  total: number;
  // The page shown, from 0; the last page there is.
  index: number;
  lastIndex: number;
}

// The `index`-th page of `size` rows, held to the pages there are (a list that shrank shows its
// last page).
export function pageOf<T>(rows: readonly T[], size: number, index: number): ListPage<T> {
  const lastIndex = Math.max(0, Math.ceil(rows.length / size) - 1);
  const at = Math.min(Math.max(0, index), lastIndex);
  const start = at * size;
  const shown = rows.slice(start, start + size);
  return { rows: shown, first: shown.length === 0 ? 0 : start + 1, last: start + shown.length, total: rows.length, index: at, lastIndex };
}
