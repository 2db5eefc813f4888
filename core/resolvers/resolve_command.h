#pragma once

// `corvane resolve DRIVE SHARE [--token TOKEN]`: one resolver run from the command line, for
// publishers checking a share and for tests.

#include <string>
#include <vector>

#include "core/config/settings.h"

namespace corvane {

// `args` are the words after "resolve" (UTF-8). Writes the direct address and a line end to
// `out`, or a message to `err`, and returns the exit status: 0 for an absolute http(s) address
// with a host, 1 for any other result (printed all the same), 2 for words it cannot use (an
// unknown drive among them). The resolution ends by the setting resolve.deadlineSeconds: a
// drive that has not answered by then gives a result that is no address.
int RunResolveCommand(const std::vector<std::string>& args, const Settings& settings,
                      std::string* out, std::string* err);

}  // namespace corvane
