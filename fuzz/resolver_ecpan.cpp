// "ec网盘": the file record, then the share-download request built from it.
// Input: the share address (and drive token) and the service's replies; see
// resolver_harness.h.

#include "core/resolvers/ecpan.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "fuzz/resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fuzz::ResolverRun run = fuzz::RunResolver(data, size, ResolveEcpan, 2);
    // A download address is long; anything shorter is the drive's error text.
    FUZZ_CHECK(run.result == "获取失败"_gbk || run.result.size() >= 65);
    return 0;
}
