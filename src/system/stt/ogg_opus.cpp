#include "system/stt/ogg_opus.h"

#include <fmt/format.h>
#include <opus.h>

#include "utils/cpu_count.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

namespace lorvo::system::stt {
namespace {

constexpr int kOpusRate = 48000;  // granule positions always count at 48 kHz
constexpr size_t kMaxPacketBytes = kOpusMaxPacketBytes;
constexpr size_t kPageTargetBytes = 4096;  // flush an audio page once it holds this much
constexpr size_t kMaxSegments = 255;
constexpr size_t kSegmentFrames = kOpusSegmentFrames;
constexpr size_t kWarmUpFrames = kOpusWarmUpFrames;

// Eight tables: table k gives a byte's CRC followed by k zero bytes, so the
// checksum takes eight bytes a step (a minute's upload is some 180 KB, all
// checked at the release).
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[0][i] = r;
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}
constexpr auto kCrcTables = make_crc_tables();

uint32_t big_endian_u32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes packets into Ogg pages of one logical stream. Packets never span
// pages, so every page that holds packets carries a granule position.
class OggWriter {
 public:
  explicit OggWriter(uint32_t serial) : serial_(serial) {}

  // Room for this many bytes of packets, with their pages' headers.
  void reserve(size_t packet_bytes) {
    const size_t pages = packet_bytes / kPageTargetBytes + 4;
    out_.reserve(packet_bytes + packet_bytes / 255 + pages * (27 + kMaxSegments));
  }

  void add_packet(std::string_view packet, uint64_t granule_after) {
    size_t segments = packet.size() / 255 + 1;
    if (segments_ + segments > kMaxSegments) flush(false);
    for (size_t left = packet.size();; left -= 255) {
      lacing_.push_back(static_cast<uint8_t>(left >= 255 ? 255 : left));
      if (left < 255) break;
    }
    segments_ += segments;
    data_.append(packet);
    granule_ = granule_after;
  }

  size_t pending_bytes() const { return data_.size(); }

  // Writes the pending packets as one page.
  void flush(bool last) {
    const size_t start = out_.size();
    out_ += "OggS";
    out_ += '\0';  // version
    uint8_t type = 0;
    if (sequence_ == 0) type |= 0x02;  // first page of the stream
    if (last) type |= 0x04;            // last page
    out_ += static_cast<char>(type);
    put_u64(out_, granule_);
    put_u32(out_, serial_);
    put_u32(out_, sequence_++);
    put_u32(out_, 0);  // CRC, filled in below
    out_ += static_cast<char>(lacing_.size());
    out_.append(reinterpret_cast<const char*>(lacing_.data()), lacing_.size());
    out_ += data_;
    char* page = out_.data() + start;
    uint32_t crc = ogg_crc(reinterpret_cast<const uint8_t*>(page), out_.size() - start);
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    lacing_.clear();
    data_.clear();
    segments_ = 0;
  }

  // The final granule may be lowered to trim padding from the last packet.
  void set_granule(uint64_t granule) { granule_ = granule; }
  std::string take() { return std::move(out_); }

 private:
  uint32_t serial_;
  uint32_t sequence_ = 0;
  uint64_t granule_ = 0;
  size_t segments_ = 0;
  std::vector<uint8_t> lacing_;
  std::string data_;
  std::string out_;
};

std::string identification_header(uint16_t pre_skip, uint32_t input_rate) {
  std::string h = "OpusHead";
  h += static_cast<char>(1);  // version
  h += static_cast<char>(1);  // one channel
  put_u16(h, pre_skip);
  put_u32(h, input_rate);
  put_u16(h, 0);              // output gain
  h += static_cast<char>(0);  // channel mapping family 0
  return h;
}

std::string comment_header() {
  std::string vendor = opus_get_version_string();
  std::string h = "OpusTags";
  put_u32(h, static_cast<uint32_t>(vendor.size()));
  h += vendor;
  put_u32(h, 0);  // no user comments
  return h;
}

}  // namespace

void OpusEncoderDeleter::operator()(OpusEncoder* e) const {
  opus_encoder_destroy(e);
}

uint32_t random_ogg_serial() {
  std::random_device device;
  return static_cast<uint32_t>(device());
}

uint32_t ogg_crc(const uint8_t* data, size_t size) {
  const auto& t = kCrcTables;
  uint32_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint32_t high = crc ^ big_endian_u32(data + i);
    const uint32_t low = big_endian_u32(data + i + 4);
    crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^
          t[4][high & 0xFF] ^ t[3][low >> 24] ^ t[2][(low >> 16) & 0xFF] ^ t[1][(low >> 8) & 0xFF] ^
          t[0][low & 0xFF];
  }
  for (; i < size; ++i) crc = (crc << 8) ^ t[0][((crc >> 24) & 0xFF) ^ data[i]];
  return crc;
}

std::vector<int> opus_frame_plan(size_t sample_count, int sample_rate) {
  const int frame20 = sample_rate / 50;
  const int tails[] = {sample_rate / 100, sample_rate / 200, sample_rate / 400};
  std::vector<int> plan;
  size_t left = sample_count;
  while (left >= static_cast<size_t>(frame20)) {
    plan.push_back(frame20);
    left -= frame20;
  }
  for (int size : tails) {
    while (left >= static_cast<size_t>(size)) {
      plan.push_back(size);
      left -= size;
    }
  }
  // A rest shorter than 2.5 ms (or no audio at all) becomes one padded frame.
  if (left > 0 || plan.empty()) plan.push_back(tails[2]);
  return plan;
}

Result<OpusEncoderPtr> make_opus_encoder(int sample_rate, int complexity) {
  int error = OPUS_OK;
  OpusEncoderPtr encoder(opus_encoder_create(sample_rate, 1, OPUS_APPLICATION_AUDIO, &error));
  if (error != OPUS_OK || !encoder) return fail(std::string(opus_strerror(error)));
  if (int rc = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kOpusBitrate)); rc != OPUS_OK)
    return fail(std::string(opus_strerror(rc)));
  // Told that the signal is speech, the encoder skips the music/speech
  // analysis that otherwise costs most of the encode at high complexities.
  if (int rc = opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)); rc != OPUS_OK)
    return fail(std::string(opus_strerror(rc)));
  if (int rc = opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(complexity)); rc != OPUS_OK)
    return fail(std::string(opus_strerror(rc)));
  return encoder;
}

Result<int> opus_lookahead(OpusEncoder* encoder) {
  opus_int32 lookahead = 0;
  if (int rc = opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead)); rc != OPUS_OK)
    return fail(std::string(opus_strerror(rc)));
  return static_cast<int>(lookahead);
}

namespace {

// One frame of the plan: where it starts in the padded input and its size.
struct PlannedFrame {
  size_t offset;
  int size;
};

std::vector<PlannedFrame> lay_out(const std::vector<int>& plan) {
  std::vector<PlannedFrame> frames;
  frames.reserve(plan.size());
  size_t offset = 0;
  for (int size : plan) {
    frames.push_back({offset, size});
    offset += static_cast<size_t>(size);
  }
  return frames;
}

// Encodes frames [first, last) of the plan with an encoder of its own that
// first hears the warm-up frames before `first` (their packets are dropped),
// so its state at the segment's start is close to that of one encoder
// running through the whole recording.
Result<std::vector<std::string>> encode_segment(const std::vector<int16_t>& samples,
                                                int sample_rate, int complexity,
                                                const std::vector<PlannedFrame>& frames,
                                                size_t first, size_t last) {
  auto encoder = make_opus_encoder(sample_rate, complexity);
  if (!encoder) return fail(encoder.error());
  std::vector<int16_t> frame;
  std::vector<unsigned char> packet(kMaxPacketBytes);
  std::vector<std::string> packets;
  packets.reserve(last - first);
  const size_t warm_up = std::min(first, kWarmUpFrames);
  for (size_t i = first - warm_up; i < last; ++i) {
    const PlannedFrame& f = frames[i];
    frame.assign(static_cast<size_t>(f.size), 0);
    if (f.offset < samples.size()) {
      size_t take = std::min(static_cast<size_t>(f.size), samples.size() - f.offset);
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(f.offset), take, frame.begin());
    }
    opus_int32 bytes = opus_encode(encoder->get(), frame.data(), f.size, packet.data(),
                                   static_cast<opus_int32>(packet.size()));
    if (bytes < 0) return fail(std::string(opus_strerror(bytes)));
    if (i < first) continue;
    packets.emplace_back(reinterpret_cast<const char*>(packet.data()), static_cast<size_t>(bytes));
  }
  return packets;
}

// The segments' packets in plan order. Segments have a fixed length, so the
// stream does not depend on how many threads ran them.
Result<std::vector<std::string>> encode_packets(const std::vector<int16_t>& samples,
                                                int sample_rate, int complexity,
                                                const std::vector<PlannedFrame>& frames) {
  const size_t segment_count = (frames.size() + kSegmentFrames - 1) / kSegmentFrames;
  std::vector<std::vector<std::string>> segments(segment_count);
  std::vector<std::string> errors(segment_count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t s; (s = next.fetch_add(1)) < segment_count;) {
      size_t first = s * kSegmentFrames;
      auto encoded = encode_segment(samples, sample_rate, complexity, frames, first,
                                    std::min(first + kSegmentFrames, frames.size()));
      if (encoded)
        segments[s] = std::move(*encoded);
      else
        errors[s] = encoded.error().empty() ? std::string("encoder failure") : encoded.error();
    }
  };
  const size_t threads = std::min<size_t>(segment_count, utils::usable_cpu_count());
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (auto& helper : helpers) helper.join();

  std::vector<std::string> packets;
  packets.reserve(frames.size());
  for (size_t s = 0; s < segment_count; ++s) {
    if (!errors[s].empty()) return fail(errors[s]);
    for (auto& p : segments[s]) packets.push_back(std::move(p));
  }
  return packets;
}

}  // namespace

std::string ogg_opus_stream(const OpusPackets& encoded, uint32_t serial) {
  const int scale = kOpusRate / encoded.sample_rate;  // 48 kHz samples per input sample
  const auto pre_skip = static_cast<uint16_t>(encoded.lookahead * scale);
  OggWriter ogg(serial);
  size_t packet_bytes = 0;
  for (const auto& packet : encoded.packets) packet_bytes += packet.size();
  ogg.reserve(packet_bytes + 512);
  ogg.add_packet(identification_header(pre_skip, static_cast<uint32_t>(encoded.sample_rate)), 0);
  ogg.flush(false);
  ogg.add_packet(comment_header(), 0);
  ogg.flush(false);
  uint64_t granule = 0;
  for (size_t i = 0; i < encoded.plan.size(); ++i) {
    granule += static_cast<uint64_t>(encoded.plan[i]) * scale;
    if (ogg.pending_bytes() >= kPageTargetBytes) ogg.flush(false);
    ogg.add_packet(encoded.packets[i], granule);
  }
  ogg.set_granule(pre_skip + static_cast<uint64_t>(encoded.sample_count) * scale);
  ogg.flush(true);
  return ogg.take();
}

Result<std::string> encode_ogg_opus(const std::vector<int16_t>& samples, int sample_rate) {
  return encode_ogg_opus(samples, sample_rate, kOpusComplexity);
}

Result<std::string> encode_ogg_opus(const std::vector<int16_t>& samples, int sample_rate,
                                    int complexity) {
  return encode_ogg_opus(samples, sample_rate, complexity, random_ogg_serial());
}

Result<std::string> encode_ogg_opus(const std::vector<int16_t>& samples, int sample_rate,
                                    int complexity, uint32_t serial) {
  if (sample_rate != 16000 && sample_rate != 48000)
    return fail(fmt::format("unsupported sample rate for the Opus encoder: {}", sample_rate));
  auto probe = make_opus_encoder(sample_rate, complexity);
  if (!probe) return fail(probe.error());
  auto lookahead = opus_lookahead(probe->get());
  if (!lookahead) return fail(lookahead.error());

  // The encoder holds back `lookahead` samples; feeding that much silence
  // after the recording brings its last samples out, and the final granule
  // position then cuts everything after them.
  OpusPackets encoded;
  encoded.plan = opus_frame_plan(samples.size() + static_cast<size_t>(*lookahead), sample_rate);
  encoded.sample_count = samples.size();
  encoded.sample_rate = sample_rate;
  encoded.lookahead = *lookahead;
  auto packets = encode_packets(samples, sample_rate, complexity, lay_out(encoded.plan));
  if (!packets) return fail(packets.error());
  encoded.packets = std::move(*packets);
  return ogg_opus_stream(encoded, serial);
}

}  // namespace lorvo::system::stt
