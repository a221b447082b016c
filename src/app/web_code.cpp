#include "app/web_code.h"

#include <cstdlib>

namespace lorvo::app::web_code {

void keep_compiled_code() {
  // JavaScriptCore drops a function's compiled code at a full collection once
  // the code is a few seconds old (5 s for the interpreter's, up to 60 s for
  // the most optimised) and the function is not running, to be compiled
  // again at its next call. A dictation's release runs code that last ran at
  // the press: after a long recording, with a full collection while the user
  // spoke, the whole way from the key's event to the paste (hotkey matching,
  // stop, upload, paste) was compiled again and ran cold; the way from the
  // release to the stop call alone took about twice as long after a minute's
  // recording as after three seconds'. The code kept is that of the
  // functions the pages ran, bounded by their bundles.
  ::setenv("JSC_forceCodeBlockLiveness", "1", 0);
}

}  // namespace lorvo::app::web_code
