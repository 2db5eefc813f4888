// corvane-mock-services --root DIR [--port N] [--port-file FILE]
// [--share DRIVE,KEY,FILE[,TOKEN]]... [--refuse FILE]... [--feijipan-account NAME PASSWORD]:
// serves the imitated remote services on 127.0.0.1 until it receives SIGINT or SIGTERM. With
// --port-file the chosen port is written there once the server listens. Each --share offers the
// file FILE of DIR/files under KEY on the imitated drive DRIVE (see MockServices::AddShare) and
// prints the share address to configure for it; each --refuse makes the download of FILE answer 403
// Forbidden.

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

struct ShareOption {
    std::string drive, key, fileName, token;
};

// DRIVE,KEY,FILE[,TOKEN]
bool ParseShare(const std::string& text, ShareOption* share) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (int i = 0; i < 4; ++i) {
        std::string::size_type comma = i < 3 ? text.find(',', from) : std::string::npos;
        parts.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) {
        return false;
    }
    *share = ShareOption{parts[0], parts[1], parts[2], parts.size() == 4 ? parts[3] : ""};
    return true;
}

void OnSignal(int) {
    stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string portFile;
    int port = 0;
    std::vector<ShareOption> shares;
    std::vector<std::string> refused;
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
        } else if (ShareOption share;
                   arg == "--share" && i + 1 < argc && ParseShare(argv[i + 1], &share)) {
            shares.push_back(share);
            ++i;
        } else if (arg == "--refuse" && i + 1 < argc) {
            refused.push_back(argv[++i]);
        } else if (arg == "--feijipan-account" && i + 2 < argc) {
            account = argv[++i];
            password = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: corvane-mock-services --root DIR [--port N] [--port-file F] "
                         "[--share DRIVE,KEY,FILE[,TOKEN]]... [--refuse FILE]... "
                         "[--feijipan-account NAME PASSWORD]\n");
            return 2;
        }
    }
    corvane::mock::MockServices services(root);
    for (const ShareOption& share : shares) {
        if (!services.AddShare(share.drive, share.key, share.fileName, share.token)) {
            std::fprintf(stderr, "corvane-mock-services: unknown drive %s\n", share.drive.c_str());
            return 2;
        }
    }
    for (const std::string& name : refused) {
        services.RefuseFile(name);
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
    for (const ShareOption& share : shares) {
        std::printf("share %s %s: %s\n", share.drive.c_str(), share.key.c_str(),
                    services.ShareAddress(share.drive, share.key).c_str());
    }
    std::fflush(stdout);
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    services.Stop();
    return 0;
}
