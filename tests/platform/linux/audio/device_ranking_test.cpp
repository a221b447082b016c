// Device ranking as pure logic over a host's listing: priorities, cautions,
// the preferred device, duplicates, the start order and the picker's rows.
#include <gtest/gtest.h>

#include "platform/audio_devices.h"

namespace lorvo::platform::audio {
namespace {

// Turns hand-built device listings into ranked candidates and checks the result row by row. A
// listing made with device() goes through device_candidates; its output is compared as it stands,
// sorted in place by sort_for_start, or turned into picker rows by input_device_rows. No audio
// server takes part, so the expected values follow from the listing and the preferred name alone.
// The keyword check behind the cautions is also tested directly on plain names.
InputDeviceInfo device(std::optional<std::string> name, uint32_t rate = 48000) {
  InputDeviceInfo d;
  // The id must be built before the next line moves the name away. Nameless devices all share one
  // id.
  d.id = name ? "id:" + *name : "id:unnamed";
  d.name = std::move(name);
  d.default_config = StreamConfig{.channels = 1, .sample_rate = rate, .format = SampleFormat::kF32};
  return d;
}

struct Expected {
  std::string key;
  uint32_t priority;
  std::optional<std::string> caution;
  bool preferred;
  bool is_default;
};

// A failed ASSERT_EQ returns from this helper only: it keeps the loop from indexing past a shorter
// result, while the caller goes on to its next case.
void expect_candidates(const std::vector<DeviceCandidate>& got, const std::vector<Expected>& want,
                       const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << name << " #" << i;
    EXPECT_EQ(got[i].priority, want[i].priority) << name << " #" << i;
    EXPECT_EQ(got[i].caution, want[i].caution) << name << " #" << i;
    EXPECT_EQ(got[i].preferred, want[i].preferred) << name << " #" << i;
    EXPECT_EQ(got[i].is_default, want[i].is_default) << name << " #" << i;
  }
}

const std::string kLowDefault(kCautionDefault);
const std::string kLowOther(kCautionOther);

TEST(DeviceRanking, ranks_by_the_keywords_of_each_name) {
  struct Case {
    const char* name;
    DeviceListing listing;
    std::optional<std::string> preferred;
    std::vector<Expected> expected;
  };
  std::vector<Case> cases;
  {
    // "Line In" is both the default and a listed input, yet one row is expected. That row stays
    // first despite its 300 against 0, because candidates keep the listing's order until
    // sort_for_start runs.
    DeviceListing l;
    l.default_input = device("Line In", 16000);
    l.inputs = {device("Line In", 16000), device("Built-in Microphone")};
    cases.push_back({"default at 16 kHz is pushed behind the built-in microphone",
                     l,
                     std::nullopt,
                     {{"line in", 300, kLowDefault, false, true},
                      {"built-in microphone", 0, std::nullopt, false, false}}});
  }
  {
    // With no listed inputs, the default alone must still give a candidate. Its name equals the
    // output's, which costs it 300; the next case changes only the output and expects 5 with no
    // caution.
    DeviceListing l;
    l.default_input = device("WH-1000 Hands-Free");
    l.default_output_name = "WH-1000 Hands-Free";
    cases.push_back({"headset input with headset output",
                     l,
                     std::nullopt,
                     {{"wh-1000 hands-free", 300, kLowDefault, false, true}}});
  }
  {
    DeviceListing l;
    l.default_input = device("WH-1000 Hands-Free");
    l.default_output_name = "Built-in Speakers";
    cases.push_back({"headset input with built-in speakers",
                     l,
                     std::nullopt,
                     {{"wh-1000 hands-free", 5, std::nullopt, false, true}}});
  }
  {
    // The preferred name matches after trimming and ignoring case. Being preferred brings the
    // priority to 0 but does not remove the caution.
    DeviceListing l;
    l.default_input = device("AirPods Pro", 16000);
    l.default_output_name = "AirPods Pro";
    cases.push_back({"a preferred low-quality default still goes first",
                     l,
                     " airpods PRO ",
                     {{"airpods pro", 0, kLowDefault, true, true}}});
  }
  {
    // Nine inputs give seven rows: the two nameless ones merge under "<unknown>", and "  USB
    // microphone" folds into the first row once trimmed and lowercased. "Micro" stays at 100, so
    // merely containing "mic" does not earn the 10.
    DeviceListing l;
    l.inputs = {device("USB Microphone"), device("Jabra Headset"), device("Roomic"),
                device("Line In"),        device(std::nullopt),    device(std::nullopt),
                device("Webcam Mic "),    device("Micro"),         device("  USB microphone")};
    cases.push_back({"listed devices",
                     l,
                     std::nullopt,
                     {{"usb microphone", 10, std::nullopt, false, false},
                      {"jabra headset", 250, kLowOther, false, false},
                      {"roomic", 10, std::nullopt, false, false},
                      {"line in", 100, std::nullopt, false, false},
                      {"<unknown>", 100, std::nullopt, false, false},
                      {"webcam mic", 10, std::nullopt, false, false},
                      {"micro", 100, std::nullopt, false, false}}});
  }
  {
    // Both rows have priority 0, so only the preferred flag tells them apart. The headset is not
    // the default, hence the other caution text.
    DeviceListing l;
    l.inputs = {device("Built-in Microphone"), device("Bluetooth Headset")};
    cases.push_back({"preferred headset keeps its caution",
                     l,
                     "bluetooth headset",
                     {{"built-in microphone", 0, std::nullopt, false, false},
                      {"bluetooth headset", 0, kLowOther, true, false}}});
  }
  for (const Case& c : cases)
    expect_candidates(device_candidates(c.listing, c.preferred), c.expected, c.name);
}

TEST(DeviceRanking, start_order_puts_preferred_first_then_priority_keeping_ties_in_order) {
  DeviceListing l;
  l.default_input = device("Line In", 16000);
  // The preferred device is listed last and must come out first. "Int Mic" is listed after "USB
  // Audio" but starts before it, so priority outweighs listing order.
  l.inputs = {device("Line In", 16000), device("AirPods"), device("Built-in Microphone"),
              device("USB Audio"),      device("Int Mic"), device("Zoom H1")};
  auto candidates = device_candidates(l, std::string("zoom h1"));
  sort_for_start(candidates);
  std::vector<std::string> order;
  for (const auto& c : candidates) order.push_back(c.key);
  EXPECT_EQ(order, (std::vector<std::string>{"zoom h1", "built-in microphone", "int mic",
                                             "usb audio", "airpods", "line in"}));
}

TEST(DeviceRanking, picker_rows_put_default_first_then_labels_ignoring_case) {
  DeviceListing l;
  // The default and "ZED MIC" are one device; its label is the default's spelling, trimmed but
  // with its case kept. "<unknown>" leads the rest because '<' sorts before letters, and "alp"
  // precedes "Alpha" only when case is ignored.
  l.default_input = device("  Zed Mic ");
  l.inputs = {device("beta"), device("Alpha"),   device("AirPods"),
              device("alp"),  device("ZED MIC"), device(std::nullopt)};
  auto rows = input_device_rows(device_candidates(l, std::nullopt));
  std::vector<domain::InputDeviceDescriptor> expected = {
      {"Zed Mic", true, false}, {"<unknown>", false, false}, {"AirPods", false, true},
      {"alp", false, false},    {"Alpha", false, false},     {"beta", false, false}};
  EXPECT_EQ(rows, expected);
  // Comparing the dumped string pins the field names and their order, and shows that the caution
  // reaches the picker as a flag, not as text.
  EXPECT_EQ(domain::to_json(rows[0]).dump(),
            R"({"label":"Zed Mic","is_default":true,"caution":false})");
  EXPECT_TRUE(input_device_rows({}).empty());
}

TEST(DeviceRanking, low_quality_keywords) {
  for (const char* name : {"AirPods", "Beats Flex", "BLUETOOTH", "Earbuds", "hands-free",
                           "My Headset", "x HFP", "hsp", "Sony WH-1000XM4"})
    EXPECT_TRUE(name_has_low_quality_keyword(name)) << name;
  // The empty name must count as no match.
  for (const char* name : {"Built-in Microphone", "USB Audio", "Sony Mic", ""})
    EXPECT_FALSE(name_has_low_quality_keyword(name)) << name;
}

}  // namespace
}  // namespace lorvo::platform::audio
