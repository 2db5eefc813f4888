#pragma once

// The package's checksum as the online document gives it: "sha-256=" (or "sha-1=", "sha-512=",
// "md5=") followed by the digest in hexadecimal. The engine checks a download against it, and
// the program checks a package already on disk before installing it.

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/file_digest.h"
#include "core/text/text.h"

namespace corvane {

struct FileChecksum {
    DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
    Text hex;  // lower case, exactly as many digits as the algorithm's digest has
};

// The checksum a field's value names. nullopt for an empty value, and for a malformed one: an
// algorithm other than the four (names compared exactly), a digest of the wrong length, or a
// character that is not a hexadecimal digit. Digits may be given in either letter case.
std::optional<FileChecksum> ParseFileChecksum(std::string_view field);

// Why a non-empty field is unusable, as one line (UTF-8) for the publisher; "" when the field
// is empty or usable.
std::string FileChecksumProblem(std::string_view field);

// The engine's name of the algorithm: "sha-256", "sha-1", "sha-512", "md5".
const char* DigestAlgorithmName(DigestAlgorithm algorithm);

// The engine's "checksum" option for the task: "sha-256=" + hex.
Text EngineChecksumOption(const FileChecksum& checksum);

}  // namespace corvane
