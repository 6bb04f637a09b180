// The parts of the year's net receipts when some came in other currencies, as the yearly
// report's "foreign" gives them: what came in in the label's currency, then per other currency
// what was converted at which rates into how much, and what no rate converted (shown in its own
// currency, in no total).

import { money } from "../../format/format";
import type { Dictionary } from "../../i18n/dictionary";
import type { Language } from "../../i18n/language";
import { rateText } from "../statements/workings";

export interface ForeignReceipts {
  currency: string;
  convertedFrom: number;
  converted: number;
  rates: string[];
  unconverted: number;
}

// `moneyInOwn`, when the report gives it, is the part in the label's currency rounded once from its
// exact amount, like every other part and the total: where the rounded lines then do not add up to
// the total, a last line says so, as the PDF does.
export function moneyInParts(
  t: Dictionary,
  language: Language,
  currency: string,
  moneyIn: number,
  foreign: ForeignReceipts[],
  moneyInOwn?: number,
): string[] {
  if (foreign.length === 0) return [];
  const own = moneyInOwn ?? foreign.reduce((left, receipts) => left - receipts.converted, moneyIn);
  const printed = foreign.reduce((sum, receipts) => sum + receipts.converted, own);
  // Nothing in the label's own currency: no line of zero for it.
  const lines = own === 0 ? [] : [t.figures.receivedIn(currency, money(language, own, currency))];
  for (const receipts of foreign) {
    if (receipts.rates.length > 0) {
      const rates = receipts.rates.map((rate) => rateText(language, rate, receipts.currency, currency)).join(", ");
      const words = receipts.rates.length === 1 ? t.figures.converted : t.figures.convertedAtRates;
      lines.push(words(receipts.currency, money(language, receipts.convertedFrom, receipts.currency), rates, money(language, receipts.converted, currency)));
    }
    if (receipts.unconverted !== 0) {
      lines.push(t.figures.unconverted(receipts.currency, money(language, receipts.unconverted, receipts.currency)));
    }
  }
  if (printed !== moneyIn) lines.push(t.figures.partsRounding(money(language, printed, currency), money(language, moneyIn, currency)));
  return lines;
}
