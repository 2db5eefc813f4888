/*
 * Turns the arguments into UnattendedOptions in one pass: the first unknown name, missing value or
 * unusable value ends the parse with nullopt and a text in `error`, which must not be null.
 * Whether both directories were given is checked only after the loop, so the arguments may come in
 * any order, and a repeated one replaces the earlier value.
 */
#include "core/shell/unattended_options.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/platform/paths.h"
#include "core/text/encoding.h"

namespace corvane {

namespace {

// A path given on the command line, made absolute without touching the file system.
std::optional<std::string> AbsolutePath(const std::string& given) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(given, error);
    if (error) {
        return std::nullopt;
    }
    // Resolves "." and ".." in the text alone, without following symbolic links: "/srv/a/../b"
    // becomes "/srv/b".
    return path.lexically_normal().string();
}

}  // namespace

std::optional<UnattendedOptions> ParseUnattendedArguments(const std::vector<std::string>& args,
                                                          std::string* error) {
    UnattendedOptions options;
    bool haveDownload = false;
    bool haveInstall = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name != "--download-dir" && name != "--install-dir" && name != "--screenshots" &&
            name != "--time-limit") {
            *error = "unknown argument \"" + name + "\"";
            return std::nullopt;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            *error = name + " needs a value";
            return std::nullopt;
        }
        // Steps over the value, so that the next round starts at a name again.
        const std::string& value = args[++i];
        if (name == "--time-limit") {
            int seconds = 0;
            const auto [end, failure] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            // from_chars stops at the first character it cannot use, so "90s" would pass as 90
            // without the comparison of `end`; a number too large for int is reported through
            // `failure`.
            if (failure != std::errc() || end != value.data() + value.size() || seconds <= 0) {
                *error =
                    "--time-limit needs a whole number of seconds above 0, not \"" + value + "\"";
                return std::nullopt;
            }
            options.timeLimitSeconds = seconds;
            continue;
        }
        std::optional<std::string> path = AbsolutePath(value);
        if (!path) {
            *error = name + ": cannot make \"" + value + "\" an absolute path";
            return std::nullopt;
        }
        if (name == "--screenshots") {
            // Stays in UTF-8 and skips the GBK check below, since it goes into no directory box.
            options.screenshotDir = *path;
            continue;
        }
        // The boxes hold GBK: a directory it cannot spell would be another directory.
        const Text gbk = Utf8ToGbk(*path);
        if (GbkToUtf8(gbk) != *path) {
            *error = name + ": \"" + value + "\" holds characters the program cannot use";
            return std::nullopt;
        }
        if (name == "--download-dir") {
            options.downloadDir = WithTrailingSeparator(gbk);
            haveDownload = true;
        } else {
            options.installDir = WithTrailingSeparator(gbk);
            haveInstall = true;
        }
    }
    if (!haveDownload || !haveInstall) {
        *error = "--unattended needs --download-dir and --install-dir";
        return std::nullopt;
    }
    return options;
}

}  // namespace corvane
