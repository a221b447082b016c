/*
 * Turns recording errors and sample formats into text. An error has two forms, a readable message
 * and a debug form that shows its kind like a constructor call. Both choose by the error's kind
 * and add the stored detail or sample format where that kind carries one.
 */
#include "platform/recorder.h"

#include <fmt/format.h>

namespace lorvo::platform::audio {

// The views point at string literals, so they stay valid for the whole run.
std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::kI8:
      return "I8";
    case SampleFormat::kI16:
      return "I16";
    case SampleFormat::kI24:
      return "I24";
    case SampleFormat::kI32:
      return "I32";
    case SampleFormat::kI64:
      return "I64";
    case SampleFormat::kU8:
      return "U8";
    case SampleFormat::kU16:
      return "U16";
    case SampleFormat::kU32:
      return "U32";
    case SampleFormat::kU64:
      return "U64";
    case SampleFormat::kF32:
      return "F32";
    case SampleFormat::kF64:
      return "F64";
  }
  // Reached just for a value outside the enumeration; with no default label above, compilers can
  // warn when a new format lacks a case.
  return "unknown";
}

std::string RecordingError::message() const {
  switch (kind_) {
    case Kind::kAlreadyRecording:
      return "already recording";
    case Kind::kInputDeviceUnavailable:
      return "no input device";
    case Kind::kStreamConfig:
      return fmt::format("stream config: {}", detail_);
    case Kind::kStreamBuild:
      return fmt::format("stream build: {}", detail_);
    case Kind::kStreamPlay:
      return fmt::format("stream play: {}", detail_);
    case Kind::kNotRecording:
      return "not recording";
    case Kind::kUnsupportedFormat:
      return fmt::format("unsupported format: {}", sample_format_name(format_));
  }
  return "unknown recording error";
}

namespace {

// Puts a backslash before quotes and backslashes so the end of the detail stays recognisable: a"b
// becomes "a\"b". Other characters, line breaks included, pass unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// A stream configuration error with the detail "bad rate" reads StreamConfig("bad rate"), whereas
// message() gives "stream config: bad rate".
std::string RecordingError::debug() const {
  switch (kind_) {
    case Kind::kAlreadyRecording:
      return "AlreadyRecording";
    case Kind::kInputDeviceUnavailable:
      return "InputDeviceUnavailable";
    case Kind::kStreamConfig:
      return "StreamConfig(" + quoted(detail_) + ")";
    case Kind::kStreamBuild:
      return "StreamBuild(" + quoted(detail_) + ")";
    case Kind::kStreamPlay:
      return "StreamPlay(" + quoted(detail_) + ")";
    case Kind::kNotRecording:
      return "NotRecording";
    case Kind::kUnsupportedFormat:
      return fmt::format("UnsupportedFormat({})", sample_format_name(format_));
  }
  return "Unknown";
}

}  // namespace lorvo::platform::audio
