// "亿方云": the share page, whose file identifier goes into the download endpoint.
// Input: the share address (and drive token) and the service's replies; see
// resolver_harness.h.

#include "core/resolvers/yifangyun.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "fuzz/resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fuzz::ResolverRun run = fuzz::RunResolver(data, size, ResolveYifangyun, 1);
    FUZZ_CHECK(FindText(run.result, "apps/files/download?file_id=") > 0);
    FUZZ_CHECK(
        run.result.ends_with("&scenario=share&unique_name=" + TextRightOf(run.shareAddress, "/")));
    return 0;
}
