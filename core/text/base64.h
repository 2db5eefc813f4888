#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding).

#include <string_view>

#include "core/text/text.h"

namespace corvane {

// The encoded form, with padding and without line breaks; empty bytes give an empty text.
Text Base64Encode(const Bytes& bytes);

// Spaces and CR LF pairs are dropped first; a last group of two or three characters without
// padding gives one or two bytes. Characters outside the alphabet count as zero bits, so any
// input gives some bytes and never an error.
Bytes Base64Decode(std::string_view text);

}  // namespace corvane
