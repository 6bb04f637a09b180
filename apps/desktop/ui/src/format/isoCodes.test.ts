import { describe, expect, it } from "vitest";
import { currencies } from "./format";
import { folded, isoCountries, isoCountryName, isoCurrencies, isoCurrencyName } from "./isoCodes";

describe("every currency and every country", () => {
  it("lists each code once, in order, with every currency a label may keep its accounts in", () => {
    expect(isoCountries).toHaveLength(249);
    expect(new Set(isoCountries).size).toBe(249);
    expect(new Set(isoCurrencies).size).toBe(isoCurrencies.length);
    expect([...isoCurrencies].sort()).toEqual(isoCurrencies);
    for (const code of currencies) expect(isoCurrencies).toContain(code);
    for (const code of ["INR", "JPY", "XOF", "KRW"]) expect(isoCurrencies).toContain(code);
  });
  it("names them in the page's language, the code standing in for an unknown one", () => {
    expect(isoCurrencyName("fr", "INR")).toBe("Roupie indienne");
    expect(isoCurrencyName("en", "INR")).toBe("Indian Rupee");
    expect(isoCountryName("fr", "IN")).toBe("Inde");
    expect(isoCountryName("en", "IN")).toBe("India");
    expect(isoCurrencyName("en", "QQQ")).toBe("QQQ");
    expect(folded("Réal Brésilien")).toBe("real bresilien");
  });
});
