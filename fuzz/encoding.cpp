// The code-page conversions on any bytes: GBK, UTF-8 and UTF-16LE in every direction.

#include <algorithm>

#include "core/text/encoding.h"
#include "fuzz/fuzz_support.h"

namespace {

bool HasZero(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A UTF-16 result: whole units ending with one zero unit, or nothing.
void CheckUtf16(std::string_view utf16) {
    FUZZ_CHECK(utf16.size() % 2 == 0);
    if (!utf16.empty()) {
        FUZZ_CHECK(utf16.size() >= 4 && utf16.ends_with(std::string_view("\0\0", 2)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view input = fuzz::AsText(data, size);

    const Text fromUtf8 = Utf8ToGbk(input);
    const Bytes toUtf8 = GbkToUtf8(input);
    const Text fromUtf16 = Utf16ToGbk(input);
    FUZZ_CHECK(!HasZero(fromUtf8) && !HasZero(toUtf8) && !HasZero(fromUtf16));
    CheckUtf16(GbkToUtf16(input));
    CheckUtf16(MultiByteToUtf16(input, kCodePageUtf8));
    FUZZ_CHECK(!HasZero(Utf16ToMultiByte(input, kCodePageUtf8)));

    // Text before its first zero byte that is plain ASCII reads the same in every code page.
    const std::string_view text = input.substr(0, input.find('\0'));
    if (IsAscii(text)) {
        FUZZ_CHECK(fromUtf8 == text && toUtf8 == text);
    }
    // What one conversion made is text the other direction reads without loss.
    FUZZ_CHECK(Utf8ToGbk(GbkToUtf8(fromUtf8)) == fromUtf8);
    return 0;
}
