/*
 * Splits a "name=digits" field into an algorithm and a lower-case digest, or explains why it
 * cannot. Both public readers run the same parser and each keeps one half of its result, so the
 * checksum and the complaint cannot disagree about a field. One function supplies the algorithm
 * names for parsing and for the engine's option, which keeps the two spellings identical.
 */
#include "core/config/file_checksum.h"

#include "core/text/format.h"
#include "core/text/hex.h"

namespace corvane {
namespace {

// The parser accepts only what is listed here; a new algorithm also needs its name in
// DigestAlgorithmName and in the message that lists the choices.
constexpr DigestAlgorithm kAlgorithms[] = {DigestAlgorithm::Sha256, DigestAlgorithm::Sha1,
                                           DigestAlgorithm::Sha512, DigestAlgorithm::Md5};

// At most one of the two is set; neither is set for an empty field.
struct Parsed {
    std::optional<FileChecksum> checksum;
    std::string problem;
};

// What a publisher typed can be long; the line names its beginning.
std::string Quoted(std::string_view field) {
    return QuotedForLine(field);
}

Parsed Parse(std::string_view field) {
    Parsed parsed;
    if (field.empty()) {
        return parsed;
    }
    // Without "=" the name is the whole field, so a bare "md5" would match; the npos test in the
    // loop refuses it and also keeps equals + 1 below from wrapping round to 0.
    const std::size_t equals = field.find('=');
    const std::string_view name = field.substr(0, equals);
    const DigestAlgorithm* algorithm = nullptr;
    for (const DigestAlgorithm& candidate : kAlgorithms) {
        if (equals != std::string_view::npos && name == DigestAlgorithmName(candidate)) {
            algorithm = &candidate;
        }
    }
    if (algorithm == nullptr) {
        parsed.problem = "the checksum " + Quoted(field) +
                         " names no known algorithm (sha-256=, sha-1=, sha-512= or md5=)";
        return parsed;
    }
    const std::string_view digits = field.substr(equals + 1);
    // For "md5=" this is 32, two digits for each of the digest's 16 bytes.
    const std::size_t wanted = DigestHexLength(*algorithm);
    if (digits.size() != wanted) {
        parsed.problem = "the checksum " + Quoted(field) + " has " + std::to_string(digits.size()) +
                         " digits where " + std::string(name) + " has " + std::to_string(wanted);
        return parsed;
    }
    Text hex;
    for (const char c : digits) {
        if (HexDigitValue(static_cast<unsigned char>(c)) < 0) {
            parsed.problem = "the checksum " + Quoted(field) + " is not hexadecimal";
            return parsed;
        }
        // Only A to F need changing: 'B' - 'A' + 'a' is 'b', while 0 to 9 and a to f pass through.
        hex += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    parsed.checksum = FileChecksum{*algorithm, hex};
    return parsed;
}

}  // namespace

std::optional<FileChecksum> ParseFileChecksum(std::string_view field) {
    return Parse(field).checksum;
}

std::string FileChecksumProblem(std::string_view field) {
    Parsed parsed = Parse(field);
    // The ending is added only to a real problem, so an empty result still means there is nothing
    // to report.
    return parsed.problem.empty() ? std::string() : parsed.problem + "; the package is not checked";
}

const char* DigestAlgorithmName(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5:
            return "md5";
        case DigestAlgorithm::Sha1:
            return "sha-1";
        case DigestAlgorithm::Sha256:
            return "sha-256";
        case DigestAlgorithm::Sha512:
            return "sha-512";
    }
    return "";
}

Text EngineChecksumOption(const FileChecksum& checksum) {
    return Text(DigestAlgorithmName(checksum.algorithm)) + "=" + checksum.hex;
}

}  // namespace corvane
