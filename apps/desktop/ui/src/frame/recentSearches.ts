// The last searches, newest first, kept in the browser's local storage.

export const recentSearchesKey = "tallyhand.recent-searches";
const most = 6;

export function readRecent(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): string[] {
  try {
    const value: unknown = JSON.parse(storage?.getItem(recentSearchesKey) ?? "[]");
    return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
  } catch {
    return [];
  }
}

export function rememberSearch(text: string, storage: Pick<Storage, "getItem" | "setItem"> | undefined = globalThis.localStorage): string[] {
  const trimmed = text.trim();
  const list = readRecent(storage);
  if (trimmed === "") return list;
  const next = [trimmed, ...list.filter((entry) => entry !== trimmed)].slice(0, most);
  try {
    storage?.setItem(recentSearchesKey, JSON.stringify(next));
  } catch {
    // Storing can fail (full or refused storage): the list simply is not kept.
  }
  return next;
}

export function clearRecent(storage: Pick<Storage, "removeItem"> | undefined = globalThis.localStorage): void {
  try {
    storage?.removeItem(recentSearchesKey);
  } catch {
    // Nothing to clear.
  }
}
