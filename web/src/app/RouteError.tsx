// The error view of the route table: a missing route, a route error response
// or anything thrown while routing, with a way back home.
import { Box, Button, Typography } from "@mui/material";
import { isRouteErrorResponse, useNavigate, useRouteError } from "react-router-dom";
import { Message } from "../i18n";
import { errorText } from "../core/snackbar";

export type RouteErrorView =
  | { kind: "missing" }
  | { kind: "response"; status: number; statusText: string; message: string }
  | { kind: "other"; message: string };

export function describeRouteError(error: unknown): RouteErrorView {
  if (isRouteErrorResponse(error)) {
    if (error.status === 404) return { kind: "missing" };
    const data: unknown = error.data;
    const message = typeof data === "string" ? data : data instanceof Error ? data.message : "";
    return { kind: "response", status: error.status, statusText: error.statusText, message };
  }
  return { kind: "other", message: errorText(error) };
}

export function RouteError() {
  const navigate = useNavigate();
  const view = describeRouteError(useRouteError());
  return (
    <Box sx={{ p: 4 }} id="route-error">
      <Typography variant="h5">
        {view.kind === "missing" && <Message id="404_page_not_found" defaultMessage="404 - page not found" />}
        {view.kind === "response" && `${view.status} - ${view.statusText}`}
        {view.kind === "other" && <Message id="something_went_wrong" defaultMessage="Something went wrong." />}
      </Typography>
      {view.kind !== "missing" && view.message && <Typography sx={{ my: 2 }}>{view.message}</Typography>}
      <Button variant="outlined" onClick={() => navigate("/")}>
        <Message id="return_home" defaultMessage="Return home" />
      </Button>
    </Box>
  );
}
