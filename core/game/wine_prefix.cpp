/*
 * Derives the folder of a game's Wine prefix, records and checks whether the prefix was finished,
 * and generates its font registry file. GamePrefixPath builds on GamePrefixKey, and the path it
 * returns has the form InspectPrefix expects. WritePrefixMarker and InspectPrefix share the
 * marker's name and line format, so they must change together. The marker has to be written last,
 * after all other work on the prefix, because its "complete=1" line is what turns HalfMade into
 * Ready.
 */
#include "core/game/wine_prefix.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/platform/durable_file.h"
#include "core/platform/regular_file.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

constexpr const char* kMarkerName = "corvane-prefix.ini";
// The marker is two short lines; anything larger was not written by us.
constexpr std::size_t kMarkerMaxBytes = 4096;

// "/games/a//" becomes "/games/a", but a lone "/" stays, so the result is empty only for an empty
// path.
std::string WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) {
        path.remove_suffix(1);
    }
    return std::string(path);
}

// FNV-1a: the key only has to tell folders apart, not resist anyone.
std::uint64_t PathDigest(std::string_view path) {
    // The result becomes part of folder names on disk: another start value or multiplier would
    // make existing prefixes impossible to find. The multiplication is meant to wrap around at 64
    // bits.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : path) {
        // Without the cast, a UTF-8 byte above 0x7F could be sign-extended and flip the upper bits
        // too, giving different digests where char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

// A registry string as a .reg file writes it: backslashes and quotes escaped.
std::string RegString(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string Utf16(std::string_view utf8) {
    std::string units = MultiByteToUtf16(utf8, kCodePageUtf8);
    // The converted text goes into a file, where the terminator would be a stray character. The
    // size test covers an empty result.
    if (units.size() >= 2) {
        units.resize(units.size() - 2);  // the terminating zero unit
    }
    return units;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string GamePrefixKey(std::string_view installDir) {
    const std::string path = WithoutTrailingSlashes(installDir);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    std::string key;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        // Other characters are dropped, not replaced: "/games/My Game!" gives "MyGame" before the
        // digest. A name with no usable character leaves the key empty and gets "game-" instead.
        if (plain && key.size() < 32) {
            key += c;
        }
    }
    // Never "." or "..", and never a name starting with "-".
    while (!key.empty() && (key.front() == '.' || key.front() == '-')) {
        key.erase(0, 1);
    }
    // Sixteen hex digits, padded with zeros, and the final zero byte. The digest covers the whole
    // path, so "/a/game" and "/b/game" get different keys.
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(PathDigest(path)));
    return key.empty() ? std::string("game-") + digest : key + "-" + digest;
}

std::string GamePrefixPath(std::string_view dataFolder, std::string_view installDir) {
    std::string folder(dataFolder);
    if (!folder.ends_with('/')) {
        folder += '/';
    }
    return folder + "prefixes/" + GamePrefixKey(installDir) + "/";
}

PrefixInspection InspectPrefix(const std::string& prefix) {
    PrefixInspection inspection;
    std::error_code error;
    // The trailing slash must go, since with it the system would follow a link. A link in place of
    // the folder is thus seen as a link and ends up HalfMade.
    const auto status = std::filesystem::symlink_status(WithoutTrailingSlashes(prefix), error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        return inspection;
    }
    // From here each early return means HalfMade; only a complete marker raises the state.
    inspection.state = PrefixState::HalfMade;
    std::string content, why;
    bool missing = false;
    if (status.type() != std::filesystem::file_type::directory ||
        !ReadBoundedFile(prefix + kMarkerName, kMarkerMaxBytes, content, why, missing)) {
        return inspection;
    }
    bool complete = false;
    std::size_t from = 0;
    while (from < content.size()) {
        std::size_t end = content.find('\n', from);
        if (end == std::string::npos) {
            end = content.size();
        }
        const std::string_view line = Trim(std::string_view(content).substr(from, end - from));
        if (line.starts_with("locale=")) {
            inspection.marker.locale = line.substr(7);
        } else if (line.starts_with("font=")) {
            inspection.marker.font = line.substr(5);
        } else if (line == "complete=1") {
            complete = true;
        }
        from = end + 1;
    }
    if (complete) {
        inspection.state = PrefixState::Ready;
    } else {
        // Values from an incomplete marker are dropped, so `marker` is filled only together with
        // Ready.
        inspection.marker = {};
    }
    return inspection;
}

// The values must not contain line breaks, since InspectPrefix would read the rest as a line of
// its own; it also strips spaces at a line's end.
bool WritePrefixMarker(const std::string& prefix, const PrefixMarker& marker) {
    const std::filesystem::path final = std::filesystem::path(prefix) / kMarkerName;
    std::string error;
    return WriteFileDurably(
        final, "locale=" + marker.locale + "\nfont=" + marker.font + "\ncomplete=1\n", error);
}

std::string FontReplacementRegistry(const std::string& family,
                                    const std::vector<std::string>& fontNames) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    text += "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n";
    for (const std::string& name : fontNames) {
        text += RegString(name) + "=" + RegString(family) + "\r\n";
    }
    // The dialog fonts are substitutes, not fonts: they lead to the family directly.
    text +=
        "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\"
        "FontSubstitutes]\r\n";
    for (const char* dialog : {"MS Shell Dlg", "MS Shell Dlg 2"}) {
        text += RegString(dialog) + "=" + RegString(family) + "\r\n";
    }
    // The byte-order mark is put in front after the conversion, because these two raw bytes are
    // not valid UTF-8.
    return "\xFF\xFE" + Utf16(text);
}

}  // namespace corvane
