// The object the program's window injects into the page before any script of the page runs:
// the page's only road to the native side. Its absence means the page runs in a plain browser.

export interface ShellInternals {
  // Calls a named command with one JSON object of arguments; settles with its JSON answer, or
  // rejects with the failure value ({"code": ...} for a command's failure, a text otherwise).
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Registers a function the native side can call by its number (event handlers).
  transformCallback(callback: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __TALLYHAND_INTERNALS__?: ShellInternals;
  }
}

export function shellInternals(): ShellInternals | undefined {
  return typeof window === "undefined" ? undefined : window.__TALLYHAND_INTERNALS__;
}
