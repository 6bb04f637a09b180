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
  foreign?: { currency: string; convertedFrom: number; converted: number; unconverted: number }[];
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

// The order every list of the catalogue's tracks is shown in: by artist, then by title with
// numbers read as numbers ("Nuit 2" before "Nuit 10"), then by ISRC; tracks without an artist
// come last. The catalogue's own answer lists them in the order of their ids, which reads as none.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function inCatalogueOrder<T extends { id: string; title: string; artist?: string | null; isrc?: string | null }>(tracks: T[]): T[] {
  const artistOf = (track: T) => track.artist ?? "";
  return [...tracks].sort(
    (a, b) =>
      Number(artistOf(a) === "") - Number(artistOf(b) === "") ||
      collator.compare(artistOf(a), artistOf(b)) ||
      collator.compare(a.title, b.title) ||
      collator.compare(a.isrc ?? "", b.isrc ?? "") ||
      (String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0),
  );
}

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

// A missing or failed answer reads as an empty catalogue.
export function catalogueOf(answer: unknown): Catalogue {
  const value = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  return {
    tracks: inCatalogueOrder(listOf<Track>(value.tracks)),
    found: listOf<FoundTrack>(value.found).filter((item) => typeof item.isrc === "string" && item.isrc !== ""),
    noCode: typeof value.noCode === "number" ? value.noCode : 0,
  };
}
