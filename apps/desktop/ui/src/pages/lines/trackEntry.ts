// A track added to the catalogue from the line group that names it: what the form starts from
// (the group's own words), which groups may be added so, and what the page sends.

import type { LineGroup, LineWords } from "./shape";

export interface TrackFields {
  title: string;
  artist: string;
  isrc: string;
}

const textOf = (value: string | null | undefined) => (typeof value === "string" ? value.trim() : "");

// The group's line as the form shows it first: its track title, else its release title (a
// store's release line names the recording only there); its track artist, else the release's;
// the ISRC when the line has one.
export function fieldsOf(words: LineWords): TrackFields {
  return {
    title: textOf(words.title) || textOf(words.release),
    artist: textOf(words.artist) || textOf(words.releaseArtist),
    isrc: textOf(words.isrc),
  };
}

// Groups named by a title without a recording code: the catalogue cannot know them from the
// report alone. A group with an ISRC is added by its code; an album line belongs to several
// tracks; a group without words names no recording.
export function mayAddTrack(group: Pick<LineGroup, "kind">): boolean {
  return group.kind === "title";
}

// The act's arguments: the typed title and artist trimmed, the ISRC when there is one, the group
// to tie and whether the tie holds for the distributor's next reports.
export function addTrackArguments(group: Pick<LineGroup, "distributor" | "key">, fields: TrackFields, remember: boolean) {
  const args: Record<string, unknown> = {
    title: fields.title.trim(),
    groups: [{ distributor: group.distributor, key: group.key }],
    remember,
  };
  if (fields.artist.trim() !== "") args.artist = fields.artist.trim();
  if (fields.isrc.trim() !== "") args.isrc = fields.isrc.trim();
  return args;
}
