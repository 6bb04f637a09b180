// The form under a line group that adds the recording it names to the catalogue and ties the
// group to it in one step: the title, artist and ISRC start from the group's line and may be
// changed (a version such as a remix belongs in the title).

import { useState } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, TextField } from "../../ui/components";
import type { LineGroup } from "./shape";
import { fieldsOf, type TrackFields } from "./trackEntry";

export function AddTrackForm({
  group,
  busy,
  onCancel,
  onAdd,
}: {
  group: LineGroup;
  busy: boolean;
  onCancel: () => void;
  onAdd: (fields: TrackFields) => void;
}) {
  const { t } = useI18n();
  const [fields, setFields] = useState<TrackFields>(() => fieldsOf(group.words));
  const [missing, setMissing] = useState(false);
  const title = fields.title.trim();
  const add = () => {
    if (title === "") return setMissing(true);
    onAdd(fields);
  };
  return (
    <div className="th-line-picker th-add-track" data-testid="add-track">
      <p className="th-line-picker-hint">{t.sales.addTrackHint}</p>
      <div className="th-add-track-fields">
        <TextField
          label={t.sales.title}
          value={fields.title}
          onChange={(event) => {
            setMissing(false);
            setFields({ ...fields, title: event.target.value });
          }}
        />
        <TextField label={t.sales.artist} value={fields.artist} onChange={(event) => setFields({ ...fields, artist: event.target.value })} />
      </div>
      <p className="th-field-hint">{`${t.sales.isrc} · ${fields.isrc || t.sales.noIsrc}`}</p>
      {missing && (
        <p className="th-warn" role="alert">
          {t.sales.titleNeeded}
        </p>
      )}
      <div className="th-confirm-actions">
        <Button size="sm" onClick={onCancel}>
          {t.lines.cancel}
        </Button>
        <Button size="sm" tone="filled" icon="plus" disabled={busy} onClick={add}>
          {t.sales.addAndTie(group.lines, title || "…")}
        </Button>
      </div>
    </div>
  );
}
