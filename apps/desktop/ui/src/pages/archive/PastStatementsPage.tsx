// The import of past statements: a spreadsheet with one row per artist and period, read by the
// core and shown before anything is stored, then imported in one step as frozen statements. The
// import carries the digest of the file as it was read, so that a file changed since is refused.

import { useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useState } from "react";
import { actOp, codeOf, isInApp, pickReportFile } from "../../bridge/bridge";
import { core } from "../../data/core";
import { useWorkspace } from "../../data/queries";
import { longMonth, money, today } from "../../format/format";
import { spanLabel } from "../../data/gate";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice, PageHeader, PageSection, SectionTitle } from "../../ui/components";
import { Icon } from "../../ui/Icon";
import { useSay } from "../../ui/Toasts";
import { periodLabel } from "../statements/readers";
import { problemText } from "./shape";
import "./archive.css";

export interface PastStatement {
  artist: string;
  period: { from: string; to: string };
  gross: number | null;
  royalty: number | null;
  recouped: number | null;
  unrecouped: number | null;
  paid: number | null;
}

export interface HistoryPreview {
  statements: PastStatement[];
  problems: { code: string; row?: number }[];
  closes?: { through: string; first: { from: string; to: string } } | null;
  digest?: string;
}

type State = { kind: "none" } | { kind: "busy" } | { kind: "read"; path: string; preview: HistoryPreview };

export function PastStatementsPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const workspace = useWorkspace();
  const [state, setState] = useState<State>({ kind: "none" });
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const currency = workspace.data?.currency || "EUR";

  const chooseFile = async () => {
    setError(null);
    let path: string | undefined;
    if (isInApp) {
      const picked = await pickReportFile().catch(() => null);
      if (!picked) return;
      path = picked;
    }
    setState({ kind: "busy" });
    try {
      const preview = (await core.historyPreview(path)) as HistoryPreview;
      setState({ kind: "read", path: path ?? "", preview });
    } catch {
      setState({ kind: "none" });
      setError(t.importer.failed);
    }
  };

  const importRows = async () => {
    if (state.kind !== "read" || !workspace.data) return;
    setSaving(true);
    setError(null);
    try {
      let count = state.preview.statements.length;
      if (isInApp) {
        const answer = await actOp<{ imported?: unknown }>("history.import", {
          path: state.path,
          currency: workspace.data.currency,
          today: today(),
          ...(state.preview.digest ? { digest: state.preview.digest } : {}),
        });
        // The toast counts what the import stored, not what the preview showed.
        count = Array.isArray(answer?.imported) ? answer.imported.length : 0;
        await queryClient.invalidateQueries();
      }
      say(t.said.historyImported(count), "archive");
      await navigate({ to: "/archive" });
    } catch (failure) {
      setError(codeOf(failure) === "content_changed" ? t.history.changed : t.importer.failed);
      setSaving(false);
    }
  };

  const preview = state.kind === "read" ? state.preview : null;
  const cents = (value: number | null) => (value === null || value === undefined ? "" : money(locale, value, currency));
  const errorNotice = error && (
    <div role="alert">
      <Notice icon="alert-triangle">{error}</Notice>
    </div>
  );

  return (
    <div className="th-history">
      <PageHeader title={t.history.title} back={{ to: "/archive", label: t.history.back }}>
        {preview && preview.statements.length > 0 && (
          <Button tone="filled" icon="check" disabled={saving} onClick={() => void importRows()}>
            {saving ? t.history.saving : t.history.save}
          </Button>
        )}
      </PageHeader>
      {preview === null ? (
        <PageSection narrow>
          <p className="th-archive-intro">{t.history.intro}</p>
          <div className="th-drop-area">
            <Icon name="upload-01" size={28} />
            <div className="th-drop-title font-display">{t.history.dropTitle}</div>
            <div className="th-drop-line">{t.history.dropHint}</div>
            <Button tone="filled" disabled={state.kind === "busy"} onClick={() => void chooseFile()}>
              {t.history.choose}
            </Button>
            <div className="th-drop-formats">{t.importer.formats}</div>
          </div>
          <p className="th-note th-template-line">{t.history.template}</p>
          {errorNotice}
        </PageSection>
      ) : (
        <>
          <PageSection grey>
            <SectionTitle title={t.history.understood} hint={t.history.rows(preview.statements.length)} />
            {errorNotice}
            <div className="th-notices">
              {(preview.problems ?? []).map((problem, index) => (
                <Notice key={index} icon="alert-circle">
                  {problemText(t.history.problems, problem.code, problem.row)}
                </Notice>
              ))}
              {preview.closes && (
                <Notice icon="alert-triangle">
                  {t.history.closes(longMonth(locale, preview.closes.through), spanLabel(t, locale, preview.closes.first))}
                </Notice>
              )}
            </div>
            <Button
              size="sm"
              onClick={() => {
                setError(null);
                setState({ kind: "none" });
              }}
            >
              {t.reconcile.again}
            </Button>
          </PageSection>
          <PageSection>
            {preview.statements.length === 0 ? (
              <p className="th-note">{t.history.nothing}</p>
            ) : (
              <table className="th-table th-history-table">
                <thead>
                  <tr>
                    <th>{t.history.colArtist}</th>
                    <th>{t.history.colPeriod}</th>
                    <th className="th-number">{t.history.colReceipts}</th>
                    <th className="th-number">{t.history.colRoyalties}</th>
                    <th className="th-number">{t.history.colRecouped}</th>
                    <th className="th-number">{t.history.colUnrecouped}</th>
                    <th className="th-number">{t.history.colPaid}</th>
                  </tr>
                </thead>
                <tbody>
                  {preview.statements.map((row, index) => (
                    <tr key={index}>
                      <td>{row.artist}</td>
                      <td>{periodLabel(t, locale, row.period)}</td>
                      <td className="th-number">{cents(row.gross)}</td>
                      <td className="th-number">{cents(row.royalty)}</td>
                      <td className="th-number">{cents(row.recouped)}</td>
                      <td className="th-number th-strong">{cents(row.unrecouped)}</td>
                      <td className="th-number">{cents(row.paid)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </PageSection>
        </>
      )}
    </div>
  );
}
