// What a receiver sees in an Ogg Opus file: libopusfile's view (header, total
// length, decoded samples) and libogg's view (each audio packet's duration,
// each page's granule position and flags, checksum failures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorvo::fakes {

struct OggOpusReport {
  bool valid = false;
  std::string error;
  int channels = 0;
  uint32_t input_rate = 0;
  uint16_t pre_skip = 0;
  std::string vendor;
  int64_t pcm_total_48k = 0;  // the length libopusfile reports (pre-skip and end trim applied)
  int64_t decoded_48k = 0;    // the samples it actually decoded
  std::vector<int> packet_durations_48k;  // audio packets only
  std::vector<int64_t> page_granules;     // every page, headers included
  std::vector<bool> page_bos;
  std::vector<bool> page_eos;
  std::vector<int> page_packets;  // packets that end on each page
  int bad_pages = 0;              // pages libogg rejected (checksum or framing)
};

OggOpusReport inspect_ogg_opus(const std::string& bytes);

// The stream as libopusfile decodes it, mono at 48 kHz; empty when it does
// not open.
std::vector<float> decode_ogg_opus_48k(const std::string& bytes);

}  // namespace lorvo::fakes
