// Said on the import page before a report is saved whose months fall in a period already issued:
// no issued statement will count it until the period is corrected, and it can be removed until
// then. Or whose months come before the first period: its lines will be on no statement.

import { useI18n } from "../../i18n/I18nProvider";
import { Notice } from "../../ui/components";
import { longMonth } from "../../format/format";
import { periodLabel } from "../statements/readers";

export function LateReportNotice({ period }: { period: { from: string; to: string } }) {
  const { t, locale } = useI18n();
  return (
    <div data-testid="late-report">
      <Notice icon="clock-rewind">{t.sales.lateReport(periodLabel(t, locale, period))}</Notice>
    </div>
  );
}

export function BeforeFirstPeriodNotice({ first }: { first: string }) {
  const { t, locale } = useI18n();
  return (
    <div data-testid="before-first-period">
      <Notice icon="alert-triangle">{t.sales.beforeFirstReport(longMonth(locale, first))}</Notice>
    </div>
  );
}
