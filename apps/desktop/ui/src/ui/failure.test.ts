import { describe, expect, it } from "vitest";
import { dictionary } from "../i18n/dictionary";
import { actionFailure } from "./failure";

describe("the text of a failed action", () => {
  it("has shared texts for the refusals every action can meet and for running out of memory", () => {
    for (const t of [dictionary.fr, dictionary.en]) {
      expect(actionFailure(t, "read_only", "about")).toBe(t.live.readOnly);
      expect(actionFailure(t, "update_required", "about")).toBe(t.shell.updateRequired);
      expect(actionFailure(t, "out_of_memory", "about")).toBe(t.shell.outOfMemory);
      for (const other of ["period", "storage", "internal", ""]) expect(actionFailure(t, other, "about")).toBe("about");
    }
  });
});
