/*
 * Reads and edits single values of an INI file held entirely in memory. Both operations split the
 * content into lines, track whether the current line lies in the wanted section and compare names
 * through SameName, so the writer replaces the same line the reader would take its value from. The
 * writer then joins the lines and hands the text to WriteFileDurably. Nothing is cached between
 * calls: each one reads the file anew.
 */
#include "core/platform/ini_file.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/platform/durable_file.h"
#include "core/platform/paths.h"

namespace corvane {
namespace {

// ASCII case folding that leaves both bytes of a GBK character alone (a trail byte may be a
// letter).
Text FoldCase(std::string_view text) {
    Text folded(text);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        auto byte = static_cast<unsigned char>(folded[i]);
        if (byte >= 0x80) {
            // Skips the trail byte: in the pair 0x81 0x41 the second byte equals 'A', and folding
            // it would turn the character into another.
            ++i;
        } else if (byte >= 'A' && byte <= 'Z') {
            folded[i] = static_cast<char>(byte - 'A' + 'a');
        }
    }
    return folded;
}

bool SameName(std::string_view a, std::string_view b) {
    return FoldCase(TrimText(a)) == FoldCase(TrimText(b));
}

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionName(std::string_view line) {
    std::string_view trimmed = WithoutLineEnd(line);
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
        trimmed.remove_prefix(1);
    }
    if (trimmed.empty() || trimmed.front() != '[') {
        return std::nullopt;
    }
    std::size_t close = trimmed.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return trimmed.substr(1, close - 1);
}

// Both views point into the line given to SplitKeyLine, so they hold only while that string is
// unchanged.
struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> SplitKeyLine(std::string_view line) {
    line = WithoutLineEnd(line);
    // The first '=' splits the line, so a value may contain more: "a=b=c" gives key "a" and value
    // "b=c". GBK trail bytes start at 0x40, so none is mistaken for '=' (0x3D).
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return KeyLine{line.substr(0, equals), line.substr(equals + 1)};
}

Text CleanValue(std::string_view raw) {
    Text value = TrimText(raw);
    // Trimming comes first, so spaces inside the quotes survive; the size check keeps a lone quote
    // from counting as both ends of a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

std::optional<std::string> ReadWholeFile(std::string_view path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each element keeps its '\n', so joining them restores the content byte for byte, and none is
// empty, which lets callers use back(). "a\nb" gives "a\n" and "b".
std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

Text ReadIniValue(std::string_view path, std::string_view section, std::string_view key,
                  std::string_view fallback) {
    std::optional<std::string> content = ReadWholeFile(path);
    if (!content) {
        return Text(fallback);
    }
    bool inSection = false;
    for (const std::string& line : Lines(*content)) {
        if (auto name = SectionName(line)) {
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (auto entry = SplitKeyLine(line); entry && SameName(entry->key, key)) {
            // The first match wins, and a key with nothing after its '=' gives an empty value, not
            // the fallback.
            return CleanValue(entry->value);
        }
    }
    return Text(fallback);
}

bool WriteIniValue(std::string_view path, std::string_view section, std::string_view key,
                   std::string_view value) {
    // A key with '=' would be split at that sign on reading and never be found again.
    if (path.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        key.find('=') != std::string_view::npos) {
        return false;
    }
    std::vector<std::string> lines = Lines(ReadWholeFile(path).value_or(""));
    const std::string entry = std::string(key) + "=" + std::string(value) + "\n";

    // Where the new line goes: in place of the key's line, else after the section's last
    // non-blank line, else in a new section at the end.
    std::optional<std::size_t> sectionEnd;
    bool inSection = false;
    bool replaced = false;
    for (std::size_t i = 0; i < lines.size() && !replaced; ++i) {
        if (auto name = SectionName(lines[i])) {
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (auto found = SplitKeyLine(lines[i]); found && SameName(found->key, key)) {
            // The views in `found` pointed into the old line and must not be used after this.
            lines[i] = entry;
            replaced = true;
        } else if (!TrimText(WithoutLineEnd(lines[i])).empty()) {
            // For the lines "[a]", "x=1", "", "[b]" and section "a" this ends as 1, so a new entry
            // goes in at 2, ahead of the blank line between the sections.
            sectionEnd = i;
        }
    }
    if (!replaced) {
        // A section header seen without entries still counts: find it again.
        if (!sectionEnd) {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (auto name = SectionName(lines[i]); name && SameName(*name, section)) {
                    // The new entry then goes directly below the first matching header.
                    sectionEnd = i;
                    break;
                }
            }
        }
        if (sectionEnd) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd + 1), entry);
        } else {
            if (!lines.empty() && lines.back().back() != '\n') {
                lines.back() += '\n';
            }
            lines.push_back("[" + std::string(section) + "]\n");
            lines.push_back(entry);
        }
    }
    // A last line without its line end gets one when a line follows it.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].back() != '\n') {
            lines[i] += '\n';
        }
    }

    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    std::string error;
    return WriteFileDurably(FsPath(path), text, error);
}

}  // namespace corvane
