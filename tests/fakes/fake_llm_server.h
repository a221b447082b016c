// A stand-in for the language-model services on loopback: the OpenAI-style
// chat completions (OpenAI, Groq, DeepSeek, OpenRouter, Ollama and other
// compatible servers), Anthropic's messages and Gemini's generate-content,
// each answered in its own reply shape, whole or as a chunked event stream
// when the request asked for one. Each request takes the next reply of the
// script (a text, a status, a delay, a dropped connection, a stall, a 429
// with its retry hints, or the refusal of a json_schema reply format) or the
// default reply. It answers CORS preflights, so the web view's own fetch can
// reach it, and lists models for the settings' model pickers. An
// OpenAI-style reply can also call tools (whole or streamed in pieces).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_http_server.h"

namespace lorvo::fakes {

// A function call the model makes in an OpenAI-style reply.
struct LlmToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text
};

struct LlmReply {
  enum class Kind { kText, kStatus, kDrop, kStall, kRateLimit, kSchemaRefusal };
  Kind kind = Kind::kText;
  std::string text;                      // the model's text (kText)
  unsigned status = 200;                 // kStatus
  std::string message;                   // the error message of kStatus and kRateLimit
  std::chrono::milliseconds delay{0};    // before the reply starts (a stall's length for kStall)
  std::chrono::milliseconds chunk_gap{0};  // between the events of a streamed reply
  std::optional<std::string> retry_after;  // kRateLimit: the "retry-after" header
  std::vector<LlmToolCall> tool_calls;  // kText: calls after the text (OpenAI-style replies only)

  static LlmReply answer(std::string text, std::chrono::milliseconds delay = {});
  // A turn that calls tools, with optional text before the calls.
  static LlmReply calling(std::vector<LlmToolCall> calls, std::string text = {});
  // The JSON envelope post-processing and translation ask for.
  static LlmReply envelope(std::string processed, std::chrono::milliseconds delay = {});
  static LlmReply failure(unsigned status, std::string message);
  static LlmReply rate_limited(std::string message, std::optional<std::string> retry_after = {});
  static LlmReply schema_refusal();
  static LlmReply dropped();
  static LlmReply stalled(std::chrono::milliseconds hold = {});
};

enum class LlmShape { kOpenAI, kAnthropic, kGemini, kOther };

struct LlmRequest : HttpRequest {
  LlmShape shape = LlmShape::kOther;
  bool streamed = false;
};

class FakeLlmServer {
 public:
  FakeLlmServer();

  std::string base_url() const { return server_.base_url(); }

  void push(LlmReply reply) { recorder_.push(std::move(reply)); }
  void set_default(LlmReply reply) { recorder_.set_default(std::move(reply)); }
  // The ids GET .../models lists.
  void set_models(std::vector<std::string> models);

  // Every request but the preflights, in arrival order.
  std::vector<LlmRequest> requests() const { return recorder_.requests(); }
  size_t preflights() const;
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    return recorder_.wait_for_requests(count, timeout);
  }

  void stop() { server_.stop(); }

 private:
  HttpAction handle(const HttpRequest& request);
  HttpAction reply_to(const LlmRequest& request, const LlmReply& reply) const;

  RequestRecorder<LlmRequest, LlmReply> recorder_{LlmReply::envelope("fake model text")};
  mutable std::mutex mutex_;  // guards the two below
  std::vector<std::string> models_ = {"fake-model"};
  size_t preflights_ = 0;
  LoopbackHttpServer server_;  // last: it calls handle() until it is stopped
};

}  // namespace lorvo::fakes
