// The audio commands through the dispatcher, on real PulseAudio: the test
// desktop's microphone, and daemons of the tests' own where a test needs
// sources, sinks or their absence. Events are recorded by the fake
// application.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <set>

#include "commands/audio_events.h"
#include "commands/command_table.h"
#include "domain/stop_recording_response.h"
#include "framework/binary_reply.h"
#include "framework/events.h"
#include "platform/audio_levels_sink.h"
#include "platform/linux/audio/pulse_test_env.h"
#include "support/fake_app.h"
#include "system/last_recording.h"
#include "system/recording_manager.h"

namespace lorvo::commands {
namespace {

using testing::call_command;
using testing::FakeApp;
using testing::PipeFeeder;
using testing::PrivatePulse;

// Takes the level reports meant for the pill, counting them and keeping only the newest. The tests
// read the fields under the same mutex, because a report may arrive while a recording runs.
class LevelsSink : public platform::audio::AudioLevelsSink {
 public:
  void set_audio_levels(std::vector<float> levels) override {
    std::lock_guard lock(mutex);
    ++reports;
    last = std::move(levels);
  }
  std::mutex mutex;
  size_t reports = 0;
  std::vector<float> last;
};

// The floats of an event's JSON array, or of a reply's binary samples.
std::vector<float> floats_of(const json& array) {
  // Binary samples are copied as raw floats, four bytes each, so 32 bytes become 8 values; memcpy
  // needs no alignment of the source bytes. A JSON array is read number by number, and a null in
  // it would throw, so this path suits finite samples only.
  std::vector<float> out;
  if (array.is_binary()) {
    const auto& bytes = array.get_binary();
    EXPECT_EQ(bytes.subtype(), static_cast<uint8_t>(ArrayType::kF32));
    out.resize(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }
  for (const auto& v : array) out.push_back(v.get<float>());
  return out;
}

// A stop without a recording: no samples and rate 0.
constexpr const char* kNothingRecorded = R"({"samples":{"bytes":[],"subtype":1},"sampleRate":0})";

class AudioCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The commands find the recorder and the level sink through the app's state, so both are
    // registered before a test makes its first call.
    app.state().manage<platform::audio::Recorder>(system::RecordingManager::create());
    app.state().manage<platform::audio::AudioLevelsSink>(sink);
  }

  Result<json> call(const std::string& name, json payload = json::object()) {
    return call_command(table, app, name, std::move(payload));
  }

  // Dispatches without waiting; the future gives the reply.
  std::future<Result<json>> dispatch_now(const std::string& name, json payload) {
    // A promise cannot be copied, but a shared pointer to it can. The callback's copy also keeps
    // the promise alive when the reply comes after this function has returned.
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto future = promise->get_future();
    Call c;
    c.name = name;
    c.payload = std::move(payload);
    dispatch(table, std::move(c), app,
             [promise](Result<json> r) { promise->set_value(std::move(r)); });
    return future;
  }

  CommandTable table = build_command_table();
  FakeApp app;
  // Shared with the app's state, so a test can read what the recorder reported.
  std::shared_ptr<LevelsSink> sink = std::make_shared<LevelsSink>();
};

// A daemon of the test's own, used by everything audio in this process.
class PrivateAudioCommands : public AudioCommands {
 protected:
  void SetUp() override {
    // The process is pointed at the private daemon first, so the recorder that the base SetUp
    // creates already finds it chosen.
    pulse.use_for_process();
    AudioCommands::SetUp();
  }
  PrivatePulse pulse;
};

TEST_F(AudioCommands, records_the_test_desktop_microphone) {
  auto list = call("list_microphones");
  ASSERT_TRUE(list.has_value()) << list.error();
  // The only source runs at 16 kHz, so it is marked as a low-quality default.
  EXPECT_EQ(list->dump(), R"([{"label":"Test_Microphone","is_default":true,"caution":true}])");

  auto started = call("start_recording");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->dump(), R"({"sampleRate":16000})");
  // At 16 kHz, 3.2 seconds make about 51200 samples. The check below asks for more than 32000,
  // which leaves over a second for the stream to get going.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ((*stopped)["sampleRate"], 16000);

  // What came in is a stretch of the sentence the desktop feeds in a loop.
  std::vector<int16_t> loop = testing::speech_samples();
  // The zeros added are longer than the 400-sample window compared below, so a window that begins
  // on any sample of the sentence, even the last, still fits inside the loop.
  loop.resize(loop.size() + 8000, 0);
  std::vector<float> recorded = floats_of((*stopped)["samples"]);
  ASSERT_GT(recorded.size(), 16000u * 2);
  // Leading zeros are skipped because a window of pure silence would match the padding and prove
  // nothing about the speech.
  size_t first = 0;
  while (first < recorded.size() && recorded[first] == 0.0f) ++first;
  ASSERT_LT(first + 400, recorded.size()) << "the microphone delivered only silence";
  bool found = false;
  // Tries every start in the loop, as the recording may begin anywhere in the sentence. Exact
  // comparison of floats works here: a 16-bit sample divided by 32768 has an exact float value,
  // for example 16384 gives 0.5.
  for (size_t at = 0; at + 400 <= loop.size() && !found; ++at) {
    size_t i = 0;
    while (i < 400 && static_cast<float>(loop[at + i]) / 32768.0f == recorded[first + i]) ++i;
    found = i == 400;
  }
  EXPECT_TRUE(found);
}

TEST_F(PrivateAudioCommands, recording_returns_the_spoken_samples_and_streams_them_as_events) {
  std::string fifo = pulse.add_pipe_source("mic", "Test_Microphone", "s16le", 16000, 1);
  // Taken before the start command, so the measured time covers at least the whole recording and
  // the limit on level reports derived from it is never too low.
  auto begin = std::chrono::steady_clock::now();
  auto started = call("start_recording", {{"args", {{"preferredMicrophone", "test_microphone"}}}});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->dump(), R"({"sampleRate":16000})");

  std::vector<int16_t> speech = testing::speech_samples();
  PipeFeeder feeder(fifo, testing::as_bytes(speech), 32000, 2);
  feeder.wait();
  // The feeder being done does not mean that the recorder has everything yet; the pause lets the
  // last samples arrive before the stop, as the size check below expects every one.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();

  std::vector<float> samples = floats_of((*stopped)["samples"]);
  // An exact size also rules out silence added before or after the speech, and it must hold before
  // the loop indexes both vectors.
  ASSERT_EQ(samples.size(), speech.size());
  for (size_t i = 0; i < speech.size(); ++i)
    ASSERT_EQ(samples[i], static_cast<float>(speech[i]) / 32768.0f) << i;

  // Chunks are joined in the order their events were sent, so a lost, repeated or swapped chunk
  // makes the result differ from the stop's samples.
  std::vector<float> chunked;
  size_t levels = 0;
  json last_levels;
  for (const auto& e : app.events()) {
    if (e.event == "audio_chunk") {
      auto chunk = floats_of(e.payload["samples"]);
      chunked.insert(chunked.end(), chunk.begin(), chunk.end());
    } else if (e.event == "recording_level") {
      ASSERT_EQ(e.payload["levels"].size(), 12u);
      for (const auto& v : e.payload["levels"]) {
        EXPECT_GE(v.get<float>(), 0.0f);
        EXPECT_LE(v.get<float>(), 1.0f);
      }
      ++levels;
      last_levels = e.payload["levels"];
    }
  }
  // Every sample reached the pages as a chunk before the stop replied.
  EXPECT_EQ(chunked, samples);
  // At most one level report per 48 ms of the recording.
  EXPECT_GE(levels, 10u);
  // For example, 1000 ms elapsed allow 1000 / 48 + 1 = 21 reports; the extra one covers the report
  // at the start of a partly filled interval.
  EXPECT_LE(levels, static_cast<size_t>(elapsed_ms / 48 + 1));
  std::lock_guard lock(sink->mutex);
  // The page and the pill get the same reports: equal in number, and the last one with equal
  // values.
  EXPECT_EQ(sink->reports, levels);
  EXPECT_EQ(floats_of(last_levels), sink->last);
}

TEST_F(PrivateAudioCommands, live_events_go_out_only_while_a_page_listens_and_the_pill_always_gets_levels) {
  std::string fifo = pulse.add_pipe_source("mic", "Test_Microphone", "s16le", 16000, 1);
  auto listeners = std::make_shared<framework::events::ListenerRegistry>();
  // With a registry in the state, events depend on who listens. The test before this one manages
  // none and still receives both kinds of event.
  app.state().manage(listeners);
  struct Case {
    std::vector<std::string> listened;
  } cases[] = {{{}}, {{"audio_chunk"}}, {{"recording_level"}}, {{"audio_chunk", "recording_level"}}};
  for (const auto& c : cases) {
    // Listeners of the previous round must go first, or their events would be counted for this
    // one.
    listeners->clear("main");
    for (const auto& event : c.listened) listeners->listen("main", event, 1);
    // The fake app's event list grows across the rounds, so this index marks where the events of
    // this round begin.
    size_t seen = app.events().size();
    size_t reports_before;
    {
      // The lock is held for this read only: set_audio_levels takes the same mutex, and a report
      // would have to wait for as long as the test kept it.
      std::lock_guard lock(sink->mutex);
      reports_before = sink->reports;
    }
    ASSERT_TRUE(call("start_recording").has_value());
    std::vector<int16_t> speech = testing::speech_samples();
    // One second of sound at 16 kHz; a shorter sentence would be filled up with zeros.
    speech.resize(16000);
    PipeFeeder feeder(fifo, testing::as_bytes(speech), 32000, 2);
    feeder.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(call("stop_recording").has_value());

    // A set, since only the kinds of event matter and not how many came. Comparing it with the
    // listened names checks both directions: what was asked for arrived, and the other kind stayed
    // away.
    std::set<std::string> sent;
    auto events = app.events();
    for (size_t i = seen; i < events.size(); ++i)
      if (events[i].event == "audio_chunk" || events[i].event == "recording_level")
        sent.insert(events[i].event);
    EXPECT_EQ(sent, std::set<std::string>(c.listened.begin(), c.listened.end()))
        << c.listened.size() << " listened";
    std::lock_guard lock(sink->mutex);
    EXPECT_GT(sink->reports, reports_before) << "the pill's levels do not depend on a page";
  }
}

TEST_F(PrivateAudioCommands, second_start_and_idle_stop_are_harmless) {
  pulse.add_pipe_source("mic", "Desk_Mic", "s16le", 48000, 2);
  // Stopping with nothing running is a success with an empty reply, not an error.
  EXPECT_EQ(call("stop_recording")->dump(), kNothingRecorded);
  EXPECT_EQ(call("start_recording")->dump(), R"({"sampleRate":48000})");
  EXPECT_EQ(call("start_recording", {{"args", nullptr}})->dump(), R"({"sampleRate":48000})");
  // One capture stream only.
  std::string outputs = pulse.pactl("list source-outputs short");
  // The short listing prints one line per stream, so the number of line breaks is the number of
  // captures; a second start that opened its own stream would make it 2.
  EXPECT_EQ(std::count(outputs.begin(), outputs.end(), '\n'), 1) << outputs;
  EXPECT_EQ((*call("stop_recording"))["sampleRate"], 48000);
  EXPECT_EQ(call("stop_recording")->dump(), kNothingRecorded);
}

// A page gathers the recording while it runs (read_recording) and then asks
// the stop for the rest only; whatever it names, what it holds and the reply
// together are the recording, and samples of two recordings never join.
TEST_F(PrivateAudioCommands, the_stop_gives_a_page_that_read_the_recording_only_the_rest_and_keeps_it_whole) {
  std::string fifo = pulse.add_pipe_source("mic", "Test_Microphone", "s16le", 16000, 1);
  // Id 0 marks the absence of a recording, which is why the reading loop below can use 0 for "not
  // known yet".
  EXPECT_EQ(call("read_recording")->dump(),
            R"({"samples":{"bytes":[],"subtype":1},"sampleRate":0,"recordingId":0,"offset":0})");
  std::vector<int16_t> speech = testing::speech_samples();
  speech.resize(8000);
  std::vector<float> spoken;
  for (int16_t s : speech) spoken.push_back(static_cast<float>(s) / 32768.0f);

  // What the page claims to hold when it stops: a matching part, a part under the previous id,
  // more than was recorded, or no claim at all.
  enum class Held { kPart, kOfTheLastRecording, kPastTheEnd, kNothingNamed };
  struct Case {
    const char* name;
    Held held;
    // Where the reply's samples begin. A claim that does not fit the recording gives 0, so the
    // page receives everything again.
    size_t offset;  // of the stop's reply
  } cases[] = {
      {"part of this recording", Held::kPart, 3000},
      {"part of the last recording", Held::kOfTheLastRecording, 0},
      {"more than recorded", Held::kPastTheEnd, 0},
      {"nothing named", Held::kNothingNamed, 0},
  };
  // Still 0 in the first round. The case that names the last recording needs a real earlier id, so
  // it cannot come first in the table.
  uint64_t last_id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(call("start_recording").has_value());
    PipeFeeder feeder(fifo, testing::as_bytes(speech), 32000, 2);
    // Read as the page does, each time from where it is, until all came in.
    uint64_t id = 0;
    std::vector<float> gathered;
    // Bounds the loop if samples go missing; the comparison of gathered with spoken then reports
    // the failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gathered.size() < spoken.size() && std::chrono::steady_clock::now() < deadline) {
      // The first read names nothing and learns the id. Later ones pass the id and the count
      // gathered so far, so each reply brings only what is new.
      json args = id ? json{{"recordingId", id}, {"offset", gathered.size()}} : json::object();
      auto read = call("read_recording", args);
      ASSERT_TRUE(read.has_value()) << read.error();
      ASSERT_EQ((*read)["sampleRate"], 16000);
      if (id) {
        ASSERT_EQ((*read)["recordingId"], id);
      }
      id = (*read)["recordingId"].get<uint64_t>();
      // The block must begin exactly where the gathered samples end; otherwise appending it would
      // leave a gap or repeat a stretch.
      ASSERT_EQ((*read)["offset"], gathered.size());
      auto block = floats_of((*read)["samples"]);
      gathered.insert(gathered.end(), block.begin(), block.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    feeder.wait();
    ASSERT_EQ(gathered, spoken);
    EXPECT_GT(id, last_id) << "each recording has an id of its own";

    json args = json::object();
    switch (c.held) {
      case Held::kPart: args = {{"recordingId", id}, {"offset", 3000}}; break;
      // The offset is the same 3000 as in the matching case, so the foreign id alone has to make
      // the stop send everything.
      case Held::kOfTheLastRecording: args = {{"recordingId", last_id}, {"offset", 3000}}; break;
      // One past the end: 8001 for a recording of 8000 samples.
      case Held::kPastTheEnd: args = {{"recordingId", id}, {"offset", spoken.size() + 1}}; break;
      case Held::kNothingNamed: break;
    }
    auto stopped = call("stop_recording", args);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_EQ((*stopped)["sampleRate"], 16000);
    // Keeps as much of the page's part as the reply's offset says. With offset 3000 the reply must
    // bring the other 5000 samples; with offset 0 nothing is kept and the reply must bring all
    // 8000.
    std::vector<float> whole(spoken.begin(), spoken.begin() + static_cast<std::ptrdiff_t>(c.offset));
    auto rest = floats_of((*stopped)["samples"]);
    whole.insert(whole.end(), rest.begin(), rest.end());
    EXPECT_EQ(whole, spoken);
    // Every stop names its recording, which stays held whole for the upload
    // and the store.
    EXPECT_EQ((*stopped)["offset"], c.offset);
    EXPECT_EQ((*stopped)["recordingId"], id);
    // Looked up by id after the stop, independent of how many samples the reply carried.
    auto held = system::last_recording_whole(id);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(std::vector<float>(held->samples.begin(), held->samples.end()), spoken);
    EXPECT_EQ(held->sample_rate, 16000u);
    // The one before stays held too: a dictation still finishing stores it
    // after its paste.
    if (last_id) EXPECT_TRUE(system::last_recording_whole(last_id)) << "the one before stays held";
    last_id = id;
  }
  // What a stop names about a recording that ended changes nothing.
  EXPECT_EQ(call("stop_recording", {{"recordingId", last_id}, {"offset", 10}})->dump(), kNothingRecorded);
  // One argument without the other is refused, and the recording runs on.
  ASSERT_TRUE(call("start_recording").has_value());
  auto refused = call("stop_recording", {{"offset", 10}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("missing required key recordingId"), std::string::npos) << refused.error();
  EXPECT_EQ((*call("read_recording"))["sampleRate"], 16000);
  // An idle stop would answer with rate 0, so 16000 shows that the refused stop had left the
  // recording running.
  EXPECT_EQ((*call("stop_recording"))["sampleRate"], 16000);
}

// A dictation's stop names the recording and carries no samples; the page
// reads them by name when it needs them, from the stopped recording while
// it is held, and the native side keeps the newest recordings within its
// budget.
TEST_F(PrivateAudioCommands, a_stop_that_names_the_recording_carries_no_samples_and_the_recording_reads_back_by_name) {
  std::string fifo = pulse.add_pipe_source("mic", "Test_Microphone", "s16le", 16000, 1);
  std::vector<int16_t> speech = testing::speech_samples();
  speech.resize(8000);
  std::vector<float> spoken;
  for (int16_t s : speech) spoken.push_back(static_cast<float>(s) / 32768.0f);
  ASSERT_TRUE(call("start_recording").has_value());
  PipeFeeder feeder(fifo, testing::as_bytes(speech), 32000, 2);
  feeder.wait();
  // Wait for the state: every fed sample has reached the recorder.
  uint64_t id = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // These reads name no offset, so each reply starts at the beginning and its size is the total so
  // far, not an increment to add up.
  for (size_t have = 0; have < spoken.size() && std::chrono::steady_clock::now() < deadline;) {
    auto read = call("read_recording");
    ASSERT_TRUE(read.has_value()) << read.error();
    id = (*read)["recordingId"].get<uint64_t>();
    have = floats_of((*read)["samples"]).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Without samples the reply still tells the id and the length, which is what a page needs to ask
  // for a range later.
  auto stopped = call("stop_recording", {{"withSamples", false}});
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ((*stopped)["samples"].get_binary().size(), 0u);
  EXPECT_EQ((*stopped)["sampleRate"], 16000);
  EXPECT_EQ((*stopped)["recordingId"], id);
  EXPECT_EQ((*stopped)["length"], spoken.size());

  struct Case {
    const char* name;
    json args;
    std::vector<float> samples;
    // The id expected in the reply; 0, together with no samples, says that the named recording is
    // not held. This is a successful reply, not an error.
    uint64_t recording;
  } cases[] = {
      {"the whole stopped recording", {{"recordingId", id}, {"offset", 0}}, spoken, id},
      {"the rest past an offset", {{"recordingId", id}, {"offset", 5000}}, {spoken.begin() + 5000, spoken.end()}, id},
      {"a recording never made", {{"recordingId", id + 100}, {"offset", 0}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = call("read_recording", c.args);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(floats_of((*read)["samples"]), c.samples);
    EXPECT_EQ((*read)["recordingId"], c.recording);
  }
  // Nothing is recording at this point, and an idle stop would succeed, so the refusal comes from
  // the argument's type alone.
  auto refused = call("stop_recording", {{"withSamples", "no"}});
  EXPECT_FALSE(refused.has_value());
}

TEST(LastRecording, keeps_the_newest_recording_always_and_older_ones_within_the_budget) {
  // Counted in samples, not bytes: this many floats fill a quarter of the budget, so the first two
  // recordings together take half of it and both stay.
  const size_t quarter = system::kKeptRecordingBytes / sizeof(float) / 4;
  system::keep_last_recording({9001, 16000, std::vector<float>(quarter, 0.1f)});
  system::keep_last_recording({9002, 16000, std::vector<float>(quarter, 0.2f)});
  EXPECT_TRUE(system::last_recording_whole(9001));
  EXPECT_TRUE(system::last_recording_whole(9002));
  // Larger than the budget on its own: kept, and every older one let go.
  system::keep_last_recording({9003, 48000, std::vector<float>(quarter * 5, 0.3f)});
  // The end of a range is exclusive: 10 to 20 gives 10 samples.
  auto newest = system::last_recording_range(9003, 10, 20);
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_EQ(newest->samples.size(), 10u);
  EXPECT_EQ(newest->sample_rate, 48000u);
  EXPECT_EQ(system::last_recording_whole(9002).error(), "Recording 9002 is no longer held");
  EXPECT_FALSE(system::last_recording_whole(9001));
  // An empty range is refused with an error even though sample 20 exists, so a caller with nothing
  // left to read must not ask.
  EXPECT_EQ(system::last_recording_range(9003, 20, 20).error(), "Samples 20 to 20 lie outside recording 9003");
  // Five quarters and one quarter exceed the budget, so the older recording goes. Being over the
  // budget was tolerated only while it was the newest.
  system::keep_last_recording({9004, 16000, std::vector<float>(quarter, 0.4f)});
  EXPECT_FALSE(system::last_recording_whole(9003)) << "the two do not fit together";
  EXPECT_TRUE(system::last_recording_whole(9004));
}

TEST_F(PrivateAudioCommands, start_without_a_microphone_is_refused) {
  // Has to exist before the call whose log line it counts.
  testing::LogCapture logs;
  auto started = call("start_recording");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "no input device");
  EXPECT_EQ(logs.count("Failed to start recording via command: no input device"), 1u);
  // Having no microphone is an error for starting but an ordinary empty list here.
  EXPECT_EQ(call("list_microphones")->dump(), "[]");
}

TEST_F(PrivateAudioCommands, bad_arguments_are_refused_before_anything_runs) {
  struct Case {
    const char* command;
    json payload;
    std::string error;
  };
  const std::string clip_list =
      "one of `start_recording_clip`, `stop_recording_clip`, `alert_linux_clip`, "
      "`alert_macos_clip`, "
      "`alert_windows_10_clip`, `alert_windows_11_clip`";
  // The args struct is also accepted as an array holding its single field, so the lengths 0 and 2
  // are refused for their count and not for being arrays. The other cases cover wrong types, an
  // unknown clip name, a clip map without an entry and a missing key.
  const Case cases[] = {
      {"start_recording",
       {{"args", json::array()}},
       "invalid args `args` for command `start_recording`: invalid length 0, expected struct "
       "StartRecordingArgs with 1 element"},
      {"start_recording",
       {{"args", {"a", "b"}}},
       "invalid args `args` for command `start_recording`: invalid length 2, expected fewer "
       "elements in array"},
      {"start_recording",
       {{"args", {{"preferredMicrophone", 5}}}},
       "invalid args `args` for command `start_recording`: invalid type: integer `5`, expected a "
       "string"},
      {"start_recording",
       {{"args", "mic"}},
       "invalid args `args` for command `start_recording`: invalid type: string \"mic\", expected "
       "struct StartRecordingArgs"},
      {"play_audio",
       {{"clip", "beep"}},
       "invalid args `clip` for command `play_audio`: unknown variant `beep`, expected " +
           clip_list},
      {"play_audio",
       {{"clip", {{"start_recording_clip", 1}}}},
       "invalid args `clip` for command `play_audio`: invalid type: integer `1`, expected unit "
       "variant"},
      {"play_audio",
       {{"clip", json::object()}},
       "invalid args `clip` for command `play_audio`: invalid value: map, expected map with a "
       "single key"},
      {"play_audio",
       {{"clip", 3}},
       "invalid args `clip` for command `play_audio`: invalid type: integer `3`, expected string "
       "or map"},
      {"play_audio", json::object(),
       "invalid args `clip` for command `play_audio`: command play_audio missing required key "
       "clip"},
      {"set_system_volume",
       {{"volume", "loud"}},
       "invalid args `volume` for command `set_system_volume`: invalid type: string \"loud\", "
       "expected f64"},
  };
  for (const Case& c : cases) {
    auto reply = call(c.command, c.payload);
    ASSERT_FALSE(reply.has_value()) << c.command << " " << c.payload.dump();
    // The whole text is compared, so a change in the wording of the argument errors must be made
    // in this table too.
    EXPECT_EQ(reply.error(), c.error);
  }
  // Nothing started.
  EXPECT_EQ(call("stop_recording")->dump(), kNothingRecorded);
}

TEST_F(PrivateAudioCommands, one_element_array_and_null_name_are_no_preference) {
  pulse.add_pipe_source("mic", "Desk_Mic", "s16le", 32000, 1);
  // The braces build the array [null], which is the args struct in array form with no name given.
  // The only source is then used at its own rate.
  EXPECT_EQ(call("start_recording", {{"args", {nullptr}}})->dump(), R"({"sampleRate":32000})");
  EXPECT_TRUE(call("stop_recording").has_value());
  // A null name counts as no preference, and the unknown key "other" is ignored instead of
  // refused.
  EXPECT_EQ(
      call("start_recording", {{"args", {{"preferredMicrophone", nullptr}, {"other", 1}}}})->dump(),
      R"({"sampleRate":32000})");
  EXPECT_TRUE(call("stop_recording").has_value());
}

TEST_F(PrivateAudioCommands, microphone_list_ranks_headsets_built_in_and_usb) {
  pulse.add_null_sink("out", "Jabra_Headset_Hands-Free");
  // The headset becomes the default output here and the default source below, so it is the default
  // on both sides.
  pulse.pactl("set-default-sink out");
  pulse.add_pipe_source("jabra", "Jabra_Headset_Hands-Free", "s16le", 16000, 1);
  pulse.add_pipe_source("builtin", "Built-in_Microphone", "float32le", 48000, 2);
  pulse.add_pipe_source("usb", "USB_Microphone", "s16le", 48000, 1);
  pulse.pactl("set-default-source jabra");
  auto list = call("list_microphones");
  ASSERT_TRUE(list.has_value());
  // The caution goes with the 16 kHz default headset; neither of the 48 kHz microphones carries
  // one.
  EXPECT_EQ(list->dump(),
            R"([{"label":"Jabra_Headset_Hands-Free","is_default":true,"caution":true},)"
            R"({"label":"Built-in_Microphone","is_default":false,"caution":false},)"
            R"({"label":"USB_Microphone","is_default":false,"caution":false}])");
  // The recording skips the headset for the built-in microphone.
  EXPECT_EQ(call("start_recording")->dump(), R"({"sampleRate":48000})");
  std::string outputs = pulse.pactl("list source-outputs");
  // The rate cannot tell the two other microphones apart, since both run at 48000. The float
  // format and the two channels belong to the built-in one alone.
  EXPECT_NE(outputs.find("float32le 2ch 48000Hz"), std::string::npos) << outputs;
  EXPECT_TRUE(call("stop_recording").has_value());
}

TEST_F(PrivateAudioCommands, volume_set_then_read_round_trips_through_the_server) {
  pulse.add_null_sink("out", "Speakers");
  pulse.pactl("set-default-sink out");
  struct Case {
    // Values outside 0 to 1 are limited to that range, and others are rounded to whole percents:
    // 0.125 is 12.5 percent and becomes 13, read back as 0.13.
    double set;
    double read;
    const char* pactl_percent;
  };
  const Case cases[] = {
      {0.37, 0.37, "37%"}, {1.7, 1.0, "100%"}, {-0.2, 0.0, "0%"}, {0.125, 0.13, "13%"}};
  for (const Case& c : cases) {
    auto set = call("set_system_volume", {{"volume", c.set}});
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_TRUE(set->is_null());
    auto read = call("get_system_volume");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_DOUBLE_EQ(read->get<double>(), c.read) << c.set;
    // Asks the server through pactl as well, so the value is known to have reached the sink and
    // not just to be remembered by the commands.
    EXPECT_NE(pulse.pactl("get-sink-volume out").find(c.pactl_percent), std::string::npos) << c.set;
  }
  // A volume the user set elsewhere, channel by channel: the louder channel
  // is the value, and setting keeps the balance.
  pulse.pactl("set-sink-volume out 60% 30%");
  EXPECT_DOUBLE_EQ(call("get_system_volume")->get<double>(), 0.6);
  ASSERT_TRUE(call("set_system_volume", {{"volume", 0.8}}).has_value());
  // Both channels are scaled by the same factor, 80 / 60: the louder goes from 60 to 80 percent
  // and the quieter from 30 to 40.
  std::string volume = pulse.pactl("get-sink-volume out");
  EXPECT_NE(volume.find("80%"), std::string::npos) << volume;
  EXPECT_NE(volume.find("40%"), std::string::npos) << volume;
}

TEST_F(PrivateAudioCommands, volume_changes_apply_in_the_order_they_were_asked) {
  pulse.add_null_sink("out", "Speakers");
  pulse.pactl("set-default-sink out");
  std::vector<std::future<Result<json>>> replies;
  // None of these waits for its reply, so the changes are pending together. The values run from
  // 0.05 to 0.95 twice, and the last one, for i = 19, is 0.95.
  for (int i = 0; i < 20; ++i)
    replies.push_back(dispatch_now("set_system_volume", {{"volume", (i % 10) / 10.0 + 0.05}}));
  replies.push_back(dispatch_now("get_system_volume", json::object()));
  // Leaves out the final future, which belongs to the volume read: a future gives its value only
  // once, and that one is taken below.
  for (size_t i = 0; i + 1 < replies.size(); ++i) ASSERT_TRUE(replies[i].get().has_value());
  auto last = replies.back().get();
  ASSERT_TRUE(last.has_value());
  // The read was asked last, so it must see the twentieth change; had it overtaken the changes, or
  // had they been applied in another order, a different volume could show.
  EXPECT_DOUBLE_EQ(last->get<double>(), 0.95);
}

TEST_F(PrivateAudioCommands, volume_without_an_output_device_reports_the_failure) {
  testing::LogCapture logs;
  auto read = call("get_system_volume");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "no default output device");
  auto set = call("set_system_volume", {{"volume", 0.5}});
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "no default output device");
  // The failed read before it must not add to this message, and the failed set logs it exactly
  // once.
  EXPECT_EQ(logs.count("Failed to set the system volume: no default output device"), 1u);
}

TEST(AudioRecords, stop_reply_keeps_its_length_with_non_finite_samples) {
  domain::StopRecordingResponse empty;
  // This conversion writes the samples as a plain JSON array, unlike the stop command's reply
  // above, which carries them as binary.
  EXPECT_EQ(to_json(empty).dump(), R"({"samples":[],"sampleRate":0})");
  // JSON has no NaN or infinity, so each becomes null in its place: four samples stay four entries
  // and later ones keep their position. The value -0.1f is written as -0.1, without the extra
  // digits that widening it to a double would show.
  domain::StopRecordingResponse r{{0.5f, std::nanf(""), -0.1f, INFINITY}, 48000};
  EXPECT_EQ(to_json(r).dump(), R"({"samples":[0.5,null,-0.1,null],"sampleRate":48000})");
  EXPECT_EQ(recording_level_payload({0.0f, 0.25f, 1.0f}).dump(), R"({"levels":[0.0,0.25,1.0]})");
  EXPECT_EQ(audio_chunk_payload({-0.5f, std::nanf(""), 0.125f}).dump(),
            R"({"samples":[-0.5,null,0.125]})");
  EXPECT_EQ(audio_chunk_payload({}).dump(), R"({"samples":[]})");
}

}  // namespace
}  // namespace lorvo::commands
