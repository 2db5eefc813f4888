// How fast the text utilities handle a page of the size a share page or an API reply has.
// Resolvers cut several values out of such pages and convert whole replies from UTF-8.

#include <benchmark/benchmark.h>

#include <string>

#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace {

// About 1 MiB of mixed Chinese and ASCII markup with the value near the end.
std::string MakePage() {
    std::string page;
    while (page.size() < (1u << 20)) {
        page += "<div class=\"row\">\xE4\xB8\x8B\xE8\xBD\xBD\xE5\x9C\xB0\xE5\x9D\x80 item</div>\n";
    }
    page += "<script>var url = \"https://example.invalid/file.7z\";</script>";
    return page;
}

void BM_Utf8ToGbk(benchmark::State& state) {
    const std::string page = MakePage();
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvane::Utf8ToGbk(page));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Utf8ToGbk)->Unit(benchmark::kMillisecond);

void BM_TextBetweenNearTheEnd(benchmark::State& state) {
    const std::string page = corvane::Utf8ToGbk(MakePage());
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvane::TextBetween(page, "var url = \"", "\""));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TextBetweenNearTheEnd)->Unit(benchmark::kMillisecond);

}  // namespace
