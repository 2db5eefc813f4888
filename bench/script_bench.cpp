// How fast JsonDocument reads the replies it is given: the engine's status reply, polled every
// second, and large listings from the cloud drives. And what a script call costs: the
// resolvers load a service script and call one function several times per resolution.

#include <benchmark/benchmark.h>

#include <string>

#include "core/script/json_document.h"
#include "core/script/script_host.h"

#include <QCoreApplication>

namespace {

// Each value inside the result, numbers included, is a quoted string, a list or an object, so the
// lookups below meet digits as text.
const char kStatusReply[] =
    R"({"id":"qwer","jsonrpc":"2.0","result":{"bitfield":"ffffffffffffffffffffffffffffffffff",)"
    R"("completedLength":"123456789","connections":"16","dir":"/home/user/Downloads",)"
    R"("downloadSpeed":"5242880","errorCode":"0","files":[{"completedLength":"123456789",)"
    R"("index":"1","length":"987654321","path":"/home/user/Downloads/client.7z",)"
    R"("selected":"true","uris":[{"status":"used","uri":"https://example.invalid/a.7z"}]}],)"
    R"("gid":"2089b05ecca3d829","numPieces":"942","pieceLength":"1048576","status":"active",)"
    R"("totalLength":"987654321","uploadLength":"0","uploadSpeed":"0"}})";

// One document serves the whole run, made before the timed loop. An iteration clears it, parses
// the reply again and asks for eleven paths, so the figure covers parsing and lookups together.
void BM_StatusReply(benchmark::State& state) {
    corvane::JsonDocument doc(corvane::JsonEdition::First);
    // followedBy, numSeeders and bittorrent.info.name do not occur in the reply above, so the time
    // includes lookups that find nothing.
    const char* paths[] = {
        "result.followedBy",           "result.status",          "result.errorCode",
        "result.totalLength",          "result.completedLength", "result.downloadSpeed",
        "result.uploadSpeed",          "result.connections",     "result.numSeeders",
        "result.bittorrent.info.name", "result.files[0].path"};
    for (auto _ : state) {
        doc.Clear();
        doc.Parse(kStatusReply);
        for (const char* path : paths) {
            benchmark::DoNotOptimize(doc.GetText(path));
        }
    }
}
BENCHMARK(BM_StatusReply)->Unit(benchmark::kMicrosecond);

// An object of `range(0)` members, as a listing keyed by file identifiers.
void BM_WideObject(benchmark::State& state) {
    // Built before the timed loop. A range of 2 gives {"f0":{"size":0},"f1":{"size":1}}; only the
    // first member goes without a comma.
    std::string text = "{";
    for (int i = 0; i < state.range(0); ++i) {
        text +=
            (i ? ",\"f" : "\"f") + std::to_string(i) + "\":{\"size\":" + std::to_string(i) + "}";
    }
    text += "}";
    corvane::JsonDocument doc;
    for (auto _ : state) {
        doc.Parse(text);
        benchmark::DoNotOptimize(doc.GetText("f0.size"));
    }
    // Set once after the loop, from the length of the text and the iterations run, so the report
    // also gives bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WideObject)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// An array of about 1 MiB of file records.
void BM_LargeList(benchmark::State& state) {
    std::string text = "{\"list\":[";
    // The length of the text ends the loop, not a count, so the list passes 1 MiB by less than one
    // record.
    for (int i = 0; text.size() < (1u << 20); ++i) {
        text += (i ? "," : "") + std::string(R"({"fileIds":")") + std::to_string(i) +
                R"(","name":"client-part.7z","size":1048576,"time":1700000000.5})";
    }
    text += "]}";
    corvane::JsonDocument doc;
    for (auto _ : state) {
        doc.Parse(text);
        benchmark::DoNotOptimize(doc.GetText("list[0].fileIds"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeList)->Unit(benchmark::kMillisecond);

// Qt keeps references to argc and argv, so both are declared before the application and outlive
// it.
void BM_ScriptCall(benchmark::State& state) {
    int argc = 1;
    char name[] = "script_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    corvane::ScriptHost host;
    // The function is defined once, outside the timing; the loop measures calls alone. Encode
    // writes each character's code in hex, so "17" becomes "3137".
    host.ExecuteStatement(
        "function Encode(t) { var o = ''; for (var i = 0; i < t.length; i++)"
        " o += t.charCodeAt(i).toString(16); return o; }");
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.Run("Encode", "1700000000000|abcdef", "", "", ""));
    }
}
BENCHMARK(BM_ScriptCall)->Unit(benchmark::kMicrosecond);

}  // namespace
