// Checks of a period before issuing, turned into gate items with their texts in both languages.

import { money, periodSpan, longMonth, monthName } from "../format/format";
import { lineGroupLabel, type GroupWords } from "../format/terms";
import type { Dictionary } from "../i18n/dictionary";
import type { Language } from "../i18n/language";
import { pair, type GateItem } from "./types";

interface Total {
  net: number;
  currency: string;
}

interface GroupItem {
  kind?: string;
  words?: GroupWords;
  totals?: Total[];
  decision?: string;
  tracks?: { title?: string }[];
  code?: { title?: string };
}

export interface Check {
  code: string;
  level: string;
  count?: number;
  totals?: Total[];
  items?: GroupItem[];
  run?: string;
  pots?: number;
  currency?: string;
  from?: string;
  name?: string;
  account?: string;
  distributor?: string;
}

export interface Period {
  from: string;
  to: string;
}

function amounts(language: Language, totals: Total[] | undefined): string {
  return (totals ?? []).map((total) => money(language, total.net, total.currency)).join(", ");
}

// The period as a long label: one month, two months of one year, or two long months.
export function spanLabel(t: Dictionary, language: Language, period: Period): string {
  if (period.from === period.to) return longMonth(language, period.from);
  if (period.from.slice(0, 4) === period.to.slice(0, 4)) {
    return `${t.settings.periodSpan(monthName(language, period.from), monthName(language, period.to))} ${period.from.slice(0, 4)}`;
  }
  return periodSpan(language, period, t.settings.periodSpan);
}

const contractCodes: Record<string, keyof Dictionary["work"]["gate"]> = {
  no_catch_all: "noCatchAll",
  rates_tie: "ratesTie",
  shares_not_one: "sharesNotOne",
  beneficiaries_differ: "beneficiariesDiffer",
  pot_scopes_differ: "potScopesDiffer",
  pot_over_shared: "potOverShared",
  bad_paid_from: "badPaidFrom",
  too_many_escalations: "tooManyEscalations",
  points_exceed: "pointsExceed",
  duplicate_prior: "duplicatePrior",
};

function textOf(t: Dictionary, language: Language, check: Check, period: Period): string {
  const g = t.work.gate;
  const count = check.count ?? 0;
  const totals = amounts(language, check.totals);
  const label = (item: GroupItem) => lineGroupLabel(t, item.kind ?? "", item.words ?? {});
  switch (check.code) {
    case "reports":
      return g.reports(count);
    case "contracts":
      return g.contracts(count);
    case "unmatched":
      return g.unmatched(count);
    case "later_unmatched":
      return g.laterUnmatched(count);
    case "album_split":
      return g.albumSplit(count);
    case "left_out": {
      if (check.level !== "warning") return g.leftOutIssued(count, totals);
      const items = (check.items ?? []).map((item) => `${label(item)} (${amounts(language, item.totals)})`).join(", ");
      return g.leftOut(count, totals, items);
    }
    case "overridden": {
      const items = (check.items ?? [])
        .map((item) =>
          item.decision === "leave_out"
            ? g.overriddenLeftOut(label(item), amounts(language, item.totals), item.code?.title ?? "")
            : g.overriddenTied(
                label(item),
                amounts(language, item.totals),
                (item.tracks ?? []).map((track) => track.title ?? "").join(", "),
                item.code?.title ?? "",
              ),
        )
        .join("; ");
      return g.overridden(count, items);
    }
    case "missing_rate":
      return g.missingRate(check.currency ?? "");
    case "gap":
      return g.gap(check.from ?? "");
    case "overlapping":
      return g.overlapping;
    case "no_deal":
      return g.noDeal(count);
    case "later_lines":
      return g.laterLines(count);
    case "closed_lines":
      return g.closedLines(count, totals);
    case "lines_before_first_period":
      return g.beforeFirstLines(count, totals);
    case "issued_differs":
      return g.issuedDiffers(count, check.pots ?? 0);
    case "correction_race":
    case "correction_conflict":
      return g.correctionRace;
    case "pin_stale":
      return g.pinStale(check.name ?? "");
    case "adjustments":
      return g.adjustments(count);
    case "other_currency":
      return g.otherCurrency(Math.max(1, count));
    case "issued_periods_overlap":
      return g.issuedPeriodsOverlap;
    case "no_report":
      return g.noReport(spanLabel(t, language, period));
    case "missing_report":
      return g.missingReport(check.distributor ?? "", spanLabel(t, language, period));
    default: {
      const key = contractCodes[check.code];
      if (key) return (g[key] as (name: string) => string)(check.name ?? "");
      return g.other(Math.max(1, count));
    }
  }
}

// One check {code, level, count, ...} of the period as a gate item.
export function gateItem(check: Check, period: Period): GateItem {
  const item: GateItem = { level: check.level, text: pair((t, language) => textOf(t, language, check, period)) };
  const count = check.count ?? 0;
  switch (check.code) {
    case "contracts":
      if (count === 0) item.fix = "contract";
      break;
    case "unmatched":
    case "later_unmatched":
    case "album_split":
      item.fix = "lines";
      if (check.code === "unmatched" && check.level === "blocker") item.blocking = count;
      break;
    case "left_out":
      if (check.level === "warning") {
        item.fix = "lines";
        item.note = pair((t, language) => t.work.issueLeftOut(count, amounts(language, check.totals)));
      }
      break;
    case "overridden":
      item.fix = "lines";
      item.note = pair((t) => t.work.issueOverridden(count));
      break;
    case "missing_rate":
      item.fix = "rate";
      item.currency = check.currency;
      break;
    case "no_deal":
      item.fix = "contract";
      break;
    case "closed_lines":
    case "issued_differs":
      if (check.run) {
        item.fix = "correct";
        item.run = check.run;
      }
      break;
    case "no_report":
    case "missing_report":
      item.note = item.text;
      break;
    default:
      if (contractCodes[check.code] && check.code !== "duplicate_prior" && check.account) {
        item.fix = "open_contract";
        item.account = check.account;
      }
  }
  return item;
}
