// How the HTTP transport's in-memory parts keep up: a large body arriving in the chunks
// libcurl hands over, and a response full of cookies merged into a jar.

#include <benchmark/benchmark.h>

#include <string>

#include "core/http/cookie_jar.h"
#include "core/http/transfer_buffer.h"

namespace {

// A 64 MiB body in 16 KiB chunks: the buffer's doubling keeps the copies few.
void BM_TransferBufferAppend(benchmark::State& state) {
    const std::string chunk(16 * 1024, 'b');
    constexpr std::size_t kBody = 64u << 20;
    for (auto _ : state) {
        corvane::TransferBuffer buffer;
        for (std::size_t received = 0; received < kBody; received += chunk.size()) {
            buffer.Append(chunk.data(), chunk.size());
        }
        benchmark::DoNotOptimize(buffer.Length());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_TransferBufferAppend)->Unit(benchmark::kMillisecond);

// A jar of 30 cookies taking a response that changes half of them and adds 15.
void BM_MergeSetCookies(benchmark::State& state) {
    std::string initial;
    std::string headers = "HTTP/1.1 200 OK\r\n";
    for (int k = 0; k < 30; ++k) {
        initial += "c" + std::to_string(k) + "=" + std::string(40, 'v') + "; ";
        if (k % 2 == 0) {
            headers += "Set-Cookie: c" + std::to_string(k) + "=new; path=/; HttpOnly\r\n";
        }
        if (k < 15) {
            headers +=
                "Set-Cookie: n" + std::to_string(k) + "=" + std::string(40, 'n') + "; Secure\r\n";
        }
    }
    headers += "\r\n";
    for (auto _ : state) {
        corvane::CookieJar jar;
        jar.SetFromText(initial);
        benchmark::DoNotOptimize(jar.MergeSetCookies(headers));
    }
}
BENCHMARK(BM_MergeSetCookies)->Unit(benchmark::kMicrosecond);

}  // namespace
