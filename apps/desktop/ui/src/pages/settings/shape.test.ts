import { describe, expect, it } from "vitest";
import { shapeSettings } from "../../data/live";
import { en } from "../../i18n/en";
import { fr } from "../../i18n/fr";
import { aboutLinks } from "./AboutSection";
import { sectionIds } from "./sections";
import {
  actText,
  aiErrorsOf,
  aiFacts,
  aiStatus,
  keyProblemOf,
  filterLicences,
  fromDocuments,
  homeShort,
  licenceBlockId,
  nextOf,
  periodText,
  readLicenceFile,
  sectionOf,
  usagePercent,
  whoMade,
} from "./shape";

describe("the section of an address", () => {
  it.each([
    ["/settings", "label"],
    ["/settings/", "label"],
    ["/settings/ai", "ai"],
    ["/settings/ai/", "ai"],
    ["/settings/backups//", "backups"],
    ["/settings/nothing", "label"],
    ["/settings/licenses", "label"],
  ])("%s shows %s", (path, section) => expect(sectionOf(path, sectionIds)).toBe(section));

  it("lists the eight sections in the navigation's order", () => {
    expect(sectionIds).toEqual(["label", "mailboxes", "ai", "computers", "history", "backups", "updates", "about"]);
  });
});

describe("periods", () => {
  it.each([
    [fr, "fr", { from: "2026-07", to: "2026-07" }, "juillet 2026"],
    [en, "en", { from: "2026-07", to: "2026-12" }, "July to December 2026"],
    [fr, "fr", { from: "2026-07", to: "2026-12" }, "juillet à décembre 2026"],
    [en, "en", { from: "2026-07", to: "2027-06" }, "July 2026 to June 2027"],
  ] as const)("%#: %j", (t, language, period, text) => expect(periodText(t, language, period)).toBe(text));

  it("reads a length's next period, and nothing from a missing or odd entry", () => {
    const next = { "12": { from: "2026-07", to: "2026-12", endsOn: "2026-12-31", transitional: true }, "3": { from: 1 } };
    expect(nextOf(next, 12)).toEqual({ from: "2026-07", to: "2026-12", endsOn: "2026-12-31", transitional: true });
    expect(nextOf(next, 3)).toBeUndefined();
    expect(nextOf(next, 6)).toBeUndefined();
    expect(nextOf(null, 6)).toBeUndefined();
  });

  it("confirms a new length with its period, and without one when it is not known", () => {
    expect(en.settings.lengthConfirm(12, "July to December 2026")).toBe(
      "From now on, statements cover a year. Your current period becomes July to December 2026. Statements already issued do not change.",
    );
    expect(fr.settings.lengthConfirm(3, null)).toBe("Désormais, chaque relevé couvre un trimestre. Les relevés déjà émis ne changent pas.");
  });
});

describe("AI usage and status", () => {
  it.each([
    [1000, 0, 0],
    [0, 40, 0],
    [1000, 4, 1],
    [1000, 5, 1],
    [1000, 38, 4],
    [1000, 994, 99],
    [1000, 996, 100],
    [1000, 2500, 100],
  ])("cap %d, spent %d: %d %%", (cap, spent, percent) => expect(usagePercent(cap, spent)).toBe(percent));

  it("reads a fraction of a cent spent as 0 %, through the settings summary's whole cents", () => {
    const summary = shapeSettings({ ai_spent_micro_dollars: 4_000, mailboxes: [] }, true, null, []);
    expect([summary.aiCap, summary.aiSpent, usagePercent(summary.aiCap, summary.aiSpent)]).toEqual([1000, 0, 0]);
  });

  const box = (address: string, state: string) => ({ address, state });
  it("is not here when the only AI mailbox's password is refused", () => {
    const facts = aiFacts(true, ["a@x.fr"], [box("a@x.fr", "refused"), box("b@x.fr", "up_to_date")]);
    expect(facts).toEqual({ wanted: true, here: false, on: false });
    expect(aiStatus(facts, null)).toBe("notHere");
  });

  it.each([
    [true, ["a@x.fr"], null, "on"],
    [false, [], "unreachable", "off"],
    [false, ["a@x.fr"], null, "starting"],
    [false, ["a@x.fr"], "unreachable", "unreachable"],
    [false, ["a@x.fr"], "not_in_chain", "notInChain"],
    [false, ["a@x.fr"], "relay_busy", "relayRefusal"],
    [false, ["a@x.fr"], "key_unreachable", "keyUnreachable"],
    [false, ["a@x.fr"], "no_key", "noKey"],
  ] as const)("key %s, mailboxes %j, problem %s: %s", (key, wanted, problem, status) => {
    expect(aiStatus(aiFacts(key, wanted, [box("a@x.fr", "reading")]), problem)).toBe(status);
  });

  it.each([
    [null, null],
    ["", null],
    ["relay_unreachable", "key_unreachable"],
    ["sync_failed", "key_unreachable"],
    ["cannot_keep_secret", "key_unreachable"],
    ["unavailable", "no_key"],
    ["not_in_chain", "not_in_chain"],
    ["relay_busy", "relay_busy"],
  ] as const)("the last key fetch's code %s is the problem %s", (code, problem) => {
    expect(keyProblemOf(code)).toBe(problem);
  });

  it("reads the failures as a list of codes and counts", () => {
    expect(aiErrorsOf([{ code: "bad_key", count: 2 }, { code: "timeout", count: 0 }, "x"])).toEqual([{ code: "bad_key", count: 2 }]);
    expect(aiErrorsOf(0)).toEqual([]);
  });

  it("words the usage and the failures", () => {
    expect(fr.live.aiUsage("1")).toBe("1\u00a0% de l’IA de ce mois utilisés");
    expect(en.live.aiUsage("1")).toBe("1% of this month’s AI used");
    expect(en.live.aiFailed(1, en.live.aiWhy.bad_key)).toBe("The AI could not read 1 document: Claude refused Tallyhand’s key.");
    expect(fr.live.aiFailed(3, fr.live.aiWhy.truncated)).toBe("L’IA n’a pas pu lire 3 documents\u00a0: les documents étaient trop longs.");
  });
});

describe("history", () => {
  const devices = [
    { id: "aaaaaaaa11112222", this: true, name: "Portable" },
    { id: "bbbbbbbb33334444", this: false, name: "Bureau" },
  ];
  it.each([
    ["aaaaaaaa11112222", devices, "This computer"],
    ["bbbbbbbb33334444", devices, "Bureau"],
    ["cccccccc55556666", devices, "Computer cccccccc"],
    ["cccccccc55556666", [], "This computer"],
    ["bbbbbbbb33334444", [{ id: "bbbbbbbb33334444", name: "Bureau" }], "Bureau"],
  ])("%s", (device, list, who) => expect(whoMade(en, device, list)).toBe(who));

  it("shows an unknown act by its name", () => {
    expect(actText(fr, "statements.issue")).toBe("Relevés émis");
    expect(actText(en, "feedback.answer")).toBe("feedback.answer");
    expect(actText(en, "toString")).toBe("toString");
  });
});

describe("backup folders", () => {
  it.each([
    ["/Users/camille/Documents/Tallyhand backups", "~/Documents/Tallyhand backups"],
    ["/home/camille/Documents/Tallyhand backups", "~/Documents/Tallyhand backups"],
    ["/root/Documents/Tallyhand backups", "~/Documents/Tallyhand backups"],
    ["/srv/home/Documents/Tallyhand backups", "/srv/home/Documents/Tallyhand backups"],
    ["/home/camille", "/home/camille"],
  ])("%s is shown as %s", (folder, shown) => expect(homeShort(folder)).toBe(shown));

  it.each([
    ["/tmp/t/Documents/Tallyhand backups", "Documents/Tallyhand backups"],
    ["/data/Backups", "/data/Backups"],
  ])("the toast names %s from Documents on", (folder, shown) => expect(fromDocuments(folder)).toBe(shown));
});

describe("about links", () => {
  it("opens the maker's pages in the page's language", () => {
    expect(aboutLinks("fr")).toEqual({
      privacy: "https://tallyhand.app/fr/confidentialite",
      terms: "https://tallyhand.app/fr/conditions",
      support: "https://tallyhand.app/fr/aide",
      contact: "mailto:hello@tallyhand.app",
    });
    expect(aboutLinks("en").privacy).toBe("https://tallyhand.app/en/privacy");
    expect(aboutLinks("en").support).toBe("https://tallyhand.app/en/support");
  });
});

describe("licences", () => {
  const file = readLicenceFile({
    note: "generated",
    packages: [
      { kind: "npm", name: "@tanstack/react-query", version: "5.1.0", license: "MIT", texts: ["0123456789abcdef"] },
      { kind: "debian", name: "libzip4", version: "1.9.2-1", license: "BSD-3-clause", texts: ["0123456789abcdef"] },
      { kind: "npm", name: "typescript", version: "5.9.3", license: "Apache-2.0", texts: [] },
      { kind: "font", name: "Inter", version: "4.001", license: "OFL-1.1 OR apache-2.0", texts: [], note: "n" },
    ],
    texts: { "0123456789abcdef": "MIT text" },
  });

  it("filters by name or licence in any case, in the file's order", () => {
    expect(filterLicences(file.packages, "  APACHE ").map((entry) => entry.name)).toEqual(["typescript", "Inter"]);
    expect(filterLicences(file.packages, "lib").map((entry) => entry.name)).toEqual(["libzip4"]);
    expect(filterLicences(file.packages, "   ")).toHaveLength(4);
    expect(en.licenses.count(2, 4)).toBe("2 of 4 components");
    expect(fr.licenses.count(4, 4)).toBe("4 composants");
  });

  it("makes block ids of letters, digits, _ and - only", () => {
    expect(licenceBlockId(file.packages[0])).toBe("license-npm--tanstack-react-query-5-1-0");
    expect(licenceBlockId({ kind: "debian", name: "libstdc++6", version: "12.2.0-14+deb12u1" })).toBe("license-debian-libstdc--6-12-2-0-14-deb12u1");
  });

  it("refuses a file without a package list", () => {
    expect(() => readLicenceFile({ texts: {} })).toThrow();
    expect(() => readLicenceFile("x")).toThrow();
  });
});
