#pragma once

#include <string>

namespace corvane::test {

// Writes an executable shell script at `path` (creating its folder): "#!/bin/sh" and `body`.
// Tests use such scripts as small stand-in programs that record how they were started.
void WriteScript(const std::string& path, const std::string& body);

}  // namespace corvane::test
