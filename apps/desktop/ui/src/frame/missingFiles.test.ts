import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { CommandError } from "../bridge/bridge";
import { isMissingFile, readMissingAgain } from "./missingFiles";

describe("missing files", () => {
  it("knows the code of a file still on its way, and only it", () => {
    expect(isMissingFile(new CommandError("missing_file"))).toBe(true);
    expect(isMissingFile({ code: "missing_file" })).toBe(true);
    for (const other of [new CommandError("period"), new CommandError("storage"), null, undefined, "missing_file"]) {
      expect(isMissingFile(other)).toBe(false);
    }
  });

  it("reads again the reads that failed for a file, not the others", async () => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
    let arrived = false;
    const reads = { lines: 0, other: 0 };
    const lines = () => {
      reads.lines += 1;
      if (!arrived) throw new CommandError("missing_file");
      return "the lines";
    };
    const other = () => {
      reads.other += 1;
      throw new CommandError("period");
    };
    // Watched, as the pages watch what they show.
    const watchers = [
      new QueryObserver(client, { queryKey: ["lines"], queryFn: lines }),
      new QueryObserver(client, { queryKey: ["other"], queryFn: other }),
    ];
    const stops = watchers.map((watcher) => watcher.subscribe(() => {}));
    await Promise.all(watchers.map((watcher) => watcher.refetch()));
    expect(client.getQueryState(["lines"])?.status).toBe("error");
    arrived = true;
    const before = { ...reads };
    await readMissingAgain(client);
    expect(client.getQueryData(["lines"])).toBe("the lines");
    expect(reads).toEqual({ lines: before.lines + 1, other: before.other });
    stops.forEach((stop) => stop());
  });
});
