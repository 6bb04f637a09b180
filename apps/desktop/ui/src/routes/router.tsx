// The page's addresses: the welcome flow outside the frame, every other page inside it.

import { createRootRoute, createRoute, createRouter, Outlet, redirect, type AnyRoute } from "@tanstack/react-router";
import type { ReactNode } from "react";
import { isInApp, recoveryWords, workspaceState } from "../bridge/bridge";
import { AppFrame } from "../frame/AppFrame";
import { ErrorPanel } from "../ui/ErrorPanel";
import { NotDesignedPanel } from "./NotDesignedPanel";
import { ArchivePage } from "../pages/archive/ArchivePage";
import { PastStatementsPage } from "../pages/archive/PastStatementsPage";
import { ReconciliationPage } from "../pages/archive/ReconciliationPage";
import { CataloguePage } from "../pages/catalogue/CataloguePage";
import { ContractPage } from "../pages/contracts/ContractPage";
import { ContractsPage } from "../pages/contracts/ContractsPage";
import { CostPage } from "../pages/contracts/CostPage";
import { ContractEditorPage } from "../pages/contract-editor/ContractEditorPage";
import { CorrectionPage } from "../pages/corrections/CorrectionPage";
import { LinesPage } from "../pages/lines/LinesPage";
import { ImportPage } from "../pages/reports/ImportPage";
import { MapPage } from "../pages/reports/MapPage";
import { ReportsPage } from "../pages/reports/ReportsPage";
import { ArchivedStatementPage, CurrentStatementPage } from "../pages/statements/StatementPage";
import { StatementsPage } from "../pages/statements/StatementsPage";
import { WelcomePage } from "../pages/welcome/WelcomePage";
import { LicencesPage } from "../pages/settings/LicencesPage";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { HomePage } from "../pages/home/HomePage";
import { InboxPage } from "../pages/inbox/InboxPage";
import { RequestsPage } from "../pages/requests/RequestsPage";

function RouteError({ reset }: { reset: () => void }) {
  return <ErrorPanel onReload={reset} />;
}

const rootRoute = createRootRoute({
  component: () => <Outlet />,
  notFoundComponent: NotDesignedPanel,
  errorComponent: RouteError,
});

const welcomeRoute = createRoute({ getParentRoute: () => rootRoute, path: "/welcome", component: WelcomePage, errorComponent: RouteError });

// Whether this page has found the open workspace's recovery words confirmed: asked until then.
let wordsConfirmed = false;

// Inside the program every page under the frame needs an open workspace: anything else leads to
// the welcome flow, and so does an open workspace whose recovery words were never confirmed (the
// welcome shows it new ones). A failed call fails the route load and shows its error panel.
export async function welcomeGuard(): Promise<void> {
  if (!isInApp) return;
  const state = await workspaceState();
  if (state !== "open") throw redirect({ to: "/welcome" });
  if (wordsConfirmed) return;
  if ((await recoveryWords()) !== null) throw redirect({ to: "/welcome" });
  wordsConfirmed = true;
}

const appRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: "app",
  component: AppFrame,
  beforeLoad: welcomeGuard,
  errorComponent: RouteError,
});

// The pages under the frame, in order. Pages not built yet draw the not-designed panel.
export const framePaths = [
  "/",
  "/inbox",
  "/requests",
  "/statements",
  "/statements/reconcile",
  "/statements/lines",
  "/statements/correct/$run",
  "/statements/$account",
  "/reports",
  "/reports/import",
  "/reports/map",
  "/contracts",
  "/contracts/new",
  "/contracts/$account/edit",
  "/contracts/$account/edit/$deal",
  "/costs/new",
  "/contracts/$account",
  "/catalogue",
  "/archive",
  "/archive/import",
  "/archive/$statement",
  "/settings",
  "/settings/label",
  "/settings/mailboxes",
  "/settings/ai",
  "/settings/computers",
  "/settings/history",
  "/settings/backups",
  "/settings/updates",
  "/settings/about",
  "/settings/licenses",
  "/settings/$section",
] as const;

// The pages built so far; every other address draws the not-designed panel.
const pages: Partial<Record<(typeof framePaths)[number], () => ReactNode>> = {
  "/reports": ReportsPage,
  "/reports/import": ImportPage,
  "/reports/map": MapPage,
  "/statements": StatementsPage,
  "/statements/$account": CurrentStatementPage,
  "/archive/$statement": ArchivedStatementPage,
  "/statements/lines": LinesPage,
  "/statements/correct/$run": CorrectionPage,
  "/archive": ArchivePage,
  "/archive/import": PastStatementsPage,
  "/statements/reconcile": ReconciliationPage,
  "/contracts": ContractsPage,
  "/contracts/$account": ContractPage,
  "/costs/new": CostPage,
  "/catalogue": CataloguePage,
  "/contracts/new": ContractEditorPage,
  "/contracts/$account/edit": ContractEditorPage,
  "/contracts/$account/edit/$deal": ContractEditorPage,
  "/settings": SettingsPage,
  "/settings/label": SettingsPage,
  "/settings/mailboxes": SettingsPage,
  "/settings/ai": SettingsPage,
  "/settings/computers": SettingsPage,
  "/settings/history": SettingsPage,
  "/settings/backups": SettingsPage,
  "/settings/updates": SettingsPage,
  "/settings/about": SettingsPage,
  "/settings/licenses": LicencesPage,
  "/settings/$section": SettingsPage,
  "/": HomePage,
  "/inbox": InboxPage,
  "/requests": RequestsPage,
};

const pageRoutes: AnyRoute[] = framePaths.map((path) =>
  createRoute({ getParentRoute: () => appRoute, path, component: pages[path] ?? NotDesignedPanel, errorComponent: RouteError }),
);

export const routeTree = rootRoute.addChildren([welcomeRoute, appRoute.addChildren(pageRoutes)]);

export function makeRouter() {
  return createRouter({ routeTree, defaultErrorComponent: RouteError, defaultNotFoundComponent: NotDesignedPanel });
}
