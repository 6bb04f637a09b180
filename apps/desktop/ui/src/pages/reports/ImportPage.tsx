// Report import: one distributor file (or one attachment the inbox hands over) previewed as the
// core understood it, then imported with one click.

import { useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { actOp, codeOf, isInApp, pickReportFile } from "../../bridge/bridge";
import { core } from "../../data/core";
import type { TextPair } from "../../data/types";
import { pendingImportFile, pendingImportSource, pendingMappingSource, type ReportSource } from "../../frame/handoff";
import { money, number, shortMonth, today } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { Button, MonthPicker, Notice, PageHeader, PageSection, SelectField, StatTile, Tag, TextField } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { useSay } from "../../ui/Toasts";
import { fileNameOf } from "../welcome/flow";
import { newReportId } from "./ids";
import { FileName, NoMoney, NotATable, SameFileNotice } from "./FileVerdicts";
import { importArguments, periodNotice, problemText, saveFailureText, type ImportPreview, type TableSummary } from "./importing";
import { BeforeFirstPeriodNotice, LateReportNotice } from "./LateReportNotice";

type State =
  | { kind: "none" }
  | {
      kind: "unknown";
      source: ReportSource;
      file: string;
      rows: number;
      headers: string[];
      tables: TableSummary[];
      table: number | null;
      noTable: boolean;
      noMoney: boolean;
    }
  | { kind: "known"; source: ReportSource; preview: ImportPreview };

const reasonLimit = 300;

export function ImportPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [state, setState] = useState<State>({ kind: "none" });
  const [error, setError] = useState<string | null>(null);
  const [saleMonth, setSaleMonth] = useState("");
  const [replaced, setReplaced] = useState<string | null>(null);
  const [reason, setReason] = useState("");
  const [saving, setSaving] = useState(false);
  const asked = useRef(0);

  const preview = async (source: ReportSource, table?: number) => {
    setError(null);
    const request = ++asked.current;
    try {
      const answer = (await core.importPreview(source as never, table)) as Record<string, unknown>;
      if (request !== asked.current) return;
      if (answer.unknown === true) {
        setState({
          kind: "unknown",
          source,
          file: typeof answer.file === "string" ? answer.file : source.name,
          rows: typeof answer.rows === "number" ? answer.rows : 0,
          headers: Array.isArray(answer.headers) ? answer.headers.map(String) : [],
          tables: Array.isArray(answer.tables) ? (answer.tables as TableSummary[]) : [],
          table: typeof answer.table === "number" ? answer.table : null,
          noTable: answer.noTable === true,
          noMoney: answer.noMoney === true,
        });
      } else {
        setState({ kind: "known", source, preview: answer as unknown as ImportPreview });
      }
      setSaleMonth("");
      setReplaced(null);
      setReason("");
    } catch {
      if (request === asked.current) setError(t.importer.failed);
    }
  };

  const previewDropped = (file: { path?: string } | undefined) => {
    if (!file) return;
    void preview(file.path ? { path: file.path, name: fileNameOf(file.path) } : { name: "" });
  };

  // Arrival: what the inbox or a drop left waiting; then every further drop while shown.
  useEffect(() => {
    const source = pendingImportSource.take();
    if (source) void preview(source);
    previewDropped(pendingImportFile.take());
    return pendingImportFile.subscribe(() => previewDropped(pendingImportFile.take()));
    // The slots are read once on arrival and then listened to.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const chooseFile = async () => {
    if (!isInApp) return void preview({ name: "" });
    let path: string | null = null;
    try {
      path = await pickReportFile();
    } catch {
      return;
    }
    if (path) void preview({ path, name: fileNameOf(path) });
  };

  const teach = (source: ReportSource, file: string, table: number | null, taughtAgain?: string) => {
    pendingMappingSource.put({ ...source, name: file, ...(table === null ? {} : { table }), ...(taughtAgain ? { taughtAgain } : {}) });
    void navigate({ to: "/reports/map" });
  };

  const known = state.kind === "known" ? state.preview : null;
  const duplicate = known?.duplicate?.kind === "same_period" ? known.duplicate : null;
  const sameFile = known?.duplicate?.kind === "same_file" ? known.duplicate : null;
  const replacesIssued = duplicate !== null && replaced === duplicate.report.id && duplicate.issued === true;
  const problem = known ? problemText(t, known, (cents) => money(locale, cents, known.currency)) : null;
  const periodNote = known ? periodNotice(known, saleMonth) : null;
  const canSave =
    known !== null && !saving && problem === null && sameFile === null && (!known.asksMonth || /^\d{4}-\d{2}$/u.test(saleMonth)) && (!replacesIssued || reason.trim() !== "");

  const save = async () => {
    if (state.kind !== "known" || !canSave) return;
    const { source, preview: shown } = state;
    if (isInApp) {
      setSaving(true);
      try {
        const { name, args } = importArguments({
          source,
          preview: shown,
          id: newReportId(),
          saleMonth,
          replaces: replaced,
          replacesIssued,
          reason,
          today: today(),
        });
        await actOp(name, args);
        await client.invalidateQueries();
      } catch (failure) {
        const code = codeOf(failure);
        setError(actionFailure(t, code, saveFailureText(t, code)));
        setSaving(false);
        return;
      }
      setSaving(false);
    }
    if (replacesIssued) {
      say(t.importer.correctionOpened(shown.file), "clock-rewind");
      void navigate({ to: "/archive" });
    } else {
      say(t.importer.imported(shown.distributor, shown.file), "table");
      void navigate({ to: "/reports" });
    }
  };

  const tableChoice = (source: ReportSource, tables: TableSummary[], table: number | null) => {
    if (tables.length < 2) return null;
    const others = tables.filter((entry) => entry.index !== table).map((entry) => entry.name);
    return (
      <div className="th-import-tables">
        <SelectField
          label={t.importer.tableLabel}
          hint={t.importer.tableHint}
          value={table === null ? "" : String(table)}
          onChange={(event) => void preview(source, Number(event.target.value))}
        >
          <option value="" disabled>
            {t.importer.chooseTable}
          </option>
          {tables.map((entry) => (
            <option key={entry.index} value={String(entry.index)}>
              {t.importer.tableOption(entry.name, entry.rows, entry.distributor ?? "")}
            </option>
          ))}
        </SelectField>
        {table !== null && <p className="th-field-hint">{t.importer.leftOut(others.join(", "))}</p>}
      </div>
    );
  };

  const text = (pair: TextPair | string) => (typeof pair === "string" ? pair : pair[locale]);

  let body;
  if (state.kind === "none") {
    body = (
      <PageSection narrow>
        <div className="th-drop-area">
          <Icon name="upload-01" size={28} />
          <div className="th-drop-title font-display">{t.importer.dropTitle}</div>
          <div className="th-drop-line">{t.importer.dropLine}</div>
          <Button tone="filled" onClick={() => void chooseFile()}>
            {t.importer.choose}
          </Button>
          <div className="th-drop-formats">{t.importer.formats}</div>
        </div>
        {error && (
          <div role="alert">
            <Notice icon="alert-triangle">{error}</Notice>
          </div>
        )}
      </PageSection>
    );
  } else if (state.kind === "unknown") {
    const another = () => void chooseFile();
    body = state.noTable ? (
      <NotATable file={state.file} onChoose={another} />
    ) : state.noMoney ? (
      <NoMoney file={state.file} onChoose={another} />
    ) : state.table === null ? (
        <PageSection narrow>
          <h2 className="font-display th-import-heading">{t.importer.tableLabel}</h2>
          <FileName name={state.file} />
          {tableChoice(state.source, state.tables, state.table)}
          <div className="th-import-actions">
            <Button onClick={another}>{t.importer.another}</Button>
          </div>
        </PageSection>
      ) : (
        <PageSection narrow>
          <h2 className="font-display th-import-heading">{t.importer.unknownTitle}</h2>
          <p className="th-import-text">{t.importer.unknownText}</p>
          <FileName name={state.file} />
          {tableChoice(state.source, state.tables, state.table)}
          <div className="th-import-headers-line">
            {t.importer.headers} · {t.importer.rowCount(state.rows)}
          </div>
          <div className="th-tags">
            {state.headers
              .filter((header) => header.trim() !== "")
              .map((header, index) => (
                <Tag key={`${header}-${index}`}>{header}</Tag>
              ))}
          </div>
          <div className="th-import-actions">
            <Button tone="filled" icon="table" onClick={() => teach(state.source, state.file, state.table)}>
              {t.importer.teach}
            </Button>
            <Button onClick={another}>{t.importer.another}</Button>
          </div>
        </PageSection>
      );
  } else {
    const shown = state.preview;
    const tables = Array.isArray(shown.tables) ? shown.tables : [];
    body = (
      <>
        <PageSection grey>
          <div className="th-import-band-head">
            <h2 className="font-display th-import-heading">{t.importer.understood}</h2>
            <Tag tone="good">{t.importer.recognised(shown.distributor)}</Tag>
          </div>
          {sameFile && <SameFileNotice duplicate={sameFile} />}
          <FileName name={shown.file} />
          {tableChoice(state.source, tables, typeof shown.table === "number" ? shown.table : null)}
          <div className="th-figures">
            <StatTile value={number(locale, shown.lines ?? shown.rows ?? 0)} label={shown.lines !== undefined ? t.importer.lines : t.importer.rows} />
            {typeof shown.total === "number" && <StatTile value={money(locale, shown.total, shown.currency)} label={t.importer.total} />}
            {shown.month && <StatTile value={shortMonth(locale, shown.month)} label={t.importer.month} />}
          </div>
          {problem && (
            <div role="alert">
              <Notice
                icon="alert-triangle"
                action={
                  shown.problem === "report_unreadable" && shown.format ? (
                    <Button size="sm" icon="table" onClick={() => teach(state.source, shown.file, typeof shown.table === "number" ? shown.table : null, shown.format)}>
                      {t.importer.teachAgain}
                    </Button>
                  ) : undefined
                }
              >
                {problem}
              </Notice>
            </div>
          )}
          {shown.asksMonth && <MonthPicker label={t.importer.monthLabel} hint={t.importer.monthHint} value={saleMonth} onChange={setSaleMonth} />}
          {periodNote && "issued" in periodNote && !replacesIssued && <LateReportNotice period={periodNote.issued} />}
          {periodNote && "beforeFirst" in periodNote && <BeforeFirstPeriodNotice first={periodNote.beforeFirst} />}
          {duplicate && (
            <Notice
              icon="alert-triangle"
              action={
                replaced === duplicate.report.id ? (
                  <Button size="sm" onClick={() => setReplaced(null)}>
                    {t.importer.keepAction}
                  </Button>
                ) : (
                  <Button
                    size="sm"
                    onClick={() => {
                      setReplaced(duplicate.report.id);
                      if (duplicate.issued === true && reason === "") setReason(t.importer.defaultReason);
                    }}
                  >
                    {t.importer.replaceAction}
                  </Button>
                )
              }
            >
              {replaced === duplicate.report.id ? t.importer.replaces(duplicate.report.name) : t.importer.duplicate(duplicate.report.name)}
              {replacesIssued && <strong className="th-block">{t.importer.replacesIssued}</strong>}
            </Notice>
          )}
          {replacesIssued && (
            <TextField
              label={t.importer.reasonLabel}
              hint={t.importer.reasonHint}
              value={reason}
              maxLength={reasonLimit}
              onChange={(event) => setReason(event.target.value.slice(0, reasonLimit))}
            />
          )}
        </PageSection>
        <PageSection>
          <div className="th-import-columns">
            <div>
              <h3 className="th-subtitle">{t.importer.columns}</h3>
              <p className="th-section-hint">{t.importer.columnsHint}</p>
              <table className="th-table">
                <thead>
                  <tr>
                    <th>{t.importer.theirs}</th>
                    <th aria-hidden="true" />
                    <th>{t.importer.ours}</th>
                    <th>{t.importer.sample}</th>
                  </tr>
                </thead>
                <tbody>
                  {(shown.columns ?? []).map((column, index) => (
                    <tr key={`${column.theirs}-${index}`}>
                      <td>{column.theirs}</td>
                      <td aria-hidden="true">
                        <Icon name="chevron-right" size={14} />
                      </td>
                      <td>{text(column.ours)}</td>
                      <td className="th-muted">{column.sample}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            {(shown.checks ?? []).length > 0 && (
              <div>
                <h3 className="th-subtitle">{t.importer.checks}</h3>
                <ul className="th-checks">
                  {(shown.checks ?? []).map((check, index) => (
                    <li key={index} className={check.level === "ok" ? "th-check-ok" : "th-check-warning"}>
                      <Icon name={check.level === "ok" ? "check-circle" : "alert-triangle"} size={16} />
                      <span>{text(check.text)}</span>
                    </li>
                  ))}
                </ul>
              </div>
            )}
          </div>
          <div className="th-import-footer">
            <Button tone="filled" icon="check" disabled={!canSave} onClick={() => void save()}>
              {t.importer.save}
            </Button>
            <Button onClick={() => void navigate({ to: "/reports" })}>{t.importer.cancel}</Button>
            <span className={error ? "th-import-error" : "th-import-note"} role={error ? "alert" : undefined}>
              {error ?? t.importer.nothingSaved}
            </span>
          </div>
        </PageSection>
      </>
    );
  }

  return (
    <div className="th-import">
      <PageHeader title={t.importer.title} back={{ to: "/reports", label: t.reports.title }} />
      {body}
    </div>
  );
}

