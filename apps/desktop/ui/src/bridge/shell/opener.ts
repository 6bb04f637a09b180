// The shell's page-side opener module: hands a web or mail link to the system.

import { moduleInvoke } from "./core";

export function openUrl(url: string): Promise<unknown> {
  return moduleInvoke("plugin:opener|open_url", { url });
}
