// A track typed in on the catalogue page: a recording that the reports name without an ISRC, or
// one with no report yet. It is added as every track is, and lines with its ISRC tie to it by
// that code.

import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice, TextField } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { useSay } from "../../ui/Toasts";

export function NewTrackForm() {
  const { t } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [title, setTitle] = useState("");
  const [artist, setArtist] = useState("");
  const [isrc, setIsrc] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const reset = () => {
    setOpen(false);
    setTitle("");
    setArtist("");
    setIsrc("");
    setProblem(null);
  };

  const save = async () => {
    const named = title.trim();
    if (named === "") return setProblem(t.sales.titleNeeded);
    setProblem(null);
    setBusy(true);
    try {
      if (isInApp) {
        const args: Record<string, unknown> = { title: named };
        if (artist.trim() !== "") args.artist = artist.trim();
        if (isrc.trim() !== "") args.isrc = isrc.trim();
        await actOp("catalogue.add_track", args);
      }
      await client.invalidateQueries();
      say(t.sales.added(named), "disc-01");
      reset();
    } catch (error) {
      setProblem(actionFailure(t, codeOf(error), t.catalogue.addFailed));
    } finally {
      setBusy(false);
    }
  };

  if (!open) {
    return (
      <div className="th-catalogue-new">
        <Button size="sm" icon="plus" onClick={() => setOpen(true)}>
          {t.sales.catalogueAdd}
        </Button>
      </div>
    );
  }
  return (
    <div className="th-panel th-catalogue-new" data-testid="new-track">
      <h3 className="th-subtitle">{t.sales.catalogueAddTitle}</h3>
      <p className="th-field-hint">{t.sales.catalogueAddHint}</p>
      <div className="th-catalogue-new-fields">
        <TextField label={t.sales.title} value={title} onChange={(event) => setTitle(event.target.value)} />
        <TextField label={t.sales.artist} value={artist} onChange={(event) => setArtist(event.target.value)} />
        <TextField label={t.sales.isrcOptional} value={isrc} onChange={(event) => setIsrc(event.target.value)} />
      </div>
      {problem && (
        <div role="alert">
          <Notice icon="alert-triangle">{problem}</Notice>
        </div>
      )}
      <div className="th-confirm-actions">
        <Button size="sm" onClick={reset}>
          {t.catalogue.cancel}
        </Button>
        <Button size="sm" tone="filled" disabled={busy} onClick={() => void save()}>
          {t.sales.catalogueAddSave}
        </Button>
      </div>
    </div>
  );
}
