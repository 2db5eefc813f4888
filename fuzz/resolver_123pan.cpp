// "一二三": the share page, the download information, the address Base64 hides in it.
// Input: the share address (and drive token) and the service's replies; see
// resolver_harness.h.

#include "core/resolvers/pan123.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "fuzz/resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fuzz::ResolverRun run = fuzz::RunResolver(data, size, Resolve123pan, 3);
    // "https" and what follows the reply's first "https" up to a quote, backslashes removed.
    FUZZ_CHECK(run.result.starts_with("https"));
    FUZZ_CHECK(run.result.find('\\') == Text::npos);
    return 0;
}
