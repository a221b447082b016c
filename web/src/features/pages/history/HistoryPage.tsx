// The history page: every dictation, 50 at a time, the next page loaded when
// the list's end scrolls into view. Leaving the page resets the list state.
import { useEffect, useRef } from "react";
import { Box, CircularProgress, Typography } from "@mui/material";
import { useAppState, useAppStoreApi } from "../../../state/context";
import { T } from "../text";
import { loadFirstPage, loadNextPage, resetHistory } from "./actions";
import { addedAtFront, HISTORY_PAGE_SIZE } from "./decisions";
import { HistoryList } from "./HistoryItem";
import { DetailsDialog } from "./DetailsDialog";
import { RetranscribeDialog } from "./RetranscribeDialog";

export function HistoryPage() {
  const store = useAppStoreApi();
  const ids = useAppState((s) => s.transcriptions.transcriptionIds);
  const total = useAppState((s) => s.transcriptions.totalCount);
  const loadingMore = useAppState((s) => s.transcriptions.loadingMore);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    void loadFirstPage(store, HISTORY_PAGE_SIZE);
    return () => resetHistory(store);
  }, [store]);
  useEffect(
    () =>
      store.subscribe((next, previous) => {
        const before = { ids: previous.transcriptions.transcriptionIds, loaded: previous.transcriptions.status === "success" };
        if (next.transcriptions.transcriptionIds === before.ids) return;
        if (addedAtFront(before, next.transcriptions.transcriptionIds)) store.setState((d) => void (d.transcriptions.totalCount += 1));
      }),
    [store],
  );
  useEffect(() => {
    const node = end.current;
    if (!node || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) void loadNextPage(store);
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [store]);
  return (
    <Box sx={{ p: 3 }} id="history">
      <Typography variant="h4">
        <T en="History" />
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 2 }} data-role="count">
        <T en="{count} {count, plural, one {transcription} other {transcriptions}}" values={{ count: total }} />
      </Typography>
      {ids.length === 0 ? (
        <Typography color="text.secondary">
          <T en="No transcriptions yet." />
        </Typography>
      ) : (
        <HistoryList ids={ids} />
      )}
      <Box ref={end} sx={{ height: 1 }} />
      {loadingMore && <CircularProgress size={20} />}
      <DetailsDialog />
      <RetranscribeDialog />
    </Box>
  );
}
