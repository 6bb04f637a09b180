// One group of report lines to decide: what its lines say, where they come from, and the ways
// to decide it, with the track and album pickers over the catalogue.

import { useId, useState } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice, Tag } from "../../ui/components";
import { AddTrackForm } from "./AddTrackForm";
import { useAmounts } from "./amounts";
import { mayAddTrack, type TrackFields } from "./trackEntry";
import {
  albumFirst,
  codeLine,
  decisionPhrase,
  groupLabel,
  monthsText,
  rememberChoice,
  reportsPhrase,
  searchTracks,
  type CatalogueTrack,
  type Decide,
  type LineGroup,
} from "./shape";
import { TrackList } from "./TrackList";

type Picker = "none" | "track" | "album";

export interface LineGroupCardProps {
  group: LineGroup;
  tracks: CatalogueTrack[];
  busy: boolean;
  selected: boolean;
  onSelect: (on: boolean) => void;
  onDecide: (choice: Omit<Decide, "groups">) => void;
  onAdd: () => void;
  onAddTrack: (fields: TrackFields, remember: boolean) => void;
}

export function LineGroupCard({ group, tracks, busy, selected, onSelect, onDecide, onAdd, onAddTrack }: LineGroupCardProps) {
  const { t, locale } = useI18n();
  const amounts = useAmounts();
  const radioName = useId();
  const [picker, setPicker] = useState<Picker>("none");
  const [remember, setRemember] = useState(true);
  const [search, setSearch] = useState("");
  const [picked, setPicked] = useState<string | null>(null);
  const [albumPicks, setAlbumPicks] = useState<string[]>(group.proposed ?? []);
  const [adding, setAdding] = useState(false);

  const label = groupLabel(t, group.kind, group.words);
  const code = codeLine(t, group);
  const kindText = (t.lines.kind as Record<string, string>)[group.kind] ?? "";
  const releases = group.kind !== "album" && group.releases.length > 0 ? t.lines.onReleases(group.releases.join(", ")) : "";
  const detail = [t.lines.lineCount(group.lines), monthsText(t, locale, group.months), releases, reportsPhrase(t, group.reports)]
    .filter((part) => part !== "")
    .join(" · ");
  // A hidden remember box counts as checked.
  const rememberBox = group.rememberTrack ? remember : true;
  // Searched only while a picker is open: a page of cards over a large catalogue would search it
  // once a card on every click.
  const found = picker === "none" ? [] : searchTracks(picker === "album" ? albumFirst(tracks, group) : tracks, search);
  const titleOf = (id: string) => tracks.find((track) => track.id === id)?.title;
  const toggle = (next: Picker) => setPicker((current) => (current === next ? "none" : next));

  const albumButton = () => {
    if (albumPicks.length === 1 && titleOf(albumPicks[0]) !== undefined) return t.lines.tieTo(group.lines, titleOf(albumPicks[0]) ?? "");
    return t.lines.tieAlbum(group.lines, albumPicks.length);
  };

  return (
    <article className={`th-panel th-line-group${selected ? " th-line-group-selected" : ""}`} data-group={group.id}>
      <div className="th-line-group-top">
        <input type="checkbox" aria-label={t.lines.select} checked={selected} onChange={(event) => onSelect(event.target.checked)} />
        <div className="th-line-group-main">
          <div className="th-line-group-title">
            <h3>{label}</h3>
            <Tag>{group.distributor}</Tag>
            {group.blocking && <Tag tone="warn">{t.lines.blocks}</Tag>}
            {group.correcting && <Tag tone="warn">{t.lines.correctingTag}</Tag>}
            {group.late && <Tag tone="warn">{t.sales.late}</Tag>}
          </div>
          <div className="th-line-group-kind">{code ? `${kindText} · ${code}` : kindText}</div>
          <div className="th-line-group-detail">{detail}</div>
          {group.late && <div className="th-line-group-detail th-warn">{t.sales.lateNote}</div>}
        </div>
        <div className="th-lines-amounts">
          {group.totals.map((total, index) => (
            <div key={index}>{amounts([total])}</div>
          ))}
        </div>
      </div>

      {group.choices.length > 1 && (
        <Notice icon="alert-triangle">
          <div>{t.lines.disputed}</div>
          <div className="th-line-group-choices">
            {group.choices.map((choice, index) => (
              <Button
                key={index}
                size="sm"
                disabled={busy}
                onClick={() =>
                  onDecide({
                    leaveOut: choice.decision === "leave_out",
                    tracks: choice.decision === "leave_out" ? [] : choice.tracks.map((track) => track.id),
                    remember: rememberChoice(group, choice),
                  })
                }
              >
                {`${decisionPhrase(t, choice.decision, choice.tracks)} · ${choice.remembered ? t.lines.remembered : t.lines.once}`}
              </Button>
            ))}
          </div>
        </Notice>
      )}

      <div className="th-line-group-actions">
        <div className="th-line-group-buttons">
          {group.kind === "isrc" && group.words.isrc && (
            <Button size="sm" icon="plus" disabled={busy} onClick={onAdd}>
              {t.lines.addToCatalogue}
            </Button>
          )}
          {mayAddTrack(group) && (
            <Button size="sm" icon="plus" disabled={busy} onClick={() => setAdding((open) => !open)}>
              {t.sales.addTrack}
            </Button>
          )}
          {group.kind === "album" && (
            <Button size="sm" disabled={busy} onClick={() => toggle("album")}>
              {t.lines.albumTracks}
            </Button>
          )}
          <Button size="sm" disabled={busy} onClick={() => toggle("track")}>
            {t.lines.aTrack}
          </Button>
          <Button
            size="sm"
            tone="quiet"
            disabled={busy}
            onClick={() => onDecide({ leaveOut: true, tracks: [], remember: group.rememberLeaveOut && rememberBox })}
          >
            {group.rememberLeaveOut ? t.lines.leaveOut : t.lines.leaveOutOnce}
          </Button>
        </div>
        {group.rememberTrack ? (
          <label className="th-line-group-remember">
            <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
            {t.lines.remember(group.distributor)}
          </label>
        ) : (
          <span className="th-muted th-line-group-remember">{t.lines.onceOnlyNote}</span>
        )}
      </div>

      {adding && (
        <AddTrackForm
          group={group}
          busy={busy}
          onCancel={() => setAdding(false)}
          onAdd={(fields) => onAddTrack(fields, remember && group.rememberTrack)}
        />
      )}

      {picker !== "none" && (
        <div className="th-line-picker">
          {picker === "album" && <p className="th-line-picker-hint">{t.lines.albumHint}</p>}
          {picker === "album" && group.proposed.length > 0 && <p className="th-line-picker-hint">{t.lines.proposedHint}</p>}
          {picker === "album" && (group.releaseTracks ?? []).length > 0 && (
            <p className="th-line-picker-hint">{group.words.release ? t.lineTies.albumFirst(group.words.release) : t.lineTies.albumFirstNoName}</p>
          )}
          <TrackList
            tracks={found}
            search={search}
            onSearch={setSearch}
            control={(track) =>
              picker === "album" ? (
                <input
                  type="checkbox"
                  checked={albumPicks.includes(track.id)}
                  onChange={(event) =>
                    setAlbumPicks((current) => (event.target.checked ? [...current, track.id] : current.filter((id) => id !== track.id)))
                  }
                />
              ) : (
                <input type="radio" name={radioName} checked={picked === track.id} onChange={() => setPicked(track.id)} />
              )
            }
          />
          <div className="th-confirm-actions">
            <Button size="sm" onClick={() => setPicker("none")}>
              {t.lines.cancel}
            </Button>
            {picker === "album" ? (
              <Button
                size="sm"
                tone="filled"
                disabled={busy || albumPicks.length === 0}
                onClick={() => onDecide({ leaveOut: false, tracks: albumPicks, remember: remember && group.rememberTrack })}
              >
                {albumButton()}
              </Button>
            ) : (
              <Button
                size="sm"
                tone="filled"
                disabled={busy || picked === null}
                onClick={() => picked && onDecide({ leaveOut: false, tracks: [picked], remember: remember && group.rememberTrack })}
              >
                {t.lines.tieTo(group.lines, picked ? titleOf(picked) ?? picked : "…")}
              </Button>
            )}
          </div>
        </div>
      )}
    </article>
  );
}
