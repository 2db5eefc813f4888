// The archive library's command line, as the installer writes it and as anything else might,
// and the include patterns it then matches entry paths with.
//
// Input: the command line, then entry paths to match, separated by zero bytes.

#include <string>

#include "archiver/command_line.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::archiver;
    const auto parts =
        corvane::fuzz::Parts(corvane::fuzz::AsText(data, size), std::string_view("\0", 1));

    ExtractRequest request;
    std::string error;
    const bool parsed = ParseCommandLine(parts[0], request, error);
    // Either a request with its archive and target, or a reason.
    FUZZ_CHECK(parsed ? (!request.archivePath.empty() && !request.targetDir.empty())
                      : !error.empty());
    for (std::size_t k = 1; k < parts.size() && k < 16; ++k) {
        IsIncluded(request, parts[k]);
    }
    return 0;
}
