// The reports page: the distributor reports imported, with their removal; the formats the label
// taught, with their forgetting; the lines still to match; and how an import goes.

import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { previewModule } from "../../data/core";
import { useFormats, useLinesToMatch, useReports, useStatementRun } from "../../data/queries";
import { longDate, money, number } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { Button, EmptyState, LinkButton, Notice, PageHeader, PageSection, SectionTitle, Tag } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { useSay } from "../../ui/Toasts";
import { currentPeriod, formatReading, inPeriod, type Overview, type ReportFormat, type ReportRow } from "./shape";

export function ReportsPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const reports = useReports();
  const formats = useFormats();
  const lines = useLinesToMatch();
  const run = useStatementRun();
  const [removing, setRemoving] = useState<string | null>(null);
  const [forgetting, setForgetting] = useState<string | null>(null);
  const [removeFailure, setRemoveFailure] = useState<string | null>(null);
  const [forgetFailure, setForgetFailure] = useState<string | null>(null);
  const [working, setWorking] = useState(false);

  const list = (Array.isArray(reports.data) ? reports.data : []) as ReportRow[];
  const taught = (Array.isArray(formats.data) ? formats.data : []) as ReportFormat[];
  const toMatch = typeof (lines.data as { lines?: unknown } | undefined)?.lines === "number" ? (lines.data as { lines: number }).lines : 0;
  const period = currentPeriod(run.data as Overview | null | undefined);

  const remove = async (report: ReportRow) => {
    setRemoveFailure(null);
    setWorking(true);
    try {
      if (isInApp) {
        const answer = await actOp<{ removed?: unknown }>("reports.remove", { id: report.id });
        if (answer?.removed !== true) throw new Error("not removed");
      }
      setRemoving(null);
      await client.invalidateQueries();
      say(t.reports.removed, "x-close");
    } catch (failure) {
      setRemoveFailure(actionFailure(t, codeOf(failure), t.reports.removeFailed));
    } finally {
      setWorking(false);
    }
  };

  const forget = async (format: ReportFormat) => {
    setForgetFailure(null);
    setWorking(true);
    try {
      if (isInApp) await actOp("reports.forget_format", { id: format.id });
      else await (await previewModule()).forgetFormatExample(format.id);
      setForgetting(null);
      await client.invalidateQueries();
      say(t.reports.forgotten(format.distributor), "x-close");
    } catch (failure) {
      setForgetFailure(actionFailure(t, codeOf(failure), t.reports.forgetFailed));
    } finally {
      setWorking(false);
    }
  };

  return (
    <div className="th-reports">
      <PageHeader title={t.reports.title}>
        {list.length > 0 && (
          <LinkButton to="/reports/import" icon="upload-01">
            {t.reports.importA}
          </LinkButton>
        )}
      </PageHeader>
      <PageSection>
        {toMatch > 0 && (
          <Notice action={<LinkButton to="/statements/lines" size="sm">{t.reports.linesLink}</LinkButton>}>{t.reports.linesToMatch(toMatch)}</Notice>
        )}
        <p className="th-reports-intro">{t.reports.intro}</p>
        {removeFailure && (
          <div role="alert">
            <Notice icon="alert-triangle">{removeFailure}</Notice>
          </div>
        )}
        {reports.isSuccess && list.length === 0 ? (
          <EmptyState title={t.empty.reports} hint={t.empty.reportsHint}>
            <LinkButton to="/reports/import" tone="filled" icon="upload-01">
              {t.reports.importA}
            </LinkButton>
          </EmptyState>
        ) : (
          <table className="th-table th-reports-table">
            <thead>
              <tr>
                <th>{t.reports.colFile}</th>
                <th>{t.reports.colMonths}</th>
                <th className="th-number">{t.reports.colRows}</th>
                <th className="th-number">{t.reports.colNet}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {list.map((report) => (
                <ReportLine
                  key={report.id}
                  report={report}
                  current={inPeriod(report.months, period)}
                  confirming={removing === report.id}
                  working={working}
                  onAsk={() => {
                    setRemoving(report.id);
                    setRemoveFailure(null);
                  }}
                  onCancel={() => setRemoving(null)}
                  onConfirm={() => void remove(report)}
                  rowsText={number(locale, report.rows ?? 0)}
                  netText={money(locale, report.net ?? 0, report.currency || "EUR")}
                />
              ))}
            </tbody>
          </table>
        )}
      </PageSection>
      {taught.length > 0 && (
        <PageSection>
          <SectionTitle title={t.reports.formatsTitle} hint={t.reports.formatsHint} />
          {forgetFailure && (
            <div role="alert">
              <Notice icon="alert-triangle">{forgetFailure}</Notice>
            </div>
          )}
          <ul className="th-formats">
            {taught.map((format) => {
              const reading = formatReading(t, format);
              const describe = [format.taughtOn ? t.reports.taughtOn(longDate(locale, format.taughtOn)) : "", reading].filter(Boolean).join(" · ");
              return (
                <li key={format.id} className="th-format">
                  <div className="th-format-line">
                    <div>
                      <div className="th-format-name">{format.distributor}</div>
                      {describe && <div className="th-format-describe">{describe}</div>}
                    </div>
                    {forgetting !== format.id && (
                      <Button
                        size="sm"
                        onClick={() => {
                          setForgetting(format.id);
                          setForgetFailure(null);
                        }}
                      >
                        {t.reports.forget}
                      </Button>
                    )}
                  </div>
                  {forgetting === format.id && (
                    <Notice
                      icon="alert-triangle"
                      action={
                        <div className="th-confirm-actions">
                          <Button size="sm" onClick={() => setForgetting(null)}>
                            {t.reports.cancel}
                          </Button>
                          <Button size="sm" tone="filled" disabled={working} onClick={() => void forget(format)}>
                            {t.reports.forget}
                          </Button>
                        </div>
                      }
                    >
                      {t.reports.forgetConfirm(format.distributor)}
                    </Notice>
                  )}
                </li>
              );
            })}
          </ul>
        </PageSection>
      )}
      <PageSection grey>
        <SectionTitle title={t.reports.howTitle} />
        <ol className="th-how">
          {[
            [t.reports.howDropTitle, t.reports.howDrop],
            [t.reports.howCheckTitle, t.reports.howCheck],
            [t.reports.howSaveTitle, t.reports.howSave],
          ].map(([title, text], index) => (
            <li key={title} className="th-panel th-how-card">
              <span className="th-how-number font-display">{index + 1}</span>
              <div className="th-how-title">{title}</div>
              <p className="th-how-text">{text}</p>
            </li>
          ))}
        </ol>
      </PageSection>
    </div>
  );
}

interface ReportLineProps {
  report: ReportRow;
  current: boolean;
  confirming: boolean;
  working: boolean;
  rowsText: string;
  netText: string;
  onAsk: () => void;
  onCancel: () => void;
  onConfirm: () => void;
}

function ReportLine({ report, current, confirming, working, rowsText, netText, onAsk, onCancel, onConfirm }: ReportLineProps) {
  const { t } = useI18n();
  return (
    <>
      <tr data-report={report.id}>
        <td>
          <div className="th-report-distributor">
            <strong>{report.distributor}</strong>
            {current && <Tag>{t.reports.inPeriod}</Tag>}
          </div>
          <div className="th-report-file">
            <Icon name="table" size={14} />
            {report.file}
          </div>
        </td>
        <td>{report.months}</td>
        <td className="th-number">{rowsText}</td>
        <td className="th-number th-report-net">{netText}</td>
        <td className="th-actions">
          {report.removable === false ? (
            <span className="th-note">{t.reports.inIssued}</span>
          ) : (
            !confirming && (
              <Button size="sm" tone="quiet" onClick={onAsk}>
                {t.reports.remove}
              </Button>
            )
          )}
        </td>
      </tr>
      {confirming && (
        <tr>
          <td colSpan={5}>
            <Notice
              icon="alert-triangle"
              action={
                <div className="th-confirm-actions">
                  <Button size="sm" onClick={onCancel}>
                    {t.reports.cancel}
                  </Button>
                  <Button size="sm" tone="filled" disabled={working} onClick={onConfirm}>
                    {t.reports.remove}
                  </Button>
                </div>
              }
            >
              {t.reports.removeConfirm(report.file)}
            </Notice>
          </td>
        </tr>
      )}
    </>
  );
}
