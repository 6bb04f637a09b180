// The report lines the core could not tie to a track, grouped by what identifies them: each
// group is decided once (tied to a track or to an album's tracks, added to the catalogue, or left
// out as not a sale), remembered for the distributor's next reports when its words allow it. The
// lines a remembered leave-out took from later reports, and the label's decisions, follow.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { core } from "../../data/core";
import { periodLabel } from "../statements/readers";
import { keys } from "../../data/queries";
import { number } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, EmptyState, Notice, PageHeader, PageSection, SectionTitle, Tag } from "../../ui/components";
import { ListPager, usePage } from "../../ui/ListPager";
import type { IconName } from "../../ui/icons";
import { useSay } from "../../ui/Toasts";
import { useAmounts } from "./amounts";
import { GroupsToolbar } from "./GroupsToolbar";
import { LineGroupCard } from "./LineGroupCard";
import { addTrackArguments, type TrackFields } from "./trackEntry";
import {
  catalogueTracks,
  decisionPhrase,
  groupLabel,
  linesOf,
  reportsPhrase,
  searchGroups,
  type Decide,
  type Decision,
  type LinesView,
} from "./shape";
import "./lines.css";

const examples = () => import("../../data/mockCorrections");

// The groups drawn at once: a report of thousands of unknown recordings is read a page at a time.
const groupsPerPage = 100;

export function LinesPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const view = useQuery({ queryKey: keys.lines, queryFn: () => core.linesToMatch() as Promise<LinesView> });
  const catalogue = useQuery({ queryKey: keys.catalogue, queryFn: () => core.catalogue() });
  const amounts = useAmounts();
  const [selected, setSelected] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [forgetting, setForgetting] = useState<string | null>(null);
  const [search, setSearch] = useState("");

  // Made once for each answer, search and selection: with thousands of groups, a click redraws
  // one page and looks each group up once.
  const data = view.data;
  const groups = useMemo(() => (Array.isArray(data?.groups) ? data.groups : []), [data]);
  const tracks = useMemo(() => catalogueTracks(catalogue.data), [catalogue.data]);
  const selectedIds = useMemo(() => new Set(selected), [selected]);
  const chosen = useMemo(() => groups.filter((group) => selectedIds.has(group.id)), [groups, selectedIds]);
  const shown = useMemo(() => searchGroups(t, groups, search), [t, groups, search]);
  const [page, turn] = usePage(shown, groupsPerPage, search);

  if (!view.isSuccess || !data) return null;

  const run = async (action: () => Promise<void>, toast: () => [string, IconName]) => {
    setError(null);
    setBusy(true);
    try {
      await action();
    } catch (failure) {
      setError(codeOf(failure) === "lines_once_only" ? t.lines.onceOnly : t.lines.failed);
      setBusy(false);
      await client.invalidateQueries();
      return;
    }
    setBusy(false);
    setSelected([]);
    await client.invalidateQueries();
    const [text, icon] = toast();
    say(text, icon);
  };

  const decide = (choice: Decide) => {
    const count = linesOf(choice.groups);
    return run(
      async () => {
        if (isInApp) {
          const args: Record<string, unknown> = {
            groups: choice.groups.map((group) => ({ distributor: group.distributor, key: group.key })),
            remember: choice.remember,
          };
          if (choice.leaveOut) args.leave_out = true;
          else args.tracks = choice.tracks;
          await actOp("lines.decide", args);
        } else {
          const picked = choice.tracks.map((id) => ({ id, title: tracks.find((track) => track.id === id)?.title ?? id }));
          await (await examples()).decideLinesExample(
            choice.groups.map((group) => group.id),
            { leaveOut: choice.leaveOut, tracks: picked, remember: choice.remember },
          );
        }
      },
      () => {
        if (choice.leaveOut) return [t.lines.saidLeftOut(count), "check-circle"];
        if (choice.tracks.length > 1) return [t.lines.saidAlbum(count, choice.tracks.length), "disc-01"];
        const title = tracks.find((track) => track.id === choice.tracks[0])?.title || choice.tracks[0];
        return [t.lines.saidTied(count, title), "disc-01"];
      },
    );
  };

  const addTracks = (isrcs: string[]) =>
    run(
      async () => {
        if (isInApp) await actOp("catalogue.add_tracks", { isrcs });
        else await (await examples()).addTracksExample(isrcs);
      },
      () => [t.lines.tracksAdded(isrcs.length), "disc-01"],
    );

  // A track added from a group's line and the group tied to it, in one act.
  const addTrack = (group: (typeof groups)[number], fields: TrackFields, remember: boolean) =>
    run(
      async () => {
        if (isInApp) await actOp("catalogue.add_track", addTrackArguments(group, fields, remember));
        else await (await examples()).addTrackExample(group.id, fields.title.trim());
      },
      () => [t.sales.addedTied(group.lines, fields.title.trim()), "disc-01"],
    );

  const forget = (id: string) => {
    setForgetting(null);
    return run(
      async () => {
        if (isInApp) await actOp("lines.forget", { id });
        else await (await examples()).forgetRuleExample(id);
      },
      () => [t.lines.choiceForgotten, "x-close"],
    );
  };

  const reopen = (rule: string, report: string) =>
    run(
      async () => {
        if (isInApp) await actOp("lines.reopen", { rule, report });
        else await (await examples()).reopenLinesExample(rule, report);
      },
      () => [t.lines.linesReopened, "check-circle"],
    );

  const toggle = (id: string, on: boolean) => setSelected((current) => (on ? [...current.filter((x) => x !== id), id] : current.filter((x) => x !== id)));
  const summary =
    data.lines > 0
      ? t.lines.summary(data.lines, groups.length) +
        (data.blocking > 0 && data.period ? ` · ${t.lines.blocking(data.blocking, periodLabel(t, locale, data.period))}` : "")
      : "";
  const correcting = Array.isArray(data.correcting) ? data.correcting : [];

  return (
    <div className="th-lines">
      <PageHeader title={t.lines.title} back={{ to: "/statements", label: t.nav.statements }} meta={<Tag>{number(locale, data.lines)}</Tag>} />
      <PageSection grey>
        <p className="th-lines-intro">{t.lines.intro}</p>
        {summary && <p className="th-lines-summary">{summary}</p>}
        {correcting.length > 0 && (
          <Notice icon="clock-rewind">{t.lines.correctingNote(correcting.map((entry) => periodLabel(t, locale, entry.period)).join(", "))}</Notice>
        )}
        {error && (
          <div role="alert">
            <Notice icon="alert-triangle">{error}</Notice>
          </div>
        )}
      </PageSection>
      <PageSection>
        {groups.length > 1 && (
          <GroupsToolbar
            total={groups.length}
            shown={shown}
            search={search}
            onSearch={setSearch}
            chosen={chosen}
            tracks={tracks}
            busy={busy}
            onSelect={(ids) =>
              setSelected((current) => {
                const adding = new Set(ids);
                return [...current.filter((id) => !adding.has(id)), ...ids];
              })
            }
            onClear={() => setSelected([])}
            onAdd={(isrcs) => void addTracks(isrcs)}
            onDecide={(choice) => void decide({ ...choice, groups: chosen })}
          />
        )}
        {groups.length === 0 ? (
          <EmptyState title={t.lines.noneTitle} hint={t.lines.noneHint} />
        ) : shown.length === 0 ? (
          <p className="th-muted">{t.lineTies.noGroup}</p>
        ) : (
          <div className="th-line-groups">
            {page.rows.map((group) => (
              <LineGroupCard
                key={`${group.id}-${view.dataUpdatedAt}`}
                group={group}
                tracks={tracks}
                busy={busy}
                selected={selectedIds.has(group.id)}
                onSelect={(on) => toggle(group.id, on)}
                onDecide={(choice) => void decide({ ...choice, groups: [group] })}
                onAdd={() => void addTracks([group.words.isrc ?? ""])}
                onAddTrack={(fields, remember) => void addTrack(group, fields, remember)}
              />
            ))}
          </div>
        )}
        <ListPager page={page} onTurn={(index) => {
          turn(index);
          document.querySelector(".th-lines-toolbar")?.scrollIntoView({ block: "start" });
        }} />
      </PageSection>
      {Array.isArray(data.taken) && data.taken.length > 0 && (
        <PageSection>
          <SectionTitle title={t.lines.takenTitle} hint={t.lines.takenHint} />
          <ul className="th-lines-rows">
            {data.taken.map((entry) => (
              <li key={`${entry.rule}-${entry.report}`} className="th-lines-row">
                <div className="th-lines-row-main">
                  <div className="th-lines-row-title">
                    <strong>{groupLabel(t, entry.kind, entry.words)}</strong>
                    <Tag>{entry.distributor}</Tag>
                  </div>
                  <div className="th-lines-row-detail">{[t.lines.lineCount(entry.lines), reportsPhrase(t, entry.reports)].join(" · ")}</div>
                </div>
                <div className="th-lines-amounts">{amounts(entry.totals)}</div>
                <Button size="sm" disabled={busy} onClick={() => void reopen(entry.rule, entry.report)}>
                  {t.lines.reopen}
                </Button>
              </li>
            ))}
          </ul>
        </PageSection>
      )}
      {Array.isArray(data.decisions) && data.decisions.length > 0 && (
        <PageSection grey>
          <SectionTitle title={t.lines.decisionsTitle} hint={t.lines.decisionsHint} />
          <ul className="th-lines-rows">
            {data.decisions.map((decision) => (
              <DecisionRow
                key={decision.id}
                decision={decision}
                busy={busy}
                confirming={forgetting === decision.id}
                onAsk={() => setForgetting(decision.id)}
                onCancel={() => setForgetting(null)}
                onForget={() => void forget(decision.id)}
              />
            ))}
          </ul>
        </PageSection>
      )}
    </div>
  );
}

function DecisionRow({
  decision,
  busy,
  confirming,
  onAsk,
  onCancel,
  onForget,
}: {
  decision: Decision;
  busy: boolean;
  confirming: boolean;
  onAsk: () => void;
  onCancel: () => void;
  onForget: () => void;
}) {
  const { t } = useI18n();
  const amounts = useAmounts();
  const unreadable = decision.standing === "unreadable";
  const detail = unreadable
    ? t.lines.unreadableNote
    : [
        decisionPhrase(t, decision.decision, decision.tracks ?? []),
        decision.remembered ? t.lines.remembered : t.lines.once,
        t.lines.nowLines(decision.lines),
        ...(decision.totals ?? []).map((total) => amounts([total])),
      ].join(" · ");
  const warnings: string[] = [];
  if (decision.standing === "void") warnings.push(t.lines.voidNote);
  if (decision.standing === "disputed") warnings.push(t.lines.disputedNote);
  for (const entry of decision.overridden ?? []) {
    warnings.push(t.lines.overriddenNote(entry.lines, amounts(entry.totals), entry.track.title || entry.track.id));
  }
  return (
    <li className="th-lines-decision" data-rule={decision.id}>
      <div className="th-lines-row">
        <div className="th-lines-row-main">
          <div className="th-lines-row-title">
            <strong>{unreadable ? t.lines.unreadable : groupLabel(t, decision.kind, decision.words)}</strong>
            <Tag>{decision.distributor}</Tag>
          </div>
          <div className="th-lines-row-detail">{detail}</div>
          {warnings.map((warning) => (
            <div key={warning} className="th-lines-warning">
              {warning}
            </div>
          ))}
        </div>
        {!confirming && (
          <Button size="sm" tone="quiet" disabled={busy} onClick={onAsk}>
            {t.lines.forget}
          </Button>
        )}
      </div>
      {confirming && (
        <Notice
          icon="alert-triangle"
          action={
            <div className="th-confirm-actions">
              <Button size="sm" onClick={onCancel}>
                {t.lines.cancel}
              </Button>
              <Button size="sm" tone="filled" disabled={busy} onClick={onForget}>
                {t.lines.forget}
              </Button>
            </div>
          }
        >
          {t.lines.forgetConfirm}
        </Notice>
      )}
    </li>
  );
}
