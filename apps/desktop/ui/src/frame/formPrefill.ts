// The inbox's hand-over to the contract and cost forms: one place each, taken (and so emptied)
// by the form when it opens. Kept in the window's session storage so that the hand-over also
// reaches a form opened by a fresh load of the page; kept in memory where there is no storage.

export interface FormPrefill {
  suggestion: string;
  companions: string[];
  values: Record<string, string>;
  contract?: unknown;
}

export type FormPlace = "contract" | "cost";

const memory = new Map<FormPlace, FormPrefill>();
const keyOf = (place: FormPlace) => `tallyhand.pendingFormPrefill.${place}`;

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

function isPrefill(value: unknown): value is FormPrefill {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.suggestion === "string" && Array.isArray(record.companions) && typeof record.values === "object";
}

export function putFormPrefill(place: FormPlace, value: FormPrefill): void {
  const stored = storage();
  if (stored === null) {
    memory.set(place, value);
    return;
  }
  stored.setItem(keyOf(place), JSON.stringify(value));
}

// The value in the place, or null; the place is empty afterwards. A stored value that does not
// read as a hand-over is dropped.
export function takeFormPrefill(place: FormPlace): FormPrefill | null {
  const held = memory.get(place);
  memory.delete(place);
  const stored = storage();
  const text = stored?.getItem(keyOf(place)) ?? null;
  stored?.removeItem(keyOf(place));
  if (text === null) return held ?? null;
  try {
    const value: unknown = JSON.parse(text);
    return isPrefill(value) ? value : null;
  } catch {
    return null;
  }
}
