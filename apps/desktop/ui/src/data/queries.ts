// The query cache of the page: its defaults, the keys the pages share, and the hooks the frame
// reads.

import { QueryClient, useQuery } from "@tanstack/react-query";
import { core } from "./core";

// Every query is read once and kept until something invalidates it: no staleness, no re-read
// on focus, no retry of a failed read.
export function makeQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: Infinity, refetchOnWindowFocus: false, retry: false },
    },
  });
}

export const keys = {
  workspace: ["workspace"],
  suggestions: ["suggestions"],
  suggestionsWith: (status: string) => (status === "open" ? ["suggestions"] : ["suggestions", status]),
  requests: ["requests"],
  statementRun: ["statementRun"],
  statement: (account: string) => ["statement", account],
  statementById: (statement: string) => ["statementById", statement],
  contracts: ["contracts"],
  catalogue: ["catalogue"],
  reports: ["reports"],
  formats: ["formats"],
  lines: ["lines"],
  importPreview: (source: unknown, table?: number) => ["importPreview", source, table ?? null],
  mappingSheet: (source: unknown, options: unknown) => ["mappingSheet", source, options],
  search: (text: string) => ["search", text],
  updates: ["updates"],
  archive: ["archive"],
  issuedPeriods: ["issuedPeriods"],
  yearReport: (year?: number) => ["yearReport", year ?? "latest"],
  onboarding: ["onboarding"],
  history: ["history"],
} as const;

export const useWorkspace = () => useQuery({ queryKey: keys.workspace, queryFn: () => core.workspace() });
export const useSuggestions = (status = "open", enabled = true) =>
  useQuery({ queryKey: keys.suggestionsWith(status), queryFn: () => core.suggestions(status), enabled });
export const useRequests = () => useQuery({ queryKey: keys.requests, queryFn: () => core.requests() });
export const useStatementRun = () => useQuery({ queryKey: keys.statementRun, queryFn: () => core.statementRun() });
export const useReports = () => useQuery({ queryKey: keys.reports, queryFn: () => core.reports() });
export const useFormats = () => useQuery({ queryKey: keys.formats, queryFn: () => core.formats() });
export const useLinesToMatch = () => useQuery({ queryKey: keys.lines, queryFn: () => core.linesToMatch() });
export const useStatement = (account: string) =>
  useQuery({ queryKey: keys.statement(account), queryFn: () => core.statement(account) });
export const useStatementById = (statement: string) =>
  useQuery({ queryKey: keys.statementById(statement), queryFn: () => core.statementById(statement) });
