// The text of a failed action: the two refusals every action can meet, and running out of
// memory, have their own shared texts; any other failure shows the text about that action.

import type { Dictionary } from "../i18n/dictionary";

export function actionFailure(t: Dictionary, code: string, aboutTheAction: string): string {
  if (code === "read_only") return t.live.readOnly;
  if (code === "update_required") return t.shell.updateRequired;
  if (code === "out_of_memory") return t.shell.outOfMemory;
  return aboutTheAction;
}
