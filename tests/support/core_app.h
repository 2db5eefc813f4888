#pragma once

namespace corvane::test {

// Makes sure the process has a Qt application object, as the program has, for the parts that
// need one (the script engine). Creates a QCoreApplication on the first call when none exists;
// it lives until the process ends.
void EnsureCoreApplication();

}  // namespace corvane::test
