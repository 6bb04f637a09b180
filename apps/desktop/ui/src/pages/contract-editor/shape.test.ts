import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import { valuesOfPrefill, type CatalogueTrack, type FormValues, type RateRow } from "./form";
import { entryOf, noteText, problemPlace, problemText, ticksChangedText, titleAndVersion, untickQuestion } from "./shape";

const fr = { t: dictionary.fr, language: "fr" as const };
const en = { t: dictionary.en, language: "en" as const };
const nb = "\u00a0";

const rows: RateRow[] = [
  { channel: "streaming", territory: "", usage: "", rate: "20" },
  { channel: "", territory: "export", usage: "", rate: "10" },
];

describe("problem texts", () => {
  it("names the two rows of an overlap and offers the rate that settles it", () => {
    const shown = problemText(en, { code: "rates_overlap", detail: { a: 0, b: 1, add: { channel: "streaming", territory: "export", usage: null } } }, rows, "FR");
    expect(shown.text).toBe("Some sales match two rates (Streaming and Sales abroad). Add a rate for those sales to say which applies.");
    expect(shown.addLabel).toBe("Add a rate for: streaming abroad");
    expect(shown.add).toEqual({ channel: "streaming", territory: "export", usage: "" });
  });

  it("falls back to the plain text when the overlap's rows are not on the page", () => {
    const shown = problemText(en, { code: "rates_overlap", detail: { a: 0, b: 5, add: null } }, rows, "FR");
    expect(shown).toEqual({ text: dictionary.en.work.form.problems.rates_overlap });
  });

  it.each([
    ["bad_reduction", { index: 1 }, `Vérifiez l’abattement 2${nb}: un nom de 60 caractères au plus`],
    ["reduction_no_tracks", { index: 0 }, "L’abattement 1 vise certains titres"],
    ["reduction_track_gone", { index: 2 }, "L’abattement 3 vise un titre"],
    ["bad_reduction", null, `Vérifiez les abattements${nb}:`],
    ["track_taken", null, "Un des titres est déjà couvert par un autre contrat."],
    ["something_new", null, "Le contrat n’a pas pu être enregistré."],
  ])("%s %j", (code, detail, start) => {
    expect(problemText(fr, { code, detail }, rows, "FR").text.startsWith(start)).toBe(true);
  });
});

describe("the untick question", () => {
  const values = (...labels: string[]): FormValues => ({
    ...valuesOfPrefill("fr", null),
    reductions: labels.map((label) => ({ label, paid: "50", channel: "", territory: "", from: "", to: "", some: true, tracks: ["t-1"] })),
  });
  it("quotes the reductions by name, or by number when unnamed", () => {
    expect(untickQuestion(dictionary.en, values(" TV "), "Nuit", [0])).toBe(
      "“Nuit” is named by the reduction “TV”: unticking it takes it out of that reduction too.",
    );
    expect(untickQuestion(dictionary.fr, values("TV", ""), "Nuit", [0, 1])).toBe(
      `«${nb}Nuit${nb}» est visé par les abattements «${nb}TV${nb}», «${nb}2${nb}»${nb}: le décocher le retire aussi de ces abattements.`,
    );
  });
});

describe("notes of the AI's reading", () => {
  it.each([
    [{ code: "rate_unread", channel: null, territory: null, value: "15 to 18 %" }, "The rate read for every sale (15 to 18 %) cannot be taken as written"],
    [{ code: "rate_unread", channel: "sync", territory: null, value: "x" }, "The rate read for sync (x)"],
    [{ code: "rate_differs", channel: null, territory: null, said: 1000, read: 1250 }, "The contract says 10%, the reading said 12.5%"],
    [{ code: "rate_differs", channel: "streaming", territory: "export", said: 1000, read: 1250 }, "For streaming abroad, the contract says 10%"],
    [{ code: "more_advances", count: 2 }, "The contract has 2 more advances"],
    [{ code: "advance_currency", currency: "USD" }, "The advance is in USD"],
    [{ code: "advance_differs", said: 100000, read: 10000 }, "The contract says €1,000.00, the reading said €100.00"],
  ])("%j", (note, start) => {
    expect(noteText(en, note, "FR", "EUR").startsWith(start)).toBe(true);
  });
});

describe("contract entries", () => {
  it("reads the live answer's names, a profit split's share as its rate, and missing lists as empty", () => {
    const entry = entryOf(
      { account: "a-1", name: "Lune", kind: { fr: "Réf", en: "Ref" }, rate: 0, share: 5000, profitSplit: true, payees: [{ payee: "Lune", share: 10000 }], step: null },
      "en",
    );
    expect(entry).toMatchObject({ reference: "Ref", rate: 5000, profitSplit: true, rates: [], reductions: [], tracks: [], fits: true });
    expect(entry.payees).toEqual([{ payee: "Lune", share: 10000 }]);
  });
});

describe("titleAndVersion", () => {
  it.each([
    ["Nuit", "Nuit", ""],
    ["Nuit (Radio Edit)", "Nuit", "Radio Edit"],
    ["Nuit [Live]  ", "Nuit", "Live"],
    ["Nuit (feat. Bo) [Remix]", "Nuit", "feat. Bo · Remix"],
    ["Nuit - Acoustique", "Nuit", "Acoustique"],
    ["Nuit – Live à l’Olympia", "Nuit", "Live à l’Olympia"],
    ["Rock-n-roll", "Rock-n-roll", ""],
    ["(Intro)", "(Intro)", ""],
    ["Nuit ()", "Nuit ()", ""],
  ])("%j", (full, title, version) => expect(titleAndVersion(full)).toEqual({ title, version }));
});

describe("problemPlace", () => {
  const values = valuesOfPrefill("fr", null);
  it.each([
    ["no_artist", undefined, { rate: "" }, "artist"],
    ["bad_rate", undefined, { rate: "abc" }, "rate"],
    ["bad_rate", undefined, { rate: "18" }, "rates"],
    ["step_over_other_rates", undefined, {}, "step"],
    ["bad_reduction", { index: 2 }, {}, "reduction-2"],
    ["bad_reduction", null, {}, "reductions"],
    ["track_taken", undefined, {}, "tracks"],
    ["bad_shares", undefined, {}, "payees"],
    ["bad_source", undefined, {}, "source"],
    ["advance_month", undefined, {}, "advance"],
    ["nothing_changed", undefined, {}, "footer"],
    ["failed", undefined, {}, "footer"],
  ])("%s %j", (code, detail, over, place) =>
    expect(problemPlace({ code, detail: detail as Record<string, unknown> | undefined }, { ...values, ...over })).toBe(place));
});

describe("ticksChangedText", () => {
  const track = (n: number): CatalogueTrack => ({ id: `t-${n}`, title: `Titre ${n}`, artist: null, account: null, contract: null });
  const many = Array.from({ length: 32 }, (_x, n) => track(n + 1));
  it("names the choices and at most five tracks of each side", () => {
    expect(ticksChangedText(dictionary.fr, ["Sur les redevances de l’artiste", "Contrat de l’artiste : Zoé"], { unticked: many.slice(0, 4), ticked: many })).toBe(
      `Choisir «${nb}Sur les redevances de l’artiste${nb}», puis «${nb}Contrat de l’artiste : Zoé${nb}» a changé les titres cochés${nb}: 4 décochés (Titre 1, Titre 2, Titre 3, Titre 4)${nb}; 32 cochés (Titre 1, Titre 2, Titre 3, Titre 4, Titre 5 et 27 autres).`,
    );
    expect(ticksChangedText(dictionary.en, ["Producer points"], { unticked: [track(1)], ticked: [] })).toBe(
      "Choosing “Producer points” changed the ticked tracks: 1 unticked (Titre 1).",
    );
  });
});
