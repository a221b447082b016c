// The transcription-service commands: the cloud speech-to-text request and its
// model list, the two requests the web interface hedges through the native
// HTTP clients, the local transcription helpers, and the graphics adapters.
// Everything that waits (uploads, helper starts, the enumerator child) runs on
// the blocking pool; the hedged requests complete from the HTTP client's
// thread through the runtime.
#include <chrono>
#include <map>
#include <optional>

#include "commands/registry.h"
#include "domain/gpu_adapter_info.h"
#include "framework/dispatcher.h"
#include "system/gpu/gpu_enumerator.h"
#include "system/http/hedge_requests.h"
#include "system/http/shared_clients.h"
#include "system/last_recording.h"
#include "system/local_transcription/supervisor.h"
#include "system/stt/api_base.h"
#include "system/stt/groq_stt.h"
#include "system/stt/ogg_opus.h"
#include "system/stt/recording_encoder.h"
#include "system/stt/upload_pcm16.h"
#include "utils/logging.h"

namespace lorvo::commands {
namespace {

constexpr const char* kTarget = "desktop_lib::commands";

// What an upload that names a range of a held recording sends: the stream
// of the segment that is exactly that range, encoded while it was recorded,
// or else the range's 16 kHz 16-bit PCM, made here the way the page makes it.
struct NamedAudio {
  std::optional<std::string> ogg;
  std::optional<std::string> pcm;
};

// "recordingId" with "sampleStart" and "sampleEnd", capture samples of a
// recording that stopped and is still held; nothing when the call names no
// recording. The stream is looked up first, so an upload of a segment makes
// no PCM and compares none, at any length.
Result<std::optional<NamedAudio>> named_recording_audio(const Context& ctx) {
  auto id = ctx.optional_arg<uint64_t>("recordingId");
  if (!id) return fail(id.error());
  if (!*id) return std::optional<NamedAudio>{};
  auto start = ctx.arg<uint64_t>("sampleStart");
  if (!start) return fail(start.error());
  auto end = ctx.arg<uint64_t>("sampleEnd");
  if (!end) return fail(end.error());
  auto range =
      system::last_recording_range(**id, static_cast<size_t>(*start), static_cast<size_t>(*end));
  if (!range) {
    logging::error(kTarget, "[STT-04] {}", range.error());
    return fail(fmt::format("[STT-04] {}", range.error()));
  }
  const auto began = std::chrono::steady_clock::now();
  if (auto encoder = system::stt::stopped_recording(**id)) {
    auto stream = encoder->stream_for_range(static_cast<size_t>(*start), static_cast<size_t>(*end),
                                            system::stt::random_ogg_serial());
    if (stream) {
      logging::info(
          kTarget, "[STT] stream encoded while recording, finished in {:.1f}ms",
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
              .count());
      return std::optional<NamedAudio>(NamedAudio{std::move(stream), std::nullopt});
    }
  }
  auto pcm = system::stt::upload_pcm16(range->samples, range->sample_rate);
  return std::optional<NamedAudio>(NamedAudio{
      std::nullopt,
      std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(int16_t))});
}

Result<json> groq_stt_with_timing(Context& ctx) {
  system::stt::SttArguments args;
  auto api_key = ctx.arg<std::string>("apiKey");
  if (!api_key) return fail(api_key.error());
  auto model = ctx.arg<std::string>("model");
  if (!model) return fail(model.error());
  // The samples come as a range of a recording still held (which names its
  // stream when it was encoded while recording), as the raw body behind the
  // arguments, or as Base64.
  auto named = named_recording_audio(ctx);
  if (!named) return fail(named.error());
  const bool raw = !ctx.call().body.empty();
  auto audio =
      raw || *named ? Result<std::string>(std::string()) : ctx.arg<std::string>("audioBase64");
  if (!audio) return fail(audio.error());
  auto rate = *named ? Result<uint32_t>(system::stt::kUploadRate) : ctx.arg<uint32_t>("sampleRate");
  if (!rate) return fail(rate.error());
  auto prompt = ctx.optional_arg<std::string>("prompt");
  if (!prompt) return fail(prompt.error());
  auto language = ctx.optional_arg<std::string>("language");
  if (!language) return fail(language.error());
  args.api_key = std::move(*api_key);
  args.model = std::move(*model);
  args.audio_base64 = std::move(*audio);
  if (raw) args.audio_pcm = ctx.call().body;
  if (*named) {
    args.audio_ogg = std::move((*named)->ogg);
    args.audio_pcm = std::move((*named)->pcm);
  }
  args.sample_rate = *rate;
  args.prompt = std::move(*prompt);
  args.language = std::move(*language);

  auto endpoint = system::stt::default_stt_endpoint();
  if (!endpoint) return fail(endpoint.error());
  // The last recording's streams, encoded while it was made, serve an upload
  // of exactly its PCM or of exactly one of its upload segments.
  endpoint->encoded = [recording = system::stt::stopped_recording()](
                          std::string_view pcm, uint32_t rate) -> std::optional<std::string> {
    if (!recording) return std::nullopt;
    return recording->stream_for(pcm, rate);
  };
  auto result = system::stt::groq_stt_with_timing(args, *endpoint);
  if (!result) return fail(result.error());
  return to_json(*result);
}

Result<json> fetch_groq_models(Context& ctx) {
  auto api_key = ctx.arg<std::string>("apiKey");
  if (!api_key) return fail(api_key.error());
  auto client = system::http::groq_http_client();
  if (!client) return fail(client.error());
  auto ids = system::stt::fetch_groq_models(*api_key, system::stt::groq_api_base(), **client);
  if (!ids) {
    logging::warn(kTarget, "[Groq models] {}", ids.error());
    return fail(ids.error());
  }
  return json(*ids);
}

// Completes a call from an HTTP client's thread by way of a runtime worker.
Completion on_runtime(const std::shared_ptr<Context>& ctx, Completion done) {
  return [&runtime = ctx->app().runtime(), done = std::move(done)](Result<json> result) mutable {
    runtime.spawn([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  };
}

void hedge_warm_connection(std::shared_ptr<Context> ctx, Completion done) {
  auto url = ctx->arg<std::string>("url");
  if (!url) return done(fail(url.error()));
  auto complete = on_runtime(ctx, std::move(done));
  system::http::hedge_warm_connection(std::move(*url), [complete](Status status) {
    if (!status) {
      logging::warn(kTarget, "[hedge] warm-up failed: {}", status.error());
      return complete(fail(status.error()));
    }
    complete(json(nullptr));
  });
}

void hedge_post_json(std::shared_ptr<Context> ctx, Completion done) {
  auto url = ctx->arg<std::string>("url");
  if (!url) return done(fail(url.error()));
  // Read once for the reader's checks and texts, once more for the order in
  // which the page gave the headers.
  auto checked = ctx->arg<std::map<std::string, std::string>>("headers");
  if (!checked) return done(fail(checked.error()));
  auto headers = ctx->arg<json>("headers");
  auto body = ctx->arg<std::string>("body");
  if (!body) return done(fail(body.error()));
  auto fresh = ctx->optional_arg<bool>("fresh");
  if (!fresh) return done(fail(fresh.error()));

  system::http::HedgePostRequest request;
  request.url = std::move(*url);
  for (auto it = headers->begin(); it != headers->end(); ++it)
    request.headers.push_back({it.key(), it.value().get<std::string>()});
  request.body = std::move(*body);
  request.fresh = fresh->value_or(false);
  auto complete = on_runtime(ctx, std::move(done));
  system::http::hedge_post_json(
      std::move(request), [complete](Result<domain::HedgeHttpResponse> response) {
        if (!response) {
          logging::warn(kTarget, "[hedge] request failed: {}", response.error());
          return complete(fail(response.error()));
        }
        complete(to_json(*response));
      });
}

Result<json> local_transcription_status(Context& ctx) {
  auto mode = ctx.arg<std::string>("mode");
  if (!mode) return fail(mode.error());
  auto status = system::local_transcription::supervisor().status(*mode);
  if (!status) return fail(status.error());
  return to_json(*status);
}

// Where the helper of a mode is looked for and whether it is there, so the
// interface can say so instead of starting a helper that does not exist.
Result<json> local_transcription_helper(Context& ctx) {
  auto mode = ctx.arg<std::string>("mode");
  if (!mode) return fail(mode.error());
  auto parsed = system::local_transcription::parse_helper_mode(*mode);
  if (!parsed) return fail(parsed.error());
  auto location = system::local_transcription::locate_helper(*parsed);
  if (!location) return fail(location.error());
  return json{
      {"mode", *mode}, {"installed", location->installed}, {"path", location->path.string()}};
}

// A machine without the helper is an ordinary set-up: its start failure is a
// warning; a helper that is there and fails to start is an error.
bool helper_installed(const std::string& mode) {
  auto parsed = system::local_transcription::parse_helper_mode(mode);
  if (!parsed) return false;
  auto location = system::local_transcription::locate_helper(*parsed);
  return location && location->installed;
}

Result<json> local_transcription_ensure_started(Context& ctx) {
  auto mode = ctx.arg<std::string>("mode");
  if (!mode) return fail(mode.error());
  auto status = system::local_transcription::supervisor().ensure_started(*mode);
  if (!status) {
    if (helper_installed(*mode))
      logging::error(system::local_transcription::kLogTarget,
                     "Failed to start local transcription: {}", status.error());
    else
      logging::warn(system::local_transcription::kLogTarget,
                    "Local transcription is unavailable: {}", status.error());
    return fail(status.error());
  }
  return to_json(*status);
}

Result<json> local_transcription_stop(Context& ctx) {
  auto mode = ctx.arg<std::string>("mode");
  if (!mode) return fail(mode.error());
  auto stopped = system::local_transcription::supervisor().stop(*mode);
  if (!stopped) {
    logging::error(system::local_transcription::kLogTarget,
                   "Failed to stop local transcription: {}", stopped.error());
    return fail(stopped.error());
  }
  return json(nullptr);
}

// The service addresses the native clients use, for the page's providers of
// the same services.
Result<json> service_api_bases(Context&) {
  return json{{"groq", system::stt::groq_api_base()}};
}

Result<json> list_gpus(Context&) {
  return domain::to_json(system::gpu::list_available_gpus());
}

}  // namespace

void register_stt_commands(CommandTable& table) {
  table.add_async("groq_stt_with_timing", groq_stt_with_timing);
  table.add_async("fetch_groq_models", fetch_groq_models);
  table.add_async_callback("hedge_warm_connection", hedge_warm_connection);
  table.add_async_callback("hedge_post_json", hedge_post_json);
  table.add_sync("local_transcription_status", local_transcription_status);
  table.add_sync("local_transcription_helper", local_transcription_helper);
  table.add_sync("service_api_bases", service_api_bases);
  table.add_async("local_transcription_ensure_started", local_transcription_ensure_started);
  table.add_async("local_transcription_stop", local_transcription_stop);
  // The child may take seconds (or hang until the time-out): never inline.
  table.add_async("list_gpus", list_gpus);
}

}  // namespace lorvo::commands
