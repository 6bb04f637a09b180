// The statements of the current period: what stands between the label and issuing, the reports
// the run includes, every account's figures, and issuing itself. Every figure and check comes
// from the core; the page only formats cents.

import { useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useState } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { previewModule } from "../../data/core";
import { useStatementRun, useWorkspace } from "../../data/queries";
import type { GateItem } from "../../data/types";
import { date, money, number } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import type { IconName } from "../../ui/icons";
import { Button, EmptyState, LinkButton, Notice, PageHeader, PageSection, SectionTitle, StatTile, Tag } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { ExchangeRateEntry } from "./ExchangeRateEntry";
import { issueLines, payableOf } from "./payable";
import { periodLabel } from "./readers";
import { confirmationNotes, issueBlocked, issueFailureText, runView, type RunView } from "./shape";

export const levelIcon: Record<string, IconName> = {
  ok: "check-circle",
  info: "alert-circle",
  warning: "alert-triangle",
  blocker: "x-circle",
};

// Today's local date as [year, month, day].
export function todayParts(now: Date = new Date()): [number, number, number] {
  return [now.getFullYear(), now.getMonth() + 1, now.getDate()];
}

export function StatementsPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const runQuery = useStatementRun();
  const workspace = useWorkspace();
  const [confirming, setConfirming] = useState(false);
  const [issuing, setIssuing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (!runQuery.isSuccess || !workspace.isSuccess) return null;
  if (runQuery.data === null) {
    return (
      <div className="th-statements">
        <PageHeader title={t.statements.title} />
        <PageSection>
          <EmptyState title={t.empty.statements} hint={t.empty.statementsHint}>
            <LinkButton to="/reports/import" icon="upload-01">
              {t.reports.importA}
            </LinkButton>
          </EmptyState>
        </PageSection>
      </div>
    );
  }
  const run: RunView = runView(runQuery.data as unknown as Record<string, unknown>);
  const currency = workspace.data.currency || "EUR";
  const label = periodLabel(t, locale, run.period);
  const issued = run.status === "issued";
  const blocked = issueBlocked(run);
  const cents = (value: number) => money(locale, value, currency);
  // An issued period shows what its statements made payable, replaced versions included.
  const payable = issued ? payableOf((runQuery.data as Record<string, unknown>).payable) : null;
  const signedCents = (value: number, signed: boolean) => (signed && value > 0 ? `+${cents(value)}` : cents(value));
  const payableLines = payable
    ? issueLines(payable, { issue: t.figures.issueDue, correction: t.figures.correctionDue }, (day) => date(locale, day), signedCents)
    : [];

  const issue = async () => {
    setError(null);
    const count = run.statements.length;
    setIssuing(true);
    try {
      if (isInApp) {
        const answer = await actOp<{ issued?: unknown }>("statements.issue", {
          from: run.period.from,
          to: run.period.to,
          currency,
          language: locale,
          issued_on: todayParts(),
        });
        await client.invalidateQueries();
        if (answer?.issued !== true) {
          setError(t.statements.issueBlocked);
          return;
        }
      } else {
        await (await previewModule()).issueExample();
        await client.invalidateQueries();
      }
      say(t.said.issued(count), "receipt-check");
    } catch (failure) {
      setError(issueFailureText(t, codeOf(failure)));
      await client.invalidateQueries();
    } finally {
      setIssuing(false);
      setConfirming(false);
    }
  };

  const notices = run.gate.filter((check) => check.level === "warning" || check.level === "blocker");
  return (
    <div className="th-statements">
      <PageHeader
        title={t.statements.title}
        meta={
          <div className="th-tags">
            <span className="th-period-label">{label}</span>
            {issued ? <Tag tone="good">{t.statements.issuedTag}</Tag> : <Tag>{t.statements.draftTag}</Tag>}
            {!issued && run.length.transitional && <Tag>{t.statements.shorter}</Tag>}
            {issued && run.correction && <Tag tone="warn">{t.statements.correctionOpen}</Tag>}
          </div>
        }
      >
        <LinkButton to="/statements/reconcile" icon="check-circle">
          {t.reconcile.title}
        </LinkButton>
        {issued ? (
          <>
            {run.run && (
              <LinkButton to="/statements/correct/$run" params={{ run: run.run }} icon="clock-rewind">
                {t.statements.correct}
              </LinkButton>
            )}
            <LinkButton to="/archive" icon="archive">
              {t.nav.archive}
            </LinkButton>
          </>
        ) : (
          <Button tone="filled" icon="receipt-check" disabled={issuing || blocked} onClick={() => setConfirming(true)}>
            {t.statements.issue}
          </Button>
        )}
      </PageHeader>

      <PageSection grey>
        {confirming && !issued && (
          <div className="th-issue-confirm">
            <Notice
              icon="alert-triangle"
              action={
                <div className="th-confirm-actions">
                  <Button size="sm" onClick={() => setConfirming(false)}>
                    {t.work.cancel}
                  </Button>
                  <Button size="sm" tone="filled" disabled={issuing} onClick={() => void issue()}>
                    {t.work.issueYes}
                  </Button>
                </div>
              }
            >
              <p className="th-issue-question">{t.work.issueConfirm(run.statements.length, label)}</p>
              {confirmationNotes(run).map((note, index) => (
                <p key={index} className="th-issue-note">
                  {note[locale]}
                </p>
              ))}
            </Notice>
          </div>
        )}
        {error && (
          <div role="alert">
            <Notice icon="alert-triangle">{error}</Notice>
          </div>
        )}
        {!issued && <p className="th-issue-hint">{t.live.issueHint}</p>}
        <div className="th-figures">
          <StatTile value={cents(payable ? payable.total : run.totals.due)} label={payable ? t.figures.madePayable : t.statements.due} />
          <StatTile value={cents(run.totals.earned)} label={t.statements.earned} />
          <StatTile value={cents(run.totals.recouped)} label={t.statements.recouped} />
        </div>
        {payableLines.length > 0 && (
          <p className="th-note" data-testid="payable-issues">
            {payableLines.join(" · ")}
          </p>
        )}
        {notices.length > 0 && (
          <div className="th-gate-notices">
            {notices.map((check, index) => (
              <div key={index} className={`th-gate-notice th-gate-${check.level}`} data-level={check.level}>
                <Notice icon={levelIcon[check.level]} action={<FixAction check={check} currency={currency} period={run.period} />}>
                  {check.text[locale]}
                </Notice>
              </div>
            ))}
          </div>
        )}
      </PageSection>

      <PageSection>
        <div className="th-statements-columns">
          <div>
            <SectionTitle title={t.statements.checks} />
            <ul className="th-checks th-gate-list">
              {run.gate.map((check, index) => (
                <li key={index} className={`th-check-${check.level === "blocker" ? "blocker" : check.level}${check.level === "ok" ? " th-muted" : ""}`}>
                  <Icon name={levelIcon[check.level] ?? "alert-circle"} size={16} />
                  {check.fix === "lines" ? (
                    <Link to="/statements/lines" className="th-link">
                      {check.text[locale]}
                    </Link>
                  ) : (
                    <span>{check.text[locale]}</span>
                  )}
                </li>
              ))}
            </ul>
          </div>
          <div>
            <SectionTitle title={t.statements.reports} />
            <IncludedReports reports={run.reports.filter((report) => !report.late)} currency={currency} />
            {run.reports.some((report) => report.late) && (
              <div className="th-late-reports" data-testid="late-reports">
                <SectionTitle title={t.sales.lateReports} hint={t.sales.lateReportsHint} />
                <IncludedReports reports={run.reports.filter((report) => report.late)} currency={currency} />
              </div>
            )}
          </div>
        </div>
      </PageSection>

      <PageSection grey>
        <SectionTitle title={t.statements.accounts} />
        <table className="th-table th-accounts-table">
          <thead>
            <tr>
              <th className="th-wide">{t.statements.colAccount}</th>
              <th className="th-number">{t.statements.colEarned}</th>
              <th className="th-number">{t.statements.colRecouped}</th>
              <th className="th-number">{t.statements.colRemaining}</th>
              <th className="th-number">{payable ? t.figures.madePayableShort : t.statements.colDue}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {run.statements.map((row) => (
              <tr key={row.account} data-account={row.account}>
                <td>
                  <Link to="/statements/$account" params={{ account: row.account }} className="th-link">
                    {row.name}
                  </Link>
                </td>
                <td className="th-number">{cents(row.earned)}</td>
                <td className="th-number">{cents(row.recouped)}</td>
                <td className="th-number">{cents(row.unrecoupedClose)}</td>
                <td className="th-number th-strong">{cents(payable ? (payable.accounts[row.account] ?? row.due) : row.due)}</td>
                <td className="th-actions">
                  <LinkButton to="/statements/$account" params={{ account: row.account }} size="sm">
                    {t.home.review}
                  </LinkButton>
                </td>
              </tr>
            ))}
            <tr className="th-total-row">
              <td>{t.statements.total}</td>
              <td className="th-number">{cents(run.totals.earned)}</td>
              <td className="th-number">{cents(run.totals.recouped)}</td>
              <td />
              <td className="th-number th-strong">{cents(payable ? payable.total : run.totals.due)}</td>
              <td />
            </tr>
          </tbody>
        </table>
        <p className="th-note th-engine-line">{t.statements.engine(run.engineVersion)}</p>
      </PageSection>
    </div>
  );
}

function FixAction({ check, currency, period }: { check: GateItem; currency: string; period: { from: string; to: string } }) {
  const { t } = useI18n();
  switch (check.fix) {
    case "rate":
      return check.currency ? <ExchangeRateEntry currency={check.currency} labelCurrency={currency} period={period} /> : null;
    case "contract":
      return (
        <LinkButton to="/contracts/new" size="sm">
          {t.work.addContract}
        </LinkButton>
      );
    case "lines":
      return (
        <LinkButton to="/statements/lines" size="sm">
          {t.work.fixLines}
        </LinkButton>
      );
    case "correct":
      return check.run ? (
        <LinkButton to="/statements/correct/$run" params={{ run: check.run }} size="sm">
          {t.work.fixCorrect}
        </LinkButton>
      ) : null;
    case "open_contract":
      return check.account ? (
        <LinkButton to="/contracts/$account" params={{ account: check.account }} size="sm">
          {t.work.fixContract}
        </LinkButton>
      ) : null;
    default:
      return null;
  }
}

// One row per report: its distributor, its row count and its net in its own currency.
function IncludedReports({ reports, currency }: { reports: RunView["reports"]; currency: string }) {
  const { t, locale } = useI18n();
  return (
    <ul className="th-included-reports">
      {reports.map((report, index) => (
        <li key={index}>
          <Icon name="table" size={16} />
          <span className="th-included-name">{report.distributor}</span>
          <span className="th-note">{t.statements.rows(report.rows, number(locale, report.rows))}</span>
          <span className="th-included-net">{money(locale, report.net, report.currency || currency)}</span>
        </li>
      ))}
    </ul>
  );
}
