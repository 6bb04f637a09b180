// A track's receipts in the label's currency, with what came in other currencies under it: the
// part converted at the rates the label entered, and what no rate converted, in its own currency
// and in no total. Never a sum of two currencies.

import { money } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import type { Track } from "./shape";

export function Receipts({ track, currency }: { track: Track; currency: string }) {
  const { t, locale } = useI18n();
  const foreign = Array.isArray(track.foreign) ? track.foreign : [];
  return (
    <>
      {money(locale, track.receipts ?? 0, currency)}
      {foreign.map((part) => (
        <div key={part.currency} className="th-note th-catalogue-foreign" data-currency={part.currency}>
          {part.convertedFrom !== 0 && (
            <div>{t.figures.ofWhich(money(locale, part.convertedFrom, part.currency), money(locale, part.converted, currency))}</div>
          )}
          {part.unconverted !== 0 && <div>{t.figures.noRate(money(locale, part.unconverted, part.currency))}</div>}
        </div>
      ))}
    </>
  );
}
