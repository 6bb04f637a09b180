// The catalogue's tracks as a picker lists them: a search over title, artist and ISRC, then one
// row a track with its control (a radio button or a checkbox), title, artist, ISRC and contract.

import type { ReactNode } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import type { CatalogueTrack } from "./shape";

export function TrackList({
  tracks,
  search,
  onSearch,
  control,
}: {
  tracks: CatalogueTrack[];
  search: string;
  onSearch: (text: string) => void;
  control: (track: CatalogueTrack) => ReactNode;
}) {
  const { t } = useI18n();
  return (
    <>
      <input
        className="th-input th-selectable"
        type="search"
        placeholder={t.lines.search}
        aria-label={t.lines.search}
        value={search}
        onChange={(event) => onSearch(event.target.value)}
      />
      {tracks.length === 0 ? (
        <p className="th-muted">{t.lines.noTrackFound}</p>
      ) : (
        <ul className="th-line-picker-list">
          {tracks.map((track) => (
            <li key={track.id}>
              <label>
                {control(track)}
                <span className="th-line-picker-title">{track.title}</span>
                <span className="th-line-picker-artist">{track.artist}</span>
                <span className="th-line-picker-isrc">{track.isrc}</span>
                <span className="th-line-picker-contract">{track.contract || t.lines.noContract}</span>
              </label>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
