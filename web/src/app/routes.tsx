// The route table of the main window (its navigation column's entries are in
// navigation.ts). Renamed pages keep their old address as a redirect that carries the
// query string along. The home page, where the window opens, is part of the
// main page's start; every other page is its own chunk, loaded when it is
// first visited, so a window that shows only the home page never holds the
// others' script.
import type { ComponentType } from "react";
import { Navigate, useLocation, useParams, type RouteObject } from "react-router-dom";
import { DashboardLayout } from "./DashboardLayout";
import { RootLayout } from "./RootLayout";
import { RouteError } from "./RouteError";
import { legacySettingsTarget } from "./settings/legacy";
import { HomePage } from "../features/pages/home/HomePage";

// Old page names below "/dashboard" and the page they moved to.
export const DASHBOARD_REDIRECTS: Record<string, string> = {
  dictionary: "/dashboard/vocabulary",
  styling: "/dashboard/tone",
};

// A redirect that keeps the query string and replaces the history entry.
function Redirect({ to }: { to: string }) {
  const { search } = useLocation();
  return <Navigate to={{ pathname: to, search }} replace />;
}

function LegacySettingsRedirect() {
  const { section } = useParams();
  return <Redirect to={legacySettingsTarget(section)} />;
}

// A page below "/dashboard" and how to load its component; the router loads
// it once, before the first navigation to it completes.
const DASHBOARD_PAGES: { path: string; load: () => Promise<ComponentType> }[] = [
  { path: "settings", load: () => import("../features/settings/SettingsPage").then((m) => m.SettingsPage) },
  { path: "transcription", load: () => import("../features/settings/TranscriptionPage").then((m) => m.TranscriptionPage) },
  { path: "translation", load: () => import("../features/translation/TranslationPage").then((m) => m.TranslationPage) },
  { path: "transcriptions", load: () => import("../features/pages/history/HistoryPage").then((m) => m.HistoryPage) },
  { path: "vocabulary", load: () => import("../features/pages/dictionary/DictionaryPage").then((m) => m.DictionaryPage) },
  { path: "tone", load: () => import("../features/pages/tones/TonesPage").then((m) => m.TonesPage) },
  { path: "chats", load: () => import("../features/agent/chat/ChatsPage").then((m) => m.ChatsPage) },
  { path: "apps", load: () => import("../features/settings/AppsPage").then((m) => m.AppsPage) },
];

export function redirectRoutes(): RouteObject[] {
  return Object.entries(DASHBOARD_REDIRECTS).map(([path, to]) => ({ path, element: <Redirect to={to} /> }));
}

export function legacySettingsRoutes(): RouteObject[] {
  return [
    { path: "settings", element: <LegacySettingsRedirect /> },
    { path: "settings/:section", element: <LegacySettingsRedirect /> },
  ];
}

export function mainRoutes(): RouteObject[] {
  return [
    {
      path: "/",
      element: <RootLayout />,
      errorElement: <RouteError />,
      children: [
        { index: true, element: <Redirect to="/dashboard" /> },
        {
          path: "dashboard",
          element: <DashboardLayout />,
          children: [
            { index: true, element: <HomePage /> },
            ...DASHBOARD_PAGES.map(({ path, load }) => ({ path, lazy: async () => ({ Component: await load() }) })),
            ...redirectRoutes(),
          ],
        },
        ...legacySettingsRoutes(),
      ],
    },
  ];
}
