/*
 * Turns one GBK command line into an ExtractRequest and tests archive entries against that
 * request's include patterns. ParseCommandLine splits the raw bytes first and then converts the
 * archive name, target, password and patterns to UTF-8, stopping with an error text at the first
 * problem it meets. IsIncluded needs only the request and an entry path; it relies on a byte-wise
 * wildcard matcher that is tried on the path and on its leading directories.
 */
#include "archiver/command_line.h"

#include "core/text/encoding.h"

namespace corvane::archiver {

namespace {

// Runs on GBK bytes before conversion: quotes, blanks and tabs lie below 0x40, where GBK's second
// bytes begin, so none of them can be half of a character. A quote may open in mid-argument, so
// -o"a b" gives the single argument -oa b. `any` records that an argument has begun even without
// characters, which is why "" gives an empty argument instead of vanishing.
std::vector<std::string> SplitArguments(std::string_view line) {
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    bool any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) {
                arguments.push_back(std::move(current));
                current.clear();
                any = false;
            }
        } else {
            current += c;
            any = true;
        }
    }
    if (any) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

std::string ToSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

// "*" and "?" over bytes; iterative with one back-tracking point, so it is linear in practice
// and never recursive.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
    // `star` is the last "*" passed and `mark` the text position where its match ends so far. On a
    // mismatch that "*" takes one more byte and matching resumes behind it. For "*ab" against
    // "aab", "b" fails at the second "a", so mark moves from 0 to 1 and "ab" then matches the
    // rest.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up, but trailing stars can still match nothing, as in "ab*" against "ab".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// The pattern matches the path itself or one of its leading directories.
bool MatchesPathOrParent(std::string_view pattern, std::string_view path) {
    if (WildcardMatch(pattern, path)) {
        return true;
    }
    // For "docs/a/b.txt" this tries "docs" and then "docs/a", so the pattern "docs" selects
    // everything below that directory.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        if (WildcardMatch(pattern, path.substr(0, slash))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseCommandLine(std::string_view commandLine, ExtractRequest& request, std::string& error) {
    // A request used before must not carry old patterns or switches into this parse. After a
    // failure it may be partly filled.
    request = ExtractRequest{};
    const std::vector<std::string> arguments = SplitArguments(commandLine);
    if (arguments.empty() || (arguments[0] != "x" && arguments[0] != "X")) {
        error = "Unsupported command: " + (arguments.empty() ? std::string() : arguments[0]);
        return false;
    }
    bool haveArchive = false;
    bool haveTarget = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty()) {
            continue;  // "" names nothing: no archive, no switch
        }
        // A lone "-" is too short to be a switch and counts as the archive name.
        if (argument.size() < 2 || argument[0] != '-') {
            if (haveArchive) {
                error = "Unexpected argument: " + argument;
                return false;
            }
            request.archivePath = GbkToUtf8(argument);
            haveArchive = true;
            continue;
        }
        const std::string_view body = std::string_view(argument).substr(1);
        if (body.starts_with('o')) {
            request.targetDir = GbkToUtf8(body.substr(1));
            // A bare -o names no directory and also cancels an earlier one, so the check after the
            // loop reports it as missing.
            haveTarget = !request.targetDir.empty();
        } else if (body.starts_with('p')) {
            request.password = GbkToUtf8(body.substr(1));
            // Set even for a bare -p, so an empty password can be told from none given.
            request.hasPassword = true;
        } else if (body == "r") {
            request.recurse = true;
        } else if (body.starts_with("i!")) {
            // The order matters: the second byte of a GBK character can be 0x5C, the code of "\",
            // so replacing before the conversion would damage such names.
            request.includes.push_back(ToSlashes(GbkToUtf8(body.substr(2))));
        } else if (body == "aoa") {
            request.overwrite = OverwriteMode::All;
        } else if (body == "aos") {
            request.overwrite = OverwriteMode::Skip;
        } else if (body == "aou") {
            request.overwrite = OverwriteMode::RenameNew;
        } else if (body == "aot") {
            request.overwrite = OverwriteMode::RenameExisting;
        } else if (body.size() == 1 &&
                   std::string_view("ynasq").find(body[0]) != std::string_view::npos) {
            request.confirm = body[0];
        } else if (body == "hide") {
            request.hide = true;
        } else if (body == "mmt" || body == "mmt=on") {
            request.multiThread = true;
        } else {
            error = "Unsupported switch: " + argument;
            return false;
        }
    }
    if (!haveArchive) {
        error = "Missing archive name";
        return false;
    }
    if (!haveTarget) {
        error = "Missing output directory";
        return false;
    }
    return true;
}

bool IsIncluded(const ExtractRequest& request, std::string_view entryPath) {
    if (request.includes.empty()) {
        return true;
    }
    for (const std::string& pattern : request.includes) {
        if (MatchesPathOrParent(pattern, entryPath)) {
            return true;
        }
        if (request.recurse) {
            // For "a/b/c.txt" the tails are "b/c.txt" and "c.txt". Each also goes through the
            // parent check, so the pattern "b" selects this entry by way of the first tail.
            for (std::size_t slash = entryPath.find('/'); slash != std::string_view::npos;
                 slash = entryPath.find('/', slash + 1)) {
                if (MatchesPathOrParent(pattern, entryPath.substr(slash + 1))) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace corvane::archiver
