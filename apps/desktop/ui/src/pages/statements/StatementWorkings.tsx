// How the statement's royalty line is reached, beside its figures: the parts from the detail's
// total to the royalties, each pot of a profit split from its receipts to the share, and the
// exchange rates its lines were converted at. Nothing is worked out here but layout: the figures
// are the statement answer's "workings", the same the PDF prints.

import { longMonth, money, percent } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import type { Dictionary } from "../../i18n/dictionary";
import { PageSection, SectionTitle } from "../../ui/components";
import { partsOf, potPartsOf, rateText, receiptLinesRounding, type Part, type PotPart, type Workings } from "./workings";
import "./workings.css";

function partLabel(t: Dictionary, part: Part): string {
  switch (part.kind) {
    case "detail":
      return t.figures.detailTotal;
    case "profitShares":
      return t.figures.profitShares;
    case "paidTo":
      return part.names.length > 0 ? t.figures.paidTo(part.names.join(", ")) : t.figures.paidOut;
    case "earlier":
      return t.figures.earlier;
    case "earned":
      return t.figures.earned;
  }
}

function potPartLabel(t: Dictionary, part: PotPart, share: string): string {
  switch (part.kind) {
    case "receipts":
      return t.figures.potReceipts;
    case "costs":
      return t.figures.potCosts;
    case "deficit":
      return t.figures.potDeficit;
    case "net":
      return t.figures.potNet;
    case "share":
      return t.figures.potShare(share);
  }
}

function Rows({ rows }: { rows: [string, string][] }) {
  return (
    <dl className="th-summary-list">
      {rows.map(([label, value], index) => (
        <div key={index} className="th-summary-row">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function StatementWorkings({ workings, hasDetail, currency }: { workings: Workings; hasDetail: boolean; currency: string }) {
  const { t, locale } = useI18n();
  const cents = (value: number) => money(locale, value, currency);
  const parts = partsOf(workings, hasDetail);
  if (parts.length === 0 && workings.pots.length === 0 && workings.rates.length === 0) return null;
  return (
    <PageSection>
      <div className="th-statement-workings" data-testid="statement-workings">
        <SectionTitle title={t.figures.workings} />
        {parts.length > 0 && (
          <div className="th-panel th-summary-block" data-testid="workings-parts">
            <Rows rows={parts.map((part) => [partLabel(t, part), cents(part.cents)])} />
          </div>
        )}
        {workings.pots.map((pot, index) => {
          const potParts = potPartsOf(pot);
          return (
            <div key={index} className="th-panel th-summary-block" data-testid="workings-pot">
              <h3 className="th-subtitle">{t.figures.potTitle(pot.pot)}</h3>
              {potParts === null ? (
                <p className="th-note">{t.figures.potUnknown(pot.pot)}</p>
              ) : (
                potParts.map((part, at) => (
                  <div key={at} className="th-workings-part">
                    <Rows rows={[[potPartLabel(t, part, percent(locale, pot.share)), cents(part.cents)]]} />
                    {part.kind === "receipts" && pot.receiptLines.length > 0 && (
                      <div className="th-workings-lines" data-testid="pot-receipts">
                        <Rows
                          rows={pot.receiptLines.map((line) => [
                            line.currency === currency
                              ? line.track
                              : `${line.track} · ${money(locale, line.amount, line.currency)} · ${rateText(locale, line.rate, line.currency, currency)}`,
                            cents(line.converted),
                          ])}
                        />
                        {receiptLinesRounding(pot) !== null && (
                          <p className="th-note" data-testid="pot-receipts-rounding">
                            {t.figures.partsRounding(cents(receiptLinesRounding(pot) ?? 0), cents(part.cents))}
                          </p>
                        )}
                      </div>
                    )}
                    {part.kind === "costs" && pot.costItems.length > 0 && (
                      <div className="th-workings-lines" data-testid="pot-costs">
                        <Rows
                          rows={pot.costItems.map((item) => {
                            const label = t.figures.potCostItem(item.what ?? t.figures.bookingKinds[item.kind] ?? item.kind, longMonth(locale, item.month));
                            const share = item.recoupable === 10000 ? "" : ` · ${t.figures.recoupableOf(percent(locale, item.recoupable), cents(item.amount))}`;
                            return [`${label}${share}`, cents(-item.booked)];
                          })}
                        />
                      </div>
                    )}
                  </div>
                ))
              )}
            </div>
          );
        })}
        {workings.rates.length > 0 && (
          <p className="th-note" data-testid="workings-rates">
            {`${t.figures.rates} · ${workings.rates.map((rate) => rateText(locale, rate.rate, rate.currency, currency)).join(" · ")}`}
          </p>
        )}
      </div>
    </PageSection>
  );
}

// The line under the detail: its exact total and, when the rows as shown add to another amount,
// the sentence that names the rounding difference.
export function DetailTotal({ workings, currency }: { workings: Workings; currency: string }) {
  const { t, locale } = useI18n();
  const cents = (value: number) => money(locale, value, currency);
  return (
    <>
      <p className="th-statement-detail-total" data-testid="detail-total">
        <span>{t.figures.detailTotal}</span>
        <strong>{cents(workings.detail)}</strong>
      </p>
      {workings.roundingDiffers && (
        <p className="th-note" data-testid="detail-rounding">
          {t.figures.rounding(cents(workings.detailAsPrinted), cents(workings.detail), cents(workings.detailAsPrinted - workings.detail))}
        </p>
      )}
    </>
  );
}
