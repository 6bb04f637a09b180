// The shell's page-side event module: subscribing to a named event and ending the subscription.

import { shellInternals } from "../internals";
import { moduleInvoke } from "./core";

export interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

export async function listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<Unlisten> {
  const internals = shellInternals();
  if (!internals) throw { code: "unknown" };
  const callback = internals.transformCallback((message) => handler(message as EventMessage<T>));
  let eventId: unknown;
  try {
    eventId = await moduleInvoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
  } catch (error) {
    internals.unregisterCallback(callback);
    throw error;
  }
  return () => {
    internals.unregisterCallback(callback);
    void moduleInvoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}
