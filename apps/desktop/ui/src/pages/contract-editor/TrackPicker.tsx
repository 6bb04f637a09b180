// The tracks a contract covers, picked from the whole catalogue: a table with its search at the
// top and its header in view, each track with its version and ISRC so that takes of one title
// are told apart. Above it, when the imported reports name tracks the catalogue lacks, the offer
// to add them here.

import { Link } from "@tanstack/react-router";
import { Fragment, useRef, useState, type ReactNode } from "react";
import { number } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, SectionTitle } from "../../ui/components";
import { ListPager, usePage } from "../../ui/ListPager";
import { ListSearch } from "../../ui/ListSearch";
import { searchList } from "../../ui/listSearch";
import { isDisabled, isTicked, type CatalogueTrack, type FormValues, type Setting } from "./form";
import { titleAndVersion } from "./shape";

// The tracks drawn at once: a catalogue of thousands is read a page at a time, the search
// narrowing the whole of it.
export const tracksPerPage = 500;

export interface UntickQuestion {
  track: string;
  text: string;
  keep: () => void;
  untick: () => void;
}

export function TrackPicker({
  values,
  setting,
  hint,
  problem,
  question,
  offer,
  onTick,
}: {
  values: FormValues;
  setting: Setting;
  hint?: string;
  problem: ReactNode;
  question: UntickQuestion | null;
  // The tracks of the imported reports to add to the catalogue, or null when there are none.
  offer: ReactNode;
  onTick: (track: CatalogueTrack) => void;
}) {
  const { t, locale } = useI18n();
  const f = t.work.form;
  const [search, setSearch] = useState("");
  const [onlyTicked, setOnlyTicked] = useState(false);
  const tracks = setting.tracks;
  const ticked = tracks.filter((track) => isTicked(values, setting, track)).length;
  const rows = searchList(onlyTicked ? tracks.filter((track) => isTicked(values, setting, track)) : tracks, search, (track) => [
    track.title,
    track.artist,
    track.isrc,
    track.contract,
  ]);
  const [page, turn] = usePage(rows, tracksPerPage, `${onlyTicked} ${search}`);
  const list = useRef<HTMLDivElement>(null);

  return (
    <div className="th-track-picker" data-testid="track-picker">
      <SectionTitle title={f.tracks} hint={tracks.length === 0 ? undefined : hint} />
      {problem}
      {offer}
      {tracks.length === 0 ? (
        !offer && (
          <p className="th-editor-empty">
            {f.noTracks} <Link to="/catalogue">{f.catalogueLink}</Link>
          </p>
        )
      ) : (
        <>
          <div className="th-list-bar th-track-picker-bar">
            <ListSearch label={f.trackSearch} value={search} onChange={setSearch} />
            <label className="th-track-picker-only">
              <input type="checkbox" checked={onlyTicked} onChange={(event) => setOnlyTicked(event.target.checked)} />
              {f.onlyTicked}
            </label>
            <span className="th-list-search-count" data-testid="ticked-count">
              {f.tickedCount(number(locale, ticked), number(locale, tracks.length), ticked)}
            </span>
          </div>
          <div className="th-list-scroll th-track-picker-list" ref={list}>
            {rows.length === 0 ? (
              <p className="th-list-none">{f.noTrackFound(search.trim())}</p>
            ) : (
              <table className="th-table th-table-sticky th-track-table">
                <thead>
                  <tr>
                    <th className="th-track-tick" />
                    <th>{f.colTrack}</th>
                    <th>{f.colVersion}</th>
                    <th>{f.colArtist}</th>
                    <th>{f.colIsrc}</th>
                  </tr>
                </thead>
                <tbody>
                  {page.rows.map((track) => {
                    const disabled = isDisabled(values, setting, track);
                    const { title, version } = titleAndVersion(track.title);
                    return (
                      <Fragment key={track.id}>
                        <tr data-track={track.id} className={disabled ? "th-dimmed" : undefined}>
                          <td className="th-track-tick">
                            <input
                              type="checkbox"
                              aria-label={track.title}
                              checked={isTicked(values, setting, track)}
                              disabled={disabled}
                              onChange={() => onTick(track)}
                            />
                          </td>
                          <td className="th-editor-track-title">{title}</td>
                          <td>{version}</td>
                          <td className="th-muted">{disabled && track.contract ? f.alreadyCovered(track.contract) : (track.artist ?? "")}</td>
                          <td className="th-catalogue-isrc">{track.isrc ?? ""}</td>
                        </tr>
                        {question?.track === track.id && (
                          <tr data-question-for={track.id}>
                            <td colSpan={5}>
                              <div className="th-editor-question" role="alert">
                                <p>{question.text}</p>
                                <div className="th-choice-pair">
                                  <Button size="sm" onClick={question.keep}>
                                    {f.keepTicked}
                                  </Button>
                                  <Button size="sm" tone="filled" onClick={question.untick}>
                                    {f.untick}
                                  </Button>
                                </div>
                              </div>
                            </td>
                          </tr>
                        )}
                      </Fragment>
                    );
                  })}
                </tbody>
              </table>
            )}
          </div>
          <ListPager
            page={page}
            onTurn={(index) => {
              turn(index);
              list.current?.scrollTo({ top: 0 });
            }}
          />
        </>
      )}
    </div>
  );
}
