// Azure's side of one accepted speech websocket for the streaming fake.
// The service's messages are text frames of header lines ("Name: value"),
// an empty line and a JSON body, both ways; the client's audio comes in
// binary frames of a 16-bit big-endian header length, that many bytes of
// headers and the payload: a RIFF header first, then PCM, then an empty
// payload for the end of audio. Every reply carries the client's request id.
// The fake answers a turn's start at the first audio, the scripted
// hypotheses and phrases as the PCM arrives, and at the end of audio the
// final phrase (or no match) and the turn's end; a single-shot recognition
// ends at its first phrase.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_streaming_server.h"

namespace lorvo::fakes {

struct AzureStreamIo {
  // Reads one frame; false when the socket ended.
  std::function<bool(std::string& data, bool& binary)> read;
  std::function<void(const std::string& frame)> write_text;
  std::function<void(const std::function<void(StreamRecord&)>& change)> update;
};

void play_azure_stream(const AzureStreamIo& io, bool single_shot,
                       const std::vector<StreamStep>& script, const std::string& final_text);

}  // namespace lorvo::fakes
