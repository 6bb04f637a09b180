// The contract editor: a new contract of one of the three kinds, or a new version of a deal.
// What it sends is what the royalty engine computes every statement from, so every figure is
// read as text and checked, in a fixed order, before anything is sent.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate, useParams } from "@tanstack/react-router";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { core } from "../../data/core";
import { keys, useSuggestions, useWorkspace } from "../../data/queries";
import type { ReviewItem } from "../../data/types";
import { countryName, currencySymbol, number, percent } from "../../format/format";
import { rateLine, reductionLine, stepSentence } from "../../format/terms";
import { takeFormPrefill } from "../../frame/formPrefill";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, MonthPicker, Notice, PageHeader, PageSection, SectionTitle, SelectField, Tag, TextField } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { useSay } from "../../ui/Toasts";
import "./editor.css";
import {
  addArguments,
  amendArguments,
  artistAccounts,
  channels,
  firstProblem,
  isTicked,
  reductionsNaming,
  rowForSales,
  showsTerms,
  tickChanges,
  usages,
  valuesOfEntry,
  valuesOfPrefill,
  withPayeeAdded,
  withPayeeRemoved,
  withRecoupedWith,
  withTicksForgotten,
  withTicksOf,
  withTrackUnticked,
  type CatalogueTrack,
  type ContractEntry,
  type ContractPrefill,
  type FormPrefill,
  type FormValues,
  type Kind,
  type Problem,
  type RateRow,
  type ReductionForm,
  type Setting,
  type Territory,
} from "./form";
import { entryOf, noteText, problemPlace, problemText, ticksChangedText, tracksOf, untickQuestion, wordsOf, type ProblemPlace } from "./shape";
import { foundForContract, ticksOfAdded } from "./found";
import { FoundTracks } from "./FoundTracks";
import { TrackPicker } from "./TrackPicker";

const kinds: Kind[] = ["artist", "points", "profit_split"];

function useContracts() {
  const { locale } = useI18n();
  const query = useQuery({ queryKey: keys.contracts, queryFn: () => core.contracts() });
  const entries = useMemo(() => (query.data ?? []).map((row: unknown) => entryOf(row, locale)), [query.data, locale]);
  return { ...query, entries };
}

function useCatalogueTracks() {
  const query = useQuery({ queryKey: keys.catalogue, queryFn: () => core.catalogue() });
  return { ...query, tracks: useMemo(() => tracksOf(query.data), [query.data]) };
}

// The three routes: a new contract, a new version of the account's first deal, or of one deal.
export function ContractEditorPage() {
  const { account, deal } = useParams({ strict: false }) as { account?: string; deal?: string };
  const contracts = useContracts();
  const [prefill] = useState<FormPrefill | null>(() => (account ? null : (takeFormPrefill("contract") as FormPrefill | null)));
  if (!account) return <Editor entry={null} entries={contracts.entries} prefill={prefill} />;
  if (!contracts.isSuccess) return null;
  const mine = contracts.entries.filter((entry) => entry.account === account);
  const entry = deal ? mine.find((candidate) => candidate.deal === deal) : mine[0];
  if (!entry) return null;
  return <Editor key={entry.deal} entry={entry} entries={contracts.entries} prefill={null} />;
}

interface EditorProps {
  entry: ContractEntry | null;
  entries: ContractEntry[];
  prefill: FormPrefill | null;
}

function Editor({ entry, entries, prefill }: EditorProps) {
  const { t, locale } = useI18n();
  const f = t.work.form;
  const say = useSay();
  const navigate = useNavigate();
  const client = useQueryClient();
  const workspace = useWorkspace();
  const catalogue = useCatalogueTracks();
  const [values, setValues] = useState<FormValues>(() => (entry ? valuesOfEntry(locale, entry) : valuesOfPrefill(locale, prefill)));
  const [problem, setProblem] = useState<Problem | null>(null);
  const [question, setQuestion] = useState<{ track: string; indexes: number[] } | null>(null);
  const [saving, setSaving] = useState(false);
  // The choices that changed the ticks since the label last saw them, and the values before.
  const [tickNotice, setTickNotice] = useState<{ choices: string[]; before: FormValues } | null>(null);
  // Once the contract is stored: the suggestions it came from that are still to file.
  const [toFile, setToFile] = useState<string[] | null>(null);
  const problemBox = useRef<HTMLDivElement>(null);
  // Adding the imported reports' tracks that the catalogue lacks, and why it last failed.
  const [adding, setAdding] = useState(false);
  const [addFailure, setAddFailure] = useState<string | null>(null);

  const reading = (prefill?.contract ?? null) as ContractPrefill | null;
  const currency = workspace.data?.currency || "EUR";
  const home = workspace.data?.country || "FR";
  const symbol = currencySymbol(locale, currency);
  const words = wordsOf(t, locale);
  const tracks: CatalogueTrack[] = catalogue.isSuccess ? catalogue.tracks : [];
  const setting: Setting = { entry, tracks };
  const accounts = artistAccounts(entries);
  const recouped = accounts.find((candidate) => candidate.account === values.recoupedWith) ?? null;
  const editing = entry !== null;
  const shared = editing && entry.sharedWith.length > 0;
  const termsShown = showsTerms(values, setting);
  // Producer points are on tracks an artist's contract covers already: none of these.
  const found = catalogue.isSuccess && values.kind !== "points" ? foundForContract(catalogue.data, values.artist) : [];
  // The reports still waiting in the inbox: with no track to offer, a new contract's form offers
  // to import them here, then their tracks.
  const open = useSuggestions("open");
  const waiting =
    catalogue.isSuccess && !editing && values.kind !== "points" && found.length === 0
      ? ((open.data ?? []) as ReviewItem[]).filter((item) => item.kind === "report" && item.action === "import")
      : [];
  const [importing, setImporting] = useState<string | null>(null);
  const [importFailure, setImportFailure] = useState<string | null>(null);

  // A refusal is shown beside its field: bring it into view.
  useEffect(() => {
    if (problem) problemBox.current?.scrollIntoView({ block: "center" });
  }, [problem]);

  const change = (next: Partial<FormValues>, clears = false) => {
    setValues((current) => ({ ...current, ...next }));
    if (clears) setProblem(null);
  };
  const setRow = (index: number, next: Partial<RateRow>) =>
    change({ rates: values.rates.map((row, at) => (at === index ? { ...row, ...next, quote: null } : row)) }, true);
  const setReduction = (index: number, next: Partial<ReductionForm>) =>
    change({ reductions: values.reductions.map((row, at) => (at === index ? { ...row, ...next } : row)) }, true);

  // A choice that may change the ticks: what it changed is said until the label keeps it or
  // takes the ticks back.
  const choose: Choose = (label, update) => {
    const next = update(values);
    setValues(next);
    setProblem(null);
    const before = tickNotice?.before ?? values;
    const moved = tickChanges(setting, before, next);
    setTickNotice(moved.ticked.length + moved.unticked.length === 0 ? null : { choices: [...(tickNotice?.choices ?? []), label], before });
  };
  const ticksMoved = tickNotice ? tickChanges(setting, tickNotice.before, values) : null;
  // The notice answered: the refusal that waited for the answer goes with it.
  const answerTicks = () => {
    setTickNotice(null);
    setProblem((shown) => (shown?.code === "ticks_unanswered" ? null : shown));
  };

  const tick = (track: CatalogueTrack) => {
    if (isTicked(values, setting, track)) {
      const indexes = reductionsNaming(values, track.id);
      if (indexes.length > 0) {
        setQuestion({ track: track.id, indexes });
        return;
      }
    }
    setQuestion(null);
    setTickNotice(null);
    change({ ticks: { ...values.ticks, [track.id]: !isTicked(values, setting, track) } }, true);
  };

  // The picked tracks go into the catalogue; once it is read again they are ticked here.
  const addFound = async (isrcs: string[]) => {
    setAddFailure(null);
    setAdding(true);
    try {
      if (isInApp) await actOp("catalogue.add_tracks", { isrcs });
      await client.invalidateQueries();
      const ticks = ticksOfAdded(tracksOf(client.getQueryData(keys.catalogue)), isrcs);
      setValues((current) => ({ ...current, ticks: { ...current.ticks, ...ticks } }));
      setTickNotice(null);
      setProblem(null);
      say(f.foundAdded(isInApp ? Object.keys(ticks).length : isrcs.length), "disc-01");
    } catch (error) {
      setAddFailure(actionFailure(t, codeOf(error), t.catalogue.addFailed));
    } finally {
      setAdding(false);
    }
  };

  const importWaiting = async (item: ReviewItem) => {
    setImportFailure(null);
    setImporting(item.id);
    try {
      if (isInApp) await actOp("reports.import_suggested", { id: item.id });
      await client.invalidateQueries();
      say(f.waitingImported(item.source.attachment ?? ""), "table");
    } catch (error) {
      const texts = t.live.importFailed as Record<string, string>;
      setImportFailure(texts[codeOf(error)] ?? t.live.importFailed.other);
    } finally {
      setImporting(null);
    }
  };

  const finish = () => {
    if (editing) {
      say(f.savedVersion(values.artist.trim()), "file-check-02");
      void navigate({ to: "/contracts/$account", params: { account: entry.account } });
    } else {
      say(f.saved(values.artist.trim()), "file-check-02");
      void navigate({ to: "/contracts" });
    }
  };

  // The suggestions the contract came from, filed one by one; those left when one fails stay to
  // file, and the contract stays saved.
  const fileSuggestions = async (ids: string[]): Promise<boolean> => {
    for (const [index, id] of ids.entries()) {
      try {
        await actOp("suggestions.decide", { id, decision: "accepted" });
      } catch {
        setToFile(ids.slice(index));
        return false;
      }
    }
    setToFile(null);
    return true;
  };

  const save = async () => {
    if (toFile !== null) {
      setSaving(true);
      const filed = await fileSuggestions(toFile);
      await client.invalidateQueries().catch(() => undefined);
      setSaving(false);
      if (!filed) return;
      say(f.suggestionFiled, "check-circle");
      void navigate({ to: "/contracts" });
      return;
    }
    // A choice that changed other ticks is answered before anything is saved.
    if (ticksMoved && ticksMoved.ticked.length + ticksMoved.unticked.length > 0) {
      setProblem({ code: "ticks_unanswered" });
      return;
    }
    const found = firstProblem(values, setting);
    setProblem(found);
    if (found) return;
    if (!isInApp) {
      finish();
      return;
    }
    setSaving(true);
    try {
      if (editing) {
        const answer = await actOp<Record<string, unknown>>("contracts.amend", amendArguments(values, { entry, tracks }));
        if (answer.amended !== true) {
          setProblem(refusal(answer));
          setSaving(false);
          return;
        }
      } else {
        const answer = await actOp<Record<string, unknown>>("contracts.add", addArguments(values, setting));
        if (answer.added !== true) {
          setProblem(refusal(answer));
          setSaving(false);
          return;
        }
      }
    } catch {
      setProblem({ code: "failed" });
      setSaving(false);
      return;
    }
    const filed = editing || !prefill || (await fileSuggestions([prefill.suggestion, ...(prefill.companions ?? [])]));
    await client.invalidateQueries().catch(() => undefined);
    if (!filed) {
      say(f.saved(values.artist.trim()), "file-check-02");
      setSaving(false);
      return;
    }
    finish();
  };

  const kindWord = f.kinds[values.kind];
  const nameLabel = values.kind === "points" ? f.producer : values.kind === "profit_split" ? f.partner : f.artist;
  const nameHint = values.kind === "points" ? f.producerHint : values.kind === "profit_split" ? f.partnerHint : f.artistHint;
  const shown = problem ? problemText(words, problem, values.rates, home) : null;
  // The place of the refusal when the form shows it now, else the footer by Save.
  const shownHere = (where: ProblemPlace): boolean => {
    const terms = values.kind === "artist" && termsShown;
    if (where === "rates" || where === "reductions") return terms;
    if (where === "step") return terms && values.step !== null;
    if (where.startsWith("reduction-")) return terms && Number(where.slice("reduction-".length)) < values.reductions.length;
    if (where === "recouped") return !editing && values.kind === "artist" && accounts.length > 0;
    if (where === "source") return !editing && values.kind === "points";
    if (where === "payees") return values.kind !== "points";
    if (where === "advance") return !editing;
    return true;
  };
  const named = problem ? problemPlace(problem, values) : null;
  const place = named && shownHere(named) ? named : named && "footer";
  const problemAt: ProblemAt = (where) =>
    shown && place === where ? (
      <div className="th-editor-problem" ref={problemBox} data-problem={where}>
        <Notice
          icon="alert-triangle"
          action={
            shown.add ? (
              <Button
                size="sm"
                icon="plus"
                onClick={() => {
                  change({ rates: [...values.rates, rowForSales(shown.add!)] });
                  setProblem(null);
                }}
              >
                {shown.addLabel}
              </Button>
            ) : undefined
          }
        >
          <span role="alert">{shown.text}</span>
        </Notice>
      </div>
    ) : null;
  const now = new Date().getFullYear();
  const ticked = tracks.filter((track) => isTicked(values, setting, track)).length;
  const asked = question ? tracks.find((track) => track.id === question.track) : undefined;

  return (
    <div className="th-contract-editor">
      <PageHeader
        title={editing ? f.titleEdit : f.titleNew}
        back={editing ? { to: `/contracts/${entry.account}`, label: entry.name } : { to: "/contracts", label: f.backContracts }}
      />
      <PageSection>
        {/* Once stored, the contract is changed through a new version: only its filing is left here. */}
        <fieldset className="th-editor-fieldset" disabled={toFile !== null}>
          <div className="th-editor-layout">
            <div className="th-editor-form">
              {editing ? (
                <Tag>{kindWord}</Tag>
              ) : (
                <div className="th-choice-pair th-editor-kinds" role="radiogroup">
                  {kinds.map((kind) => (
                    <Button
                      key={kind}
                      size="sm"
                      role="radio"
                      aria-checked={values.kind === kind}
                      tone={values.kind === kind ? "filled" : "outline"}
                      onClick={() => choose(f.kinds[kind], (current) => withTicksForgotten(current, { kind }))}
                    >
                      {f.kinds[kind]}
                    </Button>
                  ))}
                </div>
              )}
              <p className="th-editor-intro">{editing ? f.intro.edit : f.intro[values.kind]}</p>

              {reading && (
                <Notice icon="file-check-02">
                  <p>{f.prefilled}</p>
                  {(reading.notes ?? []).length > 0 && (
                    <ul className="th-editor-notes">
                      {(reading.notes ?? []).map((note, index) => (
                        <li key={index}>{noteText(words, note, home, currency)}</li>
                      ))}
                    </ul>
                  )}
                </Notice>
              )}

              <div className="th-editor-fields">
                <TextField
                  label={nameLabel}
                  hint={editing ? undefined : nameHint}
                  value={values.artist}
                  readOnly={editing || recouped !== null}
                  autoFocus={!editing}
                  onChange={(event) => change({ artist: event.target.value })}
                />
                {problemAt("artist")}
                <TextField
                  label={f.reference}
                  hint={f.referenceHint(values.kind)}
                  placeholder={f.referencePlaceholder}
                  value={values.reference}
                  onChange={(event) => change({ reference: event.target.value })}
                />
                <TextField label={f.signed} type="date" value={values.signed} onChange={(event) => change({ signed: event.target.value })} />
                {values.kind === "points" && (
                  <TextField label={f.points} hint={f.pointsHint} placeholder="3" inputMode="decimal" value={values.rate} onChange={(event) => change({ rate: event.target.value })} />
                )}
                {values.kind === "profit_split" && (
                  <TextField label={f.share} hint={f.shareHint} placeholder="50" inputMode="decimal" value={values.rate} onChange={(event) => change({ rate: event.target.value })} />
                )}
                {values.kind !== "artist" && problemAt("rate")}
              </div>

              {values.kind === "artist" && (
                <div className="th-editor-block">
                  <SectionTitle title={f.rates} hint={f.ratesHint} />
                  <TextField label={f.mainRate} hint={f.mainRateHint} placeholder="18" inputMode="decimal" value={values.rate} onChange={(event) => change({ rate: event.target.value })} />
                  {reading?.rateQuote && <p className="th-editor-quote">{f.inContract(reading.rateQuote)}</p>}
                  {problemAt("rate")}
                  {editing && !entry.fits && (
                    <div className="th-editor-notfit">
                      <Notice
                        action={
                          values.retype ? undefined : (
                            <Button size="sm" onClick={() => change({ retype: true, rates: [], step: null, reductions: [] }, true)}>
                              {f.retype}
                            </Button>
                          )
                        }
                      >
                        {values.retype ? f.retyped : f.notFit}
                      </Notice>
                      <ul className="th-editor-terms">
                        {entry.rates.map((rate, index) => (
                          <li key={`r${index}`}>{rateLine(words, rate as never, home)}</li>
                        ))}
                        {entry.step && <li>{stepSentence(words, entry.step as never, currency)}</li>}
                        {entry.reductions.map((reduction, index) => (
                          <li key={`a${index}`}>{reductionLine(words, reduction as never, home)}</li>
                        ))}
                      </ul>
                    </div>
                  )}
                  {termsShown && (
                    <>
                      <RateRows values={values} home={home} setRow={setRow} change={change} problemAt={problemAt} />
                      <StepBlock values={values} symbol={symbol} change={change} problemAt={problemAt} />
                      <Reductions values={values} setting={setting} home={home} setReduction={setReduction} change={change} problemAt={problemAt} />
                    </>
                  )}
                </div>
              )}

              <div className="th-editor-block">
                <TextField
                  label={f.minimum(symbol)}
                  hint={values.recoupedWith !== "" || shared ? `${f.minimumHint} ${f.minimumShared}` : f.minimumHint}
                  placeholder="0"
                  inputMode="decimal"
                  value={values.minimum}
                  onChange={(event) => change({ minimum: event.target.value })}
                />
                {problemAt("minimum")}
              </div>

              {!editing && values.kind === "artist" && accounts.length > 0 && (
                <div className="th-editor-block">
                  <SelectField
                    label={f.recoupedWith}
                    hint={f.recoupedHint}
                    value={values.recoupedWith}
                    onChange={(event) => {
                      const chosen = accounts.find((candidate) => candidate.account === event.target.value) ?? null;
                      choose(f.choiceOf(f.recoupedWith, chosen ? chosen.name : f.contractAlone), (current) => withRecoupedWith(locale, current, chosen));
                    }}
                  >
                    <option value="">{f.contractAlone}</option>
                    {accounts.map((candidate) => (
                      <option key={candidate.account} value={candidate.account}>
                        {f.recoupedOption(candidate.name, candidate.reference)}
                      </option>
                    ))}
                  </SelectField>
                  {problemAt("recouped")}
                </div>
              )}

              <WhoIsPaid values={values} editing={editing} shared={shared} recouped={recouped} accounts={accounts} choose={choose} change={change} problemAt={problemAt} />

              {!editing && (
                <div className="th-editor-block">
                  <div className="th-editor-fields">
                    <TextField label={f.advance(symbol)} hint={f.advanceHint} placeholder="0" inputMode="decimal" value={values.advance} onChange={(event) => change({ advance: event.target.value })} />
                    <MonthPicker label={f.advanceMonth} value={values.month} onChange={(month) => change({ month })} years={[now - 60, now + 1]} />
                  </div>
                  {problemAt("advance")}
                </div>
              )}
            </div>

            <aside className="th-editor-side">
              <TrackPicker
                values={values}
                setting={setting}
                hint={values.kind === "points" ? f.tracksHintPoints : f.tracksHint}
                problem={problemAt("tracks")}
                question={
                  question && asked
                    ? {
                        track: question.track,
                        text: untickQuestion(t, values, asked.title, question.indexes),
                        keep: () => setQuestion(null),
                        untick: () => {
                          setValues((current) => withTrackUnticked(current, question.track));
                          setQuestion(null);
                          setTickNotice(null);
                          setProblem(null);
                        },
                      }
                    : null
                }
                offer={
                  found.length > 0 ? (
                    <FoundTracks found={found} artist={values.artist} adding={adding} failure={addFailure} onAdd={(isrcs) => void addFound(isrcs)} />
                  ) : waiting.length > 0 ? (
                    <div className="th-editor-found" data-testid="waiting-reports">
                      <p className="th-editor-found-intro">
                        <strong>{f.waitingTitle(waiting.length)}</strong> {f.waitingHint}
                      </p>
                      <ul className="th-editor-waiting">
                        {waiting.map((item) => (
                          <li key={item.id}>
                            <span>{[item.title[locale], item.source.from].filter(Boolean).join(" · ")}</span>
                            <Button size="sm" tone="filled" icon="table" disabled={importing !== null} onClick={() => void importWaiting(item)}>
                              {f.waitingImport(item.source.attachment || item.title[locale])}
                            </Button>
                          </li>
                        ))}
                      </ul>
                      {importFailure && (
                        <div role="alert">
                          <Notice icon="alert-triangle">{importFailure}</Notice>
                        </div>
                      )}
                    </div>
                  ) : null
                }
                onTick={tick}
              />
            </aside>
          </div>
        </fieldset>
      </PageSection>

      <div className="th-editor-footer" data-testid="editor-footer">
        {tickNotice && ticksMoved && ticksMoved.ticked.length + ticksMoved.unticked.length > 0 && (
          <Notice
            icon="alert-triangle"
            action={
              <div className="th-confirm-actions">
                <Button
                  size="sm"
                  onClick={() => {
                    setValues(withTicksOf(setting, values, tickNotice.before));
                    answerTicks();
                  }}
                >
                  {f.ticksUndo}
                </Button>
                <Button size="sm" onClick={answerTicks}>
                  {f.ticksKeep}
                </Button>
              </div>
            }
          >
            <span data-testid="ticks-changed">{ticksChangedText(t, tickNotice.choices, ticksMoved)}</span>
          </Notice>
        )}
        {toFile !== null && (
          <Notice icon="alert-triangle">
            <span role="alert">{f.savedButSuggestion(values.artist.trim())}</span>
          </Notice>
        )}
        {problemAt("footer")}
        <div className="th-editor-actions">
          {tracks.length > 0 && toFile === null && (
            <span className="th-editor-footer-count">{f.tickedCount(number(locale, ticked), number(locale, tracks.length), ticked)}</span>
          )}
          <Button onClick={() => void navigate(editing ? { to: "/contracts/$account", params: { account: entry.account } } : { to: "/contracts" })}>
            {f.cancel}
          </Button>
          <Button tone="filled" disabled={saving} onClick={() => void save()}>
            {toFile !== null ? f.fileSuggestion : editing ? f.saveVersion : f.saveContract}
          </Button>
        </div>
      </div>
    </div>
  );
}

function refusal(answer: Record<string, unknown>): Problem {
  const code = typeof answer.problem === "string" ? answer.problem : "failed";
  const detail = typeof answer.detail === "object" && answer.detail !== null ? (answer.detail as Record<string, unknown>) : null;
  return { code, detail };
}

type Change = (next: Partial<FormValues>, clears?: boolean) => void;
// A choice named for the notice of what it did to the ticks.
type Choose = (label: string, update: (current: FormValues) => FormValues) => void;
// The refusal shown at one place of the form, when it is about that place.
type ProblemAt = (where: ProblemPlace) => ReactNode;

function ChannelOptions({ empty }: { empty: string }) {
  const { t } = useI18n();
  return (
    <>
      <option value="">{empty}</option>
      {channels.map((channel) => (
        <option key={channel} value={channel}>
          {t.terms.channel[channel]}
        </option>
      ))}
    </>
  );
}

function TerritoryOptions({ home }: { home: string }) {
  const { t, locale } = useI18n();
  const f = t.work.form;
  return (
    <>
      <option value="">{f.everywhere}</option>
      <option value="home">{countryName(locale, home)}</option>
      <option value="export">{f.abroad}</option>
    </>
  );
}

function RateRows({
  values,
  home,
  setRow,
  change,
  problemAt,
}: {
  values: FormValues;
  home: string;
  setRow: (index: number, next: Partial<RateRow>) => void;
  change: Change;
  problemAt: ProblemAt;
}) {
  const { t } = useI18n();
  const f = t.work.form;
  return (
    <div className="th-editor-rows">
      {values.rates.map((row, index) => (
        <div key={index} className="th-editor-row" data-rate-row={index}>
          <div className="th-editor-row-fields">
            <SelectField label={index === 0 ? f.rowChannel : undefined} aria-label={f.rowChannel} value={row.channel} onChange={(event) => setRow(index, { channel: event.target.value })}>
              <ChannelOptions empty={f.anyChannel} />
            </SelectField>
            <SelectField label={index === 0 ? f.rowWhere : undefined} aria-label={f.rowWhere} value={row.territory} onChange={(event) => setRow(index, { territory: event.target.value as Territory })}>
              <TerritoryOptions home={home} />
            </SelectField>
            <SelectField label={index === 0 ? f.rowUse : undefined} aria-label={f.rowUse} value={row.usage} onChange={(event) => setRow(index, { usage: event.target.value })}>
              <option value="">{f.anyUse}</option>
              {usages.map((usage) => (
                <option key={usage} value={usage}>
                  {f.uses[usage]}
                </option>
              ))}
            </SelectField>
            <TextField label={index === 0 ? f.rowRate : undefined} aria-label={f.rowRate} inputMode="decimal" value={row.rate} onChange={(event) => setRow(index, { rate: event.target.value })} />
            <Button size="sm" tone="quiet" onClick={() => change({ rates: values.rates.filter((_row, at) => at !== index) }, true)}>
              {f.remove}
            </Button>
          </div>
          {row.quote && <p className="th-editor-quote">{f.inContract(row.quote)}</p>}
        </div>
      ))}
      {problemAt("rates")}
      <Button size="sm" icon="plus" onClick={() => change({ rates: [...values.rates, { channel: "", territory: "", usage: "", rate: "" }] }, true)}>
        {f.addRate}
      </Button>
    </div>
  );
}

function StepBlock({ values, symbol, change, problemAt }: { values: FormValues; symbol: string; change: Change; problemAt: ProblemAt }) {
  const { t } = useI18n();
  const f = t.work.form;
  const step = values.step;
  return (
    <div className="th-editor-step">
      <SectionTitle title={f.step} hint={f.stepHint} />
      {step === null ? (
        <Button size="sm" icon="plus" onClick={() => change({ step: { counter: "units", threshold: "", channel: "streaming", rate: "" } })}>
          {f.addStep}
        </Button>
      ) : (
        <>
          <div className="th-editor-row-fields">
            <SelectField
              label={f.stepCounter}
              value={step.counter}
              onChange={(event) => change({ step: { ...step, counter: event.target.value === "net_revenue" ? "net_revenue" : "units", threshold: "" } })}
            >
              <option value="units">{f.stepUnits}</option>
              <option value="net_revenue">{f.stepNet}</option>
            </SelectField>
            <TextField
              label={step.counter === "units" ? f.stepThresholdUnits : f.stepThresholdMoney(symbol)}
              placeholder={step.counter === "units" ? "100000" : "10000"}
              inputMode="decimal"
              value={step.threshold}
              onChange={(event) => change({ step: { ...step, threshold: event.target.value } })}
            />
            <SelectField label={f.stepSales} value={step.channel} onChange={(event) => change({ step: { ...step, channel: event.target.value } })}>
              <ChannelOptions empty={f.everySale} />
            </SelectField>
            <TextField label={f.stepRate} placeholder="20" inputMode="decimal" value={step.rate} onChange={(event) => change({ step: { ...step, rate: event.target.value } })} />
          </div>
          {problemAt("step")}
          <Notice icon="help-circle">{f.stepNotice}</Notice>
          <Button size="sm" tone="quiet" onClick={() => change({ step: null })}>
            {f.removeStep}
          </Button>
        </>
      )}
    </div>
  );
}

function Reductions({
  values,
  setting,
  home,
  setReduction,
  change,
  problemAt,
}: {
  values: FormValues;
  setting: Setting;
  home: string;
  setReduction: (index: number, next: Partial<ReductionForm>) => void;
  change: Change;
  problemAt: ProblemAt;
}) {
  const { t } = useI18n();
  const f = t.work.form;
  const empty: ReductionForm = { label: "", paid: "", channel: "", territory: "", from: "", to: "", some: false, tracks: [] };
  return (
    <div className="th-editor-reductions">
      <SectionTitle title={f.reductions} hint={f.reductionsHint} />
      {values.reductions.map((reduction, index) => (
        <div key={index} className="th-editor-card" data-reduction={index}>
          <div className="th-editor-row-fields">
            <TextField label={f.reductionName} placeholder={f.reductionPlaceholder} maxLength={60} value={reduction.label} onChange={(event) => setReduction(index, { label: event.target.value })} />
            <TextField label={f.reductionPaid} placeholder="50" inputMode="decimal" value={reduction.paid} onChange={(event) => setReduction(index, { paid: event.target.value })} />
            <SelectField label={f.rowChannel} value={reduction.channel} onChange={(event) => setReduction(index, { channel: event.target.value })}>
              <ChannelOptions empty={f.anyChannel} />
            </SelectField>
            <SelectField label={f.rowWhere} value={reduction.territory} onChange={(event) => setReduction(index, { territory: event.target.value as Territory })}>
              <TerritoryOptions home={home} />
            </SelectField>
          </div>
          <div className="th-editor-row-fields">
            <MonthPicker label={f.reductionFrom} value={reduction.from} onChange={(from) => setReduction(index, { from })} />
            <MonthPicker label={f.reductionTo} hint={f.reductionMonthsHint} value={reduction.to} onChange={(to) => setReduction(index, { to })} />
          </div>
          <SelectField label={f.reductionTracks} value={reduction.some ? "some" : "all"} onChange={(event) => setReduction(index, { some: event.target.value === "some" })}>
            <option value="all">{f.allTracks}</option>
            <option value="some">{f.someTracks}</option>
          </SelectField>
          {reduction.some && (
            <ul className="th-editor-tracks">
              {setting.tracks
                .filter((track) => isTicked(values, setting, track) || reduction.tracks.includes(track.id))
                .map((track) => (
                  <li key={track.id} data-reduction-track={track.id}>
                    <label className="th-editor-track">
                      <input
                        type="checkbox"
                        checked={reduction.tracks.includes(track.id)}
                        onChange={(event) =>
                          setReduction(index, {
                            tracks: event.target.checked ? [...reduction.tracks, track.id] : reduction.tracks.filter((id) => id !== track.id),
                          })
                        }
                      />
                      <span className="th-editor-track-title">{track.title}</span>
                    </label>
                  </li>
                ))}
            </ul>
          )}
          {problemAt(`reduction-${index}`)}
          <Button size="sm" tone="quiet" onClick={() => change({ reductions: values.reductions.filter((_row, other) => other !== index) }, true)}>
            {f.remove}
          </Button>
        </div>
      ))}
      {problemAt("reductions")}
      <Button size="sm" icon="plus" onClick={() => change({ reductions: [...values.reductions, empty] }, true)}>
        {f.addReduction}
      </Button>
    </div>
  );
}

function WhoIsPaid({
  values,
  editing,
  shared,
  recouped,
  accounts,
  choose,
  change,
  problemAt,
}: {
  values: FormValues;
  editing: boolean;
  shared: boolean;
  recouped: ContractEntry | null;
  accounts: ContractEntry[];
  choose: Choose;
  change: Change;
  problemAt: ProblemAt;
}): ReactNode {
  const { t, locale } = useI18n();
  const f = t.work.form;
  if (values.kind === "points") {
    if (editing) return null;
    return (
      <div className="th-editor-block">
        <SectionTitle title={f.whoPays} />
        <div className="th-choice-pair" role="radiogroup">
          {(["label", "artist"] as const).map((paidBy) => (
            <Button
              key={paidBy}
              size="sm"
              role="radio"
              aria-checked={values.paidBy === paidBy}
              tone={values.paidBy === paidBy ? "filled" : "outline"}
              onClick={() => choose(paidBy === "label" ? f.paidByLabel : f.paidByArtist, (current) => withTicksForgotten(current, { paidBy }))}
            >
              {paidBy === "label" ? f.paidByLabel : f.paidByArtist}
            </Button>
          ))}
        </div>
        {values.paidBy === "artist" && (
          <SelectField
            label={f.sourceContract}
            value={values.source}
            onChange={(event) => {
              const source = event.target.value;
              const name = accounts.find((candidate) => candidate.account === source)?.name ?? f.pickContract;
              choose(f.choiceOf(f.sourceContract, name), (current) => withTicksForgotten(current, { source }));
            }}
          >
            <option value="">{f.pickContract}</option>
            {accounts.map((candidate) => (
              <option key={candidate.account} value={candidate.account}>
                {candidate.name}
              </option>
            ))}
          </SelectField>
        )}
        {problemAt("source")}
      </div>
    );
  }
  if (recouped) {
    return (
      <div className="th-editor-block">
        <SectionTitle title={f.whoIsPaid} hint={f.paidAs(recouped.name)} />
        <ul className="th-editor-payees">
          {recouped.payees.map((payee, index) => (
            <li key={index}>
              {payee.payee}, {percent(locale, payee.share)}
            </li>
          ))}
        </ul>
        {problemAt("payees")}
      </div>
    );
  }
  return (
    <div className="th-editor-block">
      <SectionTitle title={f.whoIsPaid} hint={shared ? `${f.payeesHint} ${f.payeesShared}` : f.payeesHint} />
      {values.payees.length === 0 ? (
        <p className="th-editor-alone">{f.alone(values.artist.trim() || f.theArtist)}</p>
      ) : (
        values.payees.map((payee, index) => (
          <div key={index} className="th-editor-row-fields" data-payee={index}>
            <TextField
              label={f.payeeName}
              value={payee.name}
              onChange={(event) => change({ payees: values.payees.map((row, at) => (at === index ? { ...row, name: event.target.value } : row)) })}
            />
            <TextField
              label={f.payeeShare}
              inputMode="decimal"
              value={payee.share}
              onChange={(event) => change({ payees: values.payees.map((row, at) => (at === index ? { ...row, share: event.target.value } : row)) })}
            />
            <Button size="sm" tone="quiet" onClick={() => change({ payees: withPayeeRemoved(values.payees, index) })}>
              {f.remove}
            </Button>
          </div>
        ))
      )}
      {problemAt("payees")}
      <Button size="sm" icon="plus" onClick={() => change({ payees: withPayeeAdded(values) })}>
        {f.addPayee}
      </Button>
    </div>
  );
}
