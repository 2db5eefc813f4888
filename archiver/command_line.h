#pragma once

// The part of 7-Zip's command-line syntax the library understands.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::archiver {

enum class OverwriteMode { Default, All, Skip, RenameNew, RenameExisting };

// Paths and names are UTF-8 here; the caller's GBK command line is converted once.
struct ExtractRequest {
    std::string archivePath;
    std::string targetDir;
    std::string password;
    bool hasPassword = false;
    std::vector<std::string> includes;  // -i! patterns, "\" already turned into "/"
    bool recurse = false;               // -r
    OverwriteMode overwrite = OverwriteMode::Default;
    char confirm = 0;  // 'y', 'n', 'a', 's', 'q' or 0
    bool hide = false;
    bool multiThread = false;
};

// Splits the command line at blanks outside double quotes, dropping the quotes. An error text
// is returned in `error` for an unknown command or switch or a missing archive or target.
bool ParseCommandLine(std::string_view commandLine, ExtractRequest& request, std::string& error);

// Whether an entry path (UTF-8, "/"-separated) is selected by the include patterns: each
// pattern is matched with "*" and "?" against the whole path and, with -r, against each tail
// that begins after a "/"; a pattern that names a directory selects everything below it.
bool IsIncluded(const ExtractRequest& request, std::string_view entryPath);

}  // namespace corvane::archiver
