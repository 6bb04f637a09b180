// The catalogue query's answer as the page draws it.

export interface Track {
  id: string;
  title: string;
  artist?: string | null;
  isrc?: string | null;
  account?: string | null;
  contract?: string | null;
  quantity?: number | string | null;
  receipts?: number;
}

export interface FoundTrack {
  isrc: string;
  title?: string | null;
  artist?: string | null;
  rows: number;
}

export interface Catalogue {
  tracks: Track[];
  found: FoundTrack[];
  noCode: number;
}

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

// A missing or failed answer reads as an empty catalogue.
export function catalogueOf(answer: unknown): Catalogue {
  const value = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  return {
    tracks: listOf<Track>(value.tracks),
    found: listOf<FoundTrack>(value.found).filter((item) => typeof item.isrc === "string" && item.isrc !== ""),
    noCode: typeof value.noCode === "number" ? value.noCode : 0,
  };
}
