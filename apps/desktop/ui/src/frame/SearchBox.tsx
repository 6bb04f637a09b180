// The search box of the top bar: recent searches and shortcuts when empty, results grouped by
// kind while typing. The arrow keys move through what is shown and Enter opens it; Ctrl+K (⌘K on
// a Mac) reaches the box from anywhere.

import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { isInApp, openDocument, readOp } from "../bridge/bridge";
import { core } from "../data/core";
import { keys } from "../data/queries";
import type { ReviewItem } from "../data/types";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "../ui/Icon";
import type { IconName } from "../ui/icons";
import { useSay } from "../ui/Toasts";
import { pendingCatalogueSearch, pendingReviewTarget } from "./handoff";
import { clearRecent, readRecent, rememberSearch } from "./recentSearches";

type Json = Record<string, unknown>;
const text = (value: unknown) => (typeof value === "string" ? value : "");
const matches = (value: unknown, needle: string) => text(value).toLowerCase().includes(needle);

interface Result {
  key: string;
  icon: IconName;
  label: string;
  note: string;
  pick: () => void;
}

export function SearchBox() {
  const { locale, t } = useI18n();
  const navigate = useNavigate();
  const say = useSay();
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState("");
  const [recent, setRecent] = useState<string[]>([]);
  const [active, setActive] = useState(-1);
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const needle = value.trim().toLowerCase();

  const contracts = useQuery({ queryKey: keys.contracts, queryFn: () => core.contracts(), enabled: open });
  const catalogue = useQuery({ queryKey: keys.catalogue, queryFn: () => core.catalogue(), enabled: open });
  const reports = useQuery({ queryKey: keys.reports, queryFn: () => core.reports(), enabled: open });
  const all = useQuery({ queryKey: keys.suggestionsWith("all"), queryFn: () => core.suggestions("all"), enabled: open });
  const found = useQuery({
    queryKey: keys.search(needle),
    queryFn: () => readOp<unknown>("search", { query: needle, limit: 8 }),
    enabled: open && isInApp && needle.length >= 2,
  });

  useEffect(() => {
    if (!open) return;
    const away = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  }, [open]);

  useEffect(() => {
    const shortcut = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== "k" || !(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      event.preventDefault();
      field.current?.focus();
      field.current?.select();
      // Already focused, the field gets no focus event: the list is opened here.
      setActive(-1);
      setRecent(readRecent());
      setOpen(true);
    };
    document.addEventListener("keydown", shortcut);
    return () => document.removeEventListener("keydown", shortcut);
  }, []);

  useEffect(() => {
    if (active >= 0) document.getElementById(`th-search-option-${active}`)?.scrollIntoView({ block: "nearest" });
  }, [active]);

  const show = () => {
    if (!open) setActive(-1);
    setRecent(readRecent());
    setOpen(true);
  };
  const picked = (action: () => void) => () => {
    setRecent(rememberSearch(value));
    setOpen(false);
    action();
  };

  const suggestions = (all.data ?? []) as ReviewItem[];
  const groups: { heading: string; results: Result[] }[] = [];
  if (needle !== "") {
    groups.push({
      heading: t.live.searchReview,
      results: suggestions
        .filter((item) => [item.title[locale], item.source.from, item.source.subject, item.source.attachment].some((v) => matches(v, needle)))
        .slice(0, 6)
        .map((item) => ({
          key: `review-${item.id}`,
          icon: "inbox-01",
          label: item.title[locale],
          note: item.status === "accepted" ? t.live.review.statusFiled : item.status === "dismissed" ? t.live.review.statusDismissed : item.source.from,
          pick: picked(() => {
            pendingReviewTarget.put({ id: item.id, status: item.status });
            void navigate({ to: "/inbox" });
          }),
        })),
    });
    groups.push({
      heading: t.live.searchContracts,
      results: ((contracts.data ?? []) as Json[])
        .filter((row) => matches(row.name, needle) || matches((row.kind as Json | undefined)?.[locale], needle))
        .slice(0, 5)
        .map((row) => ({
          key: `contract-${text(row.account)}`,
          icon: "file-check-02",
          label: text(row.name),
          note: text((row.kind as Json | undefined)?.[locale]),
          pick: picked(() => void navigate({ to: "/contracts/$account", params: { account: text(row.account) } })),
        })),
    });
    const tracks = (((catalogue.data ?? {}) as Json).tracks ?? []) as Json[];
    groups.push({
      heading: t.live.searchTracks,
      results: tracks
        .filter((track) => matches(track.title, needle) || matches(track.artist, needle) || matches(track.isrc, needle))
        .slice(0, 5)
        .map((track, index) => ({
          key: `track-${text(track.id) || index}`,
          icon: "disc-01",
          label: text(track.title),
          note: text(track.artist),
          pick: picked(() => {
            pendingCatalogueSearch.put(text(track.title) || text(track.isrc));
            void navigate({ to: "/catalogue" });
          }),
        })),
    });
    groups.push({
      heading: t.live.searchReports,
      results: ((reports.data ?? []) as Json[])
        .filter((report) => matches(report.file, needle) || matches(report.distributor, needle))
        .slice(0, 5)
        .map((report) => ({
          key: `report-${text(report.id)}`,
          icon: "table",
          label: text(report.file),
          note: text(report.months),
          pick: picked(() => void navigate({ to: "/reports" })),
        })),
    });
    const hits = (Array.isArray(found.data) ? found.data : ((found.data as Json | undefined)?.hits as unknown[]) ?? []) as Json[];
    groups.push({
      heading: t.live.searchDocuments,
      results: hits
        .filter((hit) => hit.kind === "document")
        .map((hit) => {
          const ref = text(hit.ref);
          const concerned = suggestions.find((item) => item.document === ref);
          return {
            key: `document-${ref}`,
            icon: "file-06" as IconName,
            label: text(hit.title) || ref.slice(0, 12),
            note: text(hit.snippet),
            pick: picked(() => {
              if (concerned) {
                pendingReviewTarget.put({ id: concerned.id, status: concerned.status });
                void navigate({ to: "/inbox" });
              } else {
                void openDocument(ref).then((how) => how === "shown" && say(t.said.shownInFolder), () => undefined);
              }
            }),
          };
        }),
    });
  }
  const shown = groups.filter((group) => group.results.length > 0);

  // Every pickable entry in the order shown, for the arrow keys.
  const options: (() => void)[] = [];
  const option = (key: string, pick: () => void, content: ReactNode) => {
    const index = options.push(pick) - 1;
    return (
      <button
        type="button"
        key={key}
        id={`th-search-option-${index}`}
        role="option"
        aria-selected={index === active}
        className={`th-search-result${index === active ? " th-search-active" : ""}`}
        onPointerMove={() => setActive(index)}
        onClick={pick}
      >
        {content}
      </button>
    );
  };
  const pickRecent = (entry: string) => () => {
    setValue(entry);
    setRecent(rememberSearch(entry));
    setOpen(false);
  };

  let body: ReactNode;
  if (needle === "") {
    const shortcuts: { to: string; label: string; icon: IconName }[] = [
      { to: "/inbox", label: t.nav.inbox, icon: "inbox-01" },
      { to: "/statements", label: t.nav.statements, icon: "receipt-check" },
      { to: "/reports/import", label: t.reports.importA, icon: "upload-01" },
      { to: "/contracts", label: t.nav.contracts, icon: "file-check-02" },
      { to: "/catalogue", label: t.nav.catalogue, icon: "disc-01" },
    ];
    body = (
      <>
        {recent.length > 0 && (
          <div className="th-search-group">
            <div className="th-search-heading">
              {t.shell.recent}
              <button
                type="button"
                className="th-search-clear"
                onClick={() => {
                  clearRecent();
                  setRecent([]);
                }}
              >
                {t.shell.clearRecent}
              </button>
            </div>
            {recent.map((entry) =>
              option(
                `recent-${entry}`,
                pickRecent(entry),
                <>
                  <Icon name="clock-rewind" size={16} />
                  <span className="th-search-label">{entry}</span>
                </>,
              ),
            )}
          </div>
        )}
        <div className="th-search-group">
          <div className="th-search-heading">{t.shell.goTo}</div>
          {shortcuts.map((shortcut) =>
            option(
              shortcut.to,
              picked(() => void navigate({ to: shortcut.to })),
              <>
                <Icon name={shortcut.icon} size={16} />
                <span className="th-search-label">{shortcut.label}</span>
              </>,
            ),
          )}
        </div>
      </>
    );
  } else if (shown.length === 0) {
    body = <div className="th-search-nothing">{t.live.searchNothing(value.trim())}</div>;
  } else {
    body = shown.map((group) => (
      <div className="th-search-group" key={group.heading}>
        <div className="th-search-heading">{group.heading}</div>
        {group.results.map((result) =>
          option(
            result.key,
            result.pick,
            <>
              <Icon name={result.icon} size={16} />
              <span className="th-search-label">{result.label}</span>
              <span className="th-search-note">{result.note}</span>
            </>,
          ),
        )}
      </div>
    ));
  }

  return (
    <div role="search" className="th-search" ref={box}>
      <Icon name="search-lg" size={16} className="th-search-icon" />
      <input
        ref={field}
        type="search"
        role="combobox"
        aria-expanded={open}
        aria-controls="th-search-results"
        aria-activedescendant={open && active >= 0 ? `th-search-option-${active}` : undefined}
        name={t.shell.search}
        aria-label={t.shell.search}
        placeholder={t.shell.search}
        className="th-search-input"
        value={value}
        onFocus={show}
        onPointerDown={show}
        onChange={(event) => {
          setValue(event.target.value);
          setActive(-1);
          setOpen(true);
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape") setOpen(false);
          if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            if (!open) show();
            const last = options.length - 1;
            if (event.key === "ArrowDown") setActive((current) => Math.min(current + 1, last));
            else setActive((current) => Math.max(current - 1, -1));
          }
          if (event.key === "Enter") {
            const pick = open && active >= 0 ? options[active] : undefined;
            if (pick) {
              event.preventDefault();
              pick();
              return;
            }
            setRecent(rememberSearch(value));
            setValue(value.trim());
            setOpen(false);
          }
        }}
      />
      {open && (
        <div className="th-search-results" id="th-search-results" role="listbox" aria-label={t.shell.search}>
          {body}
        </div>
      )}
    </div>
  );
}
