import { describe, expect, it } from "vitest";
import { centsDecimal, centsFull, minusSign, money } from "./format";

// Spaces inside numbers vary between narrow and ordinary no-break spaces; compare them as one.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

describe("money", () => {
  it.each([
    [0, "fr", "EUR", "0,00 €"],
    [1, "fr", "EUR", "0,01 €"],
    [-1, "fr", "EUR", "-0,01 €"],
    [31698, "fr", "EUR", "316,98 €"],
    [-123405, "en", "EUR", "-€1,234.05"],
    [9007199254740991, "fr", "EUR", "90 071 992 547 409,91 €"],
    [9007199254740991, "en", "EUR", "€90,071,992,547,409.91"],
    [-9007199254740991, "fr", "EUR", "-90 071 992 547 409,91 €"],
    [9007199254740990, "en", "USD", "$90,071,992,547,409.90"],
    [9007199254740901, "en", "GBP", "£90,071,992,547,409.01"],
    [1999, "en", "JPY", "¥20"],
  ] as const)("%d cents in %s %s read %s", (cents, language, currency, text) => {
    expect(plain(money(language, cents, currency))).toBe(text);
  });

  it("keeps every cent of a currency without a sign", () => {
    expect(plain(money("fr", 9007199254740991, "XYZ"))).toMatch(/90 071 992 547 409,91/);
  });
});

describe("centsDecimal", () => {
  it.each([
    [0, "0.00"],
    [5, "0.05"],
    [-5, "-0.05"],
    [100, "1.00"],
    [9007199254740991, "90071992547409.91"],
    [-9007199254740991, "-90071992547409.91"],
  ] as const)("%d cents are %s", (cents, text) => {
    expect(centsDecimal(cents)).toBe(text);
  });

  it("takes big integers past the exact range of numbers", () => {
    expect(centsDecimal(123456789012345678901n)).toBe("1234567890123456789.01");
  });
});

describe("centsFull", () => {
  it("keeps the last cent at the edge of the exact range", () => {
    expect(centsFull("fr", 9007199254740991)).toBe("90071992547409,91");
  });
});

describe("minusSign", () => {
  it.each([
    ["-12,34 €", "\u221212,34 €"],
    ["-€12.34", "\u2212€12.34"],
    ["€12.34", "€12.34"],
    ["", ""],
  ])("%s reads %s", (text, signed) => {
    expect(minusSign(text)).toBe(signed);
  });
});
