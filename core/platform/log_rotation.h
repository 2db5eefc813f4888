#pragma once

// The program's logs keep a bounded folder: a log past its size moves aside as "NAME.1", the
// older ones one number up, and the oldest goes.

#include <cstdint>
#include <string_view>

namespace corvane {

// Moves `folder`/`name` (GBK folder with its trailing "/") aside when it holds `limitBytes`
// or more after `adding` bytes more, so that at most `fileCount` files of that name are kept.
// True when it moved.
bool RotateLogIfFull(std::string_view folder, std::string_view name, std::uint64_t limitBytes,
                     int fileCount, std::uint64_t adding = 0);

}  // namespace corvane
