// The cached queries the settings pages read, and the commands behind the ones filled straight
// from a command.

import { useQuery } from "@tanstack/react-query";
import { isInApp, listDevices, notificationsState } from "../../bridge/bridge";
import { core } from "../../data/core";
import { keys } from "../../data/queries";
import { readLicenceFile } from "./shape";

export const settingsKeys = {
  settings: ["settings"],
  labelSettings: ["labelSettings"],
  notifications: ["notifications"],
  devices: ["devices"],
  licenses: ["licenses"],
} as const;

export interface SettingsSummary {
  aiMailboxes: string[];
  aiCap: number;
  aiSpent: number;
  aiKey: boolean;
  // Why the last fetch of the key left none at hand (a code), or null.
  aiProblem?: string | null;
  aiWaiting?: unknown;
  aiDone?: unknown;
  aiErrors?: unknown;
  lastBackup: string | null;
  backupFolder?: string;
}

export interface LabelSettingsAnswer {
  name?: string;
  country?: string | null;
  currency: string;
  currencies: string[];
  currencyLocked: boolean;
  periodMonths: number;
  current?: { from: string; to: string; endsOn?: string } | null;
  nextByLength?: unknown;
  nextDue?: string | null;
}

export interface OnboardingAnswer {
  country?: string | null;
  nextDue?: string | null;
}

// While the AI is on with documents waiting, the summary is read again every few seconds so that
// its counts fall as the model answers.
export const summaryBusyMs = 2_000;
export const summaryReadAgainIn = (summary: SettingsSummary | undefined) =>
  typeof summary?.aiWaiting === "number" && summary.aiWaiting > 0 && summary.aiKey ? summaryBusyMs : false;

export const useSettingsSummary = (options: { live?: boolean } = {}) =>
  useQuery({
    queryKey: settingsKeys.settings,
    queryFn: async () => (await core.settings()) as unknown as SettingsSummary,
    refetchInterval: options.live ? (query) => summaryReadAgainIn(query.state.data) : false,
    refetchIntervalInBackground: true,
  });
export const useLabelSettings = () =>
  useQuery({ queryKey: settingsKeys.labelSettings, queryFn: async () => (await core.labelSettings()) as LabelSettingsAnswer });
export const useOnboarding = () =>
  useQuery({ queryKey: keys.onboarding, queryFn: async () => (await core.onboarding()) as OnboardingAnswer });
export const useHistory = () =>
  useQuery({ queryKey: keys.history, queryFn: async () => (await core.history()) as unknown as HistoryEntry[] });
export const useNotifications = () =>
  useQuery({ queryKey: settingsKeys.notifications, queryFn: () => notificationsState(), enabled: isInApp });

// The computers of the label: the command inside the program, the preview's sample computers
// otherwise.
export const useDevices = () =>
  useQuery({
    queryKey: settingsKeys.devices,
    queryFn: async () => (isInApp ? listDevices() : (await import("../../data/mock")).sampleDevices()),
  });

export interface HistoryEntry {
  op: string;
  at: string;
  device: string;
  act: string;
  rows?: unknown;
}

// The served licence list; an answer that is not successful fails with "licenses" and its status.
export async function fetchLicences() {
  const answer = await fetch("/licenses.json");
  if (!answer.ok) throw new Error(`licenses ${answer.status}`);
  return readLicenceFile(await answer.json());
}

export const useLicences = () => useQuery({ queryKey: settingsKeys.licenses, queryFn: fetchLicences });
