// The service encryptions of one 小飞机 resolution: each request value is encrypted on the
// interface thread while the window waits, so they must cost nothing next to the network.

#include <benchmark/benchmark.h>

#include "core/config/settings.h"
#include "core/text/aes.h"

namespace {

using corvane::AesEncryptText;
using corvane::HexCase;

const corvane::Settings kSettings;

void BM_AesEncryptTimestamp(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            AesEncryptText(kSettings.keyFeijipan, "1765768465000", HexCase::Upper));
    }
}
BENCHMARK(BM_AesEncryptTimestamp);

// encTs, downloadId, auth and encTs2 of one resolution.
void BM_FeijipanResolutionEncryptions(benchmark::State& state) {
    const corvane::Text fileIds = "3370042";
    const corvane::Text userId = "713305";
    const corvane::Text ts1 = "1765768465000";
    const corvane::Text ts2 = "1765768466000";
    for (auto _ : state) {
        benchmark::DoNotOptimize(AesEncryptText(kSettings.keyFeijipan, ts1, HexCase::Upper));
        benchmark::DoNotOptimize(
            AesEncryptText(kSettings.keyFeijipan, fileIds + "|" + userId, HexCase::Upper));
        benchmark::DoNotOptimize(
            AesEncryptText(kSettings.keyFeijipan, fileIds + "|" + ts2, HexCase::Upper));
        benchmark::DoNotOptimize(AesEncryptText(kSettings.keyFeijipan, ts2, HexCase::Upper));
    }
}
BENCHMARK(BM_FeijipanResolutionEncryptions);

}  // namespace
