// The tracks the imported reports name and the catalogue lacks, as the contract form offers them:
// the label picks those of this contract, they are added to the catalogue and ticked here, so
// that a contract filled right after its report was imported is saved without leaving the form.

import { catalogueOf, type FoundTrack } from "../catalogue/shape";
import type { CatalogueTrack } from "./form";

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

const ofArtist = (track: FoundTrack, artist: string) =>
  artist.trim() !== "" && typeof track.artist === "string" && same(track.artist, artist);

// The catalogue answer's found tracks, the typed artist's first (in the answer's order else).
export function foundForContract(answer: unknown, artist: string): FoundTrack[] {
  const found = catalogueOf(answer).found;
  return [...found.filter((track) => ofArtist(track, artist)), ...found.filter((track) => !ofArtist(track, artist))];
}

// Whether a found track is picked to add: the label's choice, else whether it is the typed
// artist's.
export function isPicked(track: FoundTrack, artist: string, choices: Readonly<Record<string, boolean>>): boolean {
  return choices[track.isrc] ?? ofArtist(track, artist);
}

// The ISRCs picked to add, each once, in the list's order.
export function pickedIsrcs(found: readonly FoundTrack[], artist: string, choices: Readonly<Record<string, boolean>>): string[] {
  return [...new Set(found.filter((track) => isPicked(track, artist, choices)).map((track) => track.isrc))];
}

// The ticks that cover the tracks just added for these ISRCs: every catalogue track of one of
// them that no account holds yet.
export function ticksOfAdded(tracks: readonly CatalogueTrack[], isrcs: readonly string[]): Record<string, boolean> {
  const wanted = new Set(isrcs);
  const ticks: Record<string, boolean> = {};
  for (const track of tracks) {
    if (track.isrc && wanted.has(track.isrc) && !track.account) ticks[track.id] = true;
  }
  return ticks;
}
