// What the welcome flow decides without drawing anything: word counts, the label's first
// settings as a list of writes, and the preview's sample values.

import { actOp } from "../../bridge/bridge";

// The number of words in a typed phrase: pieces of the trimmed text between runs of blanks.
export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/u).length;
}

export interface LabelChoices {
  name: string;
  country: string;
  currency: string;
  months: number;
}

// One write of the label's first settings. Each is idempotent (it sets a value), so a write
// that failed can be sent again as it is.
export interface SettingWrite {
  key: string;
  run: () => Promise<unknown>;
}

function settingRow(act: string, value: string) {
  return { act, changes: [{ table: "setting", row: act, groups: { value: { v: value } } }] };
}

// The writes that follow the founding of the workspace, in the order they are sent.
export function labelWrites(choices: LabelChoices): SettingWrite[] {
  const writes: SettingWrite[] = [
    { key: "label.name", run: () => actOp("rows.put", settingRow("label.name", choices.name.trim())) },
  ];
  if (choices.country) {
    writes.push({ key: "label.country", run: () => actOp("rows.put", settingRow("label.country", choices.country)) });
  }
  writes.push({ key: "label.currency", run: () => actOp("label.currency", { currency: choices.currency }) });
  if (choices.months !== 6) {
    writes.push({ key: "statements.period_length", run: () => actOp("statements.period_length", { months: choices.months }) });
  }
  return writes;
}

// Sends, in order, the writes not yet done; stops at the first failure. Answers the keys now
// done (those given plus the ones that just succeeded) and whether all of them are done.
export async function sendWrites(writes: SettingWrite[], done: ReadonlySet<string>): Promise<{ done: Set<string>; complete: boolean }> {
  const now = new Set(done);
  for (const write of writes) {
    if (now.has(write.key)) continue;
    try {
      await write.run();
    } catch {
      return { done: now, complete: false };
    }
    now.add(write.key);
  }
  return { done: now, complete: true };
}

// Preview values: 24 distinct French common nouns, a 12-digit hexadecimal join code, a backup.
export const exampleWords = [
  "abeille", "balcon", "cerise", "dauphin", "écharpe", "falaise", "girafe", "hibou",
  "igloo", "jardin", "kiwi", "lanterne", "montagne", "nuage", "orange", "papillon",
  "quartier", "renard", "sapin", "tambour", "univers", "violon", "wagon", "zèbre",
] as const;
export const exampleJoinCode = "3fa9c2e17b04";
export const exampleBackup = "veldmark-1790000000.vmk";

// The last part of a path, after its last slash or backslash.
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/u);
  return parts[parts.length - 1] ?? path;
}
