// The parts of the year's net receipts when some came in other currencies, as the yearly
// report's "foreign" gives them: what came in in the label's currency, then per other currency
// what was converted at which rates into how much, and what no rate converted (shown in its own
// currency, in no total). The part in the label's currency is what the total leaves once the
// converted parts are taken off, so the lines add up to the total shown, as in the PDF.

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

export function moneyInParts(t: Dictionary, language: Language, currency: string, moneyIn: number, foreign: ForeignReceipts[]): string[] {
  if (foreign.length === 0) return [];
  const own = foreign.reduce((left, receipts) => left - receipts.converted, moneyIn);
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
  return lines;
}
