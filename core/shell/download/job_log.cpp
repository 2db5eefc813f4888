/*
 * Appends time-stamped lines to a size-limited log and cuts addresses down to what a log may hold.
 * LoggedText finds the addresses inside free text and hands each to LoggedAddress, which keeps
 * scheme, host, port and path. Note writes its line as given, so text that may hold an address has
 * to go through one of these first.
 */
#include "core/shell/download/job_log.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/platform/log_rotation.h"
#include "core/platform/paths.h"

namespace corvane {
namespace {

std::string LocalTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two cannot disagree: 12345 ms since
    // the epoch leaves 345, printed as ".345".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms.count()));
    return std::string(text, n) + millis;
}

}  // namespace

Text JobLogFolder(std::string_view dataFolder) {
    return Text(dataFolder) + "logs/";
}

std::string LoggedAddress(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos || scheme == 0) {
        return "(no address)";
    }
    std::string_view rest = address.substr(scheme + 3);
    // The path ends at the query or the fragment, which may carry a signature or a token.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    // A user name and password before the host are secrets too.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    std::string logged;
    for (const char c : std::string(address.substr(0, scheme)) + "://" + std::string(authority) +
                            std::string(path)) {
        // One line per step: nothing in an address may start another.
        logged += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    }
    return logged;
}

std::string LoggedText(std::string_view text) {
    std::string logged;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t mark = text.find("://", from);
        if (mark == std::string_view::npos) {
            break;
        }
        // The scheme is read backwards over letters, but not past `from`, so text already copied
        // is not taken twice. With no letter there, the piece starts at "://" and is logged as
        // "(no address)".
        std::size_t begin = mark;
        while (begin > from && std::isalpha(static_cast<unsigned char>(text[begin - 1]))) {
            --begin;
        }
        std::size_t end = mark + 3;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
               text[end] != '"' && text[end] != '\'' && text[end] != ',') {
            ++end;
        }
        logged.append(text.substr(from, begin - from));
        logged += LoggedAddress(text.substr(begin, end - begin));
        from = end;
    }
    logged.append(text.substr(from));
    for (char& c : logged) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';  // one line per step
        }
    }
    return logged;
}

void RotatingJobLog::Note(const std::string& line) {
    std::error_code error;
    std::filesystem::create_directories(FsPath(folder_), error);
    const std::string entry = LocalTime() + " " + line + "\n";
    // Rotation comes before the open, because an open stream would keep writing to the file moved
    // aside. The size passed counts the time and the newline too.
    RotateLogIfFull(folder_, name_, fileLimit_, fileCount_, entry.size());
    std::ofstream out(FsPath(folder_) / name_, std::ios::binary | std::ios::app);
    out << entry;
}

}  // namespace corvane
