// The engine's answer to a task query, made into the texts the window shows.
//
// Input: the reply body as the engine sends it (UTF-8 JSON); its first byte also chooses
// whether the task is a follow-up.

#include <algorithm>
#include <cctype>

#include "core/engine/engine_client.h"
#include "core/text/encoding.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsWholeNumber(std::string_view text) {
    std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const Bytes raw(fuzz::AsText(data, size));
    const bool followUp = size > 0 && (data[0] & 1) != 0;

    const StatusSnapshot s = SnapshotFromReply(Utf8ToGbk(raw), raw, "2089b05ecca3d829", followUp);

    FUZZ_CHECK(s.gid == "2089b05ecca3d829");
    FUZZ_CHECK(IsWholeNumber(s.percentText));
    // Hours, minutes and seconds, each a whole number.
    const std::size_t first = s.remainingText.find(':');
    const std::size_t second = s.remainingText.find(':', first + 1);
    FUZZ_CHECK(first != Text::npos && second != Text::npos);
    FUZZ_CHECK(IsWholeNumber(s.remainingText.substr(0, first)) &&
               IsWholeNumber(s.remainingText.substr(first + 1, second - first - 1)) &&
               IsWholeNumber(s.remainingText.substr(second + 1)));
    FUZZ_CHECK(!s.completedText.empty() && !s.downloadSpeedText.empty() &&
               !s.uploadSpeedText.empty());
    FUZZ_CHECK(s.taskName.size() % 2 == 0);
    return 0;
}
