// corvane-mock-services --root DIR [--port N] [--port-file FILE] [--share DRIVE ID FILE]...
// [--feijipan-account NAME PASSWORD]: serves the imitated remote services on 127.0.0.1 until
// it receives SIGINT or SIGTERM. With --port-file the chosen port is written there once the
// server listens. --share registers a share of "taipan", "feijipan" or "ilanzou" whose file
// is served at /files/FILE.

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/mock_services/mock_services.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) {
    stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string portFile;
    int port = 0;
    std::vector<std::array<std::string, 3>> shares;
    std::string account = "demo";
    std::string password = "demo";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--port-file" && i + 1 < argc) {
            portFile = argv[++i];
        } else if (arg == "--share" && i + 3 < argc) {
            shares.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
            i += 3;
        } else if (arg == "--feijipan-account" && i + 2 < argc) {
            account = argv[++i];
            password = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: corvane-mock-services --root DIR [--port N] [--port-file F] "
                         "[--share DRIVE ID FILE]... [--feijipan-account NAME PASSWORD]\n");
            return 2;
        }
    }
    corvane::mock::MockServices services(root);
    for (const auto& [drive, id, file] : shares) {
        if (!services.AddShare(drive, id, file)) {
            std::fprintf(stderr, "corvane-mock-services: unknown drive %s\n", drive.c_str());
            return 2;
        }
    }
    services.SetFeijipanAccount(account, password);
    if (!services.Start(port)) {
        std::fprintf(stderr, "corvane-mock-services: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!portFile.empty()) {
        std::ofstream(portFile) << services.port() << "\n";
    }
    std::printf("corvane-mock-services: listening on %s\n", services.Origin().c_str());
    std::fflush(stdout);
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    services.Stop();
    return 0;
}
