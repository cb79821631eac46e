// Reading a secret line from the console attached to standard input.
#pragma once

#include <string>

#include "platform/result.h"

namespace tollvane::platform {

// One line from the console with echo switched off (restored afterwards),
// without its line break. Fails when standard input is not a console.
Result<std::string> ReadPasswordLine();

}  // namespace tollvane::platform
