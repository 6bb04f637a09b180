// One-place hand-over slots between pages: putting a value notifies the listeners; taking it
// empties the slot.

export interface Slot<T> {
  put(value: T): void;
  take(): T | undefined;
  subscribe(listener: () => void): () => void;
}

export function makeSlot<T>(): Slot<T> {
  let held: T | undefined;
  const listeners = new Set<() => void>();
  return {
    put(value) {
      held = value;
      for (const listener of [...listeners]) listener();
    },
    take() {
      const value = held;
      held = undefined;
      return value;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export const pendingImportFile = makeSlot<{ path?: string }>();
export const pendingReviewTarget = makeSlot<{ id: string; status: string }>();
// A track picked in the search: the catalogue opens searching for it.
export const pendingCatalogueSearch = makeSlot<string>();

// A report source: a file of this computer, or an attachment the inbox proposes to import.
export type ReportSource = { path?: string; name: string } | { suggestion: string; name: string };

// The inbox puts the attachment it hands over here before opening the import page.
export const pendingImportSource = makeSlot<{ suggestion: string; name: string }>();
// The import page puts the report to teach here before opening the report-format page.
// `taughtAgain`: the taught format (its mapping id) that cannot read the file and that the label
// teaches again; the new format replaces it.
export const pendingMappingSource = makeSlot<ReportSource & { table?: number; taughtAgain?: string }>();
