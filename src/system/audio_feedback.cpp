/*
 * Plays WAV clips held in memory on the default audio output. Warming creates a channel and one
 * thread that opens the output and drains the channel; play_clip queues into it, and starts a
 * separate thread when there is no channel or it is closed. On either route the clip is decoded
 * with libsndfile and played on a sink made for its channel count and sample rate. The channel and
 * the threads live in one Playback object guarded by its mutex. Clips travel as spans, so their
 * bytes must outlive the playback.
 */
#include "system/audio_feedback.h"

#include <sndfile.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "utils/logging.h"

namespace lorvo::system::audio_feedback {
namespace {

constexpr std::string_view kTarget = "desktop_lib::system::audio_feedback";

// An unbounded first-in first-out channel of clips; sending fails once the
// receiver is gone.
class ClipChannel {
 public:
  bool send(std::span<const uint8_t> clip) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(clip);
    }
    // Notified after the lock is released, so the woken receiver does not at once block on the
    // mutex.
    cv_.notify_one();
    return true;
  }

  // The next clip, or none once the channel is closed.
  std::optional<std::span<const uint8_t>> receive() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    // An empty queue, not closed_, ends the stream: with two clips queued at close(), two more
    // calls return them and the third returns none.
    if (queue_.empty()) return std::nullopt;
    auto clip = queue_.front();
    queue_.pop_front();
    return clip;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::span<const uint8_t>> queue_;
  bool closed_ = false;
};

struct OneOffThread {
  std::thread thread;
  // Shared with the running thread, which sets it as its last step; once true, a join has almost
  // nothing left to wait for.
  std::shared_ptr<std::atomic<bool>> done;
};

// The process-wide playback machinery: the sender slot, the output thread and
// the one-off threads, all stopped by stop_audio_output (or at exit).
struct Playback {
  std::mutex mutex;
  std::shared_ptr<ClipChannel> sender;
  std::thread output_thread;
  std::list<OneOffThread> one_offs;

  // Destroying a std::thread that is still joinable ends the process, so the threads are joined
  // first.
  ~Playback() { stop(); }

  // Takes the threads out under the lock but joins them after releasing it. The output thread may
  // itself call play_clip_fallback, which needs the same mutex, so joining with the lock held
  // could deadlock.
  void stop() {
    std::thread output;
    std::list<OneOffThread> others;
    {
      std::lock_guard lock(mutex);
      if (sender) sender->close();
      output = std::move(output_thread);
      others = std::move(one_offs);
    }
    if (output.joinable()) output.join();
    for (auto& t : others)
      if (t.thread.joinable()) t.thread.join();
  }
};

Playback& playback() {
  // Built on first use, and destroyed at normal process exit, which runs stop().
  static Playback instance;
  return instance;
}

struct MemoryFile {
  std::span<const uint8_t> data;
  sf_count_t position = 0;
};

// Lets libsndfile read from memory as if from a file. The void* each callback receives is the
// MemoryFile given to sf_open_virtual, which must live until sf_close.
SF_VIRTUAL_IO memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* f) -> sf_count_t {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(f)->data.size());
  };
  io.seek = [](sf_count_t offset, int whence, void* f) -> sf_count_t {
    auto* m = static_cast<MemoryFile*>(f);
    sf_count_t size = static_cast<sf_count_t>(m->data.size());
    sf_count_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? size : 0;
    // Keeping the position within 0..size means read never sees a negative remainder. With 100
    // bytes, SEEK_END and -10 gives 90, while +5 stays at 100.
    m->position = std::clamp<sf_count_t>(base + offset, 0, size);
    return m->position;
  };
  io.read = [](void* out, sf_count_t count, void* f) -> sf_count_t {
    auto* m = static_cast<MemoryFile*>(f);
    sf_count_t left = static_cast<sf_count_t>(m->data.size()) - m->position;
    // A read near the end is cut short: at position 90 of 100, a request for 32 bytes gets 10.
    sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
    std::memcpy(out, m->data.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
  };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* f) -> sf_count_t { return static_cast<MemoryFile*>(f)->position; };
  return io;
}

void play_decoded(platform::audio::AudioOutput& output,
                  const platform::audio::DecodedAudio& audio) {
  auto sink = output.create_sink(audio.channels, audio.sample_rate);
  if (!sink) return;
  (void)(*sink)->play_to_end(audio);
}

// Removes the one-off threads that have finished; the lock is held.
void reap_finished(std::list<OneOffThread>& threads) {
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->done->load()) {
      // The join has to come before the erase, which destroys the thread object.
      it->thread.join();
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
}

// Opens an output of its own for this one clip, so it works whether or not the shared output
// thread exists.
void play_one_off(std::span<const uint8_t> wav) {
  auto output = platform::audio::open_default_output();
  if (!output) {
    logging::error(kTarget, "Failed to open default audio output stream");
    return;
  }
  auto audio = decode_wav(wav);
  if (!audio) {
    logging::error(kTarget, "Failed to decode audio clip: {}", audio.error());
    return;
  }
  auto sink = (*output)->create_sink(audio->channels, audio->sample_rate);
  if (!sink) {
    logging::error(kTarget, "Failed to create audio sink: {}", sink.error());
    return;
  }
  (void)(*sink)->play_to_end(*audio);
}

void run_output_thread(std::shared_ptr<ClipChannel> channel) {
  auto output = platform::audio::open_default_output();
  if (!output) {
    logging::error(kTarget, "Failed to create audio output: {}", output.error());
    while (auto clip = channel->receive()) play_clip_fallback(*clip);
    return;
  }
  logging::info(kTarget, "Pre-warmed audio output stream");
  // A clip that cannot be decoded or given a sink is skipped and the loop goes on, so one bad clip
  // does not end the thread.
  while (auto clip = channel->receive()) {
    auto audio = decode_wav(*clip);
    if (!audio) continue;
    play_decoded(**output, *audio);
  }
}

}  // namespace

Result<platform::audio::DecodedAudio> decode_wav(std::span<const uint8_t> wav) {
  MemoryFile file{wav};
  SF_VIRTUAL_IO io = memory_io();
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!sf) return fail(std::string(sf_strerror(nullptr)));
  platform::audio::DecodedAudio audio;
  audio.channels = static_cast<uint16_t>(info.channels);
  audio.sample_rate = static_cast<uint32_t>(info.samplerate);
  // Sized from the frame count in the header and trimmed below to what was read: 1000 stereo
  // frames announced but 900 read means 2000 floats, then 1800.
  audio.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t frames = sf_readf_float(sf, audio.samples.data(), info.frames);
  sf_close(sf);
  if (info.channels <= 0 || info.samplerate <= 0 || frames <= 0)
    return fail("the clip holds no audio");
  audio.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(info.channels));
  return audio;
}

void warm_audio_output() {
  Playback& p = playback();
  auto channel = std::make_shared<ClipChannel>();
  std::lock_guard lock(p.mutex);
  if (p.sender) {
    logging::warn(kTarget, "Audio sender already initialized");
    return;
  }
  // Clips can be queued from here on, even before the thread has opened the output; they wait in
  // the channel.
  p.sender = channel;
  p.output_thread = std::thread(run_output_thread, channel);
}

void play_clip(std::span<const uint8_t> wav) {
  // The pointer is copied and the lock dropped before sending, because play_clip_fallback locks
  // the same non-recursive mutex.
  std::shared_ptr<ClipChannel> sender;
  {
    std::lock_guard lock(playback().mutex);
    sender = playback().sender;
  }
  if (sender && sender->send(wav)) return;
  play_clip_fallback(wav);
}

void play_clip_fallback(std::span<const uint8_t> wav) {
  Playback& p = playback();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Held until the thread is in the list, so stop() cannot take the list between the start of the
  // thread and its registration.
  std::lock_guard lock(p.mutex);
  reap_finished(p.one_offs);
  std::thread thread([wav, done] {
    play_one_off(wav);
    done->store(true);
  });
  p.one_offs.push_back({std::move(thread), done});
}

void stop_audio_output() {
  playback().stop();
}

}  // namespace lorvo::system::audio_feedback
