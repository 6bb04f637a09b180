import { describe, expect, it } from "vitest";
import { addTrackArguments, fieldsOf, mayAddTrack } from "./trackEntry";

describe("a track added from its line group", () => {
  it("starts from the line's title and artist, else the release's", () => {
    expect(fieldsOf({ title: "Put The Record Back On ", artist: "DJ Dan", release: "Put The Record Back On" })).toEqual({
      title: "Put The Record Back On",
      artist: "DJ Dan",
      isrc: "",
    });
    expect(fieldsOf({ title: "", artist: null, release: "Bitches & Drum Machines", releaseArtist: "Angel Alanis" })).toEqual({
      title: "Bitches & Drum Machines",
      artist: "Angel Alanis",
      isrc: "",
    });
    expect(fieldsOf({ isrc: "USMKV1005301", title: "Work" }).isrc).toBe("USMKV1005301");
  });

  it("is offered for titles without a code only", () => {
    expect(["isrc", "album", "title", "text"].filter((kind) => mayAddTrack({ kind }))).toEqual(["title"]);
  });

  it("sends the trimmed fields, leaving out an empty artist or ISRC", () => {
    const group = { distributor: "Beatport", key: "title:puttherecordbackon|djdan||puttherecordbackon|ins015" };
    expect(addTrackArguments(group, { title: " Put The Record Back On (Peace Division Mix) ", artist: " ", isrc: "" }, true)).toEqual({
      title: "Put The Record Back On (Peace Division Mix)",
      groups: [group],
      remember: true,
    });
    expect(addTrackArguments(group, { title: "Work", artist: "Dom G", isrc: "USMKV1005301" }, false)).toEqual({
      title: "Work",
      artist: "Dom G",
      isrc: "USMKV1005301",
      groups: [group],
      remember: false,
    });
  });
});
