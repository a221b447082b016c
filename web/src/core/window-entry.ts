// Which view a window shows, from the query its page was opened with. The
// overlay windows load their page (overlay.html) with a flag set.

export type WindowView = "pill" | "toast" | "main";

export function chooseView(search: string): WindowView {
  const params = new URLSearchParams(search);
  if (params.get("pill-overlay") === "1") return "pill";
  if (params.get("toast-overlay") === "1") return "toast";
  return "main";
}
