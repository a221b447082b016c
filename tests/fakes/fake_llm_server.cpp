/*
 * Turns an incoming HTTP request into the HttpAction that the loopback server carries out.
 * handle() counts and answers CORS preflights at once, sorts other requests into an LlmShape by
 * path, logs them in recorder_, and passes a reply it gets back to reply_to(). An LlmReply holds
 * no wire format: the shape and the streamed flag of the request pick the JSON or event builder
 * only at that point, so one script can serve different services. Actions other than drops and
 * stalls go through with_cors(), because a browser would otherwise keep the reply from the page's
 * script.
 */
#include "fakes/fake_llm_server.h"

#include <nlohmann/json.hpp>

namespace lorvo::fakes {
namespace {

using nlohmann::json;

// The second header matters for rate limits: a browser hides retry-after from a cross-origin fetch
// unless the reply exposes it by name.
const HeaderList& cors_headers() {
  static const HeaderList headers = {{"Access-Control-Allow-Origin", "*"},
                                     {"Access-Control-Expose-Headers", "retry-after"}};
  return headers;
}

// Appends to its own copy of the list, so headers already present, such as Content-Type or
// retry-after, are kept.
HeaderList with_cors(HeaderList headers) {
  for (const auto& header : cors_headers()) headers.push_back(header);
  return headers;
}

// Looks at the path alone, not the body. kOther also decides that handle() asks for no scripted
// reply, so a new model endpoint must be added here before a script can answer it.
LlmShape shape_of(const HttpRequest& request) {
  if (request.path_ends_with("/chat/completions")) return LlmShape::kOpenAI;
  if (request.path_ends_with("/v1/messages")) return LlmShape::kAnthropic;
  const std::string path = request.path();
  if (path.find(":generateContent") != std::string::npos ||
      path.find(":streamGenerateContent") != std::string::npos)
    return LlmShape::kGemini;
  return LlmShape::kOther;
}

// With exceptions turned off, malformed or empty text gives a discarded value instead of a throw.
// Callers must check is_object() before reading fields.
json body_of(const std::string& text) {
  return json::parse(text, nullptr, false);
}

bool wants_stream(const HttpRequest& request, LlmShape shape) {
  // Gemini names streaming in the path, so its body is not parsed; the other shapes ask with a
  // "stream" field, and a missing field counts as false.
  if (shape == LlmShape::kGemini) return request.path().find(":streamGenerateContent") != std::string::npos;
  json body = body_of(request.body);
  return body.is_object() && body.value("stream", false);
}

bool asks_json_schema(const HttpRequest& request) {
  json body = body_of(request.body);
  if (!body.is_object() || !body.contains("response_format")) return false;
  const auto& format = body["response_format"];
  return format.is_object() && format.value("type", "") == "json_schema";
}

// The text cut into a few pieces, so a streamed reply has several deltas.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  // Below 8 bytes the text goes out byte by byte, which also keeps the step from becoming 0 and
  // the loop from running forever. Rounding down can give more than four pieces: 11 bytes make a
  // step of 2 and six pieces, the last of one byte.
  const size_t step = text.size() < 8 ? 1 : text.size() / 4;
  for (size_t i = 0; i < text.size(); i += step) out.push_back(text.substr(i, step));
  // Empty text still yields one empty piece, so callers send at least one delta.
  if (out.empty()) out.push_back("");
  return out;
}

// The blank line ends the event. dump() without indentation escapes line breaks inside strings, so
// the payload stays on one data line.
std::string sse(const json& event) {
  return "data: " + event.dump() + "\n\n";
}

std::vector<std::string> openai_stream(const std::string& text,
                                       const std::vector<LlmToolCall>& calls) {
  std::vector<std::string> events;
  // Text deltas are left out only for a reply that has calls and no text; a reply with neither
  // still sends one empty delta.
  if (!text.empty() || calls.empty())
    for (const auto& piece : pieces(text))
      events.push_back(sse({{"model", "fake-model"},
                            {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}}));
  // Each call as the services send it: id and name first, then the
  // arguments in pieces under the call's index.
  for (size_t index = 0; index < calls.size(); ++index) {
    const auto& call = calls[index];
    json start = {{"index", index},
                  {"id", call.id},
                  {"type", "function"},
                  {"function", {{"name", call.name}, {"arguments", ""}}}};
    events.push_back(sse({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {start}}}}}}}}));
    for (const auto& piece : pieces(call.arguments)) {
      // Later pieces carry no id or name, so the client has to join them to the opening event by
      // index. Arguments of {"a":1}, 7 bytes, arrive as seven such events.
      json part = {{"index", index}, {"function", {{"arguments", piece}}}};
      events.push_back(sse({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {part}}}}}}}}));
    }
  }
  events.push_back(sse({{"choices",
                         {{{"index", 0},
                           {"delta", json::object()},
                           {"finish_reason", calls.empty() ? "stop" : "tool_calls"}}}},
                        {"provider", "Fake"}}));
  // Usage comes after the finish reason in an event whose choices array is empty, so a client must
  // not read choices[0] blindly.
  events.push_back(sse({{"choices", json::array()}, {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}}));
  // The end mark is not JSON, so it is written out directly instead of going through sse().
  events.push_back("data: [DONE]\n\n");
  return events;
}

// The events nest: the message opens, block 0 opens, its deltas follow, then block and message
// close. Output tokens appear twice, 1 at the start and 5 near the end, and message_stop ends the
// stream without a [DONE] mark.
std::vector<std::string> anthropic_stream(const std::string& text) {
  std::vector<std::string> events;
  events.push_back(sse({{"type", "message_start"},
                        {"message", {{"model", "fake-claude"}, {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}}));
  events.push_back(sse({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
  for (const auto& piece : pieces(text))
    events.push_back(sse({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}));
  events.push_back(sse({{"type", "content_block_stop"}, {"index", 0}}));
  events.push_back(sse({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 5}}}}));
  events.push_back(sse({{"type", "message_stop"}}));
  return events;
}

std::vector<std::string> gemini_stream(const std::string& text) {
  std::vector<std::string> events;
  for (const auto& piece : pieces(text))
    events.push_back(sse({{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", piece}}}}}}}}}}));
  // The finish reason and token counts ride on a last event with empty text, so joining all parts
  // still gives exactly the scripted text.
  events.push_back(sse({{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", ""}}}}}}, {"finishReason", "STOP"}}}},
                        {"usageMetadata", {{"promptTokenCount", 10}, {"candidatesTokenCount", 5}}}}));
  return events;
}

json whole_reply(LlmShape shape, const std::string& text, const std::vector<LlmToolCall>& calls) {
  switch (shape) {
    case LlmShape::kAnthropic:
      return {{"id", "msg_fake"}, {"type", "message"}, {"role", "assistant"}, {"model", "fake-claude"},
              {"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"},
              {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
    case LlmShape::kGemini:
      return {{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}, {"finishReason", "STOP"}}}}};
    // Tool calls are rendered only in this branch; the Anthropic and Gemini replies above drop
    // them. The arguments stay a JSON string, not a nested object.
    default: {
      json message = {{"role", "assistant"}, {"content", text}};
      if (!calls.empty()) {
        json list = json::array();
        for (const auto& call : calls)
          list.push_back({{"id", call.id},
                          {"type", "function"},
                          {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
        message["tool_calls"] = std::move(list);
      }
      return {{"id", "chatcmpl-fake"},
              {"model", "fake-model"},
              {"provider", "Fake"},
              {"choices",
               {{{"index", 0},
                 {"message", message},
                 {"finish_reason", calls.empty() ? "stop" : "tool_calls"}}}},
              {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}};
    }
  }
}

// Anthropic errors carry an extra outer "type"; the other shapes, Gemini included, share one form.
json error_body(LlmShape shape, const std::string& message) {
  if (shape == LlmShape::kAnthropic) return {{"type", "error"}, {"error", {{"type", "api_error"}, {"message", message}}}};
  return {{"error", {{"message", message}, {"type", "fake_error"}}}};
}

}  // namespace

LlmReply LlmReply::answer(std::string text, std::chrono::milliseconds delay) {
  LlmReply r;
  r.text = std::move(text);
  r.delay = delay;
  return r;
}

LlmReply LlmReply::calling(std::vector<LlmToolCall> calls, std::string text) {
  LlmReply r;
  r.text = std::move(text);
  r.tool_calls = std::move(calls);
  return r;
}

// The envelope is itself the model's text, so it is serialized here and escaped a second time when
// the reply around it is dumped.
LlmReply LlmReply::envelope(std::string processed, std::chrono::milliseconds delay) {
  return answer(json{{"processedTranscription", std::move(processed)}}.dump(), delay);
}

LlmReply LlmReply::failure(unsigned status, std::string message) {
  LlmReply r;
  r.kind = Kind::kStatus;
  r.status = status;
  r.message = std::move(message);
  return r;
}

LlmReply LlmReply::rate_limited(std::string message, std::optional<std::string> retry_after) {
  LlmReply r;
  r.kind = Kind::kRateLimit;
  r.status = 429;
  r.message = std::move(message);
  r.retry_after = std::move(retry_after);
  return r;
}

// Holds no status or text, since the outcome depends on the request and is settled in reply_to().
LlmReply LlmReply::schema_refusal() {
  LlmReply r;
  r.kind = Kind::kSchemaRefusal;
  return r;
}

LlmReply LlmReply::dropped() {
  LlmReply r;
  r.kind = Kind::kDrop;
  return r;
}

LlmReply LlmReply::stalled(std::chrono::milliseconds hold) {
  LlmReply r;
  r.kind = Kind::kStall;
  r.delay = hold;
  return r;
}

// The handler captures this, and members are built in declaration order, so the recorder, mutex
// and model list exist before server_ does.
FakeLlmServer::FakeLlmServer() : server_([this](const HttpRequest& r) { return handle(r); }) {}

void FakeLlmServer::set_models(std::vector<std::string> models) {
  std::lock_guard lock(mutex_);
  models_ = std::move(models);
}

size_t FakeLlmServer::preflights() const {
  std::lock_guard lock(mutex_);
  return preflights_;
}

HttpAction FakeLlmServer::handle(const HttpRequest& request) {
  // Returning before the recorder is reached keeps a preflight from using up a scripted reply or
  // showing up in requests().
  if (request.method == "OPTIONS") {
    {
      std::lock_guard lock(mutex_);
      ++preflights_;
    }
    HttpAction preflight = HttpAction::preflight(request, "GET, POST, HEAD, OPTIONS", "*");
    preflight.headers = with_cors(std::move(preflight.headers));
    return preflight;
  }
  LlmRequest recorded;
  // Assigns only the HttpRequest part; shape and streamed are filled in next, before recording, so
  // that the log and reply_to() see the same values.
  static_cast<HttpRequest&>(recorded) = request;
  recorded.shape = shape_of(request);
  recorded.streamed = wants_stream(request, recorded.shape);
  // Only model requests take a reply of the script.
  std::optional<LlmReply> reply = recorder_.record(recorded, recorded.shape != LlmShape::kOther);
  if (reply) return reply_to(recorded, *reply);

  if (request.method == "GET" && request.path_ends_with("/models")) {
    json data = json::array();
    {
      // The lock covers only the copying of the ids, so set_models() can replace the list between
      // requests.
      std::lock_guard lock(mutex_);
      for (const auto& id : models_) data.push_back({{"id", id}, {"object", "model"}});
    }
    HttpAction list = HttpAction::json(200, json{{"object", "list"}, {"data", data}}.dump());
    list.headers = with_cors(list.headers);
    return list;
  }
  // A server root answers like Ollama's does, so a reachability probe passes.
  HttpAction root;
  root.headers = with_cors({{"Content-Type", "text/plain"}});
  root.body = "Fake language model is running";
  return root;
}

HttpAction FakeLlmServer::reply_to(const LlmRequest& request, const LlmReply& reply) const {
  switch (reply.kind) {
    case LlmReply::Kind::kDrop:
      return HttpAction::drop(reply.delay);
    case LlmReply::Kind::kStall:
      return HttpAction::stall(reply.delay);
    case LlmReply::Kind::kStatus: {
      HttpAction failed = HttpAction::json(reply.status, error_body(request.shape, reply.message).dump(), reply.delay);
      failed.headers = with_cors(failed.headers);
      return failed;
    }
    case LlmReply::Kind::kRateLimit: {
      HttpAction limited = HttpAction::json(429, error_body(request.shape, reply.message).dump(), reply.delay);
      // Without a value the 429 goes out with no retry-after header, which lets a test cover a
      // client's own fallback wait.
      if (reply.retry_after) limited.headers.push_back({"retry-after", *reply.retry_after});
      limited.headers = with_cors(limited.headers);
      return limited;
    }
    case LlmReply::Kind::kSchemaRefusal:
      if (asks_json_schema(request)) {
        HttpAction refused = HttpAction::json(
            400, error_body(request.shape, "response_format json_schema is not supported by this model").dump());
        refused.headers = with_cors(refused.headers);
        return refused;
      }
      // A request without json_schema gets a normal envelope instead. The recursion ends after one
      // level because envelope() makes a kText reply. As the default reply, this refuses a schema
      // request and then answers a retry that leaves the schema out.
      return reply_to(request, LlmReply::envelope("fake model text"));
    case LlmReply::Kind::kText:
      break;
  }
  // Only kText gets here, so errors are sent as whole JSON bodies even when the request asked for
  // a stream.
  if (request.streamed) {
    std::vector<std::string> events =
        request.shape == LlmShape::kAnthropic ? anthropic_stream(reply.text)
        : request.shape == LlmShape::kGemini  ? gemini_stream(reply.text)
                                              : openai_stream(reply.text, reply.tool_calls);
    HttpAction stream = HttpAction::chunked(200, with_cors({{"Content-Type", "text/event-stream"}}), std::move(events),
                                            reply.chunk_gap);
    // chunked() is given only the gap between events, so the wait before the first one is set
    // separately.
    stream.delay = reply.delay;
    return stream;
  }
  HttpAction whole = HttpAction::json(
      200, whole_reply(request.shape, reply.text, reply.tool_calls).dump(), reply.delay);
  whole.headers = with_cors(whole.headers);
  return whole;
}

}  // namespace lorvo::fakes
