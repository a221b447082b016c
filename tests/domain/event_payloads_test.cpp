/*
 * Builds payloads of held keys, recording levels and audio samples, converts them to ordered JSON
 * and compares the text from write_json with an exact string, so spacing and number format count
 * too.
 */
#include "domain/event_payloads.h"

#include <gtest/gtest.h>

#include <limits>

#include "utils/json_write.h"

using json = nlohmann::ordered_json;
using lorvo::utils::write_json;
namespace keyboard = lorvo::domain::keyboard;
namespace recording = lorvo::domain::recording;

TEST(EventPayloads, write_one_key_objects_in_their_exact_form) {
  // JSON has no form for these values. Each is expected as null, which keeps the number and
  // position of the samples.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // As a double, 0.1f is about 0.100000001, so expecting 0.1 shows that digits are chosen for
  // float precision. Whole numbers keep their fraction, as in 0.0.
  struct Case {
    const char* name;
    json value;
    const char* text;
  } cases[] = {
      {"no keys", json(keyboard::KeysHeldPayload{}), R"({"keys":[]})"},
      {"held keys in the given order",
       json(keyboard::KeysHeldPayload{{"MetaLeft", "ControlLeft", "KeyA"}}),
       R"({"keys":["MetaLeft","ControlLeft","KeyA"]})"},
      {"key names are escaped", json(keyboard::KeysHeldPayload{{"Quote\"", "Back\\slash"}}),
       R"({"keys":["Quote\"","Back\\slash"]})"},
      {"no levels", json(recording::RecordingLevelPayload{}), R"({"levels":[]})"},
      {"levels", json(recording::RecordingLevelPayload{{0.0f, 0.25f, 1.0f}}),
       R"({"levels":[0.0,0.25,1.0]})"},
      {"levels keep shortest float text", json(recording::RecordingLevelPayload{{0.1f, 0.7f}}),
       R"({"levels":[0.1,0.7]})"},
      {"no samples", json(recording::AudioChunkPayload{}), R"({"samples":[]})"},
      {"samples", json(recording::AudioChunkPayload{{-0.5f, 0.125f}}),
       R"({"samples":[-0.5,0.125]})"},
      {"a sample that is not a number", json(recording::AudioChunkPayload{{-0.5f, nan, 0.125f}}),
       R"({"samples":[-0.5,null,0.125]})"},
      {"infinite samples", json(recording::AudioChunkPayload{{inf, -inf}}),
       R"({"samples":[null,null]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.value), c.text) << c.name;
}
