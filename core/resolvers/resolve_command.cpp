#include "core/resolvers/resolve_command.h"

#include <chrono>

#include "core/resolvers/dispatch.h"
#include "core/resolvers/download_address.h"
#include "core/text/encoding.h"

namespace corvane {

int RunResolveCommand(const std::vector<std::string>& args, const Settings& settings,
                      std::string* out, std::string* err) {
    std::vector<std::string> words;
    std::string token;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--token" && i + 1 < args.size()) {
            token = args[++i];
        } else {
            words.push_back(args[i]);
        }
    }
    if (words.size() != 2) {
        *err = "usage: corvane resolve DRIVE SHARE [--token TOKEN]\n";
        return 2;
    }
    const Text drive = Utf8ToGbk(words[0]);
    if (!IsKnownDrive(drive)) {
        *err = "corvane resolve: unknown drive \"" + words[0] + "\"\n";
        return 2;
    }
    ResolverContext context{settings, Utf8ToGbk(token), {}};
    // A drive that asks several services in turn, each silent, must not hold a script for
    // minutes: the whole resolution keeps the same deadline as in the window.
    context.deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.resolveDeadlineSeconds);
    const Text address = ResolveShare(drive, Utf8ToGbk(words[1]), context);
    *out = GbkToUtf8(address) + "\n";
    // A script tells a failure from a usable address by the status alone.
    return IsDownloadAddress(address) ? 0 : 1;
}

}  // namespace corvane
