import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import {
  canIssue,
  canSave,
  canStart,
  confirmText,
  derive,
  issueLabel,
  issuedText,
  pinsWith,
  problemText,
  stoodAtIssue,
  versionOptions,
  versionValue,
  type ContractChange,
  type CorrectionPreview,
} from "./shape";

const { fr, en } = dictionary;
const figures = { earned: 100, unrecoupedClose: 0, due: 100 };
const account = { account: "a", name: "Ana", before: figures, after: figures };
const pot = { pot: "p", name: "Pot", before: 0, after: 500, difference: 500 };

function preview(change: Partial<CorrectionPreview> = {}): CorrectionPreview {
  return {
    period: { from: "2026-01", to: "2026-06" },
    currency: "EUR",
    draft: { id: "corr-1", reason: "New rate", pins: { "deal-1": 2 } },
    route: "reissue",
    expected: "x",
    gate: [{ level: "ok", text: { fr: "", en: "" } }],
    changes: [],
    accounts: [account],
    potChanges: [],
    unchanged: 0,
    ...change,
  };
}

describe("correction page", () => {
  it("starts only with a reason that is more than blanks, and saves only a changed reason of a draft", () => {
    expect(canStart("   ", false)).toBe(false);
    expect(canStart(" why ", false)).toBe(true);
    expect(canStart("why", true)).toBe(false);
    const draft = preview().draft;
    expect(canSave("New rate", draft, false)).toBe(false);
    expect(canSave("  ", draft, false)).toBe(false);
    expect(canSave("Newer rate", draft, false)).toBe(true);
    expect(canSave("Newer rate", null, false)).toBe(false);
  });

  it("issues only with a draft, a difference and no blocker", () => {
    expect(canIssue(preview(), false)).toBe(true);
    expect(canIssue(preview({ draft: null }), false)).toBe(false);
    expect(canIssue(preview({ accounts: [] }), false)).toBe(false);
    expect(canIssue(preview({ accounts: [], potChanges: [pot] }), false)).toBe(true);
    expect(canIssue(preview({ gate: [{ level: "blocker", text: { fr: "", en: "" } }] }), false)).toBe(false);
    expect(canIssue(preview(), true)).toBe(false);
  });

  it("words the button and the confirmation by the route, the pots-only case and the counts", () => {
    const potsOnly = preview({ accounts: [], potChanges: [pot, { ...pot, pot: "q" }] });
    expect(derive(potsOnly).potsOnly).toBe(true);
    expect(issueLabel(en, potsOnly)).toBe("Correct 2 profit-split pots");
    expect(confirmText(en, potsOnly, "January to June 2026", "Jul 3, 2026")).toContain("deficits of 2 profit-split pots");
    expect(issueLabel(fr, preview())).toBe("Émettre 1 relevé rectificatif");
    expect(issueLabel(en, preview({ accounts: [] }))).toBe("Issue");
    expect(confirmText(en, preview({ accounts: [account, { ...account, account: "b" }] }), "P", "D")).toBe(
      "Issue 2 corrected statements for P? The statements issued on D stay in the archive, marked as replaced. This cannot be undone.",
    );
    const next = preview({ route: "next_statement", potChanges: [pot] });
    expect(derive(next).potsOnly).toBe(false);
    expect(issueLabel(en, next)).toBe("Carry the differences to the next statements");
    expect(confirmText(en, next, "P", "D")).toBe("Carry 2 differences to the next statements? Nothing issued changes. This cannot be undone.");
  });

  it("shows a stale pin as no version, else the pin, else the latest; pins the whole map", () => {
    const change: ContractChange = { kind: "contract", deal: "deal-1", name: "Ana", used: 1, latest: 3 };
    expect(versionValue(change)).toBe("3");
    expect(versionValue({ ...change, pinned: 1 })).toBe("1");
    expect(versionValue({ ...change, pinned: 2, stale: true })).toBe("");
    expect(pinsWith({ "deal-1": 2, "deal-2": 1 }, "deal-2", 0)).toEqual({ "deal-1": 2, "deal-2": 0 });
  });

  it("offers to leave out only a contract added since, never one that stood at issue and earned nothing", () => {
    const kinds = (change: ContractChange) => versionOptions(change).map((option) => `${option.kind}:${option.value}`);
    const added: ContractChange = { kind: "contract", deal: "deal-2", name: "Léo", used: null, latest: 1 };
    const stood: ContractChange = { ...added, inForce: 1 };
    expect(stoodAtIssue(added)).toBe(false);
    expect(stoodAtIssue(stood)).toBe(true);
    expect(stoodAtIssue({ ...stood, used: 1 })).toBe(false);
    expect(kinds(added)).toEqual(["latest:1", "leaveOut:0"]);
    expect(kinds(stood)).toEqual(["latest:1"]);
    expect(kinds({ ...stood, pinned: 0 })).toEqual(["latest:1", "leaveOut:0"]);
    expect(kinds({ ...stood, stale: true })).toEqual(["choose:", "latest:1"]);
    expect(kinds({ ...added, used: 1, latest: 2 })).toEqual(["latest:2", "used:1"]);
    // Amended since: the version that stood can be kept.
    expect(kinds({ ...stood, latest: 2 })).toEqual(["latest:2", "stood:1"]);
    expect(fr.correct.keepStood(1)).toBe("Garder la version 1 (en vigueur à l’émission)");
    expect(fr.correct.contract("Léo", null, 1)).toBe("Contrat de Léo\u00a0: version 1, ajoutée depuis");
    expect(fr.correct.contractStood("Léo", 1, 1)).toBe("Contrat de Léo\u00a0: version 1, en vigueur à l’émission, ne rapportait rien alors");
    expect(en.correct.contractStood("Léo", 1, 2)).toBe("Léo’s contract: version 1, in force when issued, paid nothing then; version 2 is the latest");
  });

  it("announces an issue by its route: statements issued, pots corrected, differences carried", () => {
    expect(issuedText(en, { route: "reissue", statements: ["s1", "s2"], adjustments: 0, pots: 0 })).toBe(
      "2 corrected statements issued. Send them from each statement’s page, and update the artists’ pages.",
    );
    expect(issuedText(en, { route: "reissue", statements: [], pots: 1 })).toBe("The profit-split pot’s deficit is corrected. No statement changed.");
    expect(issuedText(fr, { route: "next_statement", statements: [], adjustments: 3 })).toBe("3 différences reportées sur les prochains relevés.");
    expect(issuedText(en, { route: "reissue", statements: 1 })).toContain("1 corrected statement issued.");
  });

  it("gives each problem code its text, and any other code the generic one", () => {
    expect(problemText(en, "bad_pin")).toBe("That contract has no such version.");
    expect(problemText(fr, "not_issued")).toBe("Cette période n’est pas émise\u00a0: il n’y a rien à rectifier.");
    expect(problemText(en, "read_only")).toBe(en.correct.problems.other);
    expect(problemText(en, "storage")).toBe("The correction could not be saved. The page is up to date; try again.");
  });
});
