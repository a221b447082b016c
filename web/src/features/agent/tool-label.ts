// The name a tool goes by on screen: its description in the interface's
// language, or its id when the catalogue does not describe it (a tool that
// left the catalogue while a conversation still names it).
import { formatMessage, messageId } from "../../i18n";
import type { ToolInfo } from "../../state/agent-types";

export function toolLabel(tools: Record<string, unknown>, name: string): string {
  const description = (tools[name] as ToolInfo | undefined)?.description;
  if (!description) return name;
  return formatMessage({ id: messageId(description), defaultMessage: description });
}
