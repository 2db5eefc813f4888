// "云解析": one PUT; the address of a compact success reply, its "\u0026" made "&".
// Input: the share address (and drive token) and the service's replies; see
// resolver_harness.h.

#include "core/resolvers/share_api.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "fuzz/resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fuzz::ResolverRun run = fuzz::RunResolver(data, size, ResolveShareApi, 1);
    FUZZ_CHECK(FindText(run.result, R"(\u0026)") < 0);
    return 0;
}
