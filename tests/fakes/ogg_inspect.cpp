/*
 * Reads Ogg Opus bytes from memory in two ways for the tests: page by page with libogg, and
 * decoded by libopusfile. inspect_ogg_opus runs the page scan first, so the report holds page data
 * even when libopusfile cannot open the stream, and it sets valid only at the very end.
 * decode_ogg_opus_48k does not depend on it and returns just the samples.
 */
#include "fakes/ogg_inspect.h"

#include <ogg/ogg.h>
#include <opus.h>
#include <opusfile.h>

#include <cstring>

namespace lorvo::fakes {
namespace {

void scan_pages(const std::string& bytes, OggOpusReport& report) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state stream;
  bool stream_ready = false;
  int packet_index = 0;
  ogg_page page;
  for (;;) {
    int rc = ogg_sync_pageout(&sync, &page);
    // The whole input went in at once, so zero means its end; a page cut off there is not counted
    // as bad.
    if (rc == 0) break;
    if (rc < 0) {
      ++report.bad_pages;
      continue;
    }
    // The stream takes the serial number of the first good page. Pages with another serial add
    // page entries but no packets.
    if (!stream_ready) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_ready = true;
    }
    report.page_granules.push_back(ogg_page_granulepos(&page));
    report.page_bos.push_back(ogg_page_bos(&page) != 0);
    report.page_eos.push_back(ogg_page_eos(&page) != 0);
    report.page_packets.push_back(ogg_page_packets(&page));
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      // Durations are in samples per channel at 48 kHz, so a 20 ms packet gives 960.
      if (packet_index++ < 2) continue;  // identification and comment headers
      report.packet_durations_48k.push_back(
          opus_packet_get_nb_samples(packet.packet, static_cast<opus_int32>(packet.bytes), 48000));
    }
  }
  if (stream_ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
}

}  // namespace

OggOpusReport inspect_ogg_opus(const std::string& bytes) {
  OggOpusReport report;
  scan_pages(bytes, report);
  int error = 0;
  OggOpusFile* file =
      op_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &error);
  if (!file) {
    report.error = "libopusfile could not open the stream (error " + std::to_string(error) + ")";
    return report;
  }
  const OpusHead* head = op_head(file, -1);
  report.channels = head->channel_count;
  report.input_rate = head->input_sample_rate;
  report.pre_skip = static_cast<uint16_t>(head->pre_skip);
  if (const OpusTags* tags = op_tags(file, -1)) report.vendor = tags->vendor ? tags->vendor : "";
  report.pcm_total_48k = op_pcm_total(file, -1);
  // Room for the longest Opus packet, 120 ms or 5760 samples per channel, in stereo. op_read is
  // told the total size but returns samples per channel.
  std::vector<opus_int16> pcm(5760 * 2);
  for (;;) {
    int n = op_read(file, pcm.data(), static_cast<int>(pcm.size()), nullptr);
    if (n == 0) break;
    if (n < 0) {
      report.error = "decoding failed (error " + std::to_string(n) + ")";
      op_free(file);
      return report;
    }
    report.decoded_48k += n;
  }
  op_free(file);
  report.valid = report.bad_pages == 0;
  if (!report.valid) report.error = "pages failed their checksum";
  return report;
}

std::vector<float> decode_ogg_opus_48k(const std::string& bytes) {
  int error = 0;
  OggOpusFile* file =
      op_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &error);
  std::vector<float> out;
  if (!file) return out;
  std::vector<float> pcm(5760);
  // A decoding error ends the loop just as the end of the stream does, so the samples decoded
  // before it are returned.
  for (int n; (n = op_read_float(file, pcm.data(), static_cast<int>(pcm.size()), nullptr)) > 0;)
    out.insert(out.end(), pcm.begin(), pcm.begin() + n);
  op_free(file);
  return out;
}

}  // namespace lorvo::fakes
