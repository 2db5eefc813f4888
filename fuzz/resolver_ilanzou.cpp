// 蓝奏云优享版: the share listing, then the redirect.
// Input: the share address (and drive token) and the service's replies; see
// resolver_harness.h.

#include "core/resolvers/ilanzou.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "fuzz/resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fuzz::ResolverRun run = fuzz::RunResolver(data, size, ResolveIlanzou, 2);
    // What follows "Location: " in the reply (up to the line's end, as texts are cut: a byte of
    // 0x80 or above takes the next one with it), or nothing.
    FUZZ_CHECK(run.result.empty() ||
               fuzz::AsText(data, size).find("Location: " + run.result) != std::string_view::npos);
    return 0;
}
