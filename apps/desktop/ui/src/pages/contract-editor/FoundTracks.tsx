// The tracks of the imported reports that the catalogue lacks, offered on the contract form: the
// label ticks those of this contract and adds them to the catalogue without leaving the form;
// once added they are ticked for the contract.

import { useRef, useState } from "react";
import type { FoundTrack } from "../catalogue/shape";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice } from "../../ui/components";
import { ListPager, usePage } from "../../ui/ListPager";
import { tracksPerPage } from "./TrackPicker";
import { isPicked, pickedIsrcs } from "./found";

export function FoundTracks({
  found,
  artist,
  adding,
  failure,
  onAdd,
}: {
  found: readonly FoundTrack[];
  artist: string;
  adding: boolean;
  failure: string | null;
  onAdd: (isrcs: string[]) => void;
}) {
  const { t } = useI18n();
  const f = t.work.form;
  const [choices, setChoices] = useState<Record<string, boolean>>({});
  const picked = pickedIsrcs(found, artist, choices);
  const [page, turn] = usePage(found, tracksPerPage, artist);
  const list = useRef<HTMLDivElement>(null);

  return (
    <div className="th-editor-found" data-testid="found-tracks">
      <p className="th-editor-found-intro">
        <strong>{f.foundTitle(found.length)}</strong> {f.foundHint}
      </p>
      <div className="th-list-scroll th-editor-found-list" ref={list}>
        <table className="th-table th-table-sticky th-track-table">
          <thead>
            <tr>
              <th className="th-track-tick" />
              <th>{f.colTrack}</th>
              <th>{f.colArtist}</th>
              <th>{f.colIsrc}</th>
            </tr>
          </thead>
          <tbody>
            {page.rows.map((track) => (
              <tr key={track.isrc} data-isrc={track.isrc}>
                <td className="th-track-tick">
                  <input
                    type="checkbox"
                    aria-label={f.foundPick(track.title || track.isrc)}
                    checked={isPicked(track, artist, choices)}
                    onChange={(event) => {
                      const on = event.target.checked;
                      setChoices((current) => ({ ...current, [track.isrc]: on }));
                    }}
                  />
                </td>
                <td className="th-editor-track-title">{track.title || track.isrc}</td>
                <td className="th-muted">{track.artist ?? ""}</td>
                <td className="th-catalogue-isrc">{track.isrc}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <ListPager
        page={page}
        onTurn={(index) => {
          turn(index);
          list.current?.scrollTo({ top: 0 });
        }}
      />
      {failure && (
        <div role="alert">
          <Notice icon="alert-triangle">{failure}</Notice>
        </div>
      )}
      <Button size="sm" tone="filled" icon="plus" disabled={adding || picked.length === 0} onClick={() => onAdd(picked)}>
        {f.foundAdd(picked.length)}
      </Button>
    </div>
  );
}
