#pragma once

// The rules that keep an extraction inside its target directory.

#include <string>
#include <string_view>

namespace corvane::archiver {

// Why an entry is refused; empty when it may be written. `path` is the entry's name in the
// archive (UTF-8). Refused: an empty name, an absolute name ("/x", "\x", "C:..."), and any
// ".." component, with "/" and "\" both taken as separators.
std::string CheckEntryPath(std::string_view path);

// The entry's name made relative and clean: separators turned into "/", "." components and
// empty components dropped. Only meaningful for a path CheckEntryPath accepts.
std::string CleanEntryPath(std::string_view path);

// Why a symbolic link entry is refused; empty when its target stays inside the target
// directory when read from the link's own place (`linkPath`, clean and relative).
std::string CheckLinkTarget(std::string_view linkPath, std::string_view target);

}  // namespace corvane::archiver
