// The search of a long list: the text trimmed and in lower case, found in any of a row's fields,
// ignoring case. An empty search keeps every row.

export function searchNeedle(text: string): string {
  return text.trim().toLocaleLowerCase();
}

export function searchList<T>(rows: readonly T[], text: string, fields: (row: T) => readonly (string | null | undefined)[]): T[] {
  const needle = searchNeedle(text);
  if (needle === "") return [...rows];
  return rows.filter((row) => fields(row).some((field) => (field ?? "").toLocaleLowerCase().includes(needle)));
}
