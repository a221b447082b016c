/*
 * Turns a host's device listing into ranked candidates for starting a recording and into rows for
 * display. Devices are identified by a normalized name, and a lower priority number is better. The
 * default input is judged by its sample rate and by whether it is paired with a headset output,
 * while the other inputs are judged by words in their names. Building candidates does not order
 * them for a start: sort_for_start does that separately, and the display rows have an order of
 * their own.
 */
#include "platform/audio_devices.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

namespace lorvo::platform::audio {
namespace {

// Words in both tables must be lower case, since they are looked up as substrings of names already
// lowered.
constexpr std::array<std::string_view, 9> kBuiltInWords = {"built-in", "builtin",      "macbook",
                                                           "mac mini", "imac",         "mac studio",
                                                           "dmic",     "internal mic", "int mic"};
constexpr std::array<std::string_view, 9> kHeadsetWords = {
    "airpods", "beats", "bluetooth", "earbud", "hands-free", "headset", "hfp", "hsp", "sony wh-"};

// Preferred and built-in share 0; sort_for_start separates them by comparing the preferred flag
// first.
constexpr uint32_t kPriorityPreferred = 0;
constexpr uint32_t kPriorityBuiltIn = 0;
constexpr uint32_t kPriorityDefault = 5;
constexpr uint32_t kPriorityMicrophone = 10;
constexpr uint32_t kPriorityOther = 100;
constexpr uint32_t kPriorityHeadset = 250;
constexpr uint32_t kPriorityLowQualityDefault = 300;
constexpr uint32_t kLowQualityRate = 16000;

template <size_t N>
bool contains_any(std::string_view lower, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string_view::npos; });
}

// Expects a lowered name. The space in " mic" keeps words that merely contain those letters from
// matching there: "usb mic 2" passes by that test, "usbmic" by its ending, and "microcard" by
// neither.
bool has_microphone_word(std::string_view lower) {
  if (lower.find("microphone") != std::string_view::npos ||
      lower.find(" mic") != std::string_view::npos)
    return true;
  return lower.size() >= 3 && lower.ends_with("mic");
}

DeviceCandidate candidate_of(const InputDeviceInfo& device) {
  DeviceCandidate c;
  c.device = device;
  c.name = device.name;
  c.key = device_key(device.name);
  return c;
}

// Two independent signs: the input and the output both carry a headset word, or the default rate
// is 16000 or less. A missing name, output or config simply leaves its sign unset.
bool default_is_low_quality(const InputDeviceInfo& device,
                            const std::optional<std::string>& output_name) {
  bool headset_pair = device.name && output_name && name_has_low_quality_keyword(*device.name) &&
                      name_has_low_quality_keyword(*output_name);
  bool low_rate = device.default_config && device.default_config->sample_rate <= kLowQualityRate;
  return headset_pair || low_rate;
}

// Name words do not rank the default: a sound one gets 5, behind a listed built-in microphone at
// 0, and a low quality one gets 300, behind even a listed headset at 250. Being preferred lifts
// the priority to 0 but keeps the caution.
DeviceCandidate default_candidate(const InputDeviceInfo& device,
                                  const std::optional<std::string>& output_name,
                                  const std::optional<std::string>& preferred_key) {
  DeviceCandidate c = candidate_of(device);
  c.is_default = true;
  c.preferred = preferred_key && *preferred_key == c.key;
  if (default_is_low_quality(device, output_name)) {
    c.caution = std::string(kCautionDefault);
    c.priority = c.preferred ? kPriorityPreferred : kPriorityLowQualityDefault;
  } else {
    c.priority = c.preferred ? kPriorityPreferred : kPriorityDefault;
  }
  return c;
}

// The first match decides, so the order of the tests counts: "Built-in Headset Mic" matches the
// built-in words and gets 0 with no caution, although it also holds a headset word. An unnamed
// device gets 100 before preference is considered.
DeviceCandidate listed_candidate(const InputDeviceInfo& device,
                                 const std::optional<std::string>& preferred_key) {
  DeviceCandidate c = candidate_of(device);
  if (!device.name) {
    c.priority = kPriorityOther;
    return c;
  }
  if (preferred_key && *preferred_key == c.key) {
    c.preferred = true;
    c.priority = kPriorityPreferred;
    if (name_has_low_quality_keyword(*device.name)) c.caution = std::string(kCautionOther);
    return c;
  }
  std::string lower = ascii_lower(*device.name);
  if (contains_any(lower, kBuiltInWords)) {
    c.priority = kPriorityBuiltIn;
  } else if (contains_any(lower, kHeadsetWords)) {
    c.priority = kPriorityHeadset;
    c.caution = std::string(kCautionOther);
  } else if (has_microphone_word(lower)) {
    c.priority = kPriorityMicrophone;
  } else {
    c.priority = kPriorityOther;
  }
  return c;
}

}  // namespace

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view text) {
  auto is_space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// " USB Mic " and "usb mic" give the same key. Unnamed devices all share one key, so they count as
// duplicates of each other.
std::string device_key(const std::optional<std::string>& name) {
  if (!name) return std::string(kUnknownDeviceName);
  return ascii_lower(trim(*name));
}

bool name_has_low_quality_keyword(std::string_view name) {
  return contains_any(ascii_lower(name), kHeadsetWords);
}

std::vector<DeviceCandidate> device_candidates(const DeviceListing& listing,
                                               const std::optional<std::string>& preferred_key) {
  std::optional<std::string> key;
  // Normalized the same way as device_key, otherwise a stored name with other case or outer spaces
  // would never match.
  if (preferred_key) key = ascii_lower(trim(*preferred_key));
  std::unordered_set<std::string> seen;
  std::vector<DeviceCandidate> out;
  if (listing.default_input) {
    // The default goes in first and claims its key, so its twin in the inputs is skipped and
    // cannot lose the default flag or be ranked by name instead.
    DeviceCandidate c = default_candidate(*listing.default_input, listing.default_output_name, key);
    seen.insert(c.key);
    out.push_back(std::move(c));
  }
  for (const InputDeviceInfo& device : listing.inputs) {
    // insert reports whether the key was new; of several inputs with one key the first is kept.
    if (!seen.insert(device_key(device.name)).second) continue;
    out.push_back(listed_candidate(device, key));
  }
  return out;
}

std::vector<DeviceCandidate> device_candidates_for_host(
    AudioHost& host, const std::optional<std::string>& preferred_key) {
  return device_candidates(host.list_devices(), preferred_key);
}

void sort_for_start(std::vector<DeviceCandidate>& candidates) {
  std::stable_sort(
      candidates.begin(), candidates.end(), [](const DeviceCandidate& a, const DeviceCandidate& b) {
        // False sorts before true, so a negated flag puts preferred devices first, then lower
        // priorities. The stable sort leaves ties in listing order: priorities 10, 0, 10 become 0
        // followed by the two 10s as they stood.
        return std::pair(!a.preferred, a.priority) < std::pair(!b.preferred, b.priority);
      });
}

std::vector<domain::InputDeviceDescriptor> input_device_rows(
    const std::vector<DeviceCandidate>& candidates) {
  // Candidates with one key merge into one row: the flags are only ever switched on, so no caution
  // or default mark is lost, while the label is the last one seen.
  std::map<std::string, domain::InputDeviceDescriptor> rows;
  for (const DeviceCandidate& c : candidates) {
    domain::InputDeviceDescriptor& row = rows[c.key];
    row.label = c.name ? trim(*c.name) : std::string(kUnknownDeviceName);
    if (c.caution) row.caution = true;
    if (c.is_default) row.is_default = true;
  }
  std::vector<domain::InputDeviceDescriptor> out;
  for (auto& [_, row] : rows) out.push_back(std::move(row));
  // The default row leads and the rest follow by lowered label; rows with equal labels keep the
  // map's key order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.is_default != b.is_default) return a.is_default;
    return ascii_lower(a.label) < ascii_lower(b.label);
  });
  return out;
}

std::vector<domain::InputDeviceDescriptor> list_input_devices(AudioHost& host) {
  // No preference is passed because the rows do not show one.
  return input_device_rows(device_candidates_for_host(host, std::nullopt));
}

std::vector<domain::InputDeviceDescriptor> list_input_devices() {
  return list_input_devices(*default_host());
}

}  // namespace lorvo::platform::audio
