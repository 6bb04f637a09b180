// The amounts of a group or a decision, one per currency, joined by commas.

import { money } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import type { Total } from "./shape";

export function useAmounts() {
  const { locale } = useI18n();
  return (totals: Total[]) => totals.map((total) => money(locale, total.net, total.currency)).join(", ");
}
