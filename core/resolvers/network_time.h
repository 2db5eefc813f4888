#pragma once

// The time of a web server's clock, read from the Date line of its answer to a HEAD request:
// the 小飞机 service checks its timestamps against such a clock, not the computer's.

#include <chrono>
#include <optional>
#include <string>

#include "core/config/settings.h"
#include "core/http/reply_provider.h"
#include "core/text/text.h"

namespace corvane {

// A point the exchange must end by (the resolution's deadline); nullopt: none beyond the
// request's own time-out.
using TimeDeadline = std::optional<std::chrono::steady_clock::time_point>;

// The date-time of the first Date line the server at `address` sends (whole seconds),
// shifted by 8 hours: China Standard Time as a calendar value, whatever the computer's zone.
// nullopt when no Date line arrives or it cannot be read, and at once when the deadline has
// passed; there is no fall-back to the computer's clock.
std::optional<std::chrono::local_seconds> NetworkTime(const Text& address,
                                                      const std::string& caBundle = "",
                                                      ReplyProvider* replies = nullptr,
                                                      TimeDeadline deadline = std::nullopt);

// The Unix time in milliseconds of the clock of settings.netTimeServer, in decimal (13 digits
// for present-day dates, the last three "000"); empty when the time cannot be read.
Text NetworkTimestampMs(const Settings& settings, ReplyProvider* replies = nullptr,
                        TimeDeadline deadline = std::nullopt);

}  // namespace corvane
