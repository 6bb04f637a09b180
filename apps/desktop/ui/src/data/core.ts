// The data layer the pages read: the live one inside the program, the preview's sample one in a
// plain browser. The preview module is loaded on the first call of any method.

import { isInApp } from "../bridge/bridge";
import { liveCore, type Core } from "./live";

let preview: Promise<typeof import("./mock")> | undefined;

export function previewModule(): Promise<typeof import("./mock")> {
  preview ??= import("./mock");
  return preview;
}

function forwardToPreview(): Core {
  return new Proxy({} as Core, {
    get(_target, name) {
      return async (...args: unknown[]) => {
        const module = await previewModule();
        const method = (module.mockCore as unknown as Record<string | symbol, (...a: unknown[]) => unknown>)[name];
        return method(...args);
      };
    },
  });
}

export const core: Core = isInApp ? liveCore : forwardToPreview();
