import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import { fr } from "../../i18n/fr";
import { mailboxHint } from "./shape";

describe("a mailbox's hint", () => {
  it("is the state alone before any figure", () => {
    expect(mailboxHint(en, "reading", undefined, false)).toBe("Reading");
    expect(mailboxHint(en, "up_to_date", { id: "m", messages: 0, admin: 0, files: 0 }, true)).toBe("Up to date");
  });

  it("adds the figures with each language's grouping, then the AI's request while it is off", () => {
    const stat = { id: "m", messages: 1234, admin: 56, files: 7, aiAsksAgain: true };
    expect(mailboxHint(en, "up_to_date", stat, false)).toBe(
      "Up to date · 1,234 emails read · 56 about the label · 7 files kept · The AI now reads emails too: switch it on again if you agree",
    );
    expect(mailboxHint(fr, "offline", stat, true)).toBe("Hors ligne · 1\u202f234 e-mails lus · 56 concernent le label · 7 fichiers gardés");
  });
});
