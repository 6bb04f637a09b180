// The shell's page-side window module: moving and zooming the window from a drag region, its
// full-screen state, and its resize events.

import { listen, type Unlisten } from "./event";
import { moduleInvoke } from "./core";

export function startDragging(): Promise<unknown> {
  return moduleInvoke("plugin:window|start_dragging", { label: "main" });
}

export function toggleMaximize(): Promise<unknown> {
  return moduleInvoke("plugin:window|internal_toggle_maximize", { label: "main" });
}

export async function isFullscreen(): Promise<boolean> {
  return (await moduleInvoke("plugin:window|is_fullscreen", { label: "main" })) === true;
}

export function onResized(handler: () => void): Promise<Unlisten> {
  return listen("tallyhand://resize", () => handler());
}
