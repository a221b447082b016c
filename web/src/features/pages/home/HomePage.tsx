// The home page: the greeting, the readiness of the chosen route (or else
// the dictation hotkey), the word figures and the five most recent
// dictations (live: a finished dictation lands at the front of the same
// list in the store).
import { useEffect, useMemo } from "react";
import { Box, Button, Card, CardContent, Chip, Stack, Tooltip, Typography } from "@mui/material";
import { useIntl } from "react-intl";
import { useNavigate } from "react-router-dom";
import { messageId } from "../../../i18n";
import { LOCAL_USER_ID } from "../../../data/user";
import { refreshUserAndPreferences } from "../../../state/user-sync";
import { useAppState, useAppStoreApi } from "../../../state/context";
import type { AppStore } from "../../../state/store";
import { T } from "../text";
import { loadFirstPage } from "../history/actions";
import { HOME_RECENT_COUNT } from "../history/decisions";
import { HistoryList } from "../history/HistoryItem";
import { dictateKeyLabels, greetingName, isFirstRun, labelPlatform, typingMultiplier, wordsPerMinute } from "./stats";
import { needsAttention } from "../../transcription";
// The card is a view of its own: the transcription index, which the overlay
// pages read too, carries no component-library view.
import { ReadinessCard } from "../../transcription/local/ReadinessCard";
import { DetailsDialog } from "../history/DetailsDialog";
import { RetranscribeDialog } from "../history/RetranscribeDialog";

// Refreshes the user and preferences when the window gains focus or becomes
// visible; one refresh at a time.
function useRefreshOnFocus(store: AppStore) {
  useEffect(() => {
    let running = false;
    const refresh = () => {
      if (running || document.visibilityState === "hidden") return;
      running = true;
      refreshUserAndPreferences(store).finally(() => (running = false));
    };
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, [store]);
}

function Figure({ label, value, id }: { label: string; value: number | string; id: string }) {
  return (
    <Card variant="outlined" sx={{ flex: 1 }} data-figure={id}>
      <CardContent>
        <Typography variant="h5" data-role="value">
          {value}
        </Typography>
        <Typography variant="caption" color="text.secondary">
          <T en={label} />
        </Typography>
      </CardContent>
    </Card>
  );
}

// "Welcome back" is for someone who has dictated before.
function Greeting({ name, firstRun }: { name: string | null; firstRun: boolean }) {
  if (firstRun) return name ? <T en="Welcome to Lorvo, {name}" values={{ name }} /> : <T en="Welcome to Lorvo" />;
  return name ? <T en="Welcome back, {name}" values={{ name }} /> : <T en="Welcome back" />;
}

export function HomePage() {
  const store = useAppStoreApi();
  const intl = useIntl();
  const navigate = useNavigate();
  const user = useAppState((s) => s.userById[LOCAL_USER_ID]);
  const ids = useAppState((s) => s.transcriptions.transcriptionIds);
  const byId = useAppState((s) => s.transcriptionById);
  const keys = useAppState((s) => dictateKeyLabels(s, labelPlatform(navigator.userAgent)).join("\u0000"));
  const wpm = useMemo(() => wordsPerMinute(ids.map((id) => byId[id]).filter(Boolean)), [ids, byId]);
  useEffect(() => void loadFirstPage(store), [store]);
  useRefreshOnFocus(store);
  const name = greetingName(user?.name);
  const firstRun = isFirstRun(user?.wordsTotal, ids.length);
  const attention = useAppState((s) => needsAttention(s.transcriptionReadiness));
  const keyLabels = keys ? keys.split("\u0000") : [];
  const tooltip = "Average words per minute across your last {count, plural, one {# dictation} other {# dictations}}. Compared against a median typing speed of 40 WPM.";
  return (
    <Box sx={{ p: 3 }} id="home">
      <Typography variant="h4" sx={{ mb: 2 }} data-role="greeting">
        <Greeting name={name} firstRun={firstRun} />
      </Typography>
      <ReadinessCard />
      {!attention && keyLabels.length > 0 && (
        <Card variant="outlined" sx={{ mb: 2 }} data-role="hotkey-hint">
          <CardContent>
            <Stack direction="row" spacing={1} alignItems="center">
              <Typography>
                <T en="Press your hotkey to dictate anywhere" />
              </Typography>
              {keyLabels.map((label, i) => (
                <Chip key={i} size="small" label={label} data-role="key" />
              ))}
            </Stack>
          </CardContent>
        </Card>
      )}
      <Stack direction="row" spacing={2} sx={{ mb: 2 }}>
        <Figure id="words-this-month" label="Words this month" value={user?.wordsThisMonth ?? 0} />
        <Figure id="words-total" label="Words total" value={user?.wordsTotal ?? 0} />
        {user?.streak !== undefined && user.streak !== null && (
          <Figure id="streak" label="Day streak" value={user.streak} />
        )}
        {wpm && (
          <Tooltip title={intl.formatMessage({ id: messageId(tooltip), defaultMessage: tooltip }, { count: wpm.count })}>
            <Card variant="outlined" sx={{ flex: 1 }} data-figure="wpm">
              <CardContent>
                <Typography variant="h5" data-role="value">
                  <T en="{wpm} WPM" values={{ wpm: wpm.wpm }} />
                </Typography>
                <Typography variant="caption" color="text.secondary">
                  <T en="{multiplier}x faster than typing" values={{ multiplier: typingMultiplier(wpm.wpm) }} />
                </Typography>
              </CardContent>
            </Card>
          </Tooltip>
        )}
      </Stack>
      <Stack direction="row" alignItems="center" sx={{ mb: 1 }}>
        <Typography variant="h6" sx={{ flex: 1 }}>
          <T en="Recent transcriptions" />
        </Typography>
        <Button size="small" onClick={() => navigate("/dashboard/transcriptions")} data-action="view-all">
          <T en="View all" />
        </Button>
      </Stack>
      {ids.length === 0 ? (
        <Typography color="text.secondary" data-role="empty">
          <T en="No transcriptions yet." />
        </Typography>
      ) : (
        <HistoryList ids={ids.slice(0, HOME_RECENT_COUNT)} />
      )}
      <DetailsDialog />
      <RetranscribeDialog />
    </Box>
  );
}
