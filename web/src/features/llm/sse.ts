// Reads a server-sent event stream into its events' data texts, whatever
// way the bytes were cut into chunks. "[DONE]" (the OpenAI family's end
// marker) ends the stream.

export async function* sseData(response: Response, signal?: AbortSignal): AsyncGenerator<string> {
  if (!response.body) return;
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  let data: string[] = [];
  const onAbort = () => void reader.cancel().catch(() => undefined);
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (signal?.aborted) throw new DOMException("The request was aborted", "AbortError");
      buffer += done ? decoder.decode() : decoder.decode(value, { stream: true });
      let newline: number;
      while ((newline = buffer.search(/\r?\n/)) >= 0) {
        const line = buffer.slice(0, newline);
        buffer = buffer.slice(buffer[newline] === "\r" ? newline + 2 : newline + 1);
        if (line === "") {
          if (data.length > 0) {
            const text = data.join("\n");
            data = [];
            if (text === "[DONE]") return;
            yield text;
          }
          continue;
        }
        if (line.startsWith(":")) continue;
        if (line.startsWith("data:")) data.push(line.slice(5).replace(/^ /, ""));
      }
      if (done) break;
    }
    if (buffer.startsWith("data:")) data.push(buffer.slice(5).replace(/^ /, ""));
    if (data.length > 0 && data.join("\n") !== "[DONE]") yield data.join("\n");
  } finally {
    signal?.removeEventListener("abort", onAbort);
    reader.releaseLock();
  }
}

// The parsed JSON of each event; events that are not JSON are skipped.
export async function* sseJson<T>(response: Response, signal?: AbortSignal): AsyncGenerator<T> {
  for await (const text of sseData(response, signal)) {
    try {
      yield JSON.parse(text) as T;
    } catch {
      // a keep-alive or a vendor comment: nothing to read
    }
  }
}
