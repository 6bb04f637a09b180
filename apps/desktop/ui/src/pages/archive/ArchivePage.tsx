// The archive: every issued statement grouped by its issued run, with the corrections made to
// each run and a way to correct it again; apart, the past statements imported from the label's
// spreadsheet and any statement whose run is not among the issued ones. At the top, the yearly
// report of one calendar year.

import { useQuery } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useState } from "react";
import { actOp, codeOf, isInApp, openStatement, openTempFile, pickFolder, yearlyReportPdf } from "../../bridge/bridge";
import { core } from "../../data/core";
import { keys, useWorkspace } from "../../data/queries";
import { date, money, today } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { actionFailure } from "../../ui/failure";
import { Button, EmptyState, LinkButton, Notice, PageHeader, PageSection, SectionTitle, StatTile, Tag } from "../../ui/components";
import { Icon } from "../../ui/Icon";
import { useSay } from "../../ui/Toasts";
import { issueLines, payableOf } from "../statements/payable";
import { periodLabel } from "../statements/readers";
import { moneyInParts, type ForeignReceipts } from "./yearFigures";
import { correctionLine, groupArchive, type ArchivedStatement, type IssuedPeriod } from "./shape";
import "./archive.css";

export function ArchivePage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const archive = useQuery({ queryKey: keys.archive, queryFn: () => core.archive() });
  const periods = useQuery({ queryKey: keys.issuedPeriods, queryFn: () => core.issuedPeriods() });
  const [error, setError] = useState<string | null>(null);

  const statements = (Array.isArray(archive.data) ? archive.data : []) as ArchivedStatement[];
  const issued = (Array.isArray(periods.data) ? periods.data : []) as IssuedPeriod[];
  const groups = groupArchive(statements, issued);
  const day = (value: string | null | undefined) => (value ? date(locale, value) : "—");

  const openPdf = async (statement: ArchivedStatement) => {
    setError(null);
    if (!isInApp) return;
    try {
      await openStatement(statement.id);
    } catch {
      setError(t.work.openFailed);
    }
  };
  const auditPack = async (statement: ArchivedStatement) => {
    setError(null);
    if (!isInApp) return;
    try {
      const folder = await pickFolder();
      if (!folder) return;
      const answer = await actOp<{ path?: unknown }>("export.audit_pack", { statement: statement.id, folder });
      say(t.work.auditPackDone(typeof answer?.path === "string" ? answer.path : folder), "check-circle");
    } catch (failure) {
      setError(actionFailure(t, codeOf(failure), t.work.auditPackFailed));
    }
  };

  // Under "Before Tallyhand" no run heading gives the months: each row says its own.
  const table = (rows: ArchivedStatement[], withPeriod = false) => (
    <table className="th-table th-archive-table">
      <thead>
        <tr>
          <th>{t.archive.colNumber}</th>
          <th>{t.archive.colArtist}</th>
          <th className="th-number">{t.archive.colDue}</th>
          <th>{t.archive.colIssued}</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {rows.map((statement) => {
          const version = statement.version ?? 1;
          return (
            <tr key={statement.id} data-statement={statement.id}>
              <td>
                <span className="th-archive-number">
                  <Icon name={statement.imported ? "upload-01" : "lock-01"} size={14} />
                  {statement.imported ? <Tag>{t.archive.imported}</Tag> : statement.number}
                  {version > 1 && <Tag tone="good">{t.archive.versionTag(version)}</Tag>}
                  {statement.replacedBy && <Tag tone="warn">{t.archive.replacedTag}</Tag>}
                </span>
              </td>
              <td>
                {statement.imported ? (
                  statement.name
                ) : (
                  <Link to="/archive/$statement" params={{ statement: statement.id }} className="th-link">
                    {statement.name}
                  </Link>
                )}
                {withPeriod && statement.period && (
                  <div className="th-note th-archive-period">{periodLabel(t, locale, statement.period)}</div>
                )}
              </td>
              <td className="th-number">
                {money(locale, statement.due, statement.currency)}
                {statement.imported && !!statement.unrecouped && (
                  <div className="th-note th-archive-unrecouped">
                    {t.archive.stillToRecoup(money(locale, statement.unrecouped, statement.currency))}
                  </div>
                )}
              </td>
              <td>{day(statement.issued)}</td>
              <td>
                {!statement.imported && (
                  <div className="th-archive-buttons">
                    <Button size="sm" icon="file-06" onClick={() => void openPdf(statement)}>
                      {t.work.openPdf}
                    </Button>
                    <Button size="sm" icon="download-01" onClick={() => void auditPack(statement)}>
                      {t.work.auditPack}
                    </Button>
                  </div>
                )}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );

  return (
    <div className="th-archive">
      <PageHeader title={t.nav.archive}>
        <LinkButton to="/archive/import" icon="upload-01">
          {t.history.title}
        </LinkButton>
      </PageHeader>
      <YearReportPanel />
      <PageSection>
        <p className="th-archive-intro">{t.archive.intro}</p>
        {error && (
          <div role="alert">
            <Notice icon="alert-triangle">{error}</Notice>
          </div>
        )}
        {archive.isSuccess && statements.length === 0 ? (
          <EmptyState title={t.empty.archive} hint={t.empty.archiveHint} />
        ) : (
          <>
            {groups.runs.map(({ period, statements: rows }) => (
              <div key={period.run} className="th-archive-run" data-run={period.run}>
                <div className="th-archive-run-head">
                  <h2 className="font-display">{periodLabel(t, locale, period.period)}</h2>
                  {period.issuedOn && <span className="th-note">{t.archive.issuedOn(day(period.issuedOn))}</span>}
                  {period.openCorrection && <Tag tone="warn">{t.archive.correctionOpen}</Tag>}
                  <span className="th-archive-run-action">
                    <LinkButton to="/statements/correct/$run" params={{ run: period.run }} size="sm" icon="clock-rewind">
                      {period.openCorrection ? t.archive.continueCorrection : t.archive.correct}
                    </LinkButton>
                  </span>
                </div>
                {(period.corrections ?? []).map((correction) => (
                  <p key={correction.id} className="th-note th-archive-correction">
                    {correctionLine(t, correction, day(correction.issuedOn))}
                  </p>
                ))}
                <PeriodPayable value={period.payable} currency={rows[0]?.currency} />
                {table(rows)}
              </div>
            ))}
            {groups.before.length > 0 && (
              <div className="th-archive-run th-archive-before">
                <div className="th-archive-run-head">
                  <h2 className="font-display">{t.archive.beforeTallyhand}</h2>
                </div>
                {table(groups.before, true)}
              </div>
            )}
          </>
        )}
      </PageSection>
    </div>
  );
}

// What the period's statements made payable, the same figure in the same words as on the
// statements page and at home.
function PeriodPayable({ value, currency }: { value: unknown; currency?: string }) {
  const { t, locale } = useI18n();
  const workspace = useWorkspace();
  const payable = payableOf(value);
  if (!payable) return null;
  const cents = (amount: number) => money(locale, amount, currency ?? workspace.data?.currency ?? "EUR");
  const lines = issueLines(payable, { issue: t.figures.issueDue, correction: t.figures.correctionDue }, (day) => date(locale, day), (amount, signed) =>
    signed && amount > 0 ? `+${cents(amount)}` : cents(amount),
  );
  return (
    <p className="th-note th-archive-payable" data-testid="period-payable">
      {t.figures.periodPayable(cents(payable.total))}
      {lines.length > 0 ? ` (${lines.join(" · ")})` : ""}
    </p>
  );
}

interface YearReport {
  year: number;
  currency: string;
  moneyIn: number;
  moneyInOwn?: number;
  foreignTotals: number;
  foreign?: ForeignReceipts[];
  earned: number;
  recouped: number;
  paid: number;
  statements: number;
  artists: number;
  top: { account: string; name: string; earned: number; paid: number }[];
  expiring: { date: string; name?: string | null; what: string }[];
}

// The yearly report of one calendar year: the latest until a year is chosen.
function YearReportPanel() {
  const { t, locale } = useI18n();
  const say = useSay();
  const workspace = useWorkspace();
  const [year, setYear] = useState<number | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const query = useQuery({ queryKey: keys.yearReport(year), queryFn: () => core.yearReport(year) });
  if (!query.data) return null;
  const answer = query.data as { years?: number[]; report?: YearReport | null };
  const years = Array.isArray(answer.years) ? answer.years : [];
  const report = answer.report ?? null;
  const cents = (value: number) => money(locale, value, report?.currency ?? workspace.data?.currency ?? "EUR");
  const moneyIn = report ? moneyInParts(t, locale, report.currency, report.moneyIn, report.foreign ?? [], report.moneyInOwn) : [];

  const openPdf = async () => {
    if (!isInApp || !report) return;
    setBusy(true);
    try {
      const path = await yearlyReportPdf(report.year, report.currency, locale, today());
      await openTempFile(path);
    } catch {
      say(t.archive.yearPdfFailed, "alert-circle");
    } finally {
      setBusy(false);
    }
  };

  return (
    <PageSection grey>
      <SectionTitle title={t.archive.year} hint={t.archive.yearHint} />
      {years.length > 0 && (
        <div className="th-year-choice">
          <select
            className="th-select"
            aria-label={t.archive.year}
            value={String(report?.year ?? years[0])}
            onChange={(event) => setYear(Number(event.target.value))}
          >
            {years.map((value) => (
              <option key={value} value={String(value)}>
                {value}
              </option>
            ))}
          </select>
          <Button size="sm" icon="file-06" disabled={busy || !report} onClick={() => void openPdf()}>
            {t.archive.openYear}
          </Button>
        </div>
      )}
      {report ? (
        <>
          <div className="th-year-tiles">
            <StatTile
              value={cents(report.moneyIn)}
              label={report.foreignTotals > 0 ? `${t.archive.moneyIn} (${t.archive.foreign(report.foreignTotals)})` : t.archive.moneyIn}
            />
            <StatTile value={cents(report.earned)} label={t.archive.earned} />
            <StatTile value={cents(report.recouped)} label={t.archive.recouped} />
            <StatTile
              value={cents(report.paid)}
              label={`${t.archive.paid} · ${t.archive.statementsCount(report.statements)} · ${t.archive.artistsCount(report.artists)}`}
            />
          </div>
          {moneyIn.length > 0 && (
            <p className="th-note th-year-parts" data-testid="money-in-parts">
              {`${t.archive.moneyIn} · ${moneyIn.join(" · ")}`}
            </p>
          )}
          <div className="th-year-boxes">
            <div className="th-panel th-year-box">
              <h3 className="th-subtitle">{t.archive.top}</h3>
              {report.top.length === 0 ? (
                <p className="th-note">{t.archive.topNone}</p>
              ) : (
                <ul className="th-year-list">
                  {report.top.map((earner) => (
                    <li key={earner.account}>
                      <Link to="/contracts/$account" params={{ account: earner.account }} className="th-link">
                        {earner.name}
                      </Link>
                      <span>{cents(earner.earned)}</span>
                      <span className="th-note">{cents(earner.paid)}</span>
                    </li>
                  ))}
                </ul>
              )}
              {report.top.some((earner) => earner.earned !== earner.paid) && (
                <p className="th-note th-year-top-note">{t.archive.topDifference}</p>
              )}
            </div>
            <div className="th-panel th-year-box">
              <h3 className="th-subtitle">{t.archive.expiring}</h3>
              {report.expiring.length === 0 ? (
                <p className="th-note">{t.archive.expiringNone}</p>
              ) : (
                <ul className="th-year-list">
                  {report.expiring.map((item, index) => (
                    <li key={index}>
                      <span className="th-note">{date(locale, item.date)}</span>
                      <span>
                        {item.name ? `${item.name} · ` : ""}
                        {item.what}
                      </span>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          </div>
        </>
      ) : (
        <p className="th-note">{t.archive.yearNone}</p>
      )}
    </PageSection>
  );
}
