import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import { isRecipient, periodLabel, readRate, smtpHostGuess } from "./readers";
import { confirmationNotes, issueBlocked, issueFailureText, rateFailureText, runView, sendFailureText } from "./shape";

describe("the rate entry", () => {
  it.each([
    ["1 234,5", "1234.5"],
    ["0,92", "0.92"],
    ["0.92", "0.92"],
    ["1\u00a0000\u202f000", "1000000"],
    [" 2 ", "2"],
    ["0,000001", "0.000001"],
    ["1,234567", "1.234567"],
  ])("reads %j as %j", (typed, sent) => {
    expect(readRate(typed)).toBe(sent);
  });

  it.each(["0", "0,0", "0.000000", "1,2345678", "1,2,3", "-1", "", "   ", "1.", ",5", "1e3", "1_000", "1\t2", "+1", "١٢"])(
    "refuses %j",
    (typed) => {
      expect(readRate(typed)).toBeNull();
    },
  );
});

describe("the recipient", () => {
  it.each([
    ["camille@fabre.fr", true],
    ["  camille@fabre.fr  ", true],
    ["a@b.c", true],
    ["a@b.c.d", true],
    ["camille@localhost", false],
    ["camille@.fr", false],
    ["camille@fr.", false],
    ["camille@@fabre.fr", false],
    ["cam ille@fabre.fr", false],
    ["@fabre.fr", false],
    ["camille@", false],
    ["", false],
  ])("%j is a recipient: %s", (text, accepted) => {
    expect(isRecipient(text)).toBe(accepted);
  });
});

describe("the sending server guessed from an address", () => {
  it.each([
    ["ana@Gmail.com", "smtp.gmail.com"],
    ["ana@googlemail.com", "smtp.gmail.com"],
    ["ana@icloud.com", "smtp.mail.me.com"],
    ["ana@mac.com", "smtp.mail.me.com"],
    ["hello@Label-Nord.FR", "smtp.label-nord.fr"],
    ["a@b@c.fr", "smtp.b@c.fr"],
    ["nobody", ""],
    ["nobody@", ""],
  ])("%j gives %j", (address, host) => {
    expect(smtpHostGuess(address)).toBe(host);
  });
});

describe("the period label", () => {
  it("is one short month, or two joined by an arrow, in both languages", () => {
    expect(periodLabel(dictionary.en, "en", { from: "2026-01", to: "2026-06" })).toBe("Jan 2026 → Jun 2026");
    expect(periodLabel(dictionary.fr, "fr", { from: "2026-01", to: "2026-06" })).toBe("janv. 2026 → juin 2026");
    expect(periodLabel(dictionary.en, "en", { from: "2026-03", to: "2026-03" })).toBe("Mar 2026");
  });
});

const check = (level: string, note?: string) => ({ level, text: { fr: level, en: level }, ...(note ? { note: { fr: note, en: note } } : {}) });

describe("issuing", () => {
  const run = (gate: ReturnType<typeof check>[], statements = 1) =>
    runView({
      period: { from: "2026-01", to: "2026-06" },
      status: "draft",
      gate,
      statements: Array.from({ length: statements }, (_, i) => ({ account: `a${i}`, name: `A${i}` })),
    });

  it("is blocked by one blocker or by no statement, never by warnings and infos", () => {
    expect(issueBlocked(run([check("ok"), check("warning"), check("info")]))).toBe(false);
    expect(issueBlocked(run([check("ok"), check("blocker")]))).toBe(true);
    expect(issueBlocked(run([check("ok")], 0))).toBe(true);
  });

  it("lists the notes of the checks in their order", () => {
    expect(confirmationNotes(run([check("warning", "one"), check("ok"), check("info", "two")])).map((n) => n.en)).toEqual(["one", "two"]);
  });

  it("words each refusal by its own text, never with the file-reading text", () => {
    const t = dictionary.en;
    expect(issueFailureText(t, "currency_changed")).toBe(t.statements.issueProblems.currency_changed);
    expect(issueFailureText(t, "update_required")).toBe(t.statements.issueProblems.update_required);
    expect(issueFailureText(t, "read_only")).toBe(t.live.readOnly);
    expect(issueFailureText(t, "storage")).toBe(t.statements.issueFailed);
    for (const code of ["read_only", "storage", "unknown", "not_the_current_period"]) {
      expect(issueFailureText(t, code)).not.toBe(t.importer.failed);
    }
    expect(rateFailureText(t, "same_currency")).toBe(t.work.rateProblems.same_currency);
    expect(rateFailureText(t, "bad_rate")).toBe(t.work.rateBad);
    expect(sendFailureText(t, "sign_in_refused")).toBe(t.send.errors.sign_in_refused);
    expect(sendFailureText(t, "other")).toBe(t.send.errors.other);
    expect(sendFailureText(t, "message_rejected")).toBe(t.send.errors.other);
  });
});

describe("the sending-server form", () => {
  it("starts from the sender's address: guessed host, port 465, the address as username, no password", async () => {
    const { serverFormFor } = await import("./SendStatementPanel");
    expect(serverFormFor("hello@label-nord.fr")).toEqual({ host: "smtp.label-nord.fr", port: "465", username: "hello@label-nord.fr", password: "" });
    expect(serverFormFor("ana@gmail.com").host).toBe("smtp.gmail.com");
  });
});
