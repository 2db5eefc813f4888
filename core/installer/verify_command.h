#pragma once

// `corvane verify --install-dir DIR`: every file the installation's record lists, checked
// against its size and CRC32.

#include <ostream>
#include <string>
#include <vector>

namespace corvane {

// Runs the command on its arguments (those after "verify"). Prints each missing and damaged
// file into `out` as it is found (a record of a hundred thousand missing files is never held
// as text), a summary after them, and gives the exit status: 0 when every file is
// whole, 1 when any is not, 2 for a mistake on the command line or a record that is missing,
// not valid JSON or edited to name paths outside the folder (nothing is touched then).
int RunVerifyCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace corvane
