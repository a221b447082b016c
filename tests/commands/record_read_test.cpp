/*
 * Checks how a RecordSpec reads a JSON object or array into a struct, and how read_unit_variant
 * maps a name to its index. Each spec ties JSON names to struct members, and its field order also
 * gives the positions for the array form. The tests compare exact error texts, so both the wording
 * and the choice of which fault is reported first are fixed here.
 */
#include "commands/record_read.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace lorvo::commands;

namespace {

// Records shaped like the argument records that use these rules.
struct UpsertArgs {
  std::string id;
  std::string name;
  std::optional<std::string> tone_id;
  std::optional<std::string> icon_path;
  std::optional<std::string> paste_keybind;
};
// In the array form the order of this list decides the position: id is element 0 and pasteKeybind
// element 4. Moving an entry changes what an array means.
const RecordSpec<UpsertArgs> kUpsert{
    "AppTargetUpsertArgs",
    {required("id", &UpsertArgs::id), required("name", &UpsertArgs::name),
     optional_defaulted("toneId", &UpsertArgs::tone_id),
     optional_defaulted("iconPath", &UpsertArgs::icon_path),
     optional_defaulted("pasteKeybind", &UpsertArgs::paste_keybind)}};

struct DeviceArgs {
  std::string id;
  std::optional<std::string> last_seen_at;
  bool trusted = false;
};
// The default covers an absent flag; an explicit null is still refused as a wrong type.
const RecordSpec<DeviceArgs> kDevice{
    "PairedRemoteDeviceUpsertArgs",
    {required("id", &DeviceArgs::id), optional_defaulted("lastSeenAt", &DeviceArgs::last_seen_at),
     defaulted_false("trusted", &DeviceArgs::trusted)}};

struct PortArgs {
  std::optional<uint16_t> port;
};
const RecordSpec<PortArgs> kPort{"StartRemoteReceiverArgs",
                                 {optional_defaulted("port", &PortArgs::port)}};

struct RequestArgs {
  std::string model;
  uint32_t max_tokens = 0;
  std::optional<std::string> system;
  // Messages stay as raw JSON, so the shape of each one is not checked when the record is read.
  std::vector<json> messages;
};
// The system member may be left out of an object: with messages missing as well, the error names
// messages.
const RecordSpec<RequestArgs> kRequest{
    "ClaudeOAuthRequestArgs",
    {required("model", &RequestArgs::model), required("maxTokens", &RequestArgs::max_tokens),
     optional("system", &RequestArgs::system), required("messages", &RequestArgs::messages)}};

struct UploadArgs {
  std::string path;
  // Comes from a JSON array of numbers from 0 to 255. A base64 string is refused.
  std::vector<uint8_t> data;
};
const RecordSpec<UploadArgs> kUpload{
    "StorageUploadArgs",
    {required("path", &UploadArgs::path), required("data", &UploadArgs::data)}};

// Success gives a marker that matches no expected error, so a case that wrongly reads fails with a
// clear difference.
template <class R>
std::string error_of(const RecordSpec<R>& spec, const char* text) {
  auto r = spec.read(json::parse(text));
  return r ? std::string("<read>") : r.error();
}

// Hides the record type so that cases for different records fit in one array. The spec is captured
// by reference and must outlive the returned function, which holds for the namespace-level specs
// here.
template <class R>
std::function<std::string(const char*)> read_with(const RecordSpec<R>& spec) {
  return [&spec](const char* text) { return error_of(spec, text); };
}

}  // namespace

TEST(RecordRead, reports_the_first_fault_by_the_rules_of_each_form) {
  struct Case {
    const char* input;
    std::string error;
  } upsert_cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `name`"},
      {R"({"name":5})",
       "invalid type: integer `5`, expected a string"},  // a bad member before a missing one
      {R"({"toneId":1,"iconPath":true})",
       "invalid type: boolean `true`, expected a string"},  // smallest key first
      {R"({"id":null,"name":"n"})", "invalid type: null, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct AppTargetUpsertArgs with 5 elements"},
      {R"([])", "invalid length 0, expected struct AppTargetUpsertArgs with 5 elements"},
      {R"([5,"n"])", "invalid type: integer `5`, expected a string"},
      {R"(["a","b",null,null,null,"x"])", "invalid length 6, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct AppTargetUpsertArgs"},
      {R"(null)", "invalid type: null, expected struct AppTargetUpsertArgs"},
  };
  // An array may stop early only where the remaining fields have defaults: one element fails
  // because name is missing, while two are enough in the next test. A null id is a wrong type, not
  // a missing field.
  for (const auto& c : upsert_cases) EXPECT_EQ(error_of(kUpsert, c.input), c.error) << c.input;

  struct OtherCase {
    std::function<std::string(const char*)> read;
    const char* input;
    std::string error;
  } other_cases[] = {
      {read_with(kDevice), R"({"id":"d","trusted":null})",
       "invalid type: null, expected a boolean"},
      {read_with(kPort), R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
      {read_with(kPort), R"([1,2])", "invalid length 2, expected fewer elements in array"},
      {read_with(kPort), R"([[]])", "invalid type: sequence, expected u16"},
      {read_with(kRequest), R"({"model":"m","maxTokens":-1,"messages":[]})",
       "invalid value: integer `-1`, expected u32"},
      {read_with(kRequest), R"({"model":"m","maxTokens":1})", "missing field `messages`"},
      {read_with(kRequest), R"(["m",1])",
       "invalid length 2, expected struct ClaudeOAuthRequestArgs with 4 elements"},
      {read_with(kUpload), R"({"path":"p","data":[0,256]})",
       "invalid value: integer `256`, expected u8"},
      {read_with(kUpload), R"({"path":"p","data":"AAE="})",
       "invalid type: string \"AAE=\", expected a sequence"},
  };
  // The port record has one field, so [1,2] is one element too long, while [[]] has the right
  // length and fails on the type of its element.
  for (const auto& c : other_cases) EXPECT_EQ(c.read(c.input), c.error) << c.input;
}

TEST(RecordRead, reads_values_defaults_and_ignores_unknown_members) {
  auto upsert =
      kUpsert.read(json::parse(R"({"id":"a","name":"n","pasteKeybind":"ctrl+shift+v","other":1})"));
  ASSERT_TRUE(upsert) << upsert.error();
  EXPECT_EQ(upsert->id, "a");
  EXPECT_EQ(upsert->name, "n");
  EXPECT_FALSE(upsert->tone_id);
  EXPECT_EQ(upsert->paste_keybind, "ctrl+shift+v");

  // Two of five elements are given; the three missing ones are defaulted and stay empty.
  auto short_array = kUpsert.read(json::parse(R"(["a","n"])"));
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_FALSE(short_array->tone_id || short_array->icon_path || short_array->paste_keybind);

  auto with_null = kUpsert.read(json::parse(R"({"id":"a","name":"n","toneId":null})"));
  ASSERT_TRUE(with_null);
  // An explicit null and an absent member give the same empty value.
  EXPECT_FALSE(with_null->tone_id);

  auto device = kDevice.read(json::parse(R"({"id":"d"})"));
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->trusted);
  EXPECT_TRUE(kDevice.read(json::parse(R"(["d",null,true])"))->trusted);

  // Four ways of giving no port: absent or null, as an object or as an array.
  for (const char* empty : {"{}", R"({"port":null})", "[]", "[null]"}) {
    auto port = kPort.read(json::parse(empty));
    ASSERT_TRUE(port) << empty;
    EXPECT_FALSE(port->port) << empty;
  }
  EXPECT_EQ(kPort.read(json::parse("[8080]"))->port, 8080);

  // The null holds the place of system, so that the messages land in the fourth position.
  auto request = kRequest.read(json::parse(R"(["m",16,null,[{"role":"user"}]])"));
  ASSERT_TRUE(request) << request.error();
  EXPECT_FALSE(request->system);
  EXPECT_EQ(request->messages.at(0)["role"], "user");

  auto upload = kUpload.read(json::parse(R"({"path":"p","data":[0,255]})"));
  ASSERT_TRUE(upload);
  // 0 and 255 are the limits of a byte; 256 is refused in the test above.
  EXPECT_EQ(upload->data, (std::vector<uint8_t>{0, 255}));
}

// A variant is written as a plain string or as an object with one member whose value is null.
// Matching is exact, so "Default" is unknown, and an object with no members or two is refused
// before any name matters.
TEST(UnitVariant, reads_a_name_or_a_single_null_member) {
  constexpr std::array<std::string_view, 2> kMenuIcon{"default", "update"};
  constexpr std::array<std::string_view, 4> kPillSize{"dictation", "assistant_compact",
                                                      "assistant_expanded", "assistant_typing"};
  struct Case {
    // A view of the arrays above, which outlive the loop.
    std::span<const std::string_view> variants;
    const char* input;
    // Holds the position in the variant list on success and is empty when an error is expected.
    std::optional<size_t> index;
    std::string error;
  } cases[] = {
      {kMenuIcon, R"("default")", 0, ""},
      {kMenuIcon, R"({"update":null})", 1, ""},
      {kMenuIcon, R"({"default":1})", std::nullopt,
       "invalid type: integer `1`, expected unit variant"},
      {kMenuIcon, R"("Default")", std::nullopt,
       "unknown variant `Default`, expected `default` or `update`"},
      {kMenuIcon, R"({"nope":null})", std::nullopt,
       "unknown variant `nope`, expected `default` or `update`"},
      {kMenuIcon, R"(7)", std::nullopt, "invalid type: integer `7`, expected string or map"},
      {kMenuIcon, R"(null)", std::nullopt, "invalid type: null, expected string or map"},
      {kPillSize, R"("assistant_typing")", 3, ""},
      {kPillSize, R"({"dictation":null,"assistant_typing":null})", std::nullopt,
       "invalid value: map, expected map with a single key"},
      {kPillSize, R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
      {kPillSize, R"("big")", std::nullopt,
       "unknown variant `big`, expected one of `dictation`, `assistant_compact`, "
       "`assistant_expanded`, "
       "`assistant_typing`"},
  };
  for (const auto& c : cases) {
    auto r = read_unit_variant(json::parse(c.input), c.variants);
    // Tests whether an index is present, not its value, so index 0 still counts as success.
    if (c.index) {
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(*r, *c.index) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error) << c.input;
    }
  }
  // The wording depends on the number of variants: one stands alone, two are joined by "or", and
  // the list of four above starts with "one of".
  EXPECT_EQ(unknown_variant("x", {"only"}), "unknown variant `x`, expected `only`");
}
