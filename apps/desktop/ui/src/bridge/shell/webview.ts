// The shell's page-side web view module: files dragged onto the window, with their paths.

import { listen, type Unlisten } from "./event";

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "leave" }
  | { type: "drop"; paths: string[] };

export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  const paths = (payload: unknown) =>
    Array.isArray((payload as { paths?: unknown })?.paths)
      ? ((payload as { paths: unknown[] }).paths.filter((p) => typeof p === "string") as string[])
      : [];
  const stops = await Promise.all([
    listen("tallyhand://drag-enter", (m) => handler({ type: "enter", paths: paths(m.payload) })),
    listen("tallyhand://drag-over", () => handler({ type: "over" })),
    listen("tallyhand://drag-leave", () => handler({ type: "leave" })),
    listen("tallyhand://drag-drop", (m) => handler({ type: "drop", paths: paths(m.payload) })),
  ]);
  return () => stops.forEach((stop) => stop());
}
