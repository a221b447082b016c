#include "app/bootstrap.h"

namespace lorvo::app {

Status run(std::unique_ptr<framework::AppContext>, int, char**) {
  return fail("the application shell is not built yet");
}

}  // namespace lorvo::app
