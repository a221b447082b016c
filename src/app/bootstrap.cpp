#include "app/bootstrap.h"

namespace lorvo::app {

Status run(int, char**) { return fail("the application shell is not built yet"); }

}  // namespace lorvo::app
