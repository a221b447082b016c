// A tiny application that starts the cpu helper through the process-wide
// supervisor, prints "pid=<helper pid>" and then ends the way its argument
// says: "exit-hook" (stop the helpers, then return), "return" (return from
// main without stopping them) or "crash" (die of SIGKILL). Used to check that
// no helper outlives the application.
#include <signal.h>

#include <cstdio>
#include <string>

#include "system/local_transcription/supervisor.h"

int main(int argc, char** argv) {
  std::string how = argc > 1 ? argv[1] : "return";
  auto& supervisor = lorvo::system::local_transcription::supervisor();
  auto started = supervisor.ensure_started("cpu");
  if (!started) {
    std::fprintf(stderr, "probe: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("pid=%u\n", *started->pid);
  std::fflush(stdout);
  if (how == "crash") raise(SIGKILL);
  if (how == "exit-hook") lorvo::system::local_transcription::stop_all_helpers();
  return 0;
}
