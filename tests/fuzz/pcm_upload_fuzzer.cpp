// The audio upload and the stored audio it becomes: the first bytes pick the
// headers, the rest is the body; an accepted upload is written as a WAV file
// and read back sample for sample. The same bytes are also read as a WAV file
// of their own, as a damaged or foreign file in the audio folder would be.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/pcm_upload.h"
#include "system/audio_store.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "lorvo-fuzz-pcm.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  lorvo::commands::Call call;
  call.name = "store_transcription_audio_pcm16";
  // "id\nrate\nbody": the first two lines are the headers when present.
  size_t first = bytes.find('\n');
  size_t second = first == std::string::npos ? first : bytes.find('\n', first + 1);
  if (second != std::string::npos) {
    call.headers[lorvo::commands::kTranscriptionIdHeader] = bytes.substr(0, first);
    call.headers[lorvo::commands::kSampleRateHeader] = bytes.substr(first + 1, second - first - 1);
    call.body = bytes.substr(second + 1);
  } else {
    call.body = bytes;
  }
  if (auto upload = lorvo::commands::read_pcm_upload(call)) {
    auto saved = lorvo::system::audio_store::save_transcription_audio_in(
        scratch(), upload->transcription_id, upload->samples, upload->sample_rate);
    if (saved) {
      auto loaded = lorvo::system::audio_store::load_audio_samples(saved->file_path);
      if (!loaded || loaded->samples.size() != upload->samples.size()) std::abort();
      for (size_t i = 0; i < upload->samples.size(); ++i)
        if (std::fabs(loaded->samples[i] - upload->samples[i]) > 1e-3f) std::abort();
      std::error_code ec;
      fs::remove(saved->file_path, ec);
    }
  }
  fs::path foreign = scratch() / "foreign.wav";
  std::ofstream(foreign, std::ios::binary | std::ios::trunc) << bytes;
  (void)lorvo::system::audio_store::load_audio_samples(foreign);
  return 0;
}
