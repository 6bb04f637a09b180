// The page's only road to the native side: the program's named commands, the core's named
// operations through `read` and `act`, the open dialog, opening links and the three pushed
// events. Outside the program (a plain browser) every call fails with "unknown".

import { shellInternals } from "./internals";
import type { Unlisten } from "./shell/event";

// Where the page runs, fixed for its lifetime: true inside the program's window.
export const isInApp: boolean = shellInternals() !== undefined;

export class CommandError extends Error {
  readonly code: string;
  constructor(code: string) {
    super(code);
    this.name = "CommandError";
    this.code = code;
  }
}

// The code of a failure value: the text of its `code` field, "unknown" for anything else.
export function codeOf(failure: unknown): string {
  if (failure instanceof CommandError) return failure.code;
  if (typeof failure === "object" && failure !== null && "code" in failure) {
    const code = (failure as { code: unknown }).code;
    if (code !== undefined && code !== null) return String(code);
  }
  return "unknown";
}

// The acting user of every action.
export const actingUser = "owner";

// A poller that receives "relay_busy" makes no call for this long.
export const relayBusyPauseMs = 60_000;

export function isRelayRefusal(code: string): boolean {
  return code === "relay_busy";
}

export async function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const internals = shellInternals();
  if (!internals) throw new CommandError("unknown");
  try {
    return (await internals.invoke(command, args)) as T;
  } catch (failure) {
    throw new CommandError(codeOf(failure));
  }
}

export function readOp<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeCommand<T>("read", { name, arguments: args });
}

export function actOp<T = unknown>(name: string, args: Record<string, unknown> = {}, user: string = actingUser): Promise<T> {
  return invokeCommand<T>("act", { name, arguments: args, user });
}

// --- command wrappers, in the order of the shell's command list -------------------------------

export type WorkspaceState = "open" | "locked" | "none";
export type Ymd = [number, number, number];

export const workspaceState = () => invokeCommand<WorkspaceState>("workspace_state");
export const createWorkspace = () => invokeCommand<string[]>("create_workspace");
// New words when the workspace's recovery words were never confirmed, else null.
export const recoveryWords = () => invokeCommand<string[] | null>("recovery_words");
// Said once the words were shown and the user confirmed having written them down.
export const recoveryWordsSeen = () => invokeCommand<null>("recovery_words_seen");
export const openWorkspace = () => invokeCommand<null>("open_workspace");
export const restoreWorkspace = (path: string, words: string) => invokeCommand<null>("restore_workspace", { path, words });
export const connectMailbox = (host: string, username: string, password: string) =>
  invokeCommand<string>("connect_mailbox", { host, port: 993, username, password, user: actingUser });
export const microsoftAvailable = () => invokeCommand<boolean>("microsoft_available");
export const connectMicrosoft = (language: string) =>
  invokeCommand<{ id: string; address: string }>("connect_microsoft", { language, user: actingUser });
export const cancelMicrosoft = () => invokeCommand<null>("cancel_microsoft");
export const removeMailbox = (mailbox: string) => invokeCommand<null>("remove_mailbox", { mailbox, user: actingUser });
export const setAiConsent = (mailbox: string, accepted: boolean) =>
  invokeCommand<null>("set_ai_consent", { mailbox, accepted, user: actingUser });
export const setSending = (mailbox: string, host: string, port: string, username: string, password: string) =>
  invokeCommand<null>("set_sending", { mailbox, host, port: port === "587" ? 587 : 465, username, password, user: actingUser });
export const sendStatement = (mailbox: string, statement: string, to: string, subject: string, text: string) =>
  invokeCommand<null>("send_statement", { mailbox, statement, to, subject, text, user: actingUser });
export const syncHealth = () =>
  invokeCommand<{ workspace_id: string; files_too_large: number; quota_full: boolean }>("sync_health");
export const inviteDevice = (role: string, name: string) => invokeCommand<string[]>("invite_device", { role, name });
export const inviteWaiting = () => invokeCommand<string | null>("invite_waiting");
export const inviteConfirm = () => invokeCommand<null>("invite_confirm", { user: actingUser });
export const setRole = (device: string, role: string) => invokeCommand<null>("set_role", { device, role });
export const myRole = () => invokeCommand<string>("my_role");
export const removeDevice = (device: string) => invokeCommand<null>("remove_device", { device });
export interface Device {
  id: string;
  this: boolean;
  removed: boolean;
  role: string;
  name: string;
}
export const listDevices = () => invokeCommand<Device[]>("list_devices");
export const joinStart = (words: string) => invokeCommand<string>("join_start", { words: normaliseWords(words) });
export const joinFinish = () => invokeCommand<boolean>("join_finish");
export const portalPublish = (account: string, language: string, today: string) =>
  invokeCommand<null>("portal_publish", { account, language, today, user: actingUser });
export const portalUnpublish = (account: string, today: string) =>
  invokeCommand<null>("portal_unpublish", { account, today, user: actingUser });
export const portalQuestions = () => invokeCommand<number>("portal_questions");
export const sendFeedback = (answer: string, period: string, words: string, label: string, locale: string) =>
  invokeCommand<null>("send_feedback", { answer, period, words, label, locale });
export const openTempFile = (path: string) => invokeCommand<null>("open_temp_file", { path });
export const openStatement = (id: string) => invokeCommand<null>("open_statement", { id });
export interface DraftStatement {
  account: string;
  from: string;
  to: string;
  currency: string;
  language: string;
  issuedOn: Ymd;
  example: boolean;
}
export const openDraftStatement = (draft: DraftStatement) =>
  invokeCommand<null>("open_draft_statement", {
    account: draft.account,
    from: draft.from,
    to: draft.to,
    currency: draft.currency,
    language: draft.language,
    issuedOn: draft.issuedOn,
    example: draft.example === true,
  });
export const mailStates = () => invokeCommand<Record<string, string>>("mail_states");
export const aiKeyState = () => invokeCommand<boolean>("ai_key_state");
export const backUpNow = () => invokeCommand<{ created: number; folder: string }>("back_up_now");
export interface NotificationsState {
  on: boolean;
  // "yes", "no" (the user refused) or "unknown"
  allowed: string;
}
export const notificationsState = () => invokeCommand<NotificationsState>("notifications_state");
export const setNotifications = (on: boolean) => invokeCommand<NotificationsState>("set_notifications", { on });
export const lastBackup = () => invokeCommand<{ created: number; folder: string } | null>("last_backup");
export const aiAccess = () => invokeCommand<string>("ai_access");
export const diagnostics = () => invokeCommand<string>("diagnostics");
export const showBackups = () => invokeCommand<null>("show_backups");
export interface UpdaterState {
  current: string;
  status: string;
  ready?: string | null;
  pending?: string | null;
  checked_at?: number | null;
  automatic?: boolean;
  notes?: { fr?: string; en?: string } | null;
}
export const updateState = () => invokeCommand<UpdaterState>("update_state");
export const checkForUpdates = () => invokeCommand<UpdaterState>("check_for_updates");
export const setUpdateChecks = (on: boolean) => invokeCommand<UpdaterState>("set_update_checks", { on });
export const restartToUpdate = () => invokeCommand<null>("restart_to_update");

// The recovery phrase as the commands take it: trimmed, lower-cased, single spaces.
export function normaliseWords(words: string): string {
  return words.trim().toLowerCase().split(/\s+/u).filter(Boolean).join(" ");
}

// --- composite wrappers -----------------------------------------------------------------------

export async function yearlyReportPdf(year: number, currency: string, language: string, today: string): Promise<string> {
  const answer = await readOp<{ path?: unknown }>("yearly.report", { year, currency, language, today, pdf: true });
  if (typeof answer?.path !== "string") throw new CommandError("not_found");
  return answer.path;
}

export async function openDocument(hash: string): Promise<"opened" | "shown"> {
  try {
    await invokeCommand("open_document", { hash });
    return "opened";
  } catch (failure) {
    if (codeOf(failure) === "shown_in_folder") return "shown";
    throw failure;
  }
}

// --- file dialogs -------------------------------------------------------------------------

function onePath(answer: unknown): string | null {
  if (typeof answer === "string") return answer;
  if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === "string") return answer[0];
  return null;
}

async function pickFile(name: string, extensions: string[]): Promise<string | null> {
  const dialog = await import("./shell/dialog");
  return onePath(await dialog.open({ directory: false, filters: [{ name, extensions }] }));
}

export const pickReportFile = () => pickFile("CSV, Excel, ZIP", ["csv", "tsv", "txt", "xlsx", "xls", "zip"]);
export const pickTableFile = () => pickFile("CSV, Excel", ["csv", "tsv", "txt", "xlsx", "xls"]);
export const pickBackupFile = () => pickFile("Tallyhand backup", ["vmk"]);
export async function pickFolder(): Promise<string | null> {
  const dialog = await import("./shell/dialog");
  return onePath(await dialog.open({ directory: true }));
}

// --- links ----------------------------------------------------------------------------------

// Hands a web or mail link to the system; a refused link is simply not opened.
export async function openLink(url: string): Promise<void> {
  if (!isInApp) {
    window.open(url, "_blank", "noopener");
    return;
  }
  try {
    const opener = await import("./shell/opener");
    await opener.openUrl(url);
  } catch {
    // The link was refused or could not be handed over: nothing to show.
  }
}

// --- events -------------------------------------------------------------------------------

export interface SyncState {
  ok: boolean;
  code?: string | null;
  received: number;
  conflicts: number;
}

async function listenTo<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const events = await import("./shell/event");
  return events.listen<T>(event, (message) => handler(message.payload));
}

export const onMailState = (handler: (payload: unknown) => void) => listenTo("mail:state", handler);
export const onSyncState = (handler: (payload: SyncState) => void) => listenTo<SyncState>("sync:state", handler);
export const onUpdateState = (handler: (payload: UpdaterState) => void) => listenTo<UpdaterState>("update:state", handler);
