/*
 * Turns a moment into local calendar time and writes that as decimal milliseconds, as text; the
 * form without an argument uses the current time.
 */
#include "core/platform/clock.h"

#include <ctime>
#include <string>

namespace corvane {

Text LocalTimestampMs(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Rounding down keeps the remainder between 0 and 999, so it fits the three digits below.
    const auto whole = floor<seconds>(now);
    const std::time_t unixSeconds = system_clock::to_time_t(whole);
    std::tm local{};
    if (localtime_r(&unixSeconds, &local) == nullptr) {
        return "";
    }
    // The local calendar value read as if it were Greenwich time, less 8 hours.
    const long long seconds = static_cast<long long>(timegm(&local)) - 8 * 3600;
    const auto millis = duration_cast<milliseconds>(now - whole).count();
    Text text = std::to_string(seconds);
    // Written digit by digit to keep leading zeros: 7 ms becomes 007.
    text += static_cast<char>('0' + millis / 100);
    text += static_cast<char>('0' + millis / 10 % 10);
    text += static_cast<char>('0' + millis % 10);
    if (text.size() < 13) {
        text.append(13 - text.size(), '0');
    }
    return text;
}

Text LocalTimestampMs() {
    return LocalTimestampMs(std::chrono::system_clock::now());
}

}  // namespace corvane
