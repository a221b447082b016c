// How the web processes keep the code they compiled, chosen before the first
// of them starts: their script engine reads it from the environment they
// inherit.
#pragma once

namespace lorvo::app::web_code {

// Asks the web processes' script engine to keep every function's compiled
// code for as long as the function lives; a value the user set wins. Called
// while the process has one thread.
void keep_compiled_code();

}  // namespace lorvo::app::web_code
