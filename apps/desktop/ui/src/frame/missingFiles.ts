// Files made on another computer of the workspace that have not reached this one yet: a read
// that needs one fails with "missing_file" (after the core has asked the relay for it), and the
// frame says so once, above whatever page failed to show, until a read finds the files.

import type { Query, QueryClient } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { codeOf } from "../bridge/bridge";

export const missingFileCode = "missing_file";

export function isMissingFile(failure: unknown): boolean {
  return failure !== null && failure !== undefined && codeOf(failure) === missingFileCode;
}

function failedForAFile(query: Query): boolean {
  return query.state.status === "error" && isMissingFile(query.state.error);
}

// Whether any read of the cache failed for want of a file.
export function useMissingFiles(client: QueryClient): boolean {
  const cache = client.getQueryCache();
  return useSyncExternalStore(
    (changed) => cache.subscribe(changed),
    () => cache.getAll().some(failedForAFile),
  );
}

// Reads the failed reads again (the core fetches what is still missing).
export function readMissingAgain(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ predicate: failedForAFile });
}
