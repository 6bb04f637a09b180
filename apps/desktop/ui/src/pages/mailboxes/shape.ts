// The hint under a mailbox's address: its state, its reading figures once there are some, and
// the AI's request to be switched on again.

import type { MailboxState } from "../../data/types";
import type { Dictionary } from "../../i18n/dictionary";

export interface MailStat {
  id: string;
  messages?: unknown;
  admin?: unknown;
  files?: unknown;
  aiAsksAgain?: boolean;
}

const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

// The figures, when the worker has read something of the mailbox yet.
export function figuresOf(stat: MailStat | undefined): [number, number, number] | null {
  if (!stat) return null;
  const read = count(stat.messages);
  const about = count(stat.admin);
  const files = count(stat.files);
  if (read === null || about === null || files === null || read + files === 0) return null;
  return [read, about, files];
}

export function mailboxHint(t: Dictionary, state: MailboxState, stat: MailStat | undefined, aiOn: boolean): string {
  const parts = [t.mailbox[state]];
  const figures = figuresOf(stat);
  if (figures) parts.push(t.live.mailCounts(...figures));
  if (!aiOn && stat?.aiAsksAgain === true) parts.push(t.settings.aiAsksAgain);
  return parts.join(" · ");
}
