// The header-block readers: the last block of an exchange, the cookies of its Set-Cookie
// lines, name normalisation, header search and removal, item de-duplication.
//
// Input: a header text ("|" stands for CR LF, so the seeds stay one line), a zero byte and a
// header name to look for.

#include <algorithm>
#include <string>
#include <vector>

#include "core/http/header_text.h"
#include "core/text/text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const auto parts = fuzz::Parts(fuzz::AsText(data, size), std::string_view("\0", 1));
    Text headers;
    for (char c : parts[0]) {
        headers += c == '|' ? std::string("\r\n") : std::string(1, c);
    }
    const std::string_view name = parts.size() > 1 ? parts[1] : "Set-Cookie:";

    const Text last = LastHeaderBlock(headers);
    FUZZ_CHECK(headers.ends_with(last));
    CookiesFromHeaders(headers);
    CookiesFromHeaders(last);

    const Text normalised = NormaliseHeaderNames(headers);
    for (const Text& line : SplitText(normalised, "\r\n")) {
        FUZZ_CHECK(line.find(':') != Text::npos);
    }
    // Names only change their letters' case (a name ending in "-" loses that "-", as the
    // split that cuts names drops an empty last piece).
    FUZZ_CHECK(normalised.size() <= headers.size());

    Text appended = headers;
    AppendMissingHeader(appended, name, std::string(name) + " x");
    FUZZ_CHECK(name.empty() || HasHeader(appended, name));

    const Text removed = RemoveTextAnyCase(headers, name);
    FUZZ_CHECK(name.empty() || !HasHeader(removed, name));
    FUZZ_CHECK(removed.size() <= headers.size());

    // No line comes twice after de-duplication.
    const std::vector<Text> lines = SplitText(DedupeItems(headers, "\r\n"), "\r\n");
    for (std::size_t k = 0; k < lines.size(); ++k) {
        FUZZ_CHECK(std::find(lines.begin() + static_cast<std::ptrdiff_t>(k) + 1, lines.end(),
                             lines[k]) == lines.end());
    }
    return 0;
}
