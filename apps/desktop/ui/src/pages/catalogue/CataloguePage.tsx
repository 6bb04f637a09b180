// The catalogue: the label's tracks with their artist, ISRC, contract, quantities and receipts;
// the tracks the imported reports name and the catalogue lacks, added in one click; and the
// removal of a track that no contract covers. Both lists can run to hundreds of tracks: each has
// its search and its action at the top and a header that stays in view.

import { useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { Fragment, useEffect, useState } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { useLinesToMatch, useWorkspace } from "../../data/queries";
import { decimalText, number } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, EmptyState, LinkButton, Notice, PageHeader, PageSection, SectionTitle, Tag } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { isMissingFile } from "../../frame/missingFiles";
import { ListSearch } from "../../ui/ListSearch";
import { searchList } from "../../ui/listSearch";
import { useSay } from "../../ui/Toasts";
import { pendingCatalogueSearch } from "../../frame/handoff";
import { useCatalogueTracks } from "../contracts/queries";
import { NewTrackForm } from "./NewTrackForm";
import { Receipts } from "./Receipts";
import { catalogueOf, type Track } from "./shape";
import "./catalogue.css";

export function CataloguePage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const catalogue = useCatalogueTracks();
  const lines = useLinesToMatch();
  const workspace = useWorkspace();
  const [confirming, setConfirming] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [addFailure, setAddFailure] = useState<string | null>(null);
  const [removeFailure, setRemoveFailure] = useState<string | null>(null);
  const [search, setSearch] = useState(() => pendingCatalogueSearch.take() ?? "");
  const [foundSearch, setFoundSearch] = useState("");
  // A track picked in the search while this page is already open.
  useEffect(
    () =>
      pendingCatalogueSearch.subscribe(() => {
        const picked = pendingCatalogueSearch.take();
        if (picked !== undefined) setSearch(picked);
      }),
    [],
  );

  const currency = workspace.data?.currency || "EUR";
  const { tracks, found, noCode } = catalogueOf(catalogue.isSuccess ? catalogue.data : undefined);
  const toMatch = typeof (lines.data as { lines?: unknown } | undefined)?.lines === "number" ? (lines.data as { lines: number }).lines : 0;
  const shownTracks = searchList(tracks, search, (track) => [track.title, track.artist, track.isrc, track.contract]);
  const shownFound = searchList(found, foundSearch, (item) => [item.title, item.artist, item.isrc]);
  const shownCount = (shown: number, total: number) =>
    shown === total ? undefined : t.catalogue.shown(number(locale, shown), number(locale, total));

  const addFound = async () => {
    setAddFailure(null);
    setAdding(true);
    const isrcs = found.map((item) => item.isrc);
    try {
      if (isInApp) await actOp("catalogue.add_tracks", { isrcs });
      await client.invalidateQueries();
      say(t.catalogue.added(isrcs.length), "disc-01");
    } catch (error) {
      setAddFailure(actionFailure(t, codeOf(error), t.catalogue.addFailed));
    } finally {
      setAdding(false);
    }
  };

  const remove = async (track: Track) => {
    setRemoveFailure(null);
    setRemoving(true);
    try {
      if (isInApp) {
        const answer = await actOp<{ removed?: unknown }>("catalogue.remove_track", { id: track.id });
        if (answer?.removed !== true) throw new Error("not removed");
      }
      setConfirming(null);
      await client.invalidateQueries();
      say(t.catalogue.removed, "x-close");
    } catch (error) {
      setRemoveFailure(actionFailure(t, codeOf(error), t.catalogue.removeFailed));
    } finally {
      setRemoving(false);
    }
  };

  return (
    <div className="th-catalogue">
      <PageHeader title={t.catalogue.title} meta={catalogue.isSuccess ? <Tag>{t.catalogue.count(tracks.length)}</Tag> : undefined} />
      {found.length > 0 && (
        <PageSection grey>
          <SectionTitle title={t.catalogue.foundTitle(found.length)} hint={t.catalogue.foundHint} />
          <div className="th-catalogue-found-actions">
            <Button tone="filled" icon="plus" disabled={adding} onClick={() => void addFound()}>
              {t.catalogue.addAll(found.length)}
            </Button>
            {noCode > 0 && <span className="th-catalogue-nocode">{t.catalogue.noCode(noCode)}</span>}
          </div>
          {addFailure && (
            <div role="alert">
              <Notice icon="alert-triangle">{addFailure}</Notice>
            </div>
          )}
          {found.length > 1 && (
            <div className="th-list-bar">
              <ListSearch label={t.catalogue.searchFound} value={foundSearch} onChange={setFoundSearch} count={shownCount(shownFound.length, found.length)} />
            </div>
          )}
          <div className="th-list-scroll th-catalogue-found" data-testid="found-list">
            {shownFound.length === 0 ? (
              <p className="th-list-none">{t.catalogue.noMatch(foundSearch.trim())}</p>
            ) : (
              <table className="th-table th-table-sticky">
                <thead>
                  <tr>
                    <th>{t.catalogue.colTrack}</th>
                    <th>{t.catalogue.colArtist}</th>
                    <th>{t.catalogue.colIsrc}</th>
                    <th className="th-number">{t.catalogue.colRows}</th>
                  </tr>
                </thead>
                <tbody>
                  {shownFound.map((item) => (
                    <tr key={item.isrc} data-isrc={item.isrc}>
                      <td>
                        <strong>{item.title || item.isrc}</strong>
                      </td>
                      <td>{item.artist ?? ""}</td>
                      <td className="th-catalogue-isrc">{item.isrc}</td>
                      <td className="th-number">{t.statements.rows(item.rows, number(locale, item.rows))}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </div>
        </PageSection>
      )}
      <PageSection>
        {lines.isSuccess && toMatch > 0 && (
          <Notice action={<LinkButton to="/statements/lines" size="sm">{t.catalogue.linesLink}</LinkButton>}>{t.catalogue.linesToMatch(toMatch)}</Notice>
        )}
        <p className="th-catalogue-intro">{t.catalogue.intro}</p>
        <NewTrackForm />
        {removeFailure && (
          <div role="alert">
            <Notice icon="alert-triangle">{removeFailure}</Notice>
          </div>
        )}
        {tracks.length > 1 && (
          <div className="th-list-bar th-list-bar-sticky">
            <ListSearch label={t.catalogue.search} value={search} onChange={setSearch} count={shownCount(shownTracks.length, tracks.length)} />
          </div>
        )}
        {tracks.length > 0 && shownTracks.length === 0 && <p className="th-list-none">{t.catalogue.noMatch(search.trim())}</p>}
        {/* A file on its way (the frame says so) leaves the catalogue unknown, not empty. */}
        {catalogue.isSuccess || (catalogue.isError && !isMissingFile(catalogue.error)) ? (
          tracks.length === 0 ? (
            found.length === 0 && <EmptyState title={t.empty.catalogue} hint={t.empty.catalogueHint} />
          ) : (
            <table className="th-table th-table-sticky th-catalogue-table" hidden={shownTracks.length === 0}>
              <thead>
                <tr>
                  <th>{t.catalogue.colTrack}</th>
                  <th>{t.catalogue.colArtist}</th>
                  <th>{t.catalogue.colIsrc}</th>
                  <th>{t.catalogue.colContract}</th>
                  <th className="th-number">{t.catalogue.colQuantity}</th>
                  <th className="th-number">{t.catalogue.colReceipts}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {shownTracks.map((track) => (
                  <Fragment key={track.id}>
                    <tr data-track={track.id}>
                      <td>{track.title}</td>
                      <td>{track.artist ?? ""}</td>
                      <td className="th-catalogue-isrc">{track.isrc ?? ""}</td>
                      <td>
                        {track.account ? (
                          <Link to="/contracts/$account" params={{ account: track.account }}>
                            {track.contract || track.account}
                          </Link>
                        ) : (
                          <Link to="/contracts/new" className="th-muted">
                            {t.catalogue.noContract}
                          </Link>
                        )}
                      </td>
                      <td className="th-number">{track.quantity === undefined || track.quantity === null ? "" : decimalText(locale, track.quantity)}</td>
                      <td className="th-number">
                        <Receipts track={track} currency={currency} />
                      </td>
                      <td className="th-actions">
                        {!track.account && confirming !== track.id && (
                          <Button
                            size="sm"
                            tone="quiet"
                            onClick={() => {
                              setConfirming(track.id);
                              setRemoveFailure(null);
                            }}
                          >
                            {t.catalogue.remove}
                          </Button>
                        )}
                      </td>
                    </tr>
                    {confirming === track.id && (
                      <tr>
                        <td colSpan={7}>
                          <Notice
                            icon="alert-triangle"
                            action={
                              <div className="th-confirm-actions">
                                <Button size="sm" onClick={() => setConfirming(null)}>
                                  {t.catalogue.cancel}
                                </Button>
                                <Button size="sm" tone="filled" disabled={removing} onClick={() => void remove(track)}>
                                  {t.catalogue.remove}
                                </Button>
                              </div>
                            }
                          >
                            {t.catalogue.removeConfirm(track.title)}
                          </Notice>
                        </td>
                      </tr>
                    )}
                  </Fragment>
                ))}
              </tbody>
            </table>
          )
        ) : null}
      </PageSection>
    </div>
  );
}
