// The queries the home, inbox and requests pages read besides the frame's own, under the keys the
// other pages refresh.

import { useQuery } from "@tanstack/react-query";
import { core } from "../../data/core";
import { keys } from "../../data/queries";

export const homeKeys = {
  agenda: ["agenda"],
  month: ["month"],
  role: ["role"],
  settings: ["settings"],
  feedback: (month: string) => ["feedback", month],
} as const;

export const useAgenda = () => useQuery({ queryKey: homeKeys.agenda, queryFn: () => core.agenda() });
export const useMonth = () => useQuery({ queryKey: homeKeys.month, queryFn: () => core.month() });
export const useRole = () => useQuery({ queryKey: homeKeys.role, queryFn: () => core.role() });
export const useSettings = () => useQuery({ queryKey: homeKeys.settings, queryFn: () => core.settings() });
export const useOnboarding = () => useQuery({ queryKey: keys.onboarding, queryFn: () => core.onboarding() });
export const useFeedback = (month: string, enabled: boolean) =>
  useQuery({ queryKey: homeKeys.feedback(month), queryFn: () => core.feedback(month), enabled });
