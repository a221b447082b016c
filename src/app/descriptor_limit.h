// The process's limit of open descriptors. Desktop sessions commonly start
// programs with a soft limit of 1,024 and a much higher hard one; this
// process holds sockets for its listeners, the web processes' pipes, the
// audio server's and the display's connections, so at 1,024 a burst of
// connections could leave the audio layer unable to open what it needs. At
// start the soft limit is raised to the hard one, as far as the kernel
// allows one process.
#pragma once

#include <sys/resource.h>

#include <optional>

namespace lorvo::app {

struct DescriptorLimit {
  rlim_t before = 0;
  rlim_t now = 0;
};

// Raises the soft limit; none when the limit cannot be read or raised (the
// process then goes on with what it has).
std::optional<DescriptorLimit> raise_descriptor_limit();

}  // namespace lorvo::app
