// The reconciliation of the label's own statements for the current period: the core rebuilds
// the period without issuing anything and compares it, artist by artist and figure by figure,
// with the spreadsheet the label sent; every difference gets a likely cause. The comparison opens
// as a PDF report, and can be recorded as done.

import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { actOp, codeOf, isInApp, openTempFile, pickTableFile, readOp } from "../../bridge/bridge";
import { core } from "../../data/core";
import { keys, useStatementRun, useWorkspace } from "../../data/queries";
import { minusSign, money, number, percent } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { actionFailure } from "../../ui/failure";
import { Button, EmptyState, LinkButton, Notice, PageHeader, PageSection, SectionTitle, StatTile, Tag } from "../../ui/components";
import { Icon } from "../../ui/Icon";
import { useSay } from "../../ui/Toasts";
import { periodLabel } from "../statements/readers";
import { todayParts } from "../statements/StatementsPage";
import { problemText } from "./shape";
import "./archive.css";

export interface ReconciledLine {
  figure: string;
  ours: number | null;
  theirs: number | null;
  difference: number | null;
}

export interface ReconciledArtist {
  artist: string;
  account: string | null;
  listed: boolean;
  matches: boolean;
  lines: ReconciledLine[];
  causes: { kind: string; text: { fr: string; en: string }; account?: string | null }[];
}

export interface ReconciliationReport {
  currency: string;
  summary: { matching: number; explained: number; unexplained: number; totalGap: number; unknown: number; missingTheirs: number };
  problems: { kind: string; row?: number }[];
  artists: ReconciledArtist[];
}

export interface ReconcileAnswer {
  ready: boolean;
  issued?: boolean;
  unreadable?: boolean;
  report?: ReconciliationReport;
}

type State = { kind: "none" } | { kind: "busy" } | { kind: "done"; path: string; result: ReconcileAnswer };

export function ReconciliationPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const queryClient = useQueryClient();
  const workspace = useWorkspace();
  const run = useStatementRun();
  const [state, setState] = useState<State>({ kind: "none" });
  const [error, setError] = useState<string | null>(null);
  const [recording, setRecording] = useState(false);
  if (workspace.isPending || run.isPending) return null;

  const period = (run.data as { period?: { from: string; to: string } } | null | undefined)?.period ?? null;
  const currency = workspace.data?.currency || "EUR";
  const result = state.kind === "done" ? state.result : null;
  const report = result?.ready ? result.report : undefined;
  const args = (path: string) => ({
    from: period?.from,
    to: period?.to,
    currency: workspace.data?.currency,
    path,
    language: locale,
    made_on: todayParts(),
  });

  const chooseFile = async () => {
    setError(null);
    if (!period) return;
    let path = "";
    if (isInApp) {
      const picked = await pickTableFile().catch(() => null);
      if (!picked) return;
      path = picked;
    }
    setState({ kind: "busy" });
    try {
      const answer = (await core.reconcile({ from: period.from, to: period.to, currency: workspace.data?.currency ?? "", path })) as ReconcileAnswer;
      setState({ kind: "done", path, result: answer });
    } catch {
      setState({ kind: "none" });
      setError(t.reconcile.failed);
    }
  };

  const openPdf = async () => {
    if (!isInApp || state.kind !== "done" || !state.path) return;
    setError(null);
    try {
      const answer = await readOp<{ ready?: boolean; path?: unknown }>("reconciliation.pdf", {
        ...args(state.path),
        example: workspace.data?.example === true,
      });
      if (answer?.ready && typeof answer.path === "string") await openTempFile(answer.path);
      else setError(t.reconcile.blocked);
    } catch {
      setError(t.reconcile.pdfFailed);
    }
  };

  const record = async () => {
    if (state.kind !== "done") return;
    setRecording(true);
    setError(null);
    try {
      if (isInApp) await actOp("reconciliation.record", args(state.path));
      // Only what the record changes: the onboarding steps and the change history.
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: keys.onboarding }),
        queryClient.invalidateQueries({ queryKey: keys.history }),
      ]);
      say(t.said.reconciled, "check-circle");
    } catch (failure) {
      setError(actionFailure(t, codeOf(failure), t.reconcile.recordFailed));
    } finally {
      setRecording(false);
    }
  };

  const errorNotice = error && (
    <div role="alert">
      <Notice icon="alert-triangle">{error}</Notice>
    </div>
  );
  const again = (
    <Button
      size="sm"
      onClick={() => {
        setError(null);
        setState({ kind: "none" });
      }}
    >
      {t.reconcile.again}
    </Button>
  );

  let body;
  if (!period) {
    body = (
      <PageSection>
        <EmptyState title={t.empty.statements} hint={t.empty.statementsHint}>
          <LinkButton to="/reports/import">{t.importer.title}</LinkButton>
        </EmptyState>
      </PageSection>
    );
  } else if (state.kind !== "done") {
    body = (
      <PageSection narrow>
        <p className="th-archive-intro">{t.reconcile.intro}</p>
        <div className="th-drop-area">
          <Icon name="table" size={28} />
          <div className="th-drop-title font-display">{t.reconcile.dropTitle}</div>
          <div className="th-drop-line">{t.reconcile.dropHint}</div>
          <Button tone="filled" disabled={state.kind === "busy"} onClick={() => void chooseFile()}>
            {state.kind === "busy" ? t.reconcile.running : t.reconcile.choose}
          </Button>
          <div className="th-drop-formats">{t.reconcile.formats}</div>
        </div>
        <p className="th-note th-template-line">{t.reconcile.template}</p>
        {errorNotice}
      </PageSection>
    );
  } else if (!result?.ready) {
    body = (
      <PageSection narrow>
        <Notice icon="alert-triangle" action={again}>
          {result?.issued ? t.reconcile.issued : result?.unreadable ? t.reconcile.unreadable : t.reconcile.blocked}
        </Notice>
      </PageSection>
    );
  } else if (report) {
    const summary = report.summary;
    const extra = [
      summary.unknown > 0 ? t.reconcile.unknown(summary.unknown) : "",
      summary.missingTheirs > 0 ? t.reconcile.missingTheirs(summary.missingTheirs) : "",
    ].filter(Boolean);
    body = (
      <>
        <PageSection grey>
          {errorNotice}
          <div className="th-reconcile-tiles">
            <StatTile value={summary.matching} label={t.reconcile.matching(summary.matching)} />
            <StatTile value={summary.explained} label={t.reconcile.explained(summary.explained)} />
            <StatTile value={summary.unexplained} label={t.reconcile.unexplained(summary.unexplained)} />
            <StatTile value={money(locale, summary.totalGap, report.currency)} label={summary.unknown > 0 ? t.reconcile.totalGapKnown : t.reconcile.totalGap} />
          </div>
          {extra.length > 0 && <p className="th-note">{extra.join(" · ")}</p>}
          <div className="th-notices">
            {summary.totalGap === 0 && summary.unexplained === 0 && summary.explained === 0 && (
              <Notice icon="check-circle">{t.reconcile.allMatch}</Notice>
            )}
            {(report.problems ?? []).map((problem, index) => (
              <Notice key={index} icon="alert-circle">
                {problemText(t.reconcile.problems, problem.kind, problem.row)}
              </Notice>
            ))}
          </div>
          {again}
        </PageSection>
        <PageSection>
          <SectionTitle title={t.reconcile.artists} />
          <div className="th-reconcile-cards">
            {report.artists.map((artist, index) => (
              <ReconciledArtistCard key={`${artist.artist}-${index}`} artist={artist} currency={report.currency || currency} />
            ))}
          </div>
        </PageSection>
      </>
    );
  } else {
    body = null;
  }

  return (
    <div className="th-reconcile">
      <PageHeader
        title={t.reconcile.title}
        back={{ to: "/statements", label: t.reconcile.back }}
        meta={period ? <span className="th-period-label">{periodLabel(t, locale, period)}</span> : undefined}
      >
        {report && (
          <>
            <Button icon="file-06" onClick={() => void openPdf()}>
              {t.reconcile.pdf}
            </Button>
            <Button tone="filled" icon="check" disabled={recording} onClick={() => void record()}>
              {t.reconcile.record}
            </Button>
          </>
        )}
      </PageHeader>
      {body}
    </div>
  );
}

// One artist of the comparison: its tag, its figures on both sides, and the likely causes of its
// differences with the links that act on them.
function ReconciledArtistCard({ artist, currency }: { artist: ReconciledArtist; currency: string }) {
  const { t, locale } = useI18n();
  // Rates are in ten-thousandths, every other figure in cents.
  const value = (figure: string, amount: number | null) =>
    amount === null || amount === undefined ? "" : figure === "rate" ? percent(locale, amount) : money(locale, amount, currency);
  // A gap between rates is a number of percentage points.
  const gap = (figure: string, amount: number | null) =>
    figure === "rate" && amount !== null && amount !== undefined
      ? minusSign(t.reconcile.points(number(locale, amount / 100), amount))
      : minusSign(value(figure, amount));
  const lines = artist.lines.filter((line) => line.ours !== null || line.theirs !== null);
  const figures = t.reconcile.figures as Record<string, string>;
  return (
    <div className="th-panel th-reconcile-card" data-artist={artist.artist}>
      <div className="th-reconcile-card-head">
        <h3 className="font-display">{artist.artist}</h3>
        {artist.account === null ? (
          <Tag tone="warn">{t.reconcile.unknownArtist}</Tag>
        ) : !artist.listed ? (
          <Tag tone="warn">{t.reconcile.notListed}</Tag>
        ) : artist.matches ? (
          <Tag tone="good">{t.reconcile.matches}</Tag>
        ) : null}
      </div>
      {lines.length > 0 && (
        <table className="th-table th-reconcile-table">
          <thead>
            <tr>
              <th>{t.reconcile.colFigure}</th>
              <th className="th-number">{t.reconcile.colOurs}</th>
              <th className="th-number">{t.reconcile.colTheirs}</th>
              <th className="th-number">{t.reconcile.colDifference}</th>
            </tr>
          </thead>
          <tbody>
            {lines.map((line) => (
              <tr key={line.figure}>
                <td>{figures[line.figure] ?? line.figure}</td>
                <td className="th-number">{value(line.figure, line.ours)}</td>
                <td className="th-number">{value(line.figure, line.theirs)}</td>
                <td className={line.difference !== null && line.difference !== 0 ? "th-number th-reconcile-gap" : "th-number th-note"}>
                  {gap(line.figure, line.difference)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {artist.causes.length > 0 && (
        <div className="th-reconcile-causes">
          <div className="th-subtitle">{t.reconcile.likelyCause}</div>
          {artist.causes.map((cause, index) => (
            <div key={index} className="th-reconcile-cause">
              <Icon name={cause.kind === "rounding" ? "check" : "alert-circle"} size={16} />
              <span>{cause.text?.[locale] ?? ""}</span>
              {cause.kind === "rate_differs" && cause.account ? (
                <LinkButton to="/contracts/$account" params={{ account: cause.account }} size="sm" tone="quiet">
                  {t.reconcile.openContract}
                </LinkButton>
              ) : cause.kind === "missing_report" || cause.kind === "report_not_imported" ? (
                <LinkButton to="/reports" size="sm" tone="quiet">
                  {t.reconcile.openReports}
                </LinkButton>
              ) : null}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
