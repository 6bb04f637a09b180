// The history section (what was done in the label, by which computer and when) and the backups
// section (the last backup and a backup now, the recovery kit, the whole-workspace export).

import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { actOp, backUpNow, codeOf, isInApp, pickFolder, showBackups } from "../../bridge/bridge";
import { date, dateTime } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { useSay } from "../../ui/Toasts";
import { Button, Notice, Panel, SectionTitle, SettingRow } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { settingsKeys, useDevices, useHistory, useSettingsSummary } from "./queries";
import { actText, fromDocuments, homeShort, whoMade } from "./shape";

const firstShown = 10;
const moreShown = 20;

export function HistorySection() {
  const { t } = useI18n();
  return (
    <>
      <SectionTitle title={t.settings.history} hint={t.settings.historyHint} />
      <ChangeHistory />
    </>
  );
}

export function ChangeHistory() {
  const { t, locale } = useI18n();
  const history = useHistory();
  const devices = useDevices();
  const [shown, setShown] = useState(firstShown);
  if (!history.isSuccess) return null;
  const entries = Array.isArray(history.data) ? history.data : [];
  if (entries.length === 0) return <p className="th-settings-paragraph">{t.settings.historyEmpty}</p>;
  const computers = Array.isArray(devices.data) ? devices.data : [];
  return (
    <>
      <Panel className="th-settings-history">
        {entries.slice(0, shown).map((entry, index) => (
          <div key={`${entry.op}-${index}`} className="th-settings-history-row" data-op={entry.op}>
            <span className="th-settings-history-act">{actText(t, entry.act)}</span>
            <span className="th-settings-history-who">
              {whoMade(t, entry.device, computers)} · {entry.at ? dateTime(locale, new Date(entry.at)) : ""}
            </span>
          </div>
        ))}
      </Panel>
      {entries.length > shown && (
        <div className="th-settings-more">
          <Button size="sm" onClick={() => setShown((count) => count + moreShown)}>
            {t.settings.historyMore}
          </Button>
        </div>
      )}
    </>
  );
}

export function BackupsSection() {
  const { t } = useI18n();
  return (
    <>
      <SectionTitle title={t.settings.backups} hint={t.settings.backupsHint} />
      <div className="th-settings-rows">
        <BackupNow />
        <SettingRow title={t.settings.kit} hint={t.settings.kitHint} />
        <ExportAll />
      </div>
    </>
  );
}

export function BackupNow() {
  const { t, locale } = useI18n();
  const client = useQueryClient();
  const say = useSay();
  const settings = useSettingsSummary();
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const [answered, setAnswered] = useState<string | undefined>();
  const folder = answered ?? settings.data?.backupFolder;
  const last = settings.data?.lastBackup;
  const backUp = async () => {
    setFailed(false);
    setRunning(true);
    try {
      if (isInApp) {
        const answer = await backUpNow();
        setAnswered(answer.folder);
        say(t.live.backedUpIn(fromDocuments(answer.folder)), "check-circle");
      } else {
        say(t.said.backedUp);
      }
      await client.invalidateQueries({ queryKey: settingsKeys.settings });
    } catch {
      setFailed(true);
    } finally {
      setRunning(false);
    }
  };
  const title = running ? t.live.backingUp : last ? t.settings.lastBackup(date(locale, last)) : t.settings.noBackup;
  return (
    <>
      <SettingRow title={title} hint={folder ? t.live.backupsIn(homeShort(folder)) : undefined}>
        {isInApp && folder && (
          <Button size="sm" icon="link-external-01" onClick={() => void showBackups().catch(() => undefined)}>
            {t.live.showInFinder}
          </Button>
        )}
        <Button size="sm" tone="filled" disabled={running} onClick={() => void backUp()}>
          {running ? t.live.backingUpShort : t.settings.backUpNow}
        </Button>
      </SettingRow>
      {failed && (
        <div className="th-settings-notice" data-notice="backup">
          <Notice>{t.live.backupFailed}</Notice>
        </div>
      )}
    </>
  );
}

// Today's local date as the operation takes it.
function todayParts(now = new Date()): [number, number, number] {
  return [now.getFullYear(), now.getMonth() + 1, now.getDate()];
}

export function ExportAll() {
  const { t } = useI18n();
  const say = useSay();
  const [exporting, setExporting] = useState(false);
  const [failure, setFailure] = useState<string | undefined>();
  const exportAll = async () => {
    setFailure(undefined);
    if (!isInApp) return;
    let chosen: string | null;
    try {
      chosen = await pickFolder();
    } catch (error) {
      setFailure(actionFailure(t, codeOf(error), t.settings.exportFailed));
      return;
    }
    if (chosen === null) return;
    setExporting(true);
    try {
      const answer = await actOp<{ folder?: unknown }>("export.all", { folder: chosen, on: todayParts() });
      say(t.settings.exported(typeof answer?.folder === "string" ? answer.folder : chosen), "check-circle");
    } catch (error) {
      setFailure(actionFailure(t, codeOf(error), t.settings.exportFailed));
    } finally {
      setExporting(false);
    }
  };
  return (
    <>
      <SettingRow title={t.settings.export} hint={t.settings.exportHint}>
        <Button size="sm" icon="download-01" disabled={exporting} onClick={() => void exportAll()}>
          {t.settings.exportDo}
        </Button>
      </SettingRow>
      {failure && (
        <div className="th-settings-notice" data-notice="export">
          <Notice>{failure}</Notice>
        </div>
      )}
    </>
  );
}
