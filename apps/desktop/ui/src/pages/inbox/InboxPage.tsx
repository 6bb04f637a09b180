// The inbox: what the mail and the AI found, listed by status on the left, the chosen suggestion
// reviewed on the right. Nothing found is saved without the label's decision; accepting does the
// suggestion's work or hands it to the page that does.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { actOp, codeOf, isInApp, openDocument } from "../../bridge/bridge";
import { core, previewModule } from "../../data/core";
import { keys, useSuggestions, useWorkspace } from "../../data/queries";
import type { ReviewItem, ReviewKind } from "../../data/types";
import { putFormPrefill } from "../../frame/formPrefill";
import { pendingImportSource, pendingMappingSource, pendingReviewTarget } from "../../frame/handoff";
import { date } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { Button, EmptyState, PageHeader, QuotedPassage, Tag } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { homeKeys } from "../home/queries";
import { kindIcons } from "../home/HomePage";
import { noteText, wordsOf } from "../contract-editor/shape";
import { filterAndSort, importFollowUp, kindsPresent, originOf, readingNotes } from "./review";
import "./inbox.css";

type Status = "open" | "accepted" | "dismissed";

interface Problem {
  suggestion: string;
  text: string;
  to: "teach" | "check" | null;
  // The report of the same distributor and months this one may replace, as the import page offers.
  replace?: { id: string; name: string; issued: boolean };
}

interface Duplicate {
  kind?: string;
  report?: { id?: string; name?: string };
  issued?: boolean;
}

// What the import page's check says of a suggested report: whether the import can only be
// refused, and the report of the same months it would replace.
interface ReportCheck {
  problem?: string;
  duplicate?: Duplicate;
}

function useReportCheck(item: ReviewItem | null) {
  const wanted = isInApp && item !== null && item.kind === "report" && item.status === "open" && item.document !== undefined;
  return useQuery({
    queryKey: ["inboxReportCheck", item?.id ?? ""],
    queryFn: async () => (await core.importPreview({ suggestion: item?.id ?? "", name: item?.source.attachment ?? "" } as never)) as ReportCheck,
    enabled: wanted,
    retry: false,
    staleTime: 30_000,
  });
}

const refusedWhatever = (check: ReportCheck | undefined) => check?.problem === "report_amounts_too_large";

const highlightMs = 2_000;

export function InboxPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [status, setStatus] = useState<Status>("open");
  const [newest, setNewest] = useState(true);
  const [search, setSearch] = useState("");
  const [menu, setMenu] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [kind, setKind] = useState<ReviewKind | "all">("all");
  const [problem, setProblem] = useState<Problem | null>(null);
  const [working, setWorking] = useState(false);
  const openList = useSuggestions("open");
  const shownList = useSuggestions(status, status !== "open");
  const list = status === "open" ? openList : shownList;
  const items = (list.data ?? []) as ReviewItem[];
  const openItems = (openList.data ?? []) as ReviewItem[];
  const listRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  // Hand-overs from the search box: on arrival, then each later one while the page is shown.
  useEffect(() => {
    const show = (target: { id: string; status: string } | undefined) => {
      if (!target) return;
      setStatus(target.status === "accepted" || target.status === "dismissed" ? target.status : "open");
      setKind("all");
      setSearch("");
      setSelected(target.id);
      setHighlighted(target.id);
    };
    show(pendingReviewTarget.take());
    return pendingReviewTarget.subscribe(() => show(pendingReviewTarget.take()));
  }, []);
  useEffect(() => {
    if (highlighted === null) return;
    const timer = setTimeout(() => setHighlighted(null), highlightMs);
    return () => clearTimeout(timer);
  }, [highlighted]);
  useEffect(() => {
    if (highlighted === null) return;
    listRef.current?.querySelector(`[data-review="${CSS.escape(highlighted)}"]`)?.scrollIntoView({ block: "center" });
  }, [highlighted, items]);

  // The filter menu closes on a click outside it and on Escape.
  useEffect(() => {
    if (!menu) return;
    const outside = (event: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(event.target as Node)) setMenu(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") setMenu(false);
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("keydown", escape);
    };
  }, [menu]);

  if (!list.isSuccess && !list.isError) return null;

  const shown = filterAndSort(items, { search, kind, newest }, locale);
  const current = shown.find((item) => item.id === selected) ?? shown[0] ?? null;
  const tabs = kindsPresent(items);

  const refreshSuggestions = () => client.invalidateQueries({ queryKey: keys.suggestions });

  const decide = async (item: ReviewItem, decision: Status) => {
    setProblem(null);
    setWorking(true);
    try {
      for (const id of [item.id, ...(item.companions ?? [])]) {
        if (isInApp) await actOp("suggestions.decide", { id, decision });
        else await (await previewModule()).decideExample(id);
      }
    } catch {
      setWorking(false);
      return;
    }
    if (!isInApp) {
      const gone = new Set([item.id, ...(item.companions ?? [])]);
      client.setQueryData(keys.suggestions, (old: ReviewItem[] | undefined) => (old ?? []).filter((entry) => !gone.has(entry.id)));
    }
    setSelected(null);
    setWorking(false);
    if (isInApp) await refreshSuggestions();
    if (decision === "accepted") say(t.said.accepted, "check-circle");
    else if (decision === "dismissed") say(t.said.dismissed, "x-close");
    else say(t.live.review.reopened, "inbox-01");
  };

  const accept = async (item: ReviewItem, replaces?: string) => {
    setProblem(null);
    if (item.action === "contract" || item.action === "cost") {
      putFormPrefill(item.action, {
        suggestion: item.id,
        companions: item.companions ?? [],
        values: item.prefill ?? {},
        ...(item.action === "contract" ? { contract: item.contractPrefill } : {}),
      });
      void navigate({ to: item.action === "contract" ? "/contracts/new" : "/costs/new" });
      return;
    }
    if (item.action === "import") {
      setWorking(true);
      try {
        if (isInApp) await actOp("reports.import_suggested", { id: item.id, ...(replaces ? { replaces } : {}) });
      } catch (failure) {
        const code = codeOf(failure);
        const texts = t.live.importFailed as Record<string, string>;
        const failed: Problem = { suggestion: item.id, text: texts[code] ?? t.live.importFailed.other, to: importFollowUp(code) };
        if (code === "report_same_period" && isInApp) {
          // The report of the same months, found as the import page finds it: this file may
          // replace it (a corrected report), which the label says here as there.
          try {
            const checked = (await core.importPreview({ suggestion: item.id, name: item.source.attachment ?? "" } as never)) as ReportCheck;
            const duplicate = checked.duplicate;
            if (duplicate?.kind === "same_period" && duplicate.report?.id) {
              const name = duplicate.report.name ?? "";
              failed.text = t.importer.duplicate(name);
              failed.replace = { id: duplicate.report.id, name, issued: duplicate.issued === true };
              // Replacing a report of an issued period opens a correction, whose reason the
              // import page asks for.
              if (duplicate.issued === true) failed.to = "check";
            }
          } catch {
            // The refusal stays as the core gave it.
          }
        }
        setProblem(failed);
        setWorking(false);
        return;
      }
      setSelected(null);
      setWorking(false);
      await refreshSuggestions();
      await client.invalidateQueries();
      say(t.said.reportImported(item.source.attachment ?? ""), "table");
      return;
    }
    if (item.action === "key_date") {
      setWorking(true);
      try {
        if (isInApp) await actOp("key_dates.accept", { id: item.id });
        else await (await previewModule()).decideExample(item.id);
      } catch {
        setProblem({ suggestion: item.id, text: t.live.keyDateFailed, to: null });
        setWorking(false);
        return;
      }
      setWorking(false);
      setSelected(null);
      await Promise.all([refreshSuggestions(), client.invalidateQueries({ queryKey: homeKeys.agenda })]);
      say(t.said.keyDateAdded, "calendar-date");
      return;
    }
    await decide(item, "accepted");
  };

  const followUp = (item: ReviewItem, to: "teach" | "check") => {
    const handed = { suggestion: item.id, name: item.source.attachment ?? "" };
    if (to === "teach") {
      pendingMappingSource.put(handed);
      void navigate({ to: "/reports/map" });
    } else {
      pendingImportSource.put(handed);
      void navigate({ to: "/reports/import" });
    }
  };

  const showAttachment = async (hash: string) => {
    try {
      if ((await openDocument(hash)) === "shown") say(t.said.shownInFolder, "attachment-01");
    } catch {
      // Nothing is shown; the page stays as it was.
    }
  };

  const filterActive = status !== "open" || !newest;
  const nothingLoadedOpen = openItems.length === 0;

  return (
    <div className="th-inbox">
      <PageHeader
        title={t.inbox.title}
        meta={
          <span className="th-inbox-meta">
            <Tag>{t.inbox.count(items.length)}</Tag>
            {status !== "open" && <Tag tone="good">{status === "accepted" ? t.live.review.filed : t.live.review.dismissed}</Tag>}
          </span>
        }
      />
      <div className="th-inbox-body">
        <div className="th-inbox-left">
          <div className="th-inbox-search">
            <Icon name="search-lg" size={16} />
            <input
              className="th-input th-inbox-search-field"
              type="search"
              placeholder={t.live.review.search}
              aria-label={t.live.review.search}
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
          </div>
          <div className="th-inbox-tabs">
            <div className="th-inbox-kinds" role="tablist">
              {(["all", ...tabs] as const).map((entry) => (
                <button
                  key={entry}
                  type="button"
                  role="tab"
                  aria-selected={kind === entry}
                  className={`th-inbox-tab${kind === entry ? " th-inbox-tab-on" : ""}`}
                  onClick={() => setKind(entry)}
                >
                  {entry === "all" ? t.home.all : t.home.kinds[entry]}
                </button>
              ))}
            </div>
            <div className="th-inbox-filter" ref={menuRef}>
              <button
                type="button"
                className={`th-inbox-filter-button${filterActive ? " th-inbox-filter-on" : ""}`}
                aria-expanded={menu}
                onClick={() => setMenu(!menu)}
              >
                <Icon name="filter-lines" size={16} />
                {t.live.review.filter}
              </button>
              {menu && (
                <div className="th-inbox-menu" role="menu">
                  <div className="th-inbox-menu-heading">{t.live.review.sort}</div>
                  {([true, false] as const).map((value) => (
                    <button key={String(value)} type="button" role="menuitemradio" aria-checked={newest === value} onClick={() => { setNewest(value); setMenu(false); }}>
                      <span className="th-inbox-menu-check">{newest === value && <Icon name="check" size={14} />}</span>
                      {value ? t.live.review.newest : t.live.review.oldest}
                    </button>
                  ))}
                  <div className="th-inbox-menu-separator" />
                  <div className="th-inbox-menu-heading">{t.live.review.show}</div>
                  {(["open", "accepted", "dismissed"] as const).map((value) => (
                    <button
                      key={value}
                      type="button"
                      role="menuitemradio"
                      aria-checked={status === value}
                      onClick={() => {
                        setStatus(value);
                        setSelected(null);
                        setProblem(null);
                        setMenu(false);
                      }}
                    >
                      <span className="th-inbox-menu-check">{status === value && <Icon name="check" size={14} />}</span>
                      {value === "open" ? t.live.review.open : value === "accepted" ? t.live.review.filed : t.live.review.dismissed}
                    </button>
                  ))}
                </div>
              )}
            </div>
          </div>
          <div className="th-inbox-list" ref={listRef}>
            {shown.length === 0 ? (
              <p className="th-inbox-nothing">{status === "open" && nothingLoadedOpen && search.trim() === "" ? t.inbox.empty : t.live.review.nothing}</p>
            ) : (
              shown.map((item) => (
                <button
                  key={item.id}
                  type="button"
                  data-review={item.id}
                  className={`th-inbox-entry${current?.id === item.id ? " th-inbox-entry-on" : ""}${highlighted === item.id ? " th-inbox-entry-lit" : ""}`}
                  onClick={() => {
                    setSelected(item.id);
                    if (problem?.suggestion !== item.id) setProblem(null);
                  }}
                >
                  <Icon name={kindIcons[item.kind]} size={18} />
                  <span className="th-inbox-entry-text">
                    <span className="th-inbox-entry-title">{item.title[locale]}</span>
                    <span className="th-inbox-entry-under">
                      <Tag>{t.inbox.kinds[item.kind]}</Tag>
                      {item.source.received && <span>{date(locale, item.source.received)}</span>}
                    </span>
                    {originOf(item, items) && (
                      <span className="th-inbox-entry-origin" title={item.source.subject || undefined}>
                        {originOf(item, items)}
                      </span>
                    )}
                  </span>
                </button>
              ))
            )}
          </div>
        </div>
        <div className="th-inbox-right">
          {current ? (
            <ReviewPanel
              item={current}
              problem={problem?.suggestion === current.id ? problem : null}
              working={working}
              onAccept={() => void accept(current)}
              onReplace={(replaces) => void accept(current, replaces)}
              onDecide={(decision) => void decide(current, decision)}
              onFollowUp={(to) => followUp(current, to)}
              onAttachment={(hash) => void showAttachment(hash)}
            />
          ) : (
            <div className="th-inbox-blank">{status === "open" && nothingLoadedOpen && <EmptyState title={t.inbox.empty} hint={t.inbox.emptyHint} />}</div>
          )}
        </div>
      </div>
    </div>
  );
}

interface ReviewPanelProps {
  item: ReviewItem;
  problem: Problem | null;
  working: boolean;
  onAccept: () => void;
  onDecide: (decision: Status) => void;
  onFollowUp: (to: "teach" | "check") => void;
  onAttachment: (hash: string) => void;
  onReplace: (replaces: string) => void;
}

function ReviewPanel({ item, problem, working, onAccept, onDecide, onFollowUp, onAttachment, onReplace }: ReviewPanelProps) {
  const { t, locale } = useI18n();
  const workspace = useWorkspace();
  const words = wordsOf(t, locale);
  const home = workspace.data?.country || "FR";
  const currency = workspace.data?.currency || "EUR";
  const notes = readingNotes(item);
  const decided = item.status === "accepted" || item.status === "dismissed";
  const check = useReportCheck(item);
  // A report the import can only refuse is not offered for import: the panel says why.
  const refused = item.action === "import" && refusedWhatever(check.data);
  const action = refused ? "file" : item.action;
  const acceptText = (t.live.accept as Record<string, string>)[action] ?? t.inbox.accept;
  return (
    <article className="th-review" data-testid="review-panel">
      <div className="th-review-tags">
        <Tag>{t.inbox.kinds[item.kind]}</Tag>
        {item.status === "accepted" && <Tag tone="good">{t.live.review.statusFiled}</Tag>}
        {item.status === "dismissed" && <Tag>{t.live.review.statusDismissed}</Tag>}
      </div>
      <h2 className="font-display th-review-title">{item.title[locale]}</h2>
      <p className="th-review-detail" data-review-detail={refused ? "refused" : undefined}>
        {refused ? t.live.review.detailReportRefused : item.detail[locale]}
      </p>
      {item.evidence && (
        <div className="th-panel th-review-card">
          <h3>{item.evidence.field ? t.inbox.evidenceFor(item.evidence.field[locale]) : t.inbox.evidence}</h3>
          <QuotedPassage
            before={item.evidence.before}
            mark={item.evidence.mark}
            after={item.evidence.after}
            note={typeof item.evidence.page === "number" ? t.inbox.page(item.evidence.page) : undefined}
          />
        </div>
      )}
      {problem && (
        <div role="alert" className="th-review-problem">
          <Notice problem={problem} onFollowUp={onFollowUp} onReplace={working ? undefined : onReplace} />
        </div>
      )}
      {item.fields.length > 0 && (
        <div className="th-panel th-review-card">
          <h3>{t.inbox.proposed}</h3>
          <dl className="th-review-fields">
            {item.fields.map((field, index) => (
              <div key={index}>
                <dt>{field.label[locale]}</dt>
                <dd>
                  {field.words ? field.words[locale] : field.value}
                  {notes.byField[index].map((note, at) => (
                    <span key={at} className="th-review-field-warning" role="note">
                      <Icon name="alert-triangle" size={14} />
                      {noteText(words, note, home, currency)}
                    </span>
                  ))}
                </dd>
              </div>
            ))}
          </dl>
          {notes.apart.length > 0 && (
            <ul className="th-review-notes">
              {notes.apart.map((note, at) => (
                <li key={at}>{noteText(words, note, home, currency)}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      <div className="th-panel th-review-card">
        <dl className="th-review-fields">
          {item.source.from && (
            <div>
              <dt>{t.inbox.from}</dt>
              <dd>{item.source.from}</dd>
            </div>
          )}
          {(item.source.mailbox || item.source.received) && (
            <div>
              <dt>{t.inbox.receivedIn}</dt>
              <dd>{[item.source.mailbox, item.source.received ? date(locale, item.source.received) : ""].filter(Boolean).join(" · ")}</dd>
            </div>
          )}
          {item.source.subject && (
            <div>
              <dt>{t.inbox.subject}</dt>
              <dd>{item.source.subject}</dd>
            </div>
          )}
          {!item.source.attachment && item.document && (
            <div>
              <dt>{t.inbox.mailText}</dt>
              <dd>
                <button type="button" className="th-review-attachment" disabled={!isInApp} onClick={() => item.document && onAttachment(item.document)}>
                  <Icon name="mail-01" size={14} />
                  {t.inbox.mailTextOpen}
                </button>
              </dd>
            </div>
          )}
          {item.source.attachment && (
            <div>
              <dt>{t.inbox.attachment}</dt>
              <dd>
                <button
                  type="button"
                  className="th-review-attachment"
                  disabled={!isInApp || !item.document}
                  onClick={() => item.document && onAttachment(item.document)}
                >
                  <Icon name="attachment-01" size={14} />
                  {item.source.attachment}
                </button>
              </dd>
            </div>
          )}
        </dl>
      </div>
      <footer className="th-review-footer">
        <div className="th-review-actions">
          {decided ? (
            <>
              <Button tone="filled" icon="inbox-01" disabled={working} onClick={() => onDecide("open")}>
                {t.live.review.reopen}
              </Button>
              <Button disabled={working} onClick={() => onDecide(item.status === "accepted" ? "dismissed" : "accepted")}>
                {item.status === "accepted" ? t.live.review.dismissInstead : t.live.review.fileInstead}
              </Button>
            </>
          ) : (
            <>
              <Button tone="filled" icon="check" disabled={working} onClick={refused ? () => onDecide("accepted") : onAccept}>
                {acceptText}
              </Button>
              {(item.action === "contract" || item.action === "cost") && (
                <Button disabled={working} onClick={() => onDecide("accepted")}>
                  {t.live.review.fileOnly}
                </Button>
              )}
              <Button tone="quiet" disabled={working} onClick={() => onDecide("dismissed")}>
                {t.inbox.dismiss}
              </Button>
            </>
          )}
        </div>
        <p className="th-review-note">{decided ? t.live.review.keptNote : t.inbox.rule}</p>
      </footer>
    </article>
  );
}

function Notice({
  problem,
  onFollowUp,
  onReplace,
}: {
  problem: Problem;
  onFollowUp: (to: "teach" | "check") => void;
  onReplace?: (replaces: string) => void;
}) {
  const { t } = useI18n();
  const replace = problem.replace;
  return (
    <div className="th-notice">
      <Icon name="alert-triangle" size={18} />
      <div className="th-notice-body">{problem.text}</div>
      {replace && !replace.issued && (
        <Button size="sm" tone="filled" icon="table" disabled={!onReplace} onClick={() => onReplace?.(replace.id)}>
          {t.importer.replaceAction}
        </Button>
      )}
      {problem.to && (
        <Button size="sm" tone="filled" icon="table" onClick={() => problem.to && onFollowUp(problem.to)}>
          {problem.to === "teach" ? t.mapping.teachShort : t.importer.checkAndImport}
        </Button>
      )}
    </div>
  );
}
