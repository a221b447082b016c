/*
 * Turns one recording into a transcript through a multipart POST, and lists model ids through a
 * GET. Audio arrives as a finished stream, raw PCM or Base64 and ends up as Ogg Opus inside a form
 * that is built once. That same request serves the warm attempt, a cold one started when the warm
 * is slow or fails early, and at most one later retry after a 429. The attempt whose head is
 * chosen supplies the body, and the status then selects a transcript or a coded error. Every wait
 * blocks the calling thread.
 */
#include "system/stt/groq_stt.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <random>
#include <thread>

#include "system/http/response_text.h"
#include "system/http/shared_clients.h"
#include "system/http/status_reason.h"
#include "system/stt/api_base.h"
#include "system/stt/base64.h"
#include "system/stt/log_redaction.h"
#include "system/stt/multipart.h"
#include "system/stt/ogg_opus.h"
#include "system/stt/retry_after.h"
#include "utils/logging.h"

namespace lorvo::system::stt {
namespace {

constexpr const char* kTarget = "desktop_lib::commands";
constexpr size_t kInvalidJsonPreview = 200;

using http::Clock;
using http::HttpError;
using http::Transfer;

// The result is unsigned, so a negative span would wrap to a huge number; an end at or before the
// start counts as zero.
uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// A random choice between two things that are ready at the same moment, so
// neither is always preferred.
bool coin() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return (rng() & 1) != 0;
}

std::string with_causes(const HttpError& e) {
  std::string out = e.message;
  for (const auto& cause : e.causes) out += " → " + cause;
  return out;
}

std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{}", static_cast<double>(d.count()) / 1000.0);
}

// The answer an attempt produced: the transfer (its body still being read)
// and its head.
struct Answer {
  // Shared ownership keeps the transfer alive after the hedging code returns, because the caller
  // still has to read the body from it.
  std::shared_ptr<Transfer> transfer;
  http::ResponseHead head;
};

// True for a failure as well as for a head, so that either ends a wait. Callers must check
// has_head() afterwards to tell which it was.
bool ready(const Transfer& t) {
  return t.has_head() || t.state() == Transfer::State::kFailed;
}

// Call only when the transfer has a head, as it is dereferenced unchecked.
Answer answer_of(const std::shared_ptr<Transfer>& t) {
  return {t, *t->head()};
}

// The connect test comes first, so an error that is both a connect failure and a timeout is
// reported as unreachable.
const char* cold_failure_text(const HttpError& cold) {
  if (cold.is_connect()) return "Cannot reach Groq";
  if (cold.is_timeout()) return "Request timed out";
  return "Network error";
}

// The warm attempt failed before the hedge fired: the cold attempt runs alone.
Result<Answer> cold_alone(const http::Request& request, const SttEndpoint& ep,
                          const HttpError& warm_error) {
  // The warm error goes only to the log. If the cold attempt fails too, the caller's text is
  // chosen from the cold error alone.
  logging::warn(kTarget, "[STT-13] warm attempt errored before hedge ({}), trying cold",
                warm_error.message);
  auto cold = ep.cold->start(request);
  auto head = cold->wait_head();
  if (!head) {
    logging::error(kTarget, "[STT-14] both warm and cold attempts failed: warm={} cold={}",
                   warm_error.message, with_causes(head.error()));
    return fail(fmt::format("[STT-14] {}", cold_failure_text(head.error())));
  }
  logging::info(kTarget, "[STT-HEDGE] cold attempt won the race");
  return Answer{cold, *head};
}

// Both attempts run; the first head wins and the other is cancelled.
Result<Answer> race(const std::shared_ptr<Transfer>& warm, const http::Request& request,
                    const SttEndpoint& ep, const std::shared_ptr<http::Waker>& waker) {
  // The cold attempt gets the waker the warm one already uses, so progress on either wakes the
  // single wait below.
  auto cold = ep.cold->start(request, {waker, nullptr});
  waker->wait([&] { return ready(*warm) || ready(*cold); });
  // Both states are read once, so the choice rests on one snapshot even if the other attempt
  // becomes ready meanwhile. With only cold ready, take_warm is false; with both ready, the coin
  // decides.
  const bool warm_ready = ready(*warm), cold_ready = ready(*cold);
  const bool take_warm = warm_ready && (!cold_ready || coin());
  const auto& first = take_warm ? warm : cold;
  const auto& other = take_warm ? cold : warm;
  if (first->has_head()) {
    // The loser is cancelled only once the winner has a head. Had the first to finish failed, the
    // other would still be needed.
    other->cancel();
    if (!take_warm) logging::info(kTarget, "[STT-HEDGE] cold attempt won the race");
    return answer_of(first);
  }
  // The first to finish failed; the other is waited for alone.
  auto head = other->wait_head();
  // Here take_warm means that warm finished first and failed, so a head now comes from the cold
  // attempt.
  if (head) {
    if (take_warm) logging::info(kTarget, "[STT-HEDGE] cold attempt won the race");
    return Answer{other, *head};
  }
  // The code tells the order of failure: STT-15 when warm failed first and cold after it, STT-16
  // the other way round.
  if (take_warm) {
    logging::error(kTarget, "[STT-15] hedged: warm errored, cold failed: {}", head.error().message);
    return fail(std::string("[STT-15] Network error"));
  }
  logging::error(kTarget, "[STT-16] hedged: cold errored, warm failed: {}", head.error().message);
  return fail(std::string("[STT-16] Network error"));
}

Result<Answer> hedged_upload(const http::Request& request, const SttEndpoint& ep) {
  auto waker = std::make_shared<http::Waker>();
  auto warm = ep.warm->start(request, {waker, nullptr});
  // The deadline is fixed once, so waking early and looping does not postpone the cold attempt.
  const auto timer = Clock::now() + ep.hedge_delay;
  for (;;) {
    waker->wait_until(timer, [&] { return ready(*warm); });
    bool warm_ready = ready(*warm), timer_fired = Clock::now() >= timer;
    if (!warm_ready && !timer_fired) continue;
    // If warm is ready just as the timer fires, the coin decides. A lost toss still starts the
    // cold attempt, and race() then finds warm ready without waiting.
    if (warm_ready && (!timer_fired || coin())) {
      if (warm->has_head()) return answer_of(warm);
      // Ready without a head means failed, so the error is there to be read.
      return cold_alone(request, ep, *warm->error());
    }
    logging::info(kTarget, "[STT-HEDGE] warm >{}s, firing cold attempt in parallel",
                  seconds_text(ep.hedge_delay));
    return race(warm, request, ep, waker);
  }
}

// The status and the body text of the answer in use.
struct Reply {
  long status = 0;
  std::string body;
  // Set only when the reply came from the second request; it adds the auto-retry note to the final
  // error text.
  bool retried = false;
};

std::string body_text(const std::string& bytes, const http::ResponseHead& head) {
  return http::decode_text(bytes, http::charset_of(head.header("content-type")));
}

// One more attempt on the pooled client after a 429 that named a short wait.
// Returns the retry's reply, or nothing when it could not be sent or read.
std::optional<Reply> retry_after_rate_limit(const http::Request& request, const SttEndpoint& ep,
                                            double hint) {
  uint64_t delay = retry_delay_ms(hint);
  logging::info(
      kTarget,
      "[STT-22-RETRY] 429 on STT; Groq says retry in {}s, sleeping {}ms then retrying once", hint,
      delay);
  // Sleeps on the calling thread, so the whole transcription call is held up for this delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // The retry is a single attempt without a hedge, and its own 429 is not retried again.
  auto t = ep.warm->start(request);
  auto head = t->wait_head();
  if (!head) {
    logging::error(kTarget, "[STT-22-RETRY] retry network error: {}", head.error().message);
    return std::nullopt;
  }
  auto bytes = t->wait_body();
  if (!bytes) {
    logging::error(kTarget, "[STT-22-RETRY] failed reading retry body: {}", bytes.error().message);
    return std::nullopt;
  }
  Reply reply{head->status, body_text(*bytes, *head), true};
  logging::info(kTarget, "[STT-22-RETRY] retry returned HTTP {} ({} chars)", reply.status,
                reply.body.size());
  return reply;
}

// Replaces the reply only if the retry delivered both head and body. Otherwise the original 429
// stands, with retried still false, and is reported as a plain rate limit.
void maybe_retry(Reply& reply, const http::Request& request, const SttEndpoint& ep) {
  if (reply.status != 429) return;
  auto hint = parse_groq_retry_after(reply.body);
  if (!hint) {
    logging::warn(kTarget, "[STT-22] 429 with no parseable retry-after hint, surfacing failure");
    return;
  }
  // Written as !(x > 0) so that a NaN hint is refused together with zero and negative ones.
  if (!(*hint > 0) || *hint > kRetryCapSeconds) {
    logging::warn(kTarget, "[STT-22] 429 retry-after {}s exceeds {}s cap, surfacing failure", *hint,
                  kRetryCapSeconds);
    return;
  }
  if (auto retry = retry_after_rate_limit(request, ep, *hint)) reply = std::move(*retry);
}

struct StatusError {
  // Both pointers refer to string literals, so nothing has to be freed or kept alive.
  const char* code;
  const char* message;
};

// Expects a status other than 200. For example, 503 gives STT-30, while 404 or 204 matches no case
// and falls to STT-29.
StatusError status_error(long status) {
  if (status == 401) return {"STT-20", "Invalid API key"};
  if (status == 413) return {"STT-21", "Audio too large"};
  if (status == 429) return {"STT-22", "Rate limited"};
  if (status > 499) return {"STT-30", "Groq server error"};
  return {"STT-29", "Unexpected response"};
}

// Reads little-endian pairs: bytes 34 12 (hex) give 0x1234, or 4660, and FF FF gives -1. Five
// bytes give two samples.
std::vector<int16_t> pcm16_samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);  // a last odd byte is ignored
  for (size_t i = 0; i < samples.size(); ++i) {
    // Without the unsigned cast, a byte of 0x80 or above could be sign-extended and spoil the
    // other half of the sample.
    auto lo = static_cast<uint8_t>(bytes[2 * i]);
    auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return samples;
}

}  // namespace

// Both clients must be available, or no endpoint is returned. Fields not set here, such as the
// hedge delay and the encoder hooks, keep their defaults.
Result<SttEndpoint> default_stt_endpoint() {
  auto warm = http::groq_http_client();
  if (!warm) return fail(warm.error());
  auto cold = http::groq_http_client_cold();
  if (!cold) return fail(cold.error());
  SttEndpoint ep;
  ep.api_base = groq_api_base();
  ep.warm = *warm;
  ep.cold = *cold;
  return ep;
}

Result<domain::GroqSttTimingResult> groq_stt_with_timing(const SttArguments& args,
                                                         const SttEndpoint& ep) {
  const auto started = Clock::now();

  std::vector<int16_t> samples;
  // Base64 is decoded only when neither binary form was given; otherwise that field is ignored.
  if (!args.audio_pcm && !args.audio_ogg) {
    auto bytes = decode_base64_strict(args.audio_base64);
    if (!bytes) {
      logging::error(kTarget, "[STT-01] Base64 decode failed: {}", bytes.error());
      return fail(std::string("[STT-01] Failed to decode audio"));
    }
    samples = pcm16_samples(*bytes);
  }
  // The rate is checked for finished streams too, even though they are not encoded again.
  if (args.sample_rate != 16000 && args.sample_rate != 48000) {
    auto text = fmt::format("[STT-02] Unsupported sample rate: {}", args.sample_rate);
    logging::error(kTarget, "{}", text);
    return fail(text);
  }
  // A stream given whole is sent as it is; raw PCM that the recorder
  // already encoded needs only its stream's end.
  std::optional<std::string> encoded = args.audio_ogg;
  // The hook may return nothing, in which case the PCM is converted and encoded in full below.
  if (!encoded && args.audio_pcm && ep.encoded) {
    encoded = ep.encoded(*args.audio_pcm, args.sample_rate);
    if (encoded)
      logging::info(kTarget, "[STT] stream encoded while recording, finished in {:.1f}ms",
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  if (!encoded && args.audio_pcm) samples = pcm16_samples(*args.audio_pcm);
  // A finished stream wins, then the endpoint's own encoder, then the built-in one. Only the last
  // two use the samples.
  auto ogg = encoded      ? Result<std::string>(std::move(*encoded))
             : ep.encoder ? ep.encoder(samples, static_cast<int>(args.sample_rate))
                          : encode_ogg_opus(samples, static_cast<int>(args.sample_rate));
  if (!ogg) {
    logging::error(kTarget, "[STT-03] Opus encode failed: {}", ogg.error());
    return fail(std::string("[STT-03] Audio encoding failed"));
  }
  auto form = build_transcription_form(*ogg, args.model, args.language.value_or("en"), args.prompt,
                                       make_boundary(random_boundary_number()));
  const uint64_t build_body_ms = ms_between(started, Clock::now());

  http::Request request;
  request.method = "POST";
  request.url = ep.api_base + kTranscriptionsPath;
  // Content-Length must be taken here, before the body is moved into the request below.
  request.headers = {{"Authorization", "Bearer " + args.api_key},
                     {"Content-Type", form.content_type},
                     {"Content-Length", std::to_string(form.body.size())}};
  // Held through a shared pointer to const, so copies of the request for further attempts share
  // one body instead of duplicating the audio.
  request.body = std::make_shared<const std::string>(std::move(form.body));

  const auto request_started = Clock::now();
  auto answer = hedged_upload(request, ep);
  if (!answer) return fail(answer.error());

  // Without a recorded upload end, the head's arrival stands in and processing counts as zero.
  // With the request at 0 ms, upload end at 300 and head at 900, upload is 300 and processing 600.
  // If the cold attempt won, upload also includes the time before it started.
  const auto upload_end = answer->head.upload_end.value_or(answer->head.at);
  const uint64_t upload_ms = ms_between(request_started, upload_end);
  const uint64_t processing_ms = ms_between(upload_end, answer->head.at);
  const auto read_started = Clock::now();
  auto body = answer->transfer->wait_body();
  if (!body) {
    logging::error(kTarget, "[STT-13] Failed to read response body: {}", body.error().message);
    return fail(std::string("[STT-13] Failed to read response"));
  }
  const uint64_t read_response_ms = ms_between(read_started, Clock::now());

  Reply reply{answer->head.status, body_text(*body, answer->head), false};
  // Runs after the phase timings are taken, so those describe the first answer, while total_ms
  // also covers any retry and its sleep.
  maybe_retry(reply, request, ep);

  if (reply.status == 200) {
    nlohmann::json parsed;
    std::string message;
    try {
      parsed = nlohmann::json::parse(reply.body);
    } catch (const std::exception& e) {
      message = e.what();
    }
    // An empty message means that parsing succeeded.
    if (!message.empty()) {
      // Keys are removed before the text is shortened, since one cut off at the preview's end
      // might no longer be recognised.
      const std::string redacted = redact_keys(reply.body, args.api_key);
      auto preview = http::utf8_prefix(redacted, kInvalidJsonPreview);
      logging::error(kTarget, "[STT-14] Failed to parse response: {} — body: {}", message, preview);
      return fail(std::string("[STT-14] Invalid response from Groq"));
    }
    domain::GroqSttTimingResult result;
    // Valid JSON without a string "text" still counts as success and leaves the transcript at its
    // default.
    if (parsed.is_object() && parsed.contains("text") && parsed["text"].is_string())
      result.transcript = parsed["text"].get<std::string>();
    result.build_body_ms = build_body_ms;
    result.upload_ms = upload_ms;
    result.processing_ms = processing_ms;
    result.read_response_ms = read_response_ms;
    result.total_ms = ms_between(started, Clock::now());
    // Counts the encoded audio alone, without the form around it.
    result.audio_size_bytes = ogg->size();
    logging::info(kTarget,
                  "[Groq STT Timing] build={}ms, upload={}ms, processing={}ms, read={}ms, "
                  "total={}ms, audioSize={}KB",
                  result.build_body_ms, result.upload_ms, result.processing_ms,
                  result.read_response_ms, result.total_ms, result.audio_size_bytes / 1024);
    return result;
  }

  // Reached for every status but 200, with the retry's status if there was one. The body goes only
  // to the log; the caller gets the fixed text.
  auto error = status_error(reply.status);
  const char* suffix = reply.retried ? " (after auto-retry)" : "";
  logging::error(kTarget, "[{}] HTTP {} — {}{}", error.code, reply.status,
                 loggable_body(reply.body, args.api_key), suffix);
  return fail(fmt::format("[{}] {}{}", error.code, error.message, suffix));
}

Result<std::vector<std::string>> fetch_groq_models(const std::string& api_key,
                                                   const std::string& api_base,
                                                   http::HttpClient& client) {
  http::Request request;
  request.method = "GET";
  request.url = api_base + kModelsPath;
  request.headers = {{"Authorization", "Bearer " + api_key}};
  auto t = client.start(std::move(request));
  auto head = t->wait_head();
  if (!head) return fail("network error: " + head.error().message);
  // Any 2xx status is accepted here, unlike the transcription call, which takes only 200.
  if (head->status < 200 || head->status > 299)
    return fail("HTTP " + http::status_text(head->status));
  auto bytes = t->wait_body();
  if (!bytes) return fail("parse error: " + bytes.error().message);
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body_text(*bytes, *head));
  } catch (const std::exception& e) {
    // The prefix shows the stage that failed: "network error" before a head, "HTTP" for a refused
    // status, "parse error" for the body, including a failure to read it.
    return fail(std::string("parse error: ") + e.what());
  }
  if (!parsed.is_object())
    return fail(std::string("parse error: invalid type: expected struct ModelsResponse"));
  if (!parsed.contains("data")) return fail(std::string("parse error: missing field `data`"));
  const auto& data = parsed["data"];
  if (!data.is_array())
    return fail(std::string("parse error: invalid type: `data` expected a sequence"));
  std::vector<std::string> ids;
  // One malformed entry fails the whole list. Otherwise the ids keep the server's order,
  // duplicates included, and an empty array gives an empty list.
  for (const auto& entry : data) {
    if (!entry.is_object())
      return fail(std::string("parse error: invalid type: expected struct ModelEntry"));
    if (!entry.contains("id")) return fail(std::string("parse error: missing field `id`"));
    if (!entry["id"].is_string())
      return fail(std::string("parse error: invalid type: `id` expected a string"));
    ids.push_back(entry["id"].get<std::string>());
  }
  return ids;
}

}  // namespace lorvo::system::stt
