// The text cutters and searches on GBK text and on bytes that are no text at all.
//
// Input: a control byte (start position and case), then text, left and right markers
// separated by zero bytes.

#include <cstdint>
#include <limits>

#include "core/text/cutters.h"
#include "core/text/text.h"
#include "fuzz/fuzz_support.h"

namespace corvane {
namespace {

// Whether byte index `at` begins a character when `text` is read from byte index `from`.
bool OnBoundary(std::string_view text, std::size_t from, std::size_t at) {
    std::size_t i = from;
    while (i < at) {
        i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
    }
    return i == at;
}

bool IsSubstring(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Starts the program never passes as well as the usual ones: the routines must take any.
std::int64_t StartFrom(unsigned char control, std::size_t size) {
    const auto length = static_cast<std::int64_t>(size);
    switch (control % 8) {
        case 0:
            return 0;
        case 1:
            return -1;
        case 2:
            return std::numeric_limits<std::int64_t>::min();
        case 3:
            return std::numeric_limits<std::int64_t>::max();
        case 4:
            return -length - 2;
        case 5:
            return length + 2;
        default:
            return static_cast<std::int64_t>(control / 8) - 16;
    }
}

void CheckFind(std::string_view text, std::string_view needle, std::int64_t start, bool anyCase) {
    const std::int64_t at = FindText(text, needle, start, anyCase);
    if (at < 0) {
        FUZZ_CHECK(at == -1);
        return;
    }
    FUZZ_CHECK(at >= 1 && at >= start && static_cast<std::uint64_t>(at) <= text.size());
    FUZZ_CHECK(static_cast<std::size_t>(at - 1) + needle.size() <= text.size());
    if (!anyCase) {
        FUZZ_CHECK(text.substr(static_cast<std::size_t>(at - 1), needle.size()) == needle);
    }
    // A search reads characters from where it starts.
    const std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
    FUZZ_CHECK(OnBoundary(text, from, static_cast<std::size_t>(at - 1)));
}

}  // namespace
}  // namespace corvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    if (size == 0) {
        return 0;
    }
    const unsigned char control = data[0];
    const auto parts = fuzz::Parts(fuzz::AsText(data + 1, size - 1), std::string_view("\0", 1));
    const std::string_view text = parts[0];
    const std::string_view left = parts.size() > 1 ? parts[1] : "=";
    const std::string_view right = parts.size() > 2 ? parts[2] : "&";
    const bool anyCase = (control & 0x80) != 0;
    const std::int64_t start = StartFrom(control, text.size());

    const Text between = TextBetween(text, left, right, start, anyCase);
    FUZZ_CHECK(IsSubstring(text, between));
    const Text leftOf = TextLeftOf(text, left, start, anyCase);
    FUZZ_CHECK(text.starts_with(leftOf));
    const Text rightOf = TextRightOf(text, left, start, anyCase);
    FUZZ_CHECK(text.ends_with(rightOf));

    CheckFind(text, left, start, anyCase);
    const std::int64_t back = FindTextBackwards(text, left, start, anyCase);
    FUZZ_CHECK(back == -1 ||
               (back >= 1 && static_cast<std::size_t>(back - 1) + left.size() <= text.size()));

    FUZZ_CHECK(text.starts_with(TextLeft(text, start)));
    FUZZ_CHECK(text.ends_with(TextRight(text, start)));
    FUZZ_CHECK(IsSubstring(text, TextMiddle(text, start, static_cast<std::int64_t>(control))));

    const Text trimmed = TrimText(text);
    FUZZ_CHECK(IsSubstring(text, trimmed));
    FUZZ_CHECK(RemoveAllSpaces(text).size() <= text.size());
    const Text replaced = ReplaceText(text, left, right);
    if (left.empty() || FindText(text, left) < 0) {
        FUZZ_CHECK(replaced == text);
    }
    std::size_t pieces = 0;
    for (const Text& piece : SplitText(text, left)) {
        FUZZ_CHECK(IsSubstring(text, piece));
        ++pieces;
    }
    FUZZ_CHECK(pieces <= text.size());
    return 0;
}
