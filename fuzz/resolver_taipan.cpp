// 钛盘: the challenge (its escapes decoded), the token, the download request.
// Input: the share address (and drive token) and the service's replies; see
// resolver_harness.h.

#include "core/resolvers/taipan.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "fuzz/resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fuzz::ResolverRun run = fuzz::RunResolver(data, size, ResolveTaipan, 3);
    // The "data" of the last reply, which a missing reply leaves empty.
    FUZZ_CHECK(run.exchanges == 3 || run.result.empty());
    return 0;
}
