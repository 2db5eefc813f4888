#pragma once

// Timestamps read from the computer's clock and zone.

#include <chrono>

#include "core/text/text.h"

namespace corvane {

// The computer's local date-time as milliseconds counted from 1970-01-01 08:00:00, both read
// as plain calendar values: the Unix time when the computer's zone is UTC+8, off by the
// zone's difference otherwise. At least 13 digits (zeros appended); "" when the local time
// cannot be had.
Text LocalTimestampMs(std::chrono::system_clock::time_point now);
Text LocalTimestampMs();

}  // namespace corvane
