// The route table of the main window and the pages of its navigation
// column. Only screens that exist have a route; features add their page
// here with its navigation entry.
import type { JSX } from "react";
import { Navigate, useLocation, type RouteObject } from "react-router-dom";
import { DashboardLayout } from "./DashboardLayout";
import { RootLayout } from "./RootLayout";
import { RouteError } from "./RouteError";
import { SettingsPage } from "./settings/SettingsPage";
import { SETTINGS_PATH } from "./shortcuts";
import { HomePage } from "../features/pages/home/HomePage";
import { HistoryPage } from "../features/pages/history/HistoryPage";
import { DictionaryPage } from "../features/pages/dictionary/DictionaryPage";
import { TonesPage } from "../features/pages/tones/TonesPage";
import { ChatsPage } from "../features/agent/chat/ChatsPage";
import type { AppState } from "../state/store";

export interface NavigationEntry {
  path: string;
  labelId: string;
  label: string;
  // Entries below the divider.
  footer?: boolean;
  // Listed only while this holds (the page stays routed).
  shownWhen?: (state: AppState) => boolean;
}

// The dashboard's pages: the index page and the pages below "/dashboard".
export const DASHBOARD_PAGES: (NavigationEntry & { route: string | null; element: JSX.Element })[] = [
  { path: "/dashboard", route: null, labelId: "home", label: "Home", element: <HomePage /> },
  { path: "/dashboard/transcriptions", route: "transcriptions", labelId: "history", label: "History", element: <HistoryPage /> },
  { path: "/dashboard/tone", route: "tone", labelId: "tone", label: "Tone", element: <TonesPage /> },
  { path: "/dashboard/vocabulary", route: "vocabulary", labelId: "vocabulary", label: "Vocabulary", element: <DictionaryPage /> },
  { path: "/dashboard/chats", route: "chats", labelId: "chats", label: "Chats", element: <ChatsPage />, shownWhen: (s) => s.local.assistantModeEnabled },
];

export const NAVIGATION: NavigationEntry[] = [
  ...DASHBOARD_PAGES,
  { path: SETTINGS_PATH, labelId: "settings", label: "Settings", footer: true },
];

export function isSelected(entry: NavigationEntry, pathname: string): boolean {
  if (entry.path === SETTINGS_PATH) return pathname === SETTINGS_PATH || pathname.startsWith(`${SETTINGS_PATH}/`);
  return entry.path === pathname;
}

// A redirect that keeps the query string and replaces the history entry.
function Redirect({ to }: { to: string }) {
  const { search } = useLocation();
  return <Navigate to={{ pathname: to, search }} replace />;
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
          element: <DashboardLayout />,
          children: [
            {
              path: "dashboard",
              children: DASHBOARD_PAGES.map((page) =>
                page.route === null ? { index: true, element: page.element } : { path: page.route, element: page.element },
              ),
            },
            { path: "settings", element: <SettingsPage /> },
            { path: "settings/:section", element: <SettingsPage /> },
          ],
        },
      ],
    },
  ];
}
