import { describe, expect, it } from "vitest";
import { normaliseWords } from "../../bridge/bridge";
import { exampleWords, fileNameOf, sendWrites, wordCount, type SettingWrite } from "./flow";

describe("welcome flow", () => {
  it.each([
    ["", 0],
    ["   ", 0],
    ["un", 1],
    [" un  deux\n\ttrois ", 3],
    [Array.from({ length: 12 }, (_, i) => `w${i}`).join("  \n "), 12],
  ])("counts the words of %j as %i", (text, count) => {
    expect(wordCount(text)).toBe(count);
  });
  it("sends words trimmed, lowered and joined by single blanks", () => {
    expect(normaliseWords("  Abeille\n\nBALCON   cerise ")).toBe("abeille balcon cerise");
  });
  it("has 24 distinct example words", () => {
    expect(new Set(exampleWords).size).toBe(24);
  });
  it("names a file by the last part of its path", () => {
    expect(fileNameOf("/home/ana/Tallyhand backups/veldmark-1.vmk")).toBe("veldmark-1.vmk");
    expect(fileNameOf("C:\\backups\\veldmark-2.vmk")).toBe("veldmark-2.vmk");
  });
  it("sends the label's writes in order, stops at a failure and sends only the rest later", async () => {
    const sent: string[] = [];
    let failName = true;
    const writes: SettingWrite[] = ["label.name", "label.country", "label.currency"].map((key) => ({
      key,
      run: async () => {
        sent.push(key);
        if (key === "label.country" && failName) throw new Error("storage");
      },
    }));
    const first = await sendWrites(writes, new Set());
    expect(first.complete).toBe(false);
    expect([...first.done]).toEqual(["label.name"]);
    expect(sent).toEqual(["label.name", "label.country"]);
    failName = false;
    const second = await sendWrites(writes, first.done);
    expect(second.complete).toBe(true);
    expect(sent).toEqual(["label.name", "label.country", "label.country", "label.currency"]);
  });
});
