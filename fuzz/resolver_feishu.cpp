// "飞书": two visits of the share page, the second with the first one's cookies.
// Input: the share address (and drive token) and the service's replies; see
// resolver_harness.h.

#include "core/resolvers/feishu.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "fuzz/resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fuzz::ResolverRun run = fuzz::RunResolver(data, size, ResolveFeishu, 2);
    // Always the storage API's download path, whatever the page held.
    FUZZ_CHECK(run.result.starts_with("https://"));
    FUZZ_CHECK(FindText(run.result, "/space/api/box/stream/download/all/") > 0);
    return 0;
}
