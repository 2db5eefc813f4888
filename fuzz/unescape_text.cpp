// The 钛盘 reply's escapes, decoded without running anything, and UTF-16 bytes read as text.

#include "core/resolvers/unescape_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const Bytes input(fuzz::AsText(data, size));

    // Both results are texts: they end at their first zero character.
    FUZZ_CHECK(UnescapeText(input).find('\0') == Text::npos);
    FUZZ_CHECK(Utf16BytesToText(input).find('\0') == Text::npos);
    return 0;
}
