import { describe, expect, it } from "vitest";
import { gateItem } from "./data/gate";
import { mailStateWord, shapeFeedback, shapeMappingPreview, shapeSettings } from "./data/live";
import { joinCompanions, suggestions } from "./data/suggestions";
import type { ReviewItem } from "./data/types";
import { centsShort, countryPhrase, date, groupsOfFour, percent, periodSpan } from "./format/format";
import { lineGroupLabel, scopePhrase } from "./format/terms";
import { dictionary } from "./i18n/dictionary";
import { chooseLanguage } from "./i18n/language";
import { toastDuration } from "./ui/Toasts";
import { partsAfterValue, partsOf, valueOf, yearsOffered } from "./ui/monthPicker";
import { inkRadius } from "./ui/pressInk";

function shape(value: unknown): unknown {
  if (typeof value === "function") return "function";
  if (typeof value === "string") return "text";
  return Object.fromEntries(Object.entries(value as object).map(([key, inner]) => [key, shape(inner)]));
}

describe("wording", () => {
  it("has the same tree of keys and leaf kinds in both halves", () => {
    expect(shape(dictionary.en)).toEqual(shape(dictionary.fr));
  });
  it("chooses the language from the first preferred one", () => {
    expect(chooseLanguage(["fr-CA", "en"], undefined)).toBe("fr");
    expect(chooseLanguage(["de-DE", "fr-FR"], undefined)).toBe("en");
    expect(chooseLanguage([], undefined)).toBe("en");
    expect(chooseLanguage([], "fr-BE")).toBe("fr");
  });
  it("counts choose their forms", () => {
    expect(dictionary.fr.shell.toReviewNow(0)).toBe("Rien à traiter");
    expect(dictionary.en.shell.toReviewNow(1)).toBe("1 suggestion to review");
    expect(dictionary.en.shell.toReviewNow(4)).toBe("4 suggestions to review");
    expect(dictionary.fr.shell.periodNow("janv. 2026", "juin 2026")).toBe("Période en cours\u00a0: janv. 2026 → juin 2026");
  });
});

describe("formats", () => {
  it("shows a rate of 1,250 as 12.5 %", () => {
    expect(percent("fr", 1250)).toMatch(/^12,5[\u00a0\u202f]%$/);
    expect(percent("en", 1250)).toBe("12.5%");
  });
  it("reads a YYYY-MM-DD date in UTC", () => {
    expect(date("en", "2025-03-01")).toBe("Mar 1, 2025");
    expect(date("fr", "2025-03-01")).toBe("1 mars 2025");
  });
  it("spans periods", () => {
    const join = dictionary.fr.settings.periodSpan;
    expect(periodSpan("fr", { from: "2025-01", to: "2025-06" }, join)).toBe("janvier à juin 2025");
    expect(periodSpan("fr", { from: "2024-07", to: "2025-06" }, join)).toBe("juillet 2024 à juin 2025");
  });
  it("writes short cents and groups of four", () => {
    expect(centsShort("fr", 1250)).toBe("12,5");
    expect(centsShort("fr", 1205)).toBe("12,05");
    expect(centsShort("en", 1200)).toBe("12");
    expect(groupsOfFour("ABCDEFGHIJ")).toBe("ABCD EFGH IJ");
  });
  it("builds country phrases and scopes", () => {
    expect(countryPhrase("fr", "NL")).toBe("aux Pays-Bas");
    expect(countryPhrase("en", "NL")).toBe("in the Netherlands");
    const fr = { language: "fr" as const, t: dictionary.fr };
    const en = { language: "en" as const, t: dictionary.en };
    expect(scopePhrase(fr, { territories: ["home"] }, "NL")).toBe("Ventes aux Pays-Bas");
    expect(scopePhrase(en, { territories: ["home"] }, "NL")).toBe("Sales in the Netherlands");
    expect(scopePhrase(en, { usages: ["subscription", "ad_supported"], channels: ["streaming"] }, "FR")).toBe("Paid streams or Free streams");
    expect(lineGroupLabel(dictionary.en, "isrc", { isrc: "FRX1", artist: "Orage" })).toBe("ISRC FRX1 · Orage");
  });
});

describe("data layer shaping", () => {
  it("keeps the hidden rows of a refused mapping preview", () => {
    const hidden = { count: 20, left_out: false, filter: false, total_visible_only: false, explains_total: true };
    expect(shapeMappingPreview({ ok: false, problem: "mapping_total_differs", parsed: 913, file: 539, currency: "USD", hidden_rows: hidden })).toEqual({
      ok: false, problem: "mapping_total_differs", parsed: 913, file: 539, currency: "USD", hiddenRows: hidden,
    });
    expect(shapeMappingPreview({ ok: false, problem: "mapping_no_net" })).toEqual({ ok: false, problem: "mapping_no_net" });
  });
  it("maps mailbox worker states", () => {
    expect(mailStateWord(undefined)).toBe("reading");
    expect(mailStateWord("sign_in_refused")).toBe("refused");
    expect(mailStateWord("stopped")).toBe("offline");
    expect(mailStateWord("up_to_date")).toBe("up_to_date");
  });
  it("gives gate items their texts and fixes", () => {
    const period = { from: "2026-01", to: "2026-06" };
    expect(gateItem({ code: "other_currency", level: "blocker", count: 0 }, period).text.en).toContain("An amount was recorded");
    const contracts = gateItem({ code: "contracts", level: "blocker", count: 0 }, period);
    expect(contracts.fix).toBe("contract");
    const noReport = gateItem({ code: "no_report", level: "warning" }, period);
    expect(noReport.text.fr).toContain("janvier à juin 2026");
    expect(noReport.note).toEqual(noReport.text);
    expect(gateItem({ code: "rates_tie", level: "blocker", name: "Orage", account: "orage" }, period)).toMatchObject({ fix: "open_contract", account: "orage" });
    expect(gateItem({ code: "duplicate_prior", level: "blocker", name: "Orage", account: "orage" }, period).fix).toBeUndefined();
    // Lines of an issued period offer its correction; lines before the first period say so, and
    // offer none (no correction can take them).
    const totals = [{ currency: "EUR", net: 2000 }];
    const closed = gateItem({ code: "closed_lines", level: "warning", count: 2, totals, run: "run-2026-01-2026-06" }, period);
    expect(closed).toMatchObject({ fix: "correct", run: "run-2026-01-2026-06" });
    const early = gateItem({ code: "lines_before_first_period", level: "warning", count: 1, totals }, period);
    expect(early.fix).toBeUndefined();
    expect(early.text.en).toBe("1 line is dated before your first period: it is on no statement (€20.00)");
    expect(early.text.fr.replace(/[\u00a0\u202f]/gu, " ")).toBe("1 ligne est datée d’avant votre première période : elle ne figure sur aucun relevé (20,00 €)");
  });
  it("hides a file suggestion behind the contract suggestion of the same document", () => {
    const base = { title: { fr: "", en: "" }, detail: { fr: "", en: "" }, source: { from: "", mailbox: "", received: "", subject: "", attachment: "" }, fields: [], status: "open", receivedAt: 0 };
    const items = joinCompanions([
      { ...base, id: "c", kind: "contract", action: "contract", document: "d1" },
      { ...base, id: "f", kind: "contract", action: "file", document: "d1" },
    ] as ReviewItem[]);
    expect(items.map((item) => item.id)).toEqual(["c"]);
    expect(items[0].companions).toEqual(["f"]);
  });
  it("reads contract terms into fields and a prefill", async () => {
    const reads: Record<string, unknown> = {
      "suggestions.list": [{ id: "s1", groups: { proposal: { kind: "contract_terms", document: "doc1", payload: { terms: {
        parties: [{ role: "artist", name: { value: "Orage" } }],
        royalty_rates: [{ channel: "any", territory: "any", percent: { value: "12,5" } }],
        advances: [{ amount: { value: "5000" }, currency: { value: "EUR" } }],
        signature_date: { value: "2025-03-01" },
      } } } } }],
      "settings.label": { country: "FR" },
      "rows.get": { groups: { file: { name: "contrat_orage-2025.pdf" } } },
      "suggestions.source": { from: "A <a@b.c>", sent_at: 1_700_000_000 },
      "contracts.prefill": { artist: "Orage" },
    };
    const [item] = await suggestions({ read: async (name) => reads[name] as never }, "open", "fr");
    expect(item.fields.find((field) => field.label.en === "Rate")).toMatchObject({ value: "12,5 %", words: { fr: "12,5\u00a0%", en: "12,5%" } });
    expect(item.prefill).toMatchObject({ rate: "12,5", advance: "5000", signed: "2025-03-01", month: "2025-03", reference: "contrat orage 2025" });
    expect(item.source.received).toBe("2023-11-14");
  });
  it("gives an advance read without its currency the label's, and names the field of the passage shown", async () => {
    const reads: Record<string, unknown> = {
      "suggestions.list": [{ id: "s1", groups: { proposal: { kind: "contract_terms", document: "doc1", payload: { terms: {
        royalty_rates: [{ channel: "any", territory: "any", percent: { value: "18" } }],
        advances: [{ amount: { value: "3000", start: 40, end: 44 } }],
      } } } } }],
      "settings.label": { country: "FR", currency: "EUR" },
      "rows.get": { groups: { file: { name: "contrat.pdf" } } },
      "suggestions.source": { from: "A <a@b.c>", sent_at: 1_700_000_000 },
      "suggestions.passage": { before: "une avance de ", mark: "3000", after: " euros", page: 1 },
      "contracts.prefill": {},
    };
    const [item] = await suggestions({ read: async (name) => reads[name] as never }, "open", "fr");
    expect(item.fields.find((field) => field.label.en === "Advance")).toMatchObject({ value: "3000 EUR" });
    expect(item.evidence?.field).toMatchObject({ fr: "Avance", en: "Advance" });
  });
  it("shows no store code as the attachment of a request read from the mail's own text", async () => {
    const reads: Record<string, unknown> = {
      "suggestions.list": [{ id: "s2", groups: { proposal: { kind: "request", document: "19f5427b0c1d2e3f", payload: { request: { what: { value: "Les relevés de 2025" } } } } } }],
      "rows.get": { groups: {} },
      "suggestions.source": { from: "Camille <c@b.c>", subject: "Relevés", sent_at: 1_700_000_000 },
    };
    const [item] = await suggestions({ read: async (name) => reads[name] as never }, "open", "fr");
    expect(item.source.attachment).toBe("");
    expect(item.document).toBe("19f5427b0c1d2e3f");
  });
  it("reads the AI cap as 1,000 cents when none is stored, and feedback rows", () => {
    expect(shapeSettings({}, false, null, []).aiCap).toBe(1000);
    expect(shapeFeedback(null)).toBeNull();
    expect(shapeFeedback({ groups: { value: { answer: "yes", sent: true } } })).toEqual({ answer: "yes", words: "", sent: true, kept: false });
  });
});

describe("components' rules", () => {
  it("keeps announcements for a time that grows with their text", () => {
    expect(toastDuration("")).toBe(4000);
    expect(toastDuration("x".repeat(60))).toBe(6400);
    expect(toastDuration("x".repeat(300))).toBe(10000);
  });
  it("month picker parts", () => {
    expect(partsOf("2024-13")).toEqual({ month: "", year: "" });
    expect(partsOf("24-03")).toEqual({ month: "", year: "" });
    expect(valueOf({ month: "", year: "2024" })).toBe("");
    expect(valueOf({ month: "03", year: "2024" })).toBe("2024-03");
    expect(partsAfterValue({ month: "", year: "2024" }, "")).toEqual({ month: "", year: "2024" });
    expect(partsAfterValue({ month: "03", year: "2024" }, "")).toEqual({ month: "", year: "" });
    expect(yearsOffered([2015, 2020], "2023")).toEqual([2015, 2016, 2017, 2018, 2019, 2020, 2023]);
  });
  it("ink reaches the farthest corner", () => {
    expect(inkRadius(0, 0, 300, 40)).toBeCloseTo(Math.sqrt(300 ** 2 + 40 ** 2));
  });
});
