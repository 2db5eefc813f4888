// 小飞机: the clock, the login, the user, the share listing, the clock again, the redirect.
// Input: the share address (and drive token) and the service's replies; see
// resolver_harness.h.

#include "core/resolvers/feijipan.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "fuzz/resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fuzz::ResolverRun run = fuzz::RunResolver(data, size, ResolveFeijipan, 7);
    if (TextLeftOf(run.driveToken, "|").empty()) {
        // Without an account nothing is asked.
        FUZZ_CHECK(run.result == "请配置网盘账号和密码"_gbk && run.exchanges == 0);
    }
    return 0;
}
