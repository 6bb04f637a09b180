// The computers of the label: the list with roles (changed or removed by owners and admins), the
// invitation of a new computer with twelve words read aloud and its letting in once both screens
// show the same code, and the workspace id with the relay's warnings.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import {
  codeOf,
  inviteConfirm,
  inviteDevice,
  inviteWaiting,
  isInApp,
  isRelayRefusal,
  listDevices,
  relayBusyPauseMs,
  removeDevice,
  setRole,
  syncHealth,
} from "../../bridge/bridge";
import { groupsOfFour } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { contactAddress } from "../../settings";
import { Button, Notice, SectionTitle, SelectField, SettingRow, Tag, TextField, WordGrid } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { exampleWords } from "../welcome/flow";
import { deviceName, isChangeable, isRole, mayManage, myRoleOf, rolesToGive, shownDevices, type DeviceEntry, type Role } from "./shape";
import { pollOneAtATime } from "./poll";
import "./computers.css";

const invitePollMs = 3_000;
const keys = { devices: ["devices"], health: ["sync-health"] } as const;

const sampleDevices: DeviceEntry[] = [
  { id: "5c1e9a0b7d3f4e21a8b6c0d2e4f60718", this: true, removed: false, role: "owner", name: null },
  { id: "a07f3b2c9e8d41f6b5a4c3d2e1f00918", this: false, removed: false, role: "staff", name: "Camille" },
  { id: "e3d2c1b0a9f8e7d6c5b4a3928170f6e5", this: false, removed: false, role: "read_only", name: "Hugo" },
];
const sampleHealth = { workspace_id: "9b2f4c6e8a0d1f3b5c7e9a1b3d5f7e90", files_too_large: 0, quota_full: false };

function useDevices() {
  return useQuery({ queryKey: keys.devices, queryFn: async () => (isInApp ? ((await listDevices()) as DeviceEntry[]) : sampleDevices) });
}

function useHealth() {
  return useQuery({
    queryKey: keys.health,
    queryFn: async () => (isInApp ? await syncHealth() : sampleHealth),
    refetchInterval: 60_000,
    staleTime: 0,
  });
}

// The section as the settings frame shows it: its heading, the list, the invitation, the id.
export function ComputersSection() {
  const { t } = useI18n();
  const devices = useDevices();
  const shown = shownDevices(devices.data);
  const mine = myRoleOf(shown);
  return (
    <>
      <SectionTitle title={t.computers.title} hint={t.computers.hint} />
      <div className="th-computers">
        {devices.isError && codeOf(devices.error) === "membership_problem" && (
          <div role="alert">
            <Notice icon="alert-triangle">{t.computers.olderMembership}</Notice>
          </div>
        )}
        <DeviceList devices={shown} mine={mine} />
        {mayManage(mine) && <InviteComputer mine={mine} />}
        <WorkspaceIdCard />
      </div>
    </>
  );
}

function DeviceList({ devices, mine }: { devices: DeviceEntry[]; mine: Role }) {
  const { t } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const [confirming, setConfirming] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const refusal = (error: unknown, other: string) => {
    const code = codeOf(error);
    if (code === "membership_problem") return t.computers.olderMembership;
    return isRelayRefusal(code) ? t.live.relayRefusal.relay_busy : other;
  };

  const changeRole = async (device: DeviceEntry, role: string) => {
    setProblem(null);
    if (!isInApp) return;
    setBusy(true);
    try {
      await setRole(device.id, role);
      say(t.computers.roleChanged, "check-circle");
    } catch (error) {
      setProblem(refusal(error, t.computers.roleRefused));
    } finally {
      setBusy(false);
      await client.invalidateQueries({ queryKey: keys.devices });
    }
  };

  const remove = async (device: DeviceEntry) => {
    setProblem(null);
    if (!isInApp) {
      setConfirming(null);
      return;
    }
    setBusy(true);
    try {
      await removeDevice(device.id);
      setConfirming(null);
      say(t.computers.deviceRemoved, "check-circle");
      await client.invalidateQueries({ queryKey: keys.devices });
    } catch (error) {
      setProblem(refusal(error, t.computers.removeFailed));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="th-panel th-computers-list" data-devices>
      {devices.map((device) => {
        const name = deviceName(device, t.computers.device, t.computers.thisComputer);
        const changeable = isChangeable(device, mine);
        const role = isRole(device.role) ? device.role : "staff";
        return (
          <div key={device.id || "this"} className="th-computers-row" data-device={device.id}>
            <SettingRow title={name} hint={device.removed ? undefined : t.computers.roleHints[role]}>
              {device.removed ? (
                <Tag>{t.computers.removedTag}</Tag>
              ) : changeable ? (
                <select
                  className="th-select th-select-sm"
                  aria-label={t.computers.changeRole}
                  value={role}
                  disabled={busy}
                  onChange={(event) => void changeRole(device, event.target.value)}
                >
                  {(rolesToGive(mine).includes(role) ? rolesToGive(mine) : [role, ...rolesToGive(mine)]).map((option) => (
                    <option key={option} value={option}>
                      {t.computers.roles[option]}
                    </option>
                  ))}
                </select>
              ) : (
                <Tag>{t.computers.roles[role]}</Tag>
              )}
              {device.this ? (
                <Tag tone="good">{t.computers.thisOne}</Tag>
              ) : (
                changeable && (
                  <Button size="sm" disabled={busy} onClick={() => setConfirming(device.id)}>
                    {t.computers.removeDevice}
                  </Button>
                )
              )}
            </SettingRow>
            {confirming === device.id && (
              <Notice
                icon="alert-triangle"
                action={
                  <span className="th-computers-actions">
                    <Button size="sm" onClick={() => setConfirming(null)}>
                      {t.computers.cancel}
                    </Button>
                    <Button size="sm" tone="filled" disabled={busy} onClick={() => void remove(device)}>
                      {t.computers.removeConfirm}
                    </Button>
                  </span>
                }
              >
                {t.computers.removeWarning}
              </Notice>
            )}
          </div>
        );
      })}
      {problem && (
        <div role="alert">
          <Notice icon="alert-triangle">{problem}</Notice>
        </div>
      )}
    </div>
  );
}

function InviteComputer({ mine }: { mine: Role }) {
  const { t } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const [person, setPerson] = useState("");
  const [role, setRoleChoice] = useState<Role>("staff");
  const [words, setWords] = useState<string[] | null>(null);
  const [code, setCode] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const pausedUntil = useRef(0);

  // The poll for the joining computer, while the words are shown and no code is known: one
  // question at a time, however long the relay takes to answer.
  useEffect(() => {
    if (!isInApp || words === null || code !== null) return;
    let cancelled = false;
    const stop = pollOneAtATime(
      () =>
        inviteWaiting().then(
          (answer) => {
            if (!cancelled && typeof answer === "string") setCode(answer);
          },
          (error) => {
            if (codeOf(error) === "relay_busy") pausedUntil.current = Date.now() + relayBusyPauseMs;
          },
        ),
      invitePollMs,
      () => pausedUntil.current,
    );
    return () => {
      cancelled = true;
      stop();
    };
  }, [words, code]);

  const failure = (error: unknown) => {
    const failed = codeOf(error);
    if (failed === "not_allowed") return t.computers.inviteRefused;
    if (failed === "membership_problem") return t.computers.olderMembership;
    if (isRelayRefusal(failed)) return t.live.relayRefusal.relay_busy;
    return t.computers.inviteFailed;
  };

  const add = async () => {
    setProblem(null);
    if (!isInApp) {
      setWords(exampleWords.slice(0, 12));
      return;
    }
    setBusy(true);
    try {
      setWords(await inviteDevice(role, person));
      setCode(null);
      say(t.computers.inviteReady, "lock-01");
    } catch (error) {
      setProblem(failure(error));
    } finally {
      setBusy(false);
    }
  };

  const end = () => {
    setWords(null);
    setCode(null);
  };

  const letIn = async () => {
    setProblem(null);
    setBusy(true);
    try {
      await inviteConfirm();
      end();
      setPerson("");
      say(t.computers.deviceIn, "check-circle");
      await client.invalidateQueries({ queryKey: keys.devices });
    } catch (error) {
      // The joining computer still waits with the same code: the label can try again.
      const failed = codeOf(error);
      setProblem(isRelayRefusal(failed) ? t.live.relayRefusal.relay_busy : t.computers.letInFailed);
    } finally {
      setBusy(false);
    }
  };

  const choices = rolesToGive(mine);
  return (
    <div className="th-computers-invite">
      {problem && (
        <div role="alert">
          <Notice icon="alert-triangle">{problem}</Notice>
        </div>
      )}
      {words === null ? (
        <div className="th-panel th-computers-invite-form">
          <TextField
            label={t.computers.invitePerson}
            hint={t.computers.invitePersonHint}
            autoComplete="off"
            value={person}
            onChange={(event) => setPerson(event.target.value)}
          />
          <SelectField
            label={t.computers.inviteRole}
            hint={t.computers.roleHints[role]}
            value={role}
            onChange={(event) => setRoleChoice(event.target.value as Role)}
          >
            {choices.map((option) => (
              <option key={option} value={option}>
                {t.computers.roles[option]}
              </option>
            ))}
          </SelectField>
          <div>
            <Button tone="filled" icon="plus" disabled={busy} onClick={() => void add()}>
              {t.computers.addDevice}
            </Button>
          </div>
        </div>
      ) : (
        <div className="th-panel th-computers-invite-words">
          <div className="th-computers-invite-head">
            <h3 className="th-computers-invite-title">{t.computers.inviteTitle}</h3>
            {!isInApp && <Tag>{t.computers.exampleWords}</Tag>}
          </div>
          <p className="th-computers-quiet">{t.computers.inviteHint}</p>
          <WordGrid words={words} />
          {code !== null ? (
            <Notice
              icon="check-circle"
              action={
                <Button size="sm" tone="filled" disabled={busy} onClick={() => void letIn()}>
                  {t.computers.letIn}
                </Button>
              }
            >
              <span data-join-code>{t.computers.joinAsks(groupsOfFour(code))}</span>
            </Notice>
          ) : (
            <div className="th-computers-waiting">
              <span className="th-dot" aria-hidden="true" />
              <span>{t.computers.inviteWaiting}</span>
              <Button size="sm" onClick={end}>
                {t.computers.close}
              </Button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function WorkspaceIdCard() {
  const { t } = useI18n();
  const say = useSay();
  const health = useHealth();
  const [copyFailed, setCopyFailed] = useState(false);
  if (!health.data) return null;
  const { workspace_id: id, files_too_large: tooLarge, quota_full: full } = health.data;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(id);
      setCopyFailed(false);
      say(t.computers.workspaceIdCopied, "copy-01");
    } catch {
      setCopyFailed(true);
    }
  };
  return (
    <div className="th-panel th-computers-id">
      <SettingRow title={t.computers.workspaceId} hint={t.computers.workspaceIdHint}>
        <code className="th-computers-id-value th-selectable" data-workspace-id>
          {id}
        </code>
        <Button size="sm" icon="copy-01" onClick={() => void copy()}>
          {t.computers.workspaceIdCopy}
        </Button>
      </SettingRow>
      {copyFailed && <Notice icon="alert-triangle">{t.computers.workspaceIdCopyFailed}</Notice>}
      {tooLarge > 0 && <Notice icon="alert-triangle">{t.computers.filesTooLarge(tooLarge, contactAddress)}</Notice>}
      {full && <Notice icon="alert-triangle">{t.computers.relayStorageFull(contactAddress)}</Notice>}
    </div>
  );
}
