// The card that offers a downloaded update, and the settings block that shows the updater.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { checkForUpdates, codeOf, isInApp, restartToUpdate, setUpdateChecks, updateState, type UpdaterState } from "../bridge/bridge";
import { keys } from "../data/queries";
import { dateTime } from "../format/format";
import { useI18n } from "../i18n/I18nProvider";
import type { Language } from "../i18n/language";
import { updateHost } from "../settings";
import { Icon } from "../ui/Icon";
import { Button, SettingRow, Switch } from "../ui/components";
import { useSay } from "../ui/Toasts";

// Versions set aside with "Later" since the page was loaded.
const setAside = new Set<string>();

// The release notes in the page language, else English, else French, as trimmed lines.
export function noteLines(notes: UpdaterState["notes"], language: Language): string[] {
  const text = (language === "fr" ? notes?.fr : notes?.en) || notes?.en || notes?.fr || "";
  return text
    .split(/\r?\n/u)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

function useRestart() {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const restart = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await restartToUpdate();
    } catch (error) {
      const code = codeOf(error);
      if (code !== "no_update") setFailure(code);
    }
    setBusy(false);
  };
  return { busy, failure, restart };
}

export function UpdateReadyCard({ state }: { state: UpdaterState }) {
  const { locale, t } = useI18n();
  const [, redraw] = useState(0);
  const { busy, failure, restart } = useRestart();
  const version = state.ready ?? null;
  useEffect(() => {
    if (!version) return;
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !busy) {
        setAside.add(version);
        redraw((n) => n + 1);
      }
    };
    window.addEventListener("keydown", escape);
    return () => window.removeEventListener("keydown", escape);
  }, [version, busy]);
  if (!version || setAside.has(version)) return null;
  const lines = noteLines(state.notes, locale);
  const title = t.updates.readyTitle(version);
  return (
    <section className="th-update-card" aria-label={title} aria-live="polite">
      <Icon name="download-01" size={20} />
      <div className="th-update-card-body">
        <div className="th-update-card-title">{title}</div>
        <p>{t.updates.readyBody}</p>
        {lines.length > 0 && (
          <>
            <div className="th-update-card-changes">{t.updates.whatChanges}</div>
            <ul className="th-update-notes">
              {lines.map((line, index) => (
                <li key={index}>{line}</li>
              ))}
            </ul>
          </>
        )}
        {failure && <p className="th-warn">{failure === "move_to_applications" ? t.updates.moveToApplications : t.updates.restartFailed}</p>}
        <div className="th-update-card-actions">
          <Button tone="filled" size="sm" disabled={busy} onClick={() => void restart()}>
            {busy ? t.updates.restarting : t.updates.restart}
          </Button>
          <Button
            size="sm"
            disabled={busy}
            onClick={() => {
              setAside.add(version);
              redraw((n) => n + 1);
            }}
          >
            {t.updates.later}
          </Button>
        </div>
      </div>
    </section>
  );
}

export function UpdatesPanel() {
  const { locale, t } = useI18n();
  const client = useQueryClient();
  const say = useSay();
  const { busy, failure, restart } = useRestart();
  const updates = useQuery({ queryKey: keys.updates, queryFn: () => updateState(), enabled: isInApp });
  if (!isInApp) return <SettingRow title="Tallyhand" hint={t.updates.preview} />;
  const state = updates.data;
  if (!state) return null;
  const take = (next: UpdaterState) => client.setQueryData(keys.updates, next);
  let hint: string;
  if (state.ready) hint = t.updates.ready(state.ready);
  else if (state.status === "checking") hint = t.updates.checking;
  else if (state.status === "downloading") hint = state.pending ? t.updates.downloading(state.pending) : t.updates.checking;
  else if (state.status === "up_to_date") hint = typeof state.checked_at === "number" ? t.updates.upToDate(dateTime(locale, state.checked_at * 1000)) : t.updates.checking;
  else if (state.status === "failed") hint = t.updates.failed;
  else if (state.status === "not_set_up") hint = t.updates.notSetUp;
  else hint = t.updates.idle;
  const setUp = state.status !== "not_set_up";
  const lines = noteLines(state.notes, locale);
  return (
    <>
      <SettingRow title={t.updates.version(state.current)} hint={hint}>
        {state.ready ? (
          <Button tone="filled" size="sm" disabled={busy} onClick={() => void restart()}>
            {busy ? t.updates.restarting : t.updates.restartToUpdate}
          </Button>
        ) : (
          setUp && (
            <Button size="sm" disabled={state.status === "checking" || state.status === "downloading"} onClick={() => void checkForUpdates().then(take, () => undefined)}>
              {t.updates.check}
            </Button>
          )
        )}
      </SettingRow>
      {failure && <p className="th-warn">{failure === "move_to_applications" ? t.updates.moveToApplications : t.updates.restartFailed}</p>}
      {state.ready && lines.length > 0 && (
        <div>
          <div>{t.updates.whatChanges}</div>
          <ul>
            {lines.map((line, index) => (
              <li key={index}>{line}</li>
            ))}
          </ul>
        </div>
      )}
      {setUp && (
        <SettingRow title={t.updates.automatic} hint={t.updates.automaticHint(updateHost)}>
          <Switch
            on={state.automatic === true}
            label={t.updates.automatic}
            onChange={(on) =>
              void setUpdateChecks(on).then(
                (next) => {
                  take(next);
                  say(on ? t.updates.automaticOn : t.updates.automaticOff);
                },
                () => undefined,
              )
            }
          />
        </SettingRow>
      )}
    </>
  );
}
