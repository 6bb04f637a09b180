// The reports page's records and the few things it works out from them.

import type { Dictionary } from "../../i18n/dictionary";

export interface ReportRow {
  id: string;
  distributor: string;
  file: string;
  months: string;
  currency: string;
  net: number;
  rows: number;
  removable: boolean;
}

export interface ReportFormat {
  id: string;
  distributor: string;
  amount?: string | null;
  currency?: string | null;
  currencyColumn?: string | null;
  taughtOn?: string | null;
}

// How a format reads its amounts: a fixed currency, or a currency column; nothing when the format
// names no amount column.
export function formatReading(t: Dictionary, format: Pick<ReportFormat, "amount" | "currency" | "currencyColumn">): string {
  if (!format.amount) return "";
  if (format.currency) return t.reports.readingFixed(format.amount, format.currency);
  if (format.currencyColumn) return t.reports.readingColumn(format.amount, format.currencyColumn);
  return "";
}

// The statements overview as far as the reports page reads it.
export interface Overview {
  period?: { from?: string; to?: string };
  status?: string;
}

// The period statements are being worked on: none once the last period is issued (the overview
// then answers that period's summary), so that no report of an issued period reads as current.
export function currentPeriod(overview: Overview | null | undefined): { from?: string; to?: string } | undefined {
  return overview?.status === "issued" ? undefined : overview?.period;
}

// Whether a report's months ("YYYY-MM" or "from → to") lie within the current period.
export function inPeriod(months: string, period: { from?: string; to?: string } | undefined): boolean {
  if (!months || !period?.from || !period.to) return false;
  const [from, to = from] = months.split(" → ");
  return from >= period.from && to <= period.to;
}
