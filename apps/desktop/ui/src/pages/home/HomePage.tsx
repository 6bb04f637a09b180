// The home page: what needs the label today, in one column. It only reads, except for marking a
// key date done and the one feedback question after statements went out.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { actOp, isInApp } from "../../bridge/bridge";
import { core, previewModule } from "../../data/core";
import { keys, useStatementRun, useSuggestions, useWorkspace } from "../../data/queries";
import type { GateItem, ReviewItem, ReviewKind } from "../../data/types";
import { countryName, date, money, shortMonth } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import type { IconName } from "../../ui/icons";
import { Button, EmptyState, LinkButton, Notice, PageHeader, PageSection, SectionTitle, StatTile, Tag } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { payableOf } from "../statements/payable";
import { FeedbackCard } from "./FeedbackCard";
import { homeKeys, useAgenda, useMonth, useOnboarding, useRole, useSettings } from "./queries";
import { greeting, joinParts, moneyInText, onboardingSteps, recoupPhrase, senderName, type OnboardingStatus, type ReceivedCurrency, type RecoupEntry } from "./shape";
import { subjectApart } from "../inbox/review";
import "./home.css";

export const kindIcons: Record<ReviewKind, IconName> = {
  contract: "file-check-02",
  report: "table",
  invoice: "wallet-02",
  key_date: "calendar-date",
  request: "message-question-circle",
  document: "file-06",
};

interface RunView {
  period: { from: string; to: string };
  status?: string;
  totals?: { due?: number; earned?: number; recouped?: number };
  statements?: { due?: number }[];
  payable?: unknown;
  gate?: GateItem[];
  currency?: string;
  sent?: number;
}

interface AgendaItem {
  row: string;
  kind: "option_deadline" | "term_end" | "custom";
  label?: string | null;
  date: string;
  daysLeft: number;
}

interface MonthView {
  month: string;
  reportsFiled?: number;
  moneyIn?: number;
  moneyInTotal?: number;
  foreignTotals?: number;
  received?: ReceivedCurrency[];
  closeToRecoup?: RecoupEntry[];
  requestsWaiting?: number;
  oldestRequestDays?: number | null;
  oldestRequestDay?: number | null;
  keyDatesSoon?: number;
  keyDatesOverdue?: number;
  nextDue?: string | null;
  monthsToNextDue?: number | null;
}

export function HomePage() {
  const { t, locale } = useI18n();
  const workspace = useWorkspace();
  const suggestions = useSuggestions();
  const run = useStatementRun();
  const role = useRole();
  const settings = useSettings();
  const open = (suggestions.data ?? []) as ReviewItem[];
  const runView = (run.data ?? null) as RunView | null;
  const currency = workspace.data?.currency || "EUR";
  const part = greeting(new Date().getHours());
  const mailStats = ((settings.data as { mailStats?: { address: string; ai: boolean; aiAsksAgain: boolean }[] } | undefined)?.mailStats ?? []);
  const asksAgain = mailStats.filter((mailbox) => !mailbox.ai && mailbox.aiAsksAgain).map((mailbox) => mailbox.address);
  const roleKnown = typeof role.data === "string";
  const payable = (runView?.statements ?? []).filter((statement) => (statement.due ?? 0) > 0).length;
  const checks = (runView?.gate ?? []).filter((item) => item.level === "warning" || item.level === "blocker");
  const issuedPeriods = useQuery({ queryKey: keys.issuedPeriods, queryFn: () => core.issuedPeriods() });
  const issuedBefore = Array.isArray(issuedPeriods.data) && issuedPeriods.data.length > 0;
  // An issued period's balance reads as on the statements page and the archive.
  const issuedPayable = runView?.status === "issued" ? payableOf(runView.payable) : null;

  return (
    <div className="th-home">
      <PageHeader title={t.nav.home}>
        <LinkButton to="/statements">{t.home.openStatements}</LinkButton>
        <LinkButton to="/inbox" tone="filled" after="arrow-right">
          {t.home.reviewAll(open.length)}
        </LinkButton>
      </PageHeader>
      <PageSection grey>
        <p className="th-home-greeting">
          {t.home[part]}. {t.home.intro}
        </p>
        {runView && (
          <div className="th-home-period" data-testid="home-period">
            <div className="th-home-period-head">
              <h2 className="font-display">{t.statements.period(shortMonth(locale, runView.period.from), shortMonth(locale, runView.period.to))}</h2>
              <Tag tone={runView.status === "issued" ? "good" : "plain"}>
                {runView.status === "draft" ? t.statements.draftTag : t.statements.issuedTag}
              </Tag>
            </div>
            <div className="th-home-tiles">
              <StatTile value={open.length} label={t.home.statReview} />
              {issuedPayable ? (
                <StatTile
                  value={money(locale, issuedPayable.total, currency)}
                  label={`${t.figures.madePayable}, ${t.figures.accounts(Object.values(issuedPayable.accounts).filter((due) => due > 0).length)}`}
                />
              ) : (
                <StatTile value={money(locale, runView.totals?.due ?? 0, currency)} label={t.home.payableTile(payable)} />
              )}
              <StatTile value={money(locale, runView.totals?.earned ?? 0, currency)} label={t.statements.earned} />
              <StatTile value={money(locale, runView.totals?.recouped ?? 0, currency)} label={t.statements.recouped} />
            </div>
            {checks.map((item, index) => (
              <Notice key={index} icon="alert-triangle" action={<LinkButton to="/statements" size="sm">{t.home.openStatements}</LinkButton>}>
                <strong>{t.home.checks}.</strong> {item.text[locale]}
              </Notice>
            ))}
          </div>
        )}
        {role.data === "read_only" && (
          <Notice icon="lock-01">
            <strong>{t.live.readOnlyTitle}</strong> {t.live.readOnlyNotice}
          </Notice>
        )}
        <OnboardingChecklist issued={runView?.status === "issued" || issuedBefore} />
        {roleKnown && role.data !== "read_only" && asksAgain.length > 0 && (
          <Notice icon="mail-01" action={<LinkButton to="/settings/mailboxes" size="sm">{t.nav.settings}</LinkButton>}>
            {t.home.aiAsksAgain(asksAgain.join(", "))}
          </Notice>
        )}
        {runView?.status === "issued" && <FeedbackCard month={runView.period.to} label={workspace.data?.name ?? ""} sent={(runView.sent ?? 0) > 0} />}
      </PageSection>
      <PageSection>
        <SectionTitle title={t.home.forYou} hint={t.home.forYouHint} link={{ to: "/inbox", label: t.home.showAll }} />
        {suggestions.isSuccess && open.length === 0 ? (
          <EmptyState title={t.home.nothing} hint={t.home.nothingHint} />
        ) : (
          open.length > 0 && (
            <table className="th-table th-home-suggestions">
              <colgroup>
                <col />
                <col style={{ width: 120 }} />
                <col style={{ width: 130 }} />
                <col style={{ width: 110 }} />
              </colgroup>
              <thead>
                <tr>
                  <th>{t.home.colWhat}</th>
                  <th>{t.home.colKind}</th>
                  <th>{t.home.colReceived}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {open.map((item) => (
                  <tr key={item.id} data-suggestion={item.id}>
                    <td>
                      <Link to="/inbox" className="th-home-suggestion-title">
                        {item.title[locale]}
                      </Link>
                      <div className="th-home-suggestion-under">
                        <Icon name={kindIcons[item.kind]} size={14} />
                        <span>
                          {joinParts(
                            senderName(item.source.from),
                            subjectApart(item, open) ? t.live.review.sameSubject(subjectApart(item, open)) : "",
                            item.detail[locale],
                          )}
                        </span>
                      </div>
                    </td>
                    <td>
                      <Tag>{t.inbox.kinds[item.kind]}</Tag>
                    </td>
                    <td>{item.source.received ? date(locale, item.source.received) : ""}</td>
                    <td className="th-actions">
                      <LinkButton to="/inbox" size="sm">
                        {t.home.review}
                      </LinkButton>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )
        )}
      </PageSection>
      <MonthFigures currency={currency} />
      <ComingUp open={open} loaded={suggestions.isSuccess} />
    </div>
  );
}

// `issued`: statements were issued already, so the steps are no longer "before the first ones".
function OnboardingChecklist({ issued }: { issued: boolean }) {
  const { t, locale } = useI18n();
  const onboarding = useOnboarding();
  if (!onboarding.isSuccess || onboarding.data === null || typeof onboarding.data !== "object") return null;
  const shown = onboardingSteps(t, onboarding.data as OnboardingStatus, (month) => shortMonth(locale, month), (code) => countryName(locale, code));
  if (shown.done === shown.total) return null;
  return (
    <div className="th-home-onboarding" data-testid="onboarding">
      <SectionTitle title={t.onboarding.title} hint={issued ? t.onboarding.hintAfterIssue : t.onboarding.hint} />
      <div className="th-panel">
        <div className="th-home-progress">
          <div className="th-home-progress-bar" role="progressbar" aria-valuenow={shown.percent} aria-valuemin={0} aria-valuemax={100}>
            <div style={{ width: `${shown.percent}%` }} />
          </div>
          <span className="th-home-progress-percent">{`${shown.percent}${locale === "fr" ? "\u00a0" : ""}%`}</span>
          <span className="th-home-progress-count">{t.onboarding.done(shown.done, shown.total)}</span>
        </div>
        <ul className="th-home-steps">
          {shown.steps.map((step, index) => (
            <li key={index} className={step.done ? "th-home-step-done" : undefined}>
              <Link to={step.to}>
                {step.done ? <Icon name="check-circle" size={18} /> : <span className="th-home-step-circle" aria-hidden="true" />}
                <span>{step.text}</span>
              </Link>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

function MonthFigures({ currency }: { currency: string }) {
  const { t, locale } = useI18n();
  const month = useMonth();
  if (!month.isSuccess || month.data === null || typeof month.data !== "object") return null;
  const view = month.data as MonthView;
  const close = view.closeToRecoup ?? [];
  const oldest = view.oldestRequestDays ?? view.oldestRequestDay ?? null;
  const nextDueMonth = view.nextDue ? view.nextDue.slice(0, 7) : null;
  return (
    <PageSection>
      <SectionTitle title={`${t.home.thisMonth} · ${shortMonth(locale, view.month)}`} />
      <div className="th-home-month" data-testid="month-figures">
        <MonthCard icon="table" heading={t.home.reportsFiled(view.reportsFiled ?? 0)} link={{ to: "/reports", label: t.nav.reports }}>
          <span data-testid="money-in">{moneyInText(t, locale, view, currency)}</span>
        </MonthCard>
        <MonthCard icon="wallet-02" heading={t.home.closeToRecoup}>
          {close.length === 0 ? (
            t.home.nobodyClose
          ) : (
            <ul className="th-home-recoup">
              {close.slice(0, 4).map((entry) => (
                <li key={entry.account}>
                  <Link to="/contracts/$account" params={{ account: entry.account } as never}>
                    {entry.name}
                  </Link>
                  {` · ${recoupPhrase(t, entry)}`}
                </li>
              ))}
            </ul>
          )}
        </MonthCard>
        <MonthCard
          icon="message-question-circle"
          heading={t.home.requestsWaiting(view.requestsWaiting ?? 0, oldest)}
          link={{ to: "/requests", label: t.nav.requests }}
        />
        <MonthCard
          icon="calendar-date"
          heading={t.home.keyDatesSoon(view.keyDatesSoon ?? 0, view.keyDatesOverdue ?? 0)}
          link={{ to: "/contracts", label: t.nav.contracts }}
        />
        <MonthCard
          icon="receipt-check"
          heading={
            nextDueMonth && typeof view.monthsToNextDue === "number"
              ? t.home.nextDue(view.monthsToNextDue, shortMonth(locale, nextDueMonth))
              : t.home.nextDueUnset
          }
          link={nextDueMonth ? { to: "/statements", label: t.nav.statements } : { to: "/settings/label", label: t.nav.settings }}
        />
      </div>
    </PageSection>
  );
}

function MonthCard({ icon, heading, link, children }: { icon: IconName; heading: string; link?: { to: string; label: string }; children?: React.ReactNode }) {
  return (
    <div className="th-panel th-home-month-card">
      <Icon name={icon} size={20} />
      <div className="th-home-month-heading">{heading}</div>
      {children !== undefined && <div className="th-home-month-below">{children}</div>}
      {link && (
        <Link to={link.to} className="th-section-link th-home-month-link">
          {link.label} →
        </Link>
      )}
    </div>
  );
}

function ComingUp({ open, loaded }: { open: ReviewItem[]; loaded: boolean }) {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const agenda = useAgenda();
  const workspace = useWorkspace();
  const items = (Array.isArray(agenda.data) ? agenda.data : []) as AgendaItem[];
  const keyDates = open.filter((item) => item.kind === "key_date");
  const bothLoaded = agenda.isSuccess && loaded;

  const markDone = async (row: string) => {
    try {
      if (isInApp) await actOp("key_dates.done", { row });
      else await (await previewModule()).finishExample(row);
    } catch {
      return;
    }
    await client.invalidateQueries({ queryKey: homeKeys.agenda });
    say(t.said.keyDateDone, "check-circle");
  };

  return (
    <PageSection grey>
      <SectionTitle title={t.home.comingUp} />
      <div className="th-home-cards">
        {items.map((item) => (
          <div key={item.row} className="th-panel th-home-card" data-key-date={item.row}>
            <div className="th-home-card-top">
              <Icon name="calendar-date" size={18} />
              <Tag tone={item.daysLeft < 0 ? "warn" : "plain"}>{t.home.daysLeft(item.daysLeft)}</Tag>
            </div>
            <div className="th-home-card-heading">{date(locale, item.date)}</div>
            <div className="th-home-card-below">{joinParts(t.home.keyDateKinds[item.kind] ?? t.home.keyDateKinds.custom, item.label ?? "")}</div>
            <Button size="sm" icon="check" onClick={() => void markDone(item.row)}>
              {t.home.markDone}
            </Button>
          </div>
        ))}
        {bothLoaded && items.length === 0 && keyDates.length === 0 && (
          <div className="th-panel th-home-card">
            <Icon name="calendar-date" size={18} />
            <div className="th-home-card-below">{t.home.noDates}</div>
          </div>
        )}
        {bothLoaded &&
          keyDates.map((item) => (
            <div key={item.id} className="th-panel th-home-card">
              <Icon name="calendar-date" size={18} />
              <div className="th-home-card-heading">{item.title[locale]}</div>
              <div className="th-home-card-below">{item.detail[locale]}</div>
              <LinkButton to="/inbox" size="sm">
                {t.home.review}
              </LinkButton>
            </div>
          ))}
        {(workspace.data?.mailboxes ?? []).map((mailbox) => (
          <div key={mailbox.id} className="th-panel th-home-card" data-mailbox={mailbox.address}>
            <Icon name="mail-01" size={18} />
            <div className="th-home-card-heading th-home-address">{mailbox.address}</div>
            <div className="th-home-card-below">{t.home.mailboxesHint}</div>
            <Tag tone={mailbox.state === "offline" ? "plain" : "good"}>{t.mailbox[mailbox.state]}</Tag>
          </div>
        ))}
      </div>
    </PageSection>
  );
}
