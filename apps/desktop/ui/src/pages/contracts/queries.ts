// The cached queries the contract pages and the catalogue read.

import { useQuery } from "@tanstack/react-query";
import { core } from "../../data/core";
import { keys } from "../../data/queries";

export const contractKeys = { recoupment: ["recoupment"], portals: ["portals"], history: ["history"] } as const;

export const useContractEntries = () => useQuery({ queryKey: keys.contracts, queryFn: () => core.contracts() });
export const useCatalogueTracks = () => useQuery({ queryKey: keys.catalogue, queryFn: () => core.catalogue() });
export const useRecoupment = () => useQuery({ queryKey: contractKeys.recoupment, queryFn: () => core.recoupment() });
export const usePortals = () => useQuery({ queryKey: contractKeys.portals, queryFn: () => core.portals() });
