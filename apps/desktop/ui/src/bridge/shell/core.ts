// Calls of the shell's module commands, shared by the page-side modules below.

import { shellInternals } from "../internals";

export function moduleInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const internals = shellInternals();
  if (!internals) return Promise.reject({ code: "unknown" });
  return internals.invoke(command, args);
}
