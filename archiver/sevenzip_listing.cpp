/*
 * Turns the text of a 7-Zip listing into one ListedEntry per "Path = " line. ParseList cuts the
 * text into lines and hands each later line to ParseProperty, which fills the newest entry,
 * passing attributes and times to helpers of their own. Nothing here fails outright: a malformed
 * number sets the entry's unreadable mark, and a malformed time leaves hasTime false.
 */
#include "archiver/sevenzip_listing.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::archiver {
namespace {

// A listed number as strtoull reads it (garbage gives what it gives, as the extraction has
// always taken it); false when the text is not plainly digits of `base` that fit.
bool ReadNumber(std::string_view text, int base, std::uint64_t& value) {
    // The two parsers differ on purpose: in base 16 "0x1F" gives value 31 here, while from_chars
    // stops at the 'x', so the result is false.
    value = std::strtoull(std::string(text).c_str(), nullptr, base);
    std::uint64_t exact = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), exact, base);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "A -rwxr-xr-x" / "D drwxr-xr-x": the Windows letters, then the Unix mode when there is one.
void ParseAttributes(std::string_view text, ListedEntry& entry) {
    const std::size_t blank = text.find(' ');
    const std::string_view letters = text.substr(0, blank);
    entry.isDir = letters.find('D') != std::string_view::npos;
    if (blank != std::string_view::npos && blank + 1 < text.size()) {
        entry.unixType = text[blank + 1];
    }
    // The mode needs ten characters after the blank: "A -rwxr-xr-x" has its blank at 1 and is just
    // long enough at 12. A shorter text keeps its type letter but gets no mode.
    if (blank == std::string_view::npos || text.size() < blank + 11) {
        return;
    }
    const std::string_view unix = text.substr(blank + 1, 10);
    entry.isDir = entry.isDir || unix[0] == 'd';
    entry.isLink = unix[0] == 'l';
    static constexpr mode_t kBits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                        S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    for (int i = 0; i < 9; ++i) {
        // Any letter counts as set, so an 's' or 't' in an execute place gives the plain execute
        // bit; "rwxr-xr-x" gives 0755.
        if (unix[1 + i] != '-') {
            entry.mode |= kBits[i];
        }
    }
}

// "2026-12-15 06:07:05.7452647", in local time as 7-Zip prints it.
void ParseModified(std::string_view text, ListedEntry& entry) {
    std::tm tm{};
    int fraction = 0;
    char digits[10] = {};
    const int read =
        std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%9[0-9]", &tm.tm_year,
                    &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, digits);
    // Six fields make a full time and a seventh is the fraction; with fewer, hasTime stays false.
    if (read < 6) {
        return;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1)) {
        return;
    }
    if (read == 7) {
        // Padding on the right makes the digits nanoseconds: "7452647" becomes "745264700". Nine
        // digits always fit an int.
        std::string nanos(digits);
        nanos.resize(9, '0');
        fraction = std::atoi(nanos.c_str());
    }
    entry.hasTime = true;
    entry.modified.tv_sec = seconds;
    entry.modified.tv_nsec = fraction;
}

// One property line of the entry being listed.
void ParseProperty(std::string_view line, ListedEntry& entry) {
    std::uint64_t number = 0;
    if (line.starts_with("Size = ")) {
        // An empty size reads as 0 and is not marked; |= keeps a mark set by an earlier property.
        entry.unreadable |= !ReadNumber(line.substr(7), 10, entry.size) && line.size() > 7;
    } else if (line.starts_with("Attributes = ")) {
        ParseAttributes(line.substr(13), entry);
    } else if (line.starts_with("Modified = ")) {
        ParseModified(line.substr(11), entry);
    } else if (line.starts_with("Block = ") && line.size() > 8) {
        // An empty value is passed over, so the entry keeps block -1, meaning no data.
        entry.unreadable |= !ReadNumber(line.substr(8), 10, number);
        // A count no archive reaches: the entry's list is damaged, and -2 says so.
        entry.block = number < (1u << 30) ? static_cast<int>(number) : -2;
    } else if (line.starts_with("CRC = ") && line.size() > 6) {
        entry.unreadable |= !ReadNumber(line.substr(6), 16, number);
        entry.hasCrc = true;
        entry.crc = static_cast<std::uint32_t>(number);
    } else if (line.starts_with("Packed Size = ") && line.size() > 14) {
        entry.unreadable |= !ReadNumber(line.substr(14), 10, entry.packedSize);
        entry.hasPackedSize = true;
    } else if (line == "Encrypted = +") {
        entry.encrypted = true;
    }
}

}  // namespace

std::vector<ListedEntry> ParseList(const std::string& text) {
    std::vector<ListedEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Properties before the first path belong to no entry and are dropped.
        if (line.starts_with("Path = ")) {
            entries.push_back({});
            entries.back().path = std::string(line.substr(7));
        } else if (!entries.empty()) {
            ParseProperty(line, entries.back());
        }
    }
    return entries;
}

}  // namespace corvane::archiver
