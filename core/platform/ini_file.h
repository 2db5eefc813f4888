#pragma once

// The settings file's format: a Windows-style INI file whose bytes are GBK. Section and key
// names match without regard to ASCII case; values lose surrounding spaces and one pair of
// surrounding double quotes, as the desktop's INI reader gives them.

#include <string_view>

#include "core/text/text.h"

namespace corvane {

// The value of `key` in `section` of the file at `path`, or `fallback` when the file, the
// section or the key is missing.
Text ReadIniValue(std::string_view path, std::string_view section, std::string_view key,
                  std::string_view fallback = {});

// Sets `key` in `section`, creating the file and the section as needed and keeping every other
// line as it was. The file is replaced in one step, so a failed write leaves the old one.
// False when the file cannot be written, or when a name or the value holds a line break
// (which would change the file's structure instead of one value).
bool WriteIniValue(std::string_view path, std::string_view section, std::string_view key,
                   std::string_view value);

}  // namespace corvane
