// Feedback sounds: the chimes at the start and end of a recording and the
// alerts. To keep the first sound from waiting for the output device, setup
// warms the output once: a thread of ours opens the default output and plays
// the clips queued to it one after another, so they never overlap. Without
// that thread (not warmed yet, or the output failed) each clip plays on a
// short thread of its own. Playing never blocks the caller.
#pragma once

#include <cstdint>
#include <span>

#include "domain/audio_clip.h"
#include "platform/audio_output.h"
#include "utils/result.h"

namespace lorvo::system::audio_feedback {

// The built-in WAV data of a clip.
std::span<const uint8_t> clip_bytes(domain::AudioClip clip);

// Starts the output thread, once per process; a second call only warns.
void warm_audio_output();
// Queues the clip on the output thread, or plays it on a thread of its own.
void play_clip(std::span<const uint8_t> wav);
// Plays the clip on a new thread of its own.
void play_clip_fallback(std::span<const uint8_t> wav);
// At exit: ends the output thread after the clip it is playing and waits for
// every playback thread.
void stop_audio_output();

// Decodes WAV data held in memory into float frames.
Result<platform::audio::DecodedAudio> decode_wav(std::span<const uint8_t> wav);

}  // namespace lorvo::system::audio_feedback
