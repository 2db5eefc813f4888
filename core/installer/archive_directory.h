#pragma once

// What an archive's own directory says about it, read without unpacking anything.

#include <cstdint>
#include <string_view>

namespace corvane {

// The sum of the sizes the directory of the 7z or zip archive at `packagePath` (a GBK text)
// declares for its entries: what unpacking it will write, since no entry may write more. False
// when the file is no 7z or zip, its directory cannot be read (damaged, or enciphered), or an
// entry declares no size.
bool DeclaredUnpackedBytes(std::string_view packagePath, std::uint64_t& bytes);

}  // namespace corvane
