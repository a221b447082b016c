// The PulseAudio host's view of a real daemon: sources by description with
// their own formats, the server's defaults, and no monitor sources.
#include <gtest/gtest.h>

#include "platform/audio_host.h"
#include "platform/linux/audio/pulse_test_env.h"
#include "platform/recorder.h"

namespace lorvo::platform::audio {
namespace {

// Compares what default_host() reports with a private PulseAudio daemon whose sources and defaults
// the test has just set up, then with no server at all. PULSE_SERVER decides which daemon is asked
// and belongs to the whole process, so each listing test sets it before calling list_devices().
// The last test needs no daemon: it checks the two text forms of every recording error it lists.
TEST(PulseHost, lists_sources_by_description_with_their_formats_and_the_defaults) {
  lorvo::testing::PrivatePulse pulse;
  pulse.use_for_process();
  pulse.add_null_sink("out", "Speakers");
  pulse.pactl("set-default-sink out");
  struct Case {
    const char* source;
    const char* description;
    const char* format;
    unsigned rate, channels;
    SampleFormat expected;
  };
  // Descriptions use underscores because they go unquoted into a pactl command, where a space
  // would split the argument. Big-endian s16be is expected as plain kI16.
  const Case cases[] = {
      {"a", "Float_Mic", "float32le", 48000, 2, SampleFormat::kF32},
      {"b", "Plain_Mic", "s16le", 16000, 1, SampleFormat::kI16},
      {"c", "Swapped_Mic", "s16be", 44100, 1, SampleFormat::kI16},
      {"d", "Wide_Mic", "s24le", 96000, 4, SampleFormat::kI24},
      {"e", "Deep_Mic", "s32le", 48000, 1, SampleFormat::kI32},
      {"f", "Byte_Mic", "u8", 8000, 1, SampleFormat::kU8},
  };
  for (const Case& c : cases)
    pulse.add_pipe_source(c.source, c.description, c.format, c.rate, c.channels);
  // The default is the second source, so a host that simply reported the first one would fail.
  pulse.pactl("set-default-source b");

  DeviceListing listing = default_host()->list_devices();
  EXPECT_EQ(default_host()->name(), "PulseAudio");
  // Fatal on a mismatch, because the loop below indexes both lists in step and expects the order
  // in which the sources were loaded.
  ASSERT_EQ(listing.inputs.size(), std::size(cases));  // the sink's monitor is not among them
  for (size_t i = 0; i < std::size(cases); ++i) {
    const InputDeviceInfo& d = listing.inputs[i];
    // The id is PulseAudio's source name, while the shown name is its description.
    EXPECT_EQ(d.id, cases[i].source);
    EXPECT_EQ(d.name, cases[i].description);
    ASSERT_TRUE(d.default_config.has_value());
    EXPECT_EQ(d.default_config->format, cases[i].expected) << cases[i].format;
    EXPECT_EQ(d.default_config->sample_rate, cases[i].rate);
    EXPECT_EQ(d.default_config->channels, cases[i].channels);
  }
  ASSERT_TRUE(listing.default_input.has_value());
  EXPECT_EQ(listing.default_input->name, "Plain_Mic");
  EXPECT_EQ(listing.default_output_name, "Speakers");
}

TEST(PulseHost, without_a_server_lists_nothing) {
  // No socket exists at this path, so connecting fails; the host must answer with an empty
  // listing.
  setenv("PULSE_SERVER", "unix:/nonexistent/lorvo-no-server", 1);
  DeviceListing listing = default_host()->list_devices();
  EXPECT_TRUE(listing.inputs.empty());
  EXPECT_FALSE(listing.default_input.has_value());
  EXPECT_FALSE(listing.default_output_name.has_value());
}

TEST(RecordingError, texts_and_debug_forms) {
  struct Case {
    RecordingError error;
    const char* message;
    const char* debug;
  };
  // message() gives the detail as it is, while debug() quotes and escapes it: a "b" becomes "a
  // \"b\"". A sample format appears in debug() without quotes.
  const Case cases[] = {
      {RecordingError::already_recording(), "already recording", "AlreadyRecording"},
      {RecordingError::input_device_unavailable(), "no input device", "InputDeviceUnavailable"},
      {RecordingError::stream_config("No such entity"), "stream config: No such entity",
       "StreamConfig(\"No such entity\")"},
      {RecordingError::stream_build("a \"b\""), "stream build: a \"b\"",
       "StreamBuild(\"a \\\"b\\\"\")"},
      {RecordingError::stream_play("Timeout"), "stream play: Timeout", "StreamPlay(\"Timeout\")"},
      {RecordingError::not_recording(), "not recording", "NotRecording"},
      {RecordingError::unsupported_format(SampleFormat::kI32), "unsupported format: I32",
       "UnsupportedFormat(I32)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace lorvo::platform::audio
