import { describe, expect, it } from "vitest";
import {
  addArguments,
  amendArguments,
  artistAccounts,
  firstProblem,
  isDisabled,
  isTicked,
  tickChanges,
  tickedTracks,
  valuesOfEntry,
  valuesOfPrefill,
  withPayeeAdded,
  withPayeeRemoved,
  withRecoupedWith,
  withTicksForgotten,
  withTicksOf,
  withTrackUnticked,
  type CatalogueTrack,
  type ContractEntry,
  type FormValues,
  type Setting,
} from "./form";

const tracks: CatalogueTrack[] = [
  { id: "t-1", title: "Nuit", artist: "Zoé Lune", account: null, contract: null },
  { id: "t-2", title: "Jour", artist: "zoé lune ", account: null, contract: null },
  { id: "t-3", title: "Aube", artist: "Zoé Lune", account: "a-other", contract: "Bo Karr" },
  { id: "t-4", title: "Midi", artist: null, account: null, contract: null },
];

const entry = (over: Partial<ContractEntry> = {}): ContractEntry => ({
  account: "a-1",
  name: "Zoé Lune",
  reference: "ZL-2024",
  signed: "2024-03-01",
  rate: 1650,
  points: false,
  profitSplit: false,
  paidFrom: null,
  tracks: ["t-1"],
  deal: "d-1",
  rates: [{ channels: ["streaming"], territories: ["export"], usages: null, rate: 2000 }],
  step: { counter: "units", threshold: "100000", channels: ["streaming"], rate: 2200 },
  reductions: [{ label: "TV", multiplier: 5000, channels: null, territories: null, from: "2024-01", to: null, tracks: ["t-1"] }],
  payees: [{ payee: "Zoé Lune", share: 10000 }],
  minimum: 5000,
  accountMinimum: 5000,
  sharedWith: [],
  fits: true,
  ...over,
});

const fresh: Setting = { entry: null, tracks };
const typed = (over: Partial<FormValues>): FormValues => ({ ...valuesOfPrefill("fr", null), ...over });
const ready = (over: Partial<FormValues> = {}) => typed({ artist: "Zoé Lune", rate: "18", ...over });

describe("the checks before sending, in their order", () => {
  it.each<[string, Partial<FormValues>, string | null]>([
    ["blank artist first, even with everything else wrong", { artist: "  ", rate: "x", advance: "y", minimum: "z" }, "no_artist"],
    ["an unreadable rate", { rate: "18,555" }, "bad_rate"],
    ["a zero rate", { rate: "0" }, "bad_rate"],
    ["a rate above 100 %", { rate: "100,01" }, "bad_rate"],
    ["an unreadable advance before the minimum", { advance: "12a", minimum: "x" }, "bad_advance"],
    ["an unreadable minimum before the tracks", { minimum: "x", ticks: { "t-1": false, "t-2": false } }, "bad_minimum"],
    ["no track ticked", { ticks: { "t-1": false, "t-2": false } }, "no_tracks"],
    ["an advance without its month", { advance: "1500,50" }, "advance_month"],
    ["shares of 33/33/33", { payees: [{ name: "A", share: "33" }, { name: "B", share: "33" }, { name: "C", share: "33" }] }, "bad_shares"],
    ["a share of zero", { payees: [{ name: "A", share: "100" }, { name: "B", share: "0" }] }, "bad_shares"],
    ["shares of 33/33/34", { payees: [{ name: "A", share: "33" }, { name: "B", share: "33" }, { name: "C", share: "34" }] }, null],
    ["points out of the artist's royalties with no source", { kind: "points", paidBy: "artist", ticks: { "t-1": true } }, "no_source"],
    ["a rate row with an empty rate", { rates: [{ channel: "streaming", territory: "", usage: "", rate: "" }] }, "bad_rate"],
    ["a step with a zero threshold", { step: { counter: "units", threshold: "0", channel: "streaming", rate: "20" } }, "bad_step"],
    ["a step with an unreadable rate", { step: { counter: "units", threshold: "1000", channel: "", rate: "2O" } }, "bad_step"],
    ["every value readable, an empty advance and minimum", {}, null],
    ["a rate of exactly 100 %", { rate: "100,00" }, null],
  ])("%s", (_name, over, code) => {
    expect(firstProblem(ready(over), fresh)?.code ?? null).toBe(code);
  });

  it("names the reduction that fails, counted from 0", () => {
    const reduction = { label: "", paid: "50", channel: "", territory: "" as const, from: "", to: "", some: false, tracks: [] };
    const cases: [FormValues["reductions"], string, number][] = [
      [[reduction, { ...reduction, paid: "x" }], "bad_reduction", 1],
      [[{ ...reduction, some: true }], "reduction_no_tracks", 0],
      [[reduction, reduction, { ...reduction, some: true, tracks: ["t-4"] }], "reduction_track_gone", 2],
    ];
    for (const [reductions, code, index] of cases) {
      expect(firstProblem(ready({ reductions }), fresh)).toEqual({ code, detail: { index } });
    }
  });

  it("leaves the rows of a version whose terms the form cannot show unchecked, until they are typed again", () => {
    const setting: Setting = { entry: entry({ fits: false }), tracks };
    const values = { ...valuesOfEntry("fr", setting.entry!), rates: [{ channel: "", territory: "" as const, usage: "", rate: "" }] };
    expect(firstProblem(values, setting)).toBeNull();
    expect(firstProblem({ ...values, retype: true }, setting)?.code).toBe("bad_rate");
  });
});

describe("track ticks", () => {
  it("ticks the free tracks of the typed artist, ignoring case and blanks, never a held one", () => {
    const values = ready({ artist: " ZOÉ LUNE" });
    expect(tickedTracks(values, fresh)).toEqual(["t-1", "t-2"]);
    expect(isTicked({ ...values, ticks: { "t-3": true } }, fresh, tracks[2])).toBe(false);
    expect(isDisabled(values, fresh, tracks[2])).toBe(true);
    expect(tickedTracks({ ...values, ticks: { "t-2": false, "t-4": true } }, fresh)).toEqual(["t-1", "t-4"]);
    expect(tickedTracks(ready({ artist: "" }), fresh)).toEqual([]);
  });

  it("lets producer points take held tracks, ticking those of the source account", () => {
    const points = ready({ kind: "points", paidBy: "artist", source: "a-other" });
    expect(isDisabled(points, fresh, tracks[2])).toBe(false);
    expect(tickedTracks(points, fresh)).toEqual(["t-3"]);
    expect(tickedTracks({ ...points, paidBy: "label" }, fresh)).toEqual([]);
  });

  it("starts a new version from the entry's tracks, its own held tracks enabled", () => {
    const setting: Setting = { entry: entry({ tracks: ["t-3"], account: "a-other" }), tracks };
    const values = valuesOfEntry("fr", setting.entry!);
    expect(tickedTracks(values, setting)).toEqual(["t-3"]);
    expect(isDisabled(values, setting, tracks[2])).toBe(false);
  });

  it("unticking a track takes it out of the reductions naming it", () => {
    const reduction = { label: "TV", paid: "50", channel: "", territory: "" as const, from: "", to: "", some: true, tracks: ["t-1", "t-2"] };
    const after = withTrackUnticked(ready({ reductions: [reduction] }), "t-1");
    expect(after.reductions[0].tracks).toEqual(["t-2"]);
    expect(isTicked(after, fresh, tracks[0])).toBe(false);
  });
});

describe("ticks changed by a choice", () => {
  // The producer's points on two tracks the label ticked, then paid out of the held track's
  // account: the choice unticks both and ticks that account's track.
  const ticked = ready({ kind: "points", ticks: { "t-1": true, "t-4": true } });
  const sourced = withTicksForgotten(ticked, { paidBy: "artist", source: "a-other" });

  it("names what the choice ticked and unticked", () => {
    const moved = tickChanges(fresh, ticked, sourced);
    expect(moved.unticked.map((track) => track.id)).toEqual(["t-1", "t-4"]);
    expect(moved.ticked.map((track) => track.id)).toEqual(["t-3"]);
    expect(tickChanges(fresh, ticked, { ...ticked, artist: "Bo" })).toEqual({ ticked: [], unticked: [] });
  });

  it("puts the earlier ticks back and keeps the choice", () => {
    const back = withTicksOf(fresh, sourced, ticked);
    expect(back.paidBy).toBe("artist");
    expect(back.source).toBe("a-other");
    expect(tickedTracks(back, fresh)).toEqual(["t-1", "t-4"]);
    expect(tickChanges(fresh, ticked, back)).toEqual({ ticked: [], unticked: [] });
  });

  it("cannot put back a held track on an artist contract", () => {
    const points = ready({ kind: "points", ticks: { "t-3": true } });
    const artist = withTicksOf(fresh, withTicksForgotten(points, { kind: "artist" }), points);
    expect(tickedTracks(artist, fresh)).toEqual([]);
  });
});

describe("what is sent", () => {
  it("sends a new artist contract with its rows, step and reductions, empty fields left out", () => {
    const values = ready({
      reference: " ZL-1 ",
      advance: "1 500,5",
      month: "2024-03",
      minimum: "50",
      rates: [{ channel: "streaming", territory: "export", usage: "", rate: "16,5" }],
      step: { counter: "units", threshold: "100 000", channel: "", rate: "20" },
      reductions: [{ label: " TV ", paid: "50", channel: "", territory: "home", from: "2024-01", to: "", some: true, tracks: ["t-1"] }],
      payees: [{ name: " Zoé Lune ", share: "50" }, { name: "Bo", share: "50" }],
    });
    expect(firstProblem(values, fresh)).toBeNull();
    expect(addArguments(values, fresh)).toEqual({
      artist: "Zoé Lune",
      reference: "ZL-1",
      signed: null,
      rate: 1800,
      kind: "artist",
      advance_cents: 150050,
      advance_month: "2024-03",
      tracks: ["t-1", "t-2"],
      minimum_cents: 5000,
      payees: [{ name: "Zoé Lune", share: 5000 }, { name: "Bo", share: 5000 }],
      rates: [{ channel: "streaming", territory: "export", rate: 1650 }],
      step: { counter: "units", threshold: "100000", rate: 2000 },
      reductions: [{ label: "TV", multiplier: 5000, territory: "home", from: "2024-01", tracks: ["t-1"] }],
    });
  });

  it("sends a money threshold in cents", () => {
    const values = ready({ step: { counter: "net_revenue", threshold: "10 000", channel: "download", rate: "20" } });
    expect(addArguments(values, fresh).step).toEqual({ counter: "net_revenue", threshold: 1000000, channel: "download", rate: 2000 });
  });

  it("leaves out what a plain contract does not have", () => {
    expect(addArguments(ready(), fresh)).toEqual({
      artist: "Zoé Lune", reference: "", signed: null, rate: 1800, kind: "artist", advance_cents: 0, advance_month: null,
      tracks: ["t-1", "t-2"], minimum_cents: 0,
    });
  });

  it("sends producer points with their source, never payees or terms", () => {
    const values = ready({ kind: "points", rate: "3", paidBy: "artist", source: "a-other", payees: [{ name: "X", share: "100" }] });
    const args = addArguments(values, fresh);
    expect(args).toMatchObject({ kind: "points", rate: 300, paid_from: "a-other", tracks: ["t-3"] });
    expect(args).not.toHaveProperty("payees");
    expect(args).not.toHaveProperty("rates");
    expect(addArguments({ ...values, paidBy: "label", ticks: { "t-1": true } }, fresh).paid_from).toBeNull();
  });

  it("recouped with another account: no payees, and no minimum when its field is blank", () => {
    const [account] = artistAccounts([entry({ account: "a-other", name: "Bo Karr", accountMinimum: 0 })]);
    const values = withRecoupedWith("fr", ready({ payees: [{ name: "A", share: "100" }], ticks: { "t-1": true } }), account);
    expect(values.artist).toBe("Bo Karr");
    expect(values.ticks).toEqual({});
    const args = addArguments({ ...values, ticks: { "t-4": true } }, fresh);
    expect(args.account).toBe("a-other");
    expect(args).not.toHaveProperty("payees");
    expect(args).not.toHaveProperty("minimum_cents");
    expect(addArguments({ ...values, minimum: "0", ticks: { "t-4": true } }, fresh).minimum_cents).toBe(0);
  });

  it("a new version of terms the form shows replaces them, a step removed sent as null", () => {
    const setting = { entry: entry(), tracks };
    const values = { ...valuesOfEntry("fr", setting.entry), step: null };
    expect(values.rate).toBe("16,5");
    expect(values.minimum).toBe("50");
    expect(amendArguments(values, setting)).toEqual({
      account: "a-1",
      deal: "d-1",
      reference: "ZL-2024",
      signed: "2024-03-01",
      rate: 1650,
      tracks: ["t-1"],
      minimum_cents: 5000,
      payees: [],
      rates: [{ channel: "streaming", territory: "export", rate: 2000 }],
      step: null,
      reductions: [{ label: "TV", multiplier: 5000, from: "2024-01", tracks: ["t-1"] }],
    });
  });

  it("a new version of terms the form cannot show sends no rates, step or reductions unless typed again", () => {
    const setting = { entry: entry({ fits: false }), tracks };
    const values = valuesOfEntry("fr", setting.entry);
    const args = amendArguments(values, setting);
    expect(args).not.toHaveProperty("rates");
    expect(args).not.toHaveProperty("step");
    expect(args).not.toHaveProperty("reductions");
    expect(amendArguments({ ...values, retype: true }, setting)).toMatchObject({ rates: [], step: null, reductions: [] });
  });

  it("a new version of producer points sends no payees", () => {
    const setting = { entry: entry({ points: true, paidFrom: "a-other", rates: [], step: null, reductions: [] }), tracks };
    const args = amendArguments(valuesOfEntry("fr", setting.entry), setting);
    expect(args).not.toHaveProperty("payees");
    expect(args).not.toHaveProperty("rates");
  });
});

describe("payee rows", () => {
  it("the first press makes the artist and an empty name at 50 each, later presses an empty row", () => {
    const first = withPayeeAdded(ready({ artist: " Zoé Lune " }));
    expect(first).toEqual([{ name: "Zoé Lune", share: "50" }, { name: "", share: "50" }]);
    expect(withPayeeAdded(ready({ payees: first }))).toHaveLength(3);
  });
  it("removing down to one row leaves the artist alone", () => {
    const rows = [{ name: "A", share: "50" }, { name: "B", share: "50" }];
    expect(withPayeeRemoved(rows, 0)).toEqual([]);
    expect(withPayeeRemoved([...rows, { name: "C", share: "" }], 2)).toEqual(rows);
  });
});

describe("starting values", () => {
  it("a new contract takes the AI's reading, quotes kept and null figures empty", () => {
    const values = valuesOfPrefill("fr", {
      suggestion: "s-1",
      values: { artist: "Ignored" },
      contract: {
        kind: "artist", artist: "Ana Lys", reference: "AL", signed: "2024-03-01", month: "", rate: 1250, rateQuote: "12,5 %",
        rates: [{ channel: "streaming", territory: "home", rate: 2000, quote: "20 %" }, { channel: "sync", territory: null, rate: null, quote: null }],
        advance: null, notes: [],
      },
    });
    expect(values).toMatchObject({ artist: "Ana Lys", rate: "12,5", advance: "" });
    expect(values.rates).toEqual([
      { channel: "streaming", territory: "home", usage: "", rate: "20", quote: "20 %" },
      { channel: "sync", territory: "", usage: "", rate: "", quote: null },
    ]);
  });
  it("without a reading, the suggestion's values", () => {
    expect(valuesOfPrefill("en", { suggestion: "s-1", values: { artist: "Bo", advance: "500" } })).toMatchObject({ artist: "Bo", advance: "500", kind: "artist" });
  });
  it("a new version shows the entry's figures in the page's language", () => {
    const values = valuesOfEntry("en", entry({ minimum: 0, payees: [{ payee: "A", share: 3350 }, { payee: "B", share: 6650 }] }));
    expect(values).toMatchObject({ rate: "16.5", minimum: "", payees: [{ name: "A", share: "33.5" }, { name: "B", share: "66.5" }] });
    expect(values.step).toEqual({ counter: "units", threshold: "100000", channel: "streaming", rate: "22" });
    expect(values.reductions[0]).toMatchObject({ paid: "50", some: true, tracks: ["t-1"] });
  });
});
