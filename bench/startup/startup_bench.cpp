// The program's start against the least a start can cost, on loopback.
//
// Ours: `corvane --unattended` with a settings file that points the online document at the
// imitated services (tools/mock_services, a child process), a fresh data folder each time (a
// first start: the engine is deployed, launched and probed, the document fetched; with
// --later-start the folder of the round before, whose engine archive is there), timed from
// its start to its line "window shown", which it prints once the main window is shown with the
// document in. It is then ended by its id; its engine ends itself a moment later.
// The floor: a bare Qt Widgets program that shows one window of the same size (bench/startup/
// bare_window.cpp, to its line "shown"), then aria2c started with RPC on a free loopback port
// until getVersion answers, one after the other in the same round.
// Both draw off screen (QT_QPA_PLATFORM=offscreen). Rounds alternate, ours first, after one
// round of each that is not counted (it fills the page cache).
//
//   cmake --build build-rel --target startup_bench
//   build-rel/bench/startup_bench [--runs N] [--later-start] [--work DIR] [--keep]

#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/child_watch.h"
#include "tests/support/free_port.h"

namespace fs = std::filesystem;

namespace corvane::bench {
namespace {

constexpr const char* kDocumentId = "CorvaneDemoDocument";

struct Config {
    int runs = 5;
    fs::path work = "/tmp/corvane-startup";
    bool laterStart = false;
    bool keep = false;
};

bool ParseArguments(int argc, char** argv, Config& config) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep") {
            config.keep = true;
        } else if (arg == "--later-start") {
            config.laterStart = true;
        } else if (arg == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            config.runs = std::atoi(argv[++i]);
        } else if (arg == "--work" && i + 1 < argc) {
            config.work = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--later-start] [--work DIR] [--keep]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

std::size_t Append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Whether the engine's RPC answers getVersion with a version.
bool EngineAnswers(CURL* curl, const std::string& url) {
    static const char* const kBody = R"({"jsonrpc":"2.0","id":"1","method":"aria2.getVersion"})";
    std::string reply;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    long status = 0;
    return curl_easy_perform(curl) == CURLE_OK &&
           curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
           reply.find("\"version\"") != std::string::npos;
}

// aria2c from its start until its RPC first answers; -1 when it does not within 10 s.
double EngineFirstAnswer(const Config& config) {
    const int port = test::FreePort();
    ChildSpec spec;
    spec.argv = {"aria2c", "--enable-rpc=true", "--rpc-listen-all=false",
                 "--rpc-listen-port=" + std::to_string(port),
                 "--dir=" + (config.work / "engine").string()};
    spec.errorFile = config.work / "engine-errors.txt";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
    CURL* curl = curl_easy_init();
    Child engine;
    double seconds = -1;
    const auto start = Clock::now();
    if (curl != nullptr && engine.Start(spec)) {
        while (Clock::now() - start < std::chrono::seconds(10)) {
            if (EngineAnswers(curl, url)) {
                seconds = Seconds(Clock::now() - start);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    engine.End();
    if (curl != nullptr) {
        curl_easy_cleanup(curl);
    }
    return seconds;
}

// From the start of `spec` until it prints a line that begins with `sign`; -1 when it does not
// within 30 s. The program is then ended, and what it left running collected.
double TimeToLine(ChildSpec spec, const std::string& sign, const std::set<pid_t>& keep) {
    spec.captureOut = true;
    Child child;
    double seconds = -1;
    if (child.Start(spec)) {
        seconds =
            child
                .WaitForLine([&](const std::string& line) { return line.rfind(sign, 0) == 0; },
                             std::chrono::seconds(30))
                .value_or(-1);
        child.End();
    }
    CollectLeftovers(keep, std::chrono::seconds(10));
    return seconds;
}

int Run(const Config& config) {
    fs::create_directories(config.work / "services" / "documents");
    fs::create_directories(config.work / "engine");
    const fs::path runtime = config.work / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path portFile = config.work / "services.port";
    Child services;
    ChildSpec servicesSpec;
    servicesSpec.argv = {CORVANE_MOCK_SERVICES, "--root", (config.work / "services").string(),
                         "--port-file", portFile.string()};
    if (!services.Start(servicesSpec)) {
        std::fprintf(stderr, "startup_bench: the imitated services did not start\n");
        return 1;
    }
    std::string origin;
    for (int i = 0; i < 200 && origin.empty(); ++i) {
        std::ifstream in(portFile);
        if (int port = 0; in >> port && port > 0) {
            origin = "http://127.0.0.1:" + std::to_string(port);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (origin.empty()) {
        std::fprintf(stderr, "startup_bench: the imitated services did not listen\n");
        return 1;
    }
    // A document as publishers write them: a package, its program, a notice shown at once.
    std::ofstream(config.work / "services" / "documents" / (std::string(kDocumentId) + ".txt"))
        << "网盘名称：【直连】\n分享地址：【" << origin << "/files/client.7z】\n"
        << "主程序名称：【launch.sh】\n公告内容：【欢迎】\n公告自动展开：【是】\n";
    std::ofstream(config.work / "settings.ini")
        << "docs.tencent=" << origin << "\nnet.ipLookup=\nnet.timeServer=" << origin
        << "/\nmusic.default=\n";
    const std::set<pid_t> keep = {services.Pid()};
    const std::map<std::string, std::optional<std::string>> offscreen = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_RUNTIME_DIR", runtime.string()}};

    std::vector<double> ours, window, engine, floor;
    for (int round = 0; round <= config.runs; ++round) {
        const fs::path home = config.work / "home";
        if (!config.laterStart) {
            std::error_code ec;
            fs::remove_all(home, ec);
        }
        ChildSpec program;
        program.argv = {CORVANE_PROGRAM,  "--unattended",
                        "--download-dir", (config.work / "download").string(),
                        "--install-dir",  (config.work / "install").string()};
        program.env = offscreen;
        program.env["CORVANE_SETTINGS"] = (config.work / "settings.ini").string();
        program.env["XDG_DATA_HOME"] = home.string();
        program.env["SDL_AUDIODRIVER"] = "dummy";
        program.errorFile = config.work / "program-errors.txt";
        const double mine = TimeToLine(program, "corvane: window shown", keep);

        ChildSpec bare;
        bare.argv = {CORVANE_BARE_WINDOW};
        bare.env = offscreen;
        const double shown = TimeToLine(bare, "shown", keep);
        const double answered = EngineFirstAnswer(config);
        if (mine < 0 || shown < 0 || answered < 0) {
            std::fprintf(stderr, "startup_bench: %s did not come up (see %s)\n",
                         mine < 0    ? "the program"
                         : shown < 0 ? "the bare window"
                                     : "aria2c",
                         config.work.c_str());
            return 1;
        }
        std::printf("%s: ours %.0f ms; bare window %.0f ms + engine %.0f ms = %.0f ms\n",
                    round == 0 ? "warm-up" : ("round " + std::to_string(round)).c_str(),
                    1000 * mine, 1000 * shown, 1000 * answered, 1000 * (shown + answered));
        std::fflush(stdout);
        if (round > 0) {
            ours.push_back(mine);
            window.push_back(shown);
            engine.push_back(answered);
            floor.push_back(shown + answered);
        }
    }
    services.End();
    const double ratio = Median(ours) / Median(floor);
    std::printf(
        "\nmedians of %d rounds (platform offscreen, %s): ours %.0f ms; bare window %.0f ms, "
        "engine's first answer %.0f ms, together %.0f ms\n"
        "ratio ours / (bare window + engine) %.2f (target <= 2)\n",
        config.runs, config.laterStart ? "later starts" : "first starts", 1000 * Median(ours),
        1000 * Median(window), 1000 * Median(engine), 1000 * Median(floor), ratio);
    return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    using namespace corvane::bench;
    Config config;
    if (!ParseArguments(argc, argv, config)) {
        return 2;
    }
    // The program's engine outlives it by a moment; it comes back to us to be collected.
    AdoptOrphans();
    std::printf("before: %s\n", Uptime().c_str());
    curl_global_init(CURL_GLOBAL_ALL);
    const int status = Run(config);
    curl_global_cleanup();
    std::printf("after: %s\n", Uptime().c_str());
    // A failed run leaves its files (the programs' error output among them) to be read.
    if (status != 0 || config.keep) {
        std::printf("the files of the runs are kept in %s\n", config.work.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(config.work, ec);
    }
    return status;
}
