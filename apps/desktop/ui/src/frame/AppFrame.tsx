// The frame around every page but the welcome flow: the sidebar, the top bar with the search
// box, the update notices, and the page itself. Inside the program it keeps the data fresh and
// takes files dropped on the window as reports to import.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, Outlet, useLocation, useNavigate, useRouter } from "@tanstack/react-router";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { isInApp, onMailState, onSyncState, onUpdateState, updateState, type UpdaterState } from "../bridge/bridge";
import { keys, useRequests, useStatementRun, useSuggestions, useWorkspace } from "../data/queries";
import type { GateItem, MailboxState } from "../data/types";
import { number, shortMonth } from "../format/format";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "../ui/Icon";
import type { IconName } from "../ui/icons";
import { Button, LinkButton, Notice, TopLine } from "../ui/components";
import { pendingImportFile } from "./handoff";
import { readMissingAgain, useMissingFiles } from "./missingFiles";
import { moveText, periodMove, runSeen, type PeriodMove, type RunSeen } from "./periodMove";
import { SearchBox } from "./SearchBox";
import { UpdateReadyCard } from "./UpdateReadyCard";
import { useListener } from "./useListener";

const isMac = isInApp && typeof navigator !== "undefined" && /Mac/.test(navigator.userAgent);

export function sideWidth(expanded: boolean): string {
  if (expanded) return "232px";
  return isMac ? "92px" : "64px";
}

interface NavEntry {
  to: string;
  label: string;
  icon: IconName;
  badge?: number;
}

function isActive(path: string, to: string): boolean {
  return to === "/" ? path === "/" : path.startsWith(to);
}

// The mailbox line of the account card, with whether its dot is dim.
export function mailboxLine(states: MailboxState[]): { key: "refused" | "offline" | "reading" | "allUpToDate"; dim: boolean } | null {
  if (states.length === 0) return null;
  if (states.includes("refused")) return { key: "refused", dim: true };
  if (states.includes("offline")) return { key: "offline", dim: true };
  if (states.includes("reading")) return { key: "reading", dim: false };
  return { key: "allUpToDate", dim: false };
}

function HintButton({ icon, hint, disabled, onClick, below = true }: { icon: IconName; hint: string; disabled?: boolean; onClick: () => void; below?: boolean }) {
  return (
    <span className={`th-hover-group ${below ? "th-hint-below" : "th-hint-right"}`}>
      <button type="button" className="th-icon-button" aria-label={hint} disabled={disabled} onClick={onClick}>
        <Icon name={icon} size={18} />
      </button>
      {!disabled && <span className="th-hint">{hint}</span>}
    </span>
  );
}

export function AppFrame() {
  const { locale, t } = useI18n();
  const client = useQueryClient();
  const router = useRouter();
  const navigate = useNavigate();
  const path = useLocation({ select: (location) => location.pathname });
  const workspace = useWorkspace();
  const suggestions = useSuggestions();
  const requests = useRequests();
  const run = useStatementRun();
  const [expanded, setExpanded] = useState(true);
  const [dragging, setDragging] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [forward, setForward] = useState(0);
  const [canGoBack, setCanGoBack] = useState(false);
  const lastConflicts = useRef(0);
  // The period of the last reading of the run (undefined before the first), and the move the
  // label has not dismissed yet.
  const seenRun = useRef<RunSeen | null | undefined>(undefined);
  const [moved, setMoved] = useState<PeriodMove | null>(null);
  const missingFiles = useMissingFiles(client);

  useEffect(() => {
    document.documentElement.style.setProperty("--th-side", sideWidth(expanded));
  }, [expanded]);
  useEffect(() => () => document.documentElement.style.setProperty("--th-side", "0px"), []);

  // Back and forward: the forward count grows on every back move and resets on a new navigation.
  useEffect(() => {
    const update = () => setCanGoBack(router.history.canGoBack());
    update();
    return router.history.subscribe(({ action }: { action: { type: string } }) => {
      if (action.type === "BACK") setForward((count) => count + 1);
      else if (action.type === "FORWARD") setForward((count) => Math.max(0, count - 1));
      else if (action.type === "PUSH" || action.type === "REPLACE") setForward(0);
      update();
    });
  }, [router]);

  // Keeping data fresh inside the program.
  useListener(() =>
    onSyncState((payload) => {
      if (!payload?.ok) return;
      const news = payload.received > 0 || payload.conflicts !== lastConflicts.current;
      lastConflicts.current = payload.conflicts;
      if (news) void client.invalidateQueries();
      // A round may have brought the files a read was waiting for.
      else void readMissingAgain(client);
    }),
  );
  useListener(() =>
    onMailState(() => {
      void client.invalidateQueries({ queryKey: keys.workspace });
      void client.invalidateQueries({ queryKey: keys.suggestions, exact: true });
      // The settings summary carries each mailbox's reading figures and the AI's counts.
      void client.invalidateQueries({ queryKey: ["settings"], exact: true });
    }),
  );
  useEffect(() => {
    if (!isInApp) return;
    const timer = setInterval(() => void client.invalidateQueries({ queryKey: keys.suggestions, exact: true }), 15_000);
    return () => clearInterval(timer);
  }, [client]);

  // The current period moving under the label's feet (an import, a removal, another computer)
  // is said, with why, until the label dismisses it.
  useEffect(() => {
    if (!run.isSuccess) return;
    const now = runSeen(run.data);
    if (seenRun.current !== undefined) {
      const move = periodMove(seenRun.current, now);
      if (move) setMoved(move);
    }
    seenRun.current = now;
  }, [run.isSuccess, run.data]);

  // Files dropped on the window.
  const handOn = (file: { path?: string }) => {
    pendingImportFile.put(file);
    void navigate({ to: "/reports/import" });
  };
  useListener(async () => {
    const webview = await import("../bridge/shell/webview");
    return webview.onDragDropEvent((event) => {
      if (event.type === "enter" || event.type === "over") setDragging(true);
      else if (event.type === "leave") setDragging(false);
      else {
        setDragging(false);
        if (event.paths.length > 0) handOn({ path: event.paths[0] });
      }
    });
  });
  useEffect(() => {
    if (isInApp) return;
    let depth = 0;
    const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
    const enter = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth += 1;
      setDragging(true);
    };
    const leave = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragging(false);
    };
    const over = (event: DragEvent) => {
      if (carriesFiles(event)) event.preventDefault();
    };
    const drop = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth = 0;
      setDragging(false);
      if ((event.dataTransfer?.files.length ?? 0) > 0) handOn({});
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
    };
    // handOn only navigates; the listeners are set once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Full screen: asked when drawn and after every resize.
  useListener(async () => {
    if (!isMac) return () => undefined;
    const windows = await import("../bridge/shell/window");
    const ask = () => void windows.isFullscreen().then(setFullscreen, () => undefined);
    ask();
    return windows.onResized(ask);
  });

  const updates = useQuery({ queryKey: keys.updates, queryFn: () => updateState(), enabled: isInApp });
  useListener(() => onUpdateState((payload: UpdaterState) => client.setQueryData(keys.updates, payload)));

  const openCount = suggestions.data?.length ?? 0;
  const requestCount = Array.isArray(requests.data) ? requests.data.length : 0;
  const nav: NavEntry[] = [
    { to: "/", label: t.nav.home, icon: "home-line" },
    { to: "/inbox", label: t.nav.inbox, icon: "inbox-01", badge: openCount },
    { to: "/requests", label: t.nav.requests, icon: "message-question-circle", badge: requestCount },
    { to: "/statements", label: t.nav.statements, icon: "receipt-check" },
    { to: "/reports", label: t.nav.reports, icon: "table" },
    { to: "/contracts", label: t.nav.contracts, icon: "file-check-02" },
    { to: "/catalogue", label: t.nav.catalogue, icon: "disc-01" },
    { to: "/archive", label: t.nav.archive, icon: "archive" },
  ];

  const buttons = (toggleHint: string) => (
    <div className="th-window-buttons">
      <HintButton icon="layout-left" hint={toggleHint} onClick={() => setExpanded((value) => !value)} />
      <HintButton icon="chevron-left" hint={t.shell.goBack} disabled={!canGoBack} onClick={() => router.history.back()} />
      <HintButton icon="chevron-right" hint={t.shell.goForward} disabled={forward === 0} onClick={() => router.history.forward()} />
    </div>
  );

  const summary = workspace.data;
  const runView = run.data as { period?: { from: string; to: string }; gate?: GateItem[] } | null | undefined;
  const period = runView?.period;
  // "Nothing to review" is said only when nothing stops the period either.
  const blocking = (runView?.gate ?? []).reduce((sum, item) => sum + (item.blocking ?? 0), 0);
  const line = mailboxLine(summary?.mailboxes.map((mailbox) => mailbox.state) ?? []);
  const freeSpace = isMac && !fullscreen ? 96 : 12;

  let sidebar: ReactNode;
  if (expanded) {
    sidebar = (
      <aside className="th-sidebar" aria-label={t.shell.sidebar}>
        <div className="th-sidebar-top th-drag" data-drag-region style={{ paddingLeft: freeSpace }}>
          {buttons(t.shell.collapseSidebar)}
        </div>
        <div className="th-brand">
          <img src="/brand/mascot.png" alt="" width={30} height={30} />
          <div>
            <div className="th-wordmark th-wordmark-side">Tallyhand</div>
            <div className="th-byline">{t.shell.by} pemdry</div>
          </div>
        </div>
        <nav className="th-nav" aria-label={t.shell.navigation}>
          {nav.map((entry) => {
            const active = isActive(path, entry.to);
            return (
              <Link key={entry.to} to={entry.to} className={`th-nav-entry th-press${active ? " th-nav-active" : ""}`} aria-current={active ? "page" : undefined}>
                <Icon name={entry.icon} size={18} solid={active} />
                <span className="th-nav-label">{entry.label}</span>
                {(entry.badge ?? 0) > 0 && <span className="th-counter">{entry.badge}</span>}
              </Link>
            );
          })}
        </nav>
        <Link to="/settings" className="th-account th-press" aria-label={t.shell.account}>
          <div className="th-account-head">
            <span className="th-initial">{(summary?.name ?? "").charAt(0).toLocaleUpperCase()}</span>
            <div className="th-account-names">
              <div className="th-account-name">{summary?.name || "\u00a0"}</div>
              <div className="th-account-settings">{t.nav.settings}</div>
            </div>
          </div>
          <div className="th-account-lines">
            {(openCount > 0 || blocking === 0) && <div>{t.shell.toReviewNow(openCount)}</div>}
            {blocking > 0 && <div data-testid="lines-blocking">{t.shell.linesBlocking(blocking, number(locale, blocking))}</div>}
            {period && <div>{t.shell.periodNow(shortMonth(locale, period.from), shortMonth(locale, period.to))}</div>}
            {line && (
              <div className="th-mailbox-line">
                <span className={`th-dot${line.dim ? " th-dot-dim" : ""}`} />
                {line.key === "refused" ? t.live.refused : t.shell[line.key]}
              </div>
            )}
            {summary?.example && <div className="th-example">{t.example}</div>}
          </div>
        </Link>
      </aside>
    );
  } else {
    sidebar = (
      <aside className="th-sidebar th-sidebar-collapsed" aria-label={t.shell.sidebar}>
        <div className="th-sidebar-top th-drag" data-drag-region />
        <div className="th-brand th-brand-collapsed">
          <img src="/brand/mascot.png" alt="" width={28} height={28} />
        </div>
        <nav className="th-nav" aria-label={t.shell.navigation}>
          {nav.map((entry) => {
            const active = isActive(path, entry.to);
            return (
              <span key={entry.to} className="th-hover-group th-hint-right">
                <Link to={entry.to} className={`th-nav-entry th-nav-icon th-press${active ? " th-nav-active" : ""}`} aria-label={entry.label} aria-current={active ? "page" : undefined}>
                  <Icon name={entry.icon} size={18} solid={active} />
                  {(entry.badge ?? 0) > 0 && <span className="th-badge-dot" />}
                </Link>
                <span className="th-hint">{entry.label}</span>
              </span>
            );
          })}
        </nav>
        <span className="th-hover-group th-hint-right th-settings-icon">
          <Link to="/settings" className="th-nav-entry th-nav-icon th-press" aria-label={t.shell.account}>
            <Icon name="settings-01" size={18} />
          </Link>
          <span className="th-hint">{t.shell.account}</span>
        </span>
      </aside>
    );
  }

  return (
    <div className="th-frame">
      {dragging && (
        <div className="th-drop-overlay" aria-label={t.shell.dropOverlay}>
          <Icon name="upload-01" size={32} />
          <div>{t.importer.dropHere}</div>
        </div>
      )}
      <TopLine />
      <div className="th-frame-body">
        {sidebar}
        <div className="th-main">
          <div className="th-topbar th-drag" data-drag-region>
            <div className="th-topbar-left">{!expanded && buttons(t.shell.expandSidebar)}</div>
            <SearchBox />
            <div />
          </div>
          {summary?.needsUpdate && (
            <div className="th-update-required">
              <Notice
                icon="alert-triangle"
                action={
                  <LinkButton to="/settings/updates" size="sm">
                    {t.shell.updateNow}
                  </LinkButton>
                }
              >
                {t.shell.updateRequired}
              </Notice>
            </div>
          )}
          {missingFiles && (
            <div className="th-missing-file" role="status" data-testid="missing-file">
              <Notice
                icon="clock-rewind"
                action={
                  <Button size="sm" onClick={() => void readMissingAgain(client)}>
                    {t.shell.missingFileAgain}
                  </Button>
                }
              >
                {t.shell.missingFile}
              </Notice>
            </div>
          )}
          {moved && (
            <div className="th-period-moved" role="status" data-testid="period-moved">
              <Notice
                icon="calendar-date"
                action={
                  <div className="th-confirm-actions">
                    <LinkButton to="/statements" size="sm">
                      {t.nav.statements}
                    </LinkButton>
                    <Button size="sm" onClick={() => setMoved(null)}>
                      {t.shell.periodMovedSeen}
                    </Button>
                  </div>
                }
              >
                {moveText(t, locale, moved)}
              </Notice>
            </div>
          )}
          {isInApp && updates.data && <UpdateReadyCard state={updates.data} />}
          <main className="th-page">
            <Outlet />
          </main>
        </div>
      </div>
    </div>
  );
}
