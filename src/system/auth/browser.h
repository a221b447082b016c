// Opening a sign-in page in the user's browser. The flows take the opener as
// a function so that it can be replaced: the application uses the desktop's
// default URL handler; a managed `BrowserOpener` state takes its place.
#pragma once

#include <functional>
#include <string>

#include "framework/app_handle.h"
#include "utils/result.h"

namespace lorvo::system::auth {

// Starts opening `url`; `done` is called once with the outcome, from any thread.
using OpenUrl = std::function<void(const std::string& url, std::function<void(Status)> done)>;

struct BrowserOpener {
  OpenUrl open;
};

// The managed opener when there is one, else the desktop's default handler
// (launched from the main thread).
OpenUrl browser_opener(framework::AppHandle& app);

}  // namespace lorvo::system::auth
