// Teaching a report format: which row names the columns, which column holds what, how months
// and numbers are written, what the amounts mean and how refunds are marked; previewed while the
// label chooses, then stored and the report imported with it.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { core, previewModule } from "../../data/core";
import { keys } from "../../data/queries";
import type { IssuedPeriod } from "../archive/shape";
import { spanNotice } from "./importing";
import { BeforeFirstPeriodNotice, LateReportNotice } from "./LateReportNotice";
import { pendingMappingSource, type ReportSource } from "../../frame/handoff";
import { longMonth, money, number, shortMonth } from "../../format/format";
import { isoCountryName } from "../../format/isoCodes";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { Button, EmptyState, LinkButton, MonthPicker, Notice, PageHeader, PageSection, SectionTitle, SelectField, StatTile, Switch, Tag, TextField } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { useSay } from "../../ui/Toasts";
import { newReportId } from "./ids";
import { CurrencyChoice, fixedSaleTypeOf, SaleTypeChoice, TerritoryChoice, withSaleType } from "./FileWideChoices";
import { NoMoney } from "./FileVerdicts";
import { RoleMovedNotice } from "./RoleMovedNotice";
import {
  chooseColumn,
  decimalShown,
  giveBack,
  hiddenRowsText,
  mappingProblem,
  maySave,
  monthFormats,
  neededRoles,
  optionalRoles,
  rolesLost,
  type HiddenRows,
  type FixedSaleType,
  tiePair,
  type LostRole,
  type MappingChoices,
  type MappingPreview,
  type MonthFormat,
  type Role,
  type Sheet,
} from "./mappingText";

type Source = ReportSource & { table?: number; taughtAgain?: string };

const previewWaitMs = 250;

export function MapPage() {
  const { t } = useI18n();
  const [source] = useState<Source | undefined>(() => pendingMappingSource.take());
  if (!source) {
    return (
      <div className="th-map">
        <PageHeader title={t.mapping.title} back={{ to: "/reports/import", label: t.importer.title }} />
        <PageSection narrow>
          <EmptyState title={t.mapping.gone}>
            <LinkButton to="/reports/import" icon="upload-01">
              {t.importer.title}
            </LinkButton>
          </EmptyState>
        </PageSection>
      </div>
    );
  }
  return <Teaching source={source} />;
}

function Teaching({ source }: { source: Source }) {
  const { t, locale } = useI18n();
  const say = useSay();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [sheet, setSheet] = useState<Sheet | null>(null);
  const [choices, setChoices] = useState<MappingChoices | null>(null);
  const [preview, setPreview] = useState<MappingPreview | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [dateOrder, setDateOrder] = useState(false);
  const [moved, setMoved] = useState<{ lost: LostRole[]; before: MappingChoices } | null>(null);
  // The sales rows the sheet hides, as the last preview that read them found them.
  const [hidden, setHidden] = useState<HiddenRows | null>(null);
  const issuedPeriods = useQuery({ queryKey: keys.issuedPeriods, queryFn: () => core.issuedPeriods() });
  const asked = useRef(0);
  const typedName = useRef<string | null>(null);

  const fileSource = "suggestion" in source ? { suggestion: source.suggestion } : { path: source.path, name: source.name };

  const readSheet = async (options: { table?: number; headerRow?: number }) => {
    setError(null);
    try {
      // A format taught again does not count as one that already reads the file.
      const asked = source.taughtAgain ? { ...options, taughtAgain: source.taughtAgain } : options;
      const answer = (await core.mappingSheet(fileSource as never, asked as never)) as unknown as Sheet;
      setDateOrder(false);
      setMoved(null);
      setSheet(answer);
      setPreview(null);
      setHidden(null);
      const guess = answer.guess && typeof answer.guess === "object" && "columns" in answer.guess ? answer.guess : null;
      setChoices(guess ? { ...guess, distributor: typedName.current ?? guess.distributor ?? "" } : null);
    } catch {
      setError(t.importer.failed);
    }
  };

  useEffect(() => {
    void readSheet(source.table === undefined ? {} : { table: source.table });
    // The sheet is read once on arrival; later readings follow the label's choices.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The preview of the choices, 250 ms after the last change; only the newest answer is shown.
  useEffect(() => {
    if (!choices) return;
    const request = ++asked.current;
    setPreviewing(true);
    const timer = setTimeout(() => {
      core.mappingPreview(fileSource as never, choices).then(
        (answer) => {
          if (request !== asked.current) return;
          const shown = answer as unknown as MappingPreview;
          setPreview(shown);
          // Asked once a preview read the hidden rows, whether or not the file's total matched.
          if (shown.hiddenRows) setHidden(shown.hiddenRows);
          setPreviewing(false);
        },
        () => {
          if (request !== asked.current) return;
          setPreview({ ok: false, problem: "other" });
          setPreviewing(false);
        },
      );
    }, previewWaitMs);
    return () => clearTimeout(timer);
    // The source is fixed for the page's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [choices]);

  const update = (change: (current: MappingChoices) => MappingChoices) => setChoices((current) => (current ? change(current) : current));
  // A column chosen for a role; a role another column loses by it is said, with the way back.
  const choose = (role: Role, next: number | null, extra: (after: MappingChoices) => MappingChoices = (after) => after) => {
    if (!choices || !sheet) return;
    const after = extra(chooseColumn(choices, role, next, sheet.guess));
    const lost = rolesLost(choices, after, role);
    setMoved(lost.length > 0 ? { lost, before: choices } : null);
    setChoices(after);
  };
  const undoMove = () => {
    if (!moved) return;
    update((current) => giveBack(current, moved.lost, moved.before));
    setMoved(null);
  };
  const column = (index: number | undefined) => (index === undefined ? undefined : sheet?.columns.find((entry) => entry.index === index));
  const monthColumn = column(choices?.columns.sale_period);
  const tieOpen = Boolean(monthColumn?.day_month_tie && monthColumn.first && !dateOrder);
  const displayCurrency = preview?.totals?.[0]?.currency || sheet?.currency || "EUR";
  // Where the months of the report lie against the issued periods, said before it is saved: the
  // month the label gives, else the months its lines span.
  const givenMonth = choices && choices.columns.sale_period === undefined && /^\d{4}-\d{2}$/u.test(choices.sale_month ?? "") ? choices.sale_month ?? "" : null;
  const months = givenMonth ? { from: givenMonth, to: givenMonth } : preview?.ok && choices?.columns.sale_period !== undefined ? preview.months : null;
  const issuedList = (Array.isArray(issuedPeriods.data) ? issuedPeriods.data : []) as IssuedPeriod[];
  const periodNote = months ? spanNotice(issuedList.map((entry) => ({ run: entry.run, ...entry.period })), months.from, months.to) : null;
  const canSave = choices !== null && maySave({ preview, distributor: choices.distributor, saving, previewing, known: sheet?.known ?? null, tieOpen });

  const save = async () => {
    if (!choices || !canSave) return;
    setSaving(true);
    setError(null);
    try {
      if (isInApp) {
        const target = "suggestion" in source ? { suggestion: source.suggestion } : { id: newReportId(), name: source.name, path: source.path };
        await actOp("reports.import_mapped", { ...target, choices, ...(source.taughtAgain ? { taught_again: source.taughtAgain } : {}) });
      } else {
        await (await previewModule()).importMappedExample(choices);
      }
      await client.invalidateQueries();
    } catch (failure) {
      const code = codeOf(failure);
      setError(actionFailure(t, code, (t.mapping.problems as Record<string, string>)[code] ?? t.mapping.saveFailed));
      setSaving(false);
      return;
    }
    setSaving(false);
    say(t.mapping.imported(choices.distributor.trim()), "table");
    void navigate({ to: "/reports" });
  };

  const header = <PageHeader title={t.mapping.title} back={{ to: "/reports/import", label: t.importer.title }} />;
  const fileName = sheet?.file || source.name;

  const band = (
    <PageSection grey>
      <p className="th-import-text">{t.mapping.band}</p>
      <div className="th-file-name">
        <Icon name="table" size={16} />
        <span>{fileName}</span>
      </div>
      {!sheet && <p className="th-muted">{error ?? t.mapping.reading}</p>}
      {sheet && sheet.tables.length > 1 && (
        <div className="th-import-tables">
          <SelectField
            label={t.mapping.salesFile}
            hint={t.mapping.salesFileHint}
            value={sheet.table === null ? "" : String(sheet.table)}
            onChange={(event) => void readSheet({ table: Number(event.target.value) })}
          >
            <option value="" disabled>
              {t.mapping.chooseSalesFile}
            </option>
            {sheet.tables.map((entry) => (
              <option key={entry.index} value={String(entry.index)}>
                {t.mapping.salesFileOption(entry.name || fileName, entry.rows)}
              </option>
            ))}
          </SelectField>
          {sheet.table !== null && (
            <p className="th-field-hint">
              {t.importer.leftOut(sheet.tables.filter((entry) => entry.index !== sheet.table).map((entry) => entry.name || fileName).join(", "))}
            </p>
          )}
        </div>
      )}
      {sheet && choices && (
        <div className="th-map-band-fields">
          <TextField
            label={t.mapping.distributor}
            hint={t.mapping.distributorHint}
            value={choices.distributor}
            onChange={(event) => {
              typedName.current = event.target.value;
              const distributor = event.target.value;
              update((current) => ({ ...current, distributor }));
            }}
          />
          <SelectField
            label={t.mapping.headerRow}
            hint={t.mapping.headerRowHint}
            value={String(sheet.headerRow)}
            onChange={(event) => void readSheet({ ...(sheet.table === null ? {} : { table: sheet.table }), headerRow: Number(event.target.value) })}
          >
            {sheet.headerRows.map((entry) => (
              <option key={entry.index} value={String(entry.index)}>
                {t.mapping.headerRowOption(entry.index + 1, entry.text)}
              </option>
            ))}
          </SelectField>
        </div>
      )}
      {sheet?.known && <Notice>{t.mapping.known(sheet.known)}</Notice>}
    </PageSection>
  );

  if (!sheet || !choices) {
    return (
      <div className="th-map">
        {header}
        {band}
      </div>
    );
  }
  if (sheet.noMoney) {
    return (
      <div className="th-map">
        {header}
        <NoMoney file={fileName} />
      </div>
    );
  }

  const roleSelect = (role: Role) => {
    const chosen = choices.columns[role];
    const fields = t.mapping.fields as Record<string, { name: string; hint: string }>;
    const missing = (t.mapping.missing as Record<string, string>)[role];
    // A file without the territory or the type-of-sale column may be given one for every line.
    const fixedTerritory = role === "territory" && chosen === undefined ? choices.territory ?? null : null;
    const fixedSaleType = role === "sales_type" && chosen === undefined ? fixedSaleTypeOf(choices) : "";
    const value = fixedTerritory ? isoCountryName(locale, fixedTerritory) : fixedSaleType ? t.fileWide.saleTypes[fixedSaleType as FixedSaleType] : column(chosen)?.first ?? "";
    return (
      <RoleRow key={role} name={fields[role]?.name ?? role} hint={fields[role]?.hint} value={value}>
        <select
          className="th-select"
          aria-label={fields[role]?.name ?? role}
          value={chosen === undefined ? "none" : String(chosen)}
          onChange={(event) => {
            const next = event.target.value === "none" ? null : Number(event.target.value);
            choose(role, next, (after) => (next === null ? after : role === "territory" ? { ...after, territory: null } : role === "sales_type" ? withSaleType(after, null) : after));
          }}
        >
          <option value="none">{t.mapping.notInFile}</option>
          {sheet.columns.map((entry) => (
            <option key={entry.index} value={String(entry.index)}>
              {entry.name}
            </option>
          ))}
        </select>
        {chosen === undefined && missing && !fixedTerritory && !fixedSaleType && <p className="th-field-hint">{missing}</p>}
        {role === "territory" && chosen === undefined && (
          <TerritoryChoice home={sheet.home} value={choices.territory} onChange={(territory) => update((current) => ({ ...current, territory }))} />
        )}
        {role === "sales_type" && chosen === undefined && <SaleTypeChoice value={fixedSaleType} onChange={(type) => update((current) => withSaleType(current, type))} />}
      </RoleRow>
    );
  };

  const monthRow = () => {
    const chosen = choices.columns.sale_period;
    const asking = chosen === undefined;
    const dateColumnName = sheet.dateColumn === null || sheet.dateColumn === undefined ? undefined : column(sheet.dateColumn)?.name;
    const first = monthColumn?.first ?? "";
    const read = monthColumn?.months[choices.date_format];
    return (
      <RoleRow key="sale_period" name={t.mapping.fields.sale_period.name} hint={t.mapping.fields.sale_period.hint} value={asking ? (choices.sale_month ? longMonth(locale, choices.sale_month) : "") : first}>
        <select
          className="th-select"
          aria-label={t.mapping.fields.sale_period.name}
          value={asking ? "ask" : String(chosen)}
          onChange={(event) => {
            const next = event.target.value === "ask" ? null : Number(event.target.value);
            setDateOrder(false);
            choose("sale_period", next);
          }}
        >
          {sheet.columns.map((entry) => (
            <option key={entry.index} value={String(entry.index)}>
              {entry.name}
            </option>
          ))}
          <option value="ask">{t.mapping.askMonth}</option>
        </select>
        {!asking && (
          <div className="th-map-month">
            <SelectField
              label={t.mapping.monthFormat}
              value={choices.date_format}
              onChange={(event) => {
                const format = event.target.value as MonthFormat;
                setDateOrder(true);
                update((current) => ({ ...current, date_format: format }));
              }}
            >
              {monthFormats.map((format) => (
                <option key={format} value={format}>
                  {t.mapping.formats[format]}
                </option>
              ))}
            </SelectField>
            {first !== "" &&
              (read ? <p className="th-field-hint">{t.mapping.readsAs(first, longMonth(locale, read))}</p> : <p className="th-field-hint th-warn">{t.mapping.notThisWay(first)}</p>)}
            {monthColumn?.day_month_tie && first !== "" && (
              <div className="th-map-tie">
                <p>
                  {t.mapping.tie(first, longMonth(locale, monthColumn.months[tiePair(monthColumn)[0]] ?? ""), longMonth(locale, monthColumn.months[tiePair(monthColumn)[1]] ?? ""))}
                </p>
                <div className="th-choice-pair">
                  {tiePair(monthColumn).map((format, order) => (
                    <Button
                      key={format}
                      size="sm"
                      tone={dateOrder && choices.date_format === format ? "filled" : "outline"}
                      onClick={() => {
                        setDateOrder(true);
                        update((current) => ({ ...current, date_format: format }));
                      }}
                    >
                      {order === 0 ? t.mapping.dayFirst : t.mapping.monthFirst}
                    </Button>
                  ))}
                </div>
              </div>
            )}
          </div>
        )}
        {asking && dateColumnName !== undefined && <Notice icon="alert-triangle">{t.mapping.monthForAll(dateColumnName)}</Notice>}
        {asking && (
          <MonthPicker
            label={t.mapping.monthLabel}
            hint={t.mapping.monthHint}
            value={choices.sale_month ?? ""}
            onChange={(month) => update((current) => ({ ...current, sale_month: /^\d{4}-\d{2}$/u.test(month) ? month : null }))}
          />
        )}
      </RoleRow>
    );
  };

  const currencyRow = () => {
    const chosen = choices.columns.currency;
    return (
      <RoleRow key="currency" name={t.mapping.fields.currency.name} hint={t.mapping.fields.currency.hint} value={chosen !== undefined ? column(chosen)?.first ?? "" : choices.currency ?? ""}>
        <CurrencyChoice
          sheet={sheet}
          choices={choices}
          onColumn={(index) => choose("currency", index, (after) => ({ ...after, currency: null }))}
          onFixed={(currency) => choose("currency", null, (after) => ({ ...after, currency }))}
        />
      </RoleRow>
    );
  };

  const refundColumn = column(choices.columns.line_kind);
  const refunds = new Set(choices.refunds ?? []);
  const amountsOf = (cents: number, currency: string) => money(locale, cents, currency || displayCurrency);

  return (
    <div className="th-map">
      {header}
      {band}
      <PageSection>
        <SectionTitle title={t.mapping.firstRows} />
        <div className="th-scroll">
          <table className="th-table th-map-sample">
            <thead>
              <tr>
                <th>{t.mapping.colRow}</th>
                {sheet.columns.map((entry) => (
                  <th key={entry.index}>{entry.name}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {sheet.samples.map((sample) => (
                <tr key={sample.row}>
                  <td className="th-muted">{sample.row}</td>
                  {sheet.columns.map((entry) => (
                    <td key={entry.index}>{sample.cells[entry.index] ?? ""}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </PageSection>
      <PageSection>
        <SectionTitle title={t.mapping.needs} hint={t.mapping.needsHint} />
        {moved && <RoleMovedNotice lost={moved.lost} columns={sheet.columns} onUndo={undoMove} />}
        <div className="th-roles">{neededRoles.map((role) => (role === "sale_period" ? monthRow() : role === "currency" ? currencyRow() : roleSelect(role)))}</div>
      </PageSection>
      <PageSection>
        <SectionTitle title={t.mapping.optional} hint={t.mapping.optionalHint} />
        <div className="th-roles">{optionalRoles.map(roleSelect)}</div>
      </PageSection>
      <PageSection grey>
        <SectionTitle title={t.mapping.amounts} />
        <div className="th-questions">
          <Question title={t.mapping.feeQuestion} hint={t.mapping.feeHint}>
            <Pair
              first={t.mapping.feeYes}
              second={t.mapping.feeNo}
              firstOn={choices.net_of_distributor_fee}
              onChoose={(yes) => update((current) => ({ ...current, net_of_distributor_fee: yes }))}
            />
            {!choices.net_of_distributor_fee && <Notice>{t.mapping.feeNotice}</Notice>}
          </Question>
          <Question title={t.mapping.splitsQuestion} hint={t.mapping.splitsHint}>
            <Pair
              first={t.mapping.splitsYes}
              second={t.mapping.splitsNo}
              firstOn={choices.after_distributor_splits}
              onChoose={(yes) => update((current) => ({ ...current, after_distributor_splits: yes }))}
            />
            {choices.after_distributor_splits && <p className="th-field-hint">{t.mapping.splitsNote}</p>}
          </Question>
          <Question title={t.mapping.numbersQuestion} hint={t.mapping.numbersHint}>
            <Pair
              first={t.mapping.numbersPoint}
              second={t.mapping.numbersComma}
              firstOn={(choices.decimal ?? "point") === "point"}
              onChoose={(point) => update((current) => ({ ...current, decimal: point ? "point" : "comma" }))}
            />
            {preview?.ok && (
              <p className="th-field-hint">
                {preview.numberExample
                  ? t.mapping.numberExample(preview.numberExample.value, preview.numberExample.point, preview.numberExample.comma)
                  : t.mapping.numberOneWay}
              </p>
            )}
          </Question>
          <Question title={t.mapping.refundsQuestion}>
            <SelectField
              label={t.mapping.refundColumn}
              value={choices.columns.line_kind === undefined ? "none" : String(choices.columns.line_kind)}
              onChange={(event) => {
                const next = event.target.value === "none" ? null : Number(event.target.value);
                choose("line_kind", next);
              }}
            >
              <option value="none">{t.mapping.refundNone}</option>
              {sheet.columns.map((entry) => (
                <option key={entry.index} value={String(entry.index)}>
                  {entry.name}
                </option>
              ))}
            </SelectField>
            {refundColumn === undefined ? (
              <p className="th-field-hint">{t.mapping.refundNoColumn}</p>
            ) : refundColumn.values ? (
              <>
                <p className="th-field-hint">{t.mapping.refundValuesHint}</p>
                <div className="th-refund-values">
                  {refundColumn.values.map((value) => (
                    <label key={value} className="th-welcome-switch">
                      <Switch
                        on={refunds.has(value)}
                        label={value}
                        onChange={(on) =>
                          update((current) => {
                            const next = new Set(current.refunds ?? []);
                            if (on) next.add(value);
                            else next.delete(value);
                            return { ...current, refunds: [...next] };
                          })
                        }
                      />
                      <span>{value}</span>
                    </label>
                  ))}
                </div>
              </>
            ) : (
              <p className="th-field-hint">{t.mapping.refundTooMany}</p>
            )}
          </Question>
          {hidden && (
            <Question title={t.mapping.hiddenQuestion} hint={hiddenRowsText(t, hidden)}>
              <Pair
                first={t.mapping.hiddenAll}
                second={t.mapping.hiddenVisible}
                firstOn={choices.visible_rows_only !== true}
                onChoose={(every) => update((current) => ({ ...current, visible_rows_only: !every }))}
              />
            </Question>
          )}
        </div>
      </PageSection>
      <PageSection>
        <SectionTitle title={t.mapping.reads} hint={t.mapping.readsHint} />
        {previewing && !preview && <p className="th-muted">{t.mapping.reading}</p>}
        {preview && !preview.ok && (
          <div role="alert">
            <Notice icon="alert-triangle">
              {mappingProblem(t, preview, (cents, currency) => money(locale, cents, currency), displayCurrency).map((line, index) => (
                <div key={index}>{line}</div>
              ))}
            </Notice>
          </div>
        )}
        {preview?.ok && <PreviewResult preview={preview} dimmed={previewing} amountsOf={amountsOf} displayCurrency={displayCurrency} />}
        {periodNote && "issued" in periodNote && <LateReportNotice period={periodNote.issued} />}
        {periodNote && "beforeFirst" in periodNote && <BeforeFirstPeriodNotice first={periodNote.beforeFirst} />}
        <div className="th-import-footer">
          <Button tone="filled" icon="check" disabled={!canSave} onClick={() => void save()}>
            {saving ? t.mapping.saving : t.mapping.save}
          </Button>
          <Button onClick={() => void navigate({ to: "/reports" })}>{t.mapping.cancel}</Button>
          <span className={error ? "th-import-error" : "th-import-note"} role={error ? "alert" : undefined}>
            {error ?? (choices.distributor.trim() === "" ? t.mapping.noteName : tieOpen ? t.mapping.noteDate : t.mapping.noteNothing)}
          </span>
        </div>
      </PageSection>
    </div>
  );
}

function PreviewResult({
  preview,
  dimmed,
  amountsOf,
  displayCurrency,
}: {
  preview: MappingPreview;
  dimmed: boolean;
  amountsOf: (cents: number, currency: string) => string;
  displayCurrency: string;
}) {
  const { t, locale } = useI18n();
  const channels = t.mapping.channels as Record<string, string>;
  const summary = preview.summaryRows ?? [];
  return (
    <div className={dimmed ? "th-dimmed" : undefined}>
      <div className="th-figures">
        <StatTile value={number(locale, preview.lines ?? 0)} label={t.mapping.linesRead} />
        {(preview.totals ?? []).map((total) => (
          <StatTile key={total.currency} value={amountsOf(total.net, total.currency)} label={t.mapping.totalLines} />
        ))}
        {typeof preview.fileTotal === "number" && <StatTile value={amountsOf(preview.fileTotal, displayCurrency)} label={t.mapping.fileTotal} />}
      </div>
      <ul className="th-checks">
        {preview.hiddenRows && <Check icon={preview.hiddenRows.explains_total || preview.hiddenRows.left_out ? "check" : "alert-triangle"}>{hiddenRowsText(t, preview.hiddenRows)}</Check>}
        {preview.totalCheck === "matches" ? (
          preview.hiddenRows?.explains_total ? null : <Check icon="check-circle">{t.mapping.totalMatches}</Check>
        ) : (
          <Check icon="alert-circle">{t.mapping.totalNotStated}</Check>
        )}
        {(preview.totalRowsLeftOut ?? 0) > 0 && <Check icon="check">{t.importer.totalRowsLeftOut(preview.totalRowsLeftOut ?? 0)}</Check>}
        {summary.length > 0 && (
          <Check icon="alert-triangle">
            {t.importer.summaryRows(summary.map((row) => t.importer.summaryRow(row.row, amountsOf(row.net, row.currency ?? displayCurrency))).join(", "))}
          </Check>
        )}
        {(preview.skipped ?? 0) > 0 && <Check icon="check">{t.mapping.skipped(preview.skipped ?? 0)}</Check>}
        {(preview.territoryUnknown ?? 0) > 0 && <Check icon="alert-triangle">{t.mapping.noCountry(preview.territoryUnknown ?? 0)}</Check>}
        {(preview.personal ?? 0) > 0 && <Check icon="lock-01">{t.importer.personal(preview.personal ?? 0)}</Check>}
        {preview.uncertainNumbers === true && <Check icon="alert-triangle">{t.importer.uncertainNumbers}</Check>}
      </ul>
      <div className="th-scroll">
        <table className="th-table th-map-lines">
          <thead>
            <tr>
              <th>{t.mapping.colRow}</th>
              <th>{t.mapping.colMonth}</th>
              <th>{t.mapping.colTrack}</th>
              <th>{t.mapping.colStore}</th>
              <th>{t.mapping.colCountry}</th>
              <th>{t.mapping.colChannel}</th>
              <th className="th-number">{t.mapping.colQuantity}</th>
              <th className="th-number">{t.mapping.colAmount}</th>
            </tr>
          </thead>
          <tbody>
            {(preview.first ?? []).map((line) => (
              <tr key={line.row}>
                <td className="th-muted">{line.row}</td>
                <td>{line.month ? shortMonth(locale, line.month) : ""}</td>
                <td title={line.isrc ?? undefined}>{line.title || line.isrc || ""}</td>
                <td>{line.store ?? ""}</td>
                <td className={line.home === false ? "th-muted" : undefined}>{line.country ?? ""}</td>
                <td>
                  {channels[line.channel] ?? line.channel}
                  {line.refund && (
                    <>
                      {" "}
                      <Tag tone="warn">{t.mapping.refund}</Tag>
                    </>
                  )}
                </td>
                <td className="th-number">{decimalShown(locale, line.quantity)}</td>
                <td className="th-number">{amountsOf(line.net, line.currency)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

function Check({ icon, children }: { icon: "check-circle" | "alert-circle" | "check" | "alert-triangle" | "lock-01"; children?: ReactNode }) {
  return (
    <li className={icon === "alert-triangle" || icon === "alert-circle" ? "th-check-warning" : "th-check-ok"}>
      <Icon name={icon} size={16} />
      <span>{children}</span>
    </li>
  );
}

function RoleRow({ name, hint, value, children }: { name: string; hint?: string; value: string; children?: ReactNode }) {
  return (
    <div className="th-role">
      <div className="th-role-text">
        <div className="th-role-name">{name}</div>
        {hint && <div className="th-field-hint">{hint}</div>}
      </div>
      <div className="th-role-choice">{children}</div>
      <div className="th-role-value th-muted">{value}</div>
    </div>
  );
}

function Question({ title, hint, children }: { title: string; hint?: string; children?: ReactNode }) {
  return (
    <div className="th-question">
      <div className="th-role-name">{title}</div>
      {hint && <div className="th-field-hint">{hint}</div>}
      <div className="th-question-body">{children}</div>
    </div>
  );
}

function Pair({ first, second, firstOn, onChoose }: { first: string; second: string; firstOn: boolean; onChoose: (first: boolean) => void }) {
  return (
    <div className="th-choice-pair">
      <Button size="sm" tone={firstOn ? "filled" : "outline"} aria-pressed={firstOn} onClick={() => onChoose(true)}>
        {first}
      </Button>
      <Button size="sm" tone={firstOn ? "outline" : "filled"} aria-pressed={!firstOn} onClick={() => onChoose(false)}>
        {second}
      </Button>
    </div>
  );
}
