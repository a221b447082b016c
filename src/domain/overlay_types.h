// The dictation phase the overlays mirror and the pill's size modes, with
// their wire names and the pill's size in each mode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvo::overlay {

enum class OverlayPhase : uint8_t { kIdle = 0, kRecording = 1, kLoading = 2 };

inline constexpr std::array<std::string_view, 3> kPhaseNames = {"idle", "recording", "loading"};

inline std::string_view phase_name(OverlayPhase phase) {
  return kPhaseNames[static_cast<size_t>(phase)];
}

// Exact, case-sensitive.
inline std::optional<OverlayPhase> parse_phase(std::string_view text) {
  for (size_t i = 0; i < kPhaseNames.size(); ++i)
    if (kPhaseNames[i] == text) return static_cast<OverlayPhase>(i);
  return std::nullopt;
}

enum class PillWindowSize : uint8_t {
  kDictation = 0,
  kAssistantCompact = 1,
  kAssistantExpanded = 2,
  kAssistantTyping = 3,
};

inline constexpr std::array<std::string_view, 4> kPillWindowSizeNames = {
    "dictation", "assistant_compact", "assistant_expanded", "assistant_typing"};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

inline constexpr LogicalSize pill_size(PillWindowSize mode) {
  switch (mode) {
    case PillWindowSize::kAssistantCompact: return {452, 138};
    case PillWindowSize::kAssistantExpanded: return {600, 276};
    case PillWindowSize::kAssistantTyping: return {600, 360};
    case PillWindowSize::kDictation: break;
  }
  return {256, 96};
}

inline constexpr const char* kPillLabel = "pill-overlay";
inline constexpr const char* kToastLabel = "toast-overlay";
inline constexpr LogicalSize kToastSize{380, 164};
// How far above the bottom of the visible area each overlay stands: the pill
// near the edge, the toast above the pill (a dictation pill is 96 high).
inline constexpr double kPillBottomMargin = 8;
inline constexpr double kToastBottomMargin = 112;

}  // namespace lorvo::overlay
