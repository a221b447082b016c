// The built-in feedback sounds, assembled into the executable from the WAV
// files that scripts/make-feedback-clips generates at build time.
#include "system/audio_feedback.h"

// Places the file's bytes in read-only data between two labels, so the clip's length is the
// distance from symbol to symbol_end. The extern "C" declarations keep the names unmangled to
// match the labels, and .previous returns to the section that was active before. LORVO_CLIPS_DIR
// must be a string literal, since it is joined to its neighbours.
#define LORVO_EMBED_CLIP(symbol, file)      \
  asm(".section .rodata\n"                  \
      ".balign 16\n"                        \
      ".global " #symbol "\n" #symbol       \
      ":\n"                                 \
      ".incbin \"" LORVO_CLIPS_DIR "/" file \
      "\"\n"                                \
      ".global " #symbol "_end\n" #symbol   \
      "_end:\n"                             \
      ".previous\n");                       \
  extern "C" const uint8_t symbol[];        \
  extern "C" const uint8_t symbol##_end[];

LORVO_EMBED_CLIP(lorvo_clip_start, "start.wav")
LORVO_EMBED_CLIP(lorvo_clip_stop, "stop.wav")
LORVO_EMBED_CLIP(lorvo_clip_alert, "alert.wav")
LORVO_EMBED_CLIP(lorvo_clip_alert_windows_10, "alert_windows_10.wav")
LORVO_EMBED_CLIP(lorvo_clip_alert_windows_11, "alert_windows_11.wav")

namespace lorvo::system::audio_feedback {

std::span<const uint8_t> clip_bytes(domain::AudioClip clip) {
  switch (clip) {
    case domain::AudioClip::kStartRecording:
      return {lorvo_clip_start, lorvo_clip_start_end};
    case domain::AudioClip::kStopRecording:
      return {lorvo_clip_stop, lorvo_clip_stop_end};
    case domain::AudioClip::kAlertLinux:
    case domain::AudioClip::kAlertMacos:
      return {lorvo_clip_alert, lorvo_clip_alert_end};
    case domain::AudioClip::kAlertWindows10:
      return {lorvo_clip_alert_windows_10, lorvo_clip_alert_windows_10_end};
    case domain::AudioClip::kAlertWindows11:
      return {lorvo_clip_alert_windows_11, lorvo_clip_alert_windows_11_end};
  }
  // Reached only for a value outside the listed enumerators. Without a default label, compiler
  // warnings can point out an enumerator that has no case yet.
  return {};
}

}  // namespace lorvo::system::audio_feedback
