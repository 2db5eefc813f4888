#pragma once

#include "core/text/text.h"

namespace corvane {

// The directory of the running executable with a trailing "/" (GBK), or "" when the system
// does not tell.
Text ProgramDirectory();

}  // namespace corvane
