// The top of a long list of line groups, kept in view while it scrolls: the search over the
// groups with a way to select those shown, and, once several are selected, what can be done to
// all of them at once: add their tracks to the catalogue, tie them to one track, or leave them
// out after saying what that does.

import { useId, useState } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice } from "../../ui/components";
import { ListSearch } from "../../ui/ListSearch";
import { allAddable, allRememberable, linesOf, searchTracks, type CatalogueTrack, type Decide, type LineGroup } from "./shape";
import { TrackList } from "./TrackList";

type Open = "none" | "tie" | "leaveOut";

export interface GroupsToolbarProps {
  total: number;
  shown: LineGroup[];
  search: string;
  onSearch: (text: string) => void;
  chosen: LineGroup[];
  tracks: CatalogueTrack[];
  busy: boolean;
  onSelect: (ids: string[]) => void;
  onClear: () => void;
  onAdd: (isrcs: string[]) => void;
  onDecide: (choice: Omit<Decide, "groups">) => void;
}

export function GroupsToolbar({ total, shown, search, onSearch, chosen, tracks, busy, onSelect, onClear, onAdd, onDecide }: GroupsToolbarProps) {
  const { t } = useI18n();
  return (
    <div className="th-lines-toolbar" data-testid="lines-toolbar">
      <div className="th-lines-toolbar-row">
        <ListSearch
          label={t.lineTies.search}
          value={search}
          onChange={onSearch}
          count={search.trim() !== "" ? t.lineTies.shown(shown.length, total) : undefined}
        />
        {shown.length > 1 && (
          <Button size="sm" tone="quiet" onClick={() => onSelect(shown.map((group) => group.id))}>
            {t.lineTies.selectShown(shown.length)}
          </Button>
        )}
      </div>
      {chosen.length > 1 && (
        // Keyed by the selection so that an open picker or question starts over when it changes.
        <SelectionBar
          key={chosen.map((group) => group.id).join(" ")}
          chosen={chosen}
          tracks={tracks}
          busy={busy}
          onClear={onClear}
          onAdd={onAdd}
          onDecide={onDecide}
        />
      )}
    </div>
  );
}

function SelectionBar({
  chosen,
  tracks,
  busy,
  onClear,
  onAdd,
  onDecide,
}: Pick<GroupsToolbarProps, "chosen" | "tracks" | "busy" | "onClear" | "onAdd" | "onDecide">) {
  const { t } = useI18n();
  const radioName = useId();
  const [open, setOpen] = useState<Open>("none");
  const [search, setSearch] = useState("");
  const [picked, setPicked] = useState<string | null>(null);
  const [remember, setRemember] = useState(true);
  const lines = linesOf(chosen);
  const rememberable = allRememberable(chosen);
  const found = searchTracks(tracks, search);
  const pickedTitle = picked ? (tracks.find((track) => track.id === picked)?.title ?? picked) : "…";
  const toggle = (next: Open) => setOpen((current) => (current === next ? "none" : next));

  return (
    <div className="th-lines-selection">
      <Notice
        icon="dotpoints-01"
        action={
          <div className="th-confirm-actions">
            <Button size="sm" tone="quiet" onClick={onClear}>
              {t.lines.clearSelection}
            </Button>
            {allAddable(chosen) && (
              <Button size="sm" disabled={busy} onClick={() => onAdd(chosen.map((group) => group.words.isrc ?? ""))}>
                {t.lines.addSelected}
              </Button>
            )}
            <Button size="sm" disabled={busy} aria-expanded={open === "tie"} onClick={() => toggle("tie")}>
              {t.lineTies.tieSelected}
            </Button>
            <Button size="sm" tone="filled" disabled={busy} aria-expanded={open === "leaveOut"} onClick={() => toggle("leaveOut")}>
              {t.lines.leaveOutSelected}
            </Button>
          </div>
        }
      >
        {t.lines.selected(chosen.length)}
      </Notice>

      {open === "leaveOut" && (
        <div role="alertdialog" aria-label={t.lines.leaveOutSelected}>
          <Notice
            icon="alert-triangle"
            action={
              <div className="th-confirm-actions">
                <Button size="sm" onClick={() => setOpen("none")}>
                  {t.lines.cancel}
                </Button>
                <Button size="sm" tone="filled" disabled={busy} onClick={() => onDecide({ leaveOut: true, tracks: [], remember: false })}>
                  {t.lineTies.leaveOutConfirmAction}
                </Button>
              </div>
            }
          >
            {t.lineTies.leaveOutConfirm(lines, chosen.length)}
          </Notice>
        </div>
      )}

      {open === "tie" && (
        <div className="th-line-picker th-lines-selection-picker" data-testid="selection-picker">
          <p className="th-line-picker-hint">{t.lineTies.tieHint(lines, chosen.length)}</p>
          <TrackList
            tracks={found}
            search={search}
            onSearch={setSearch}
            control={(track) => <input type="radio" name={radioName} checked={picked === track.id} onChange={() => setPicked(track.id)} />}
          />
          <div className="th-lines-selection-picker-foot">
            {rememberable && (
              <label className="th-line-group-remember">
                <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
                {t.lineTies.rememberAll}
              </label>
            )}
            <div className="th-confirm-actions">
              <Button size="sm" onClick={() => setOpen("none")}>
                {t.lines.cancel}
              </Button>
              <Button
                size="sm"
                tone="filled"
                disabled={busy || picked === null}
                onClick={() => picked && onDecide({ leaveOut: false, tracks: [picked], remember: rememberable && remember })}
              >
                {t.lines.tieTo(lines, pickedTitle)}
              </Button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
