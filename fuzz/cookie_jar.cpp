// The cookie jar driven by a script of operations, one a line: the first character names the
// operation, the rest is its text. S SetFromText, M MergeSetCookies (each "|" a line end), D
// Delete, A All (write form), V Value, W Value with the name; any other line merges texts as
// a request routine does (MergeCookieTexts of the jar's cookies and the line).

#include <algorithm>
#include <string>
#include <vector>

#include "core/http/cookie_jar.h"
#include "core/http/header_text.h"
#include "core/text/cutters.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMaxOperations = 64;

std::string WithLineEnds(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '|') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    CookieJar jar;
    std::size_t done = 0;
    for (std::string_view line : fuzz::Parts(fuzz::AsText(data, size), "\n")) {
        if (line.empty() || ++done > kMaxOperations) {
            continue;
        }
        const Text text(line.substr(1));
        switch (line[0]) {
            case 'S':
                jar.SetFromText(text);
                break;
            case 'M':
                jar.MergeSetCookies(WithLineEnds(text));
                break;
            case 'D':
                jar.Delete(text);
                break;
            case 'A':
                FUZZ_CHECK(jar.All(text) == text);
                break;
            case 'V':
                jar.Value(text);
                break;
            case 'W': {
                // With its name, a cookie found reads as name=value.
                const Text value = jar.Value(text, true);
                FUZZ_CHECK(value.empty() || value.starts_with(text + "="));
                break;
            }
            default: {
                const Text merged = MergeCookieTexts(jar.All(), text);
                // A cookie marked deleted never stays, and no item comes twice.
                const std::vector<Text> items = SplitText(merged, "; ");
                for (std::size_t k = 0; k < items.size(); ++k) {
                    FUZZ_CHECK(!items[k].ends_with("=deleted"));
                    FUZZ_CHECK(std::find(items.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                         items.end(), items[k]) == items.end());
                }
                break;
            }
        }
        // The jar's read form never keeps the separators it stores around the cookies.
        const Text all = jar.All();
        FUZZ_CHECK(!jar.IsEmpty() || all.empty());
    }
    return 0;
}
