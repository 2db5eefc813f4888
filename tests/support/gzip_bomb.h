#pragma once

// Compressed bodies that inflate far beyond their size, for the tests of the limits on what
// comes from outside.

#include <cstdint>
#include <string>

namespace corvane::test {

// A gzip stream of `bytes` zero bytes (a whole, valid stream with its check value). A
// mebibyte of zeros compressed with a full flush gives the same block every time, so a stream
// of gigabytes takes about a kilobyte per MiB and milliseconds to make.
std::string GzipOfZeros(std::uint64_t bytes);

}  // namespace corvane::test
