// The fake model host as a program, for the transcription helper's own tests
// and benchmark: `fake_model_host DIR` serves DIR (see fake_model_host.h),
// prints FAKE_MODEL_HOST_PORT=<port> and runs until it is killed.
#include <unistd.h>

#include <cstdio>

#include "fakes/fake_model_host.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_model_host DIR\n");
    return 2;
  }
  lorvo::fakes::FakeModelHost host(argv[1]);
  std::printf("FAKE_MODEL_HOST_PORT=%u\n", host.port());
  std::fflush(stdout);
  for (;;) pause();
}
