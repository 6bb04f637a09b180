// The shell's page-side dialog module: the system's open dialog for one file or one folder.

import { moduleInvoke } from "./core";

export interface OpenOptions {
  directory: boolean;
  filters?: { name: string; extensions: string[] }[];
}

export function open(options: OpenOptions): Promise<unknown> {
  return moduleInvoke("plugin:dialog|open", { options: { multiple: false, ...options } });
}
