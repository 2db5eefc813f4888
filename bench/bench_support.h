#pragma once

// What the benchmarks that drive the program's window share.

#include <filesystem>
#include <string>
#include <vector>

#include "core/config/remote_config.h"
#include "core/engine/engine_client.h"
#include "core/shell/user_dialogs.h"

namespace corvane::bench {

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<double> values);

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string LoadAverage();

// Nobody is there: messages go nowhere, questions are answered No, folder choices cancelled.
class NoDialogs : public UserDialogs {
  public:
    void Inform(const Text&, const Text&) override {}
    bool AskYesNo(const Text&, const Text&) override { return false; }
    Text ChooseFolder(const Text&) override { return {}; }
};

// Asks the engine to quit, then ends it by its id if it does not.
void EndEngine(const EngineEndpoint& engine);

// The engine's whole argument list for a standalone download of the document `remote`'s first
// source into `downloads` as `packageName`: the startup's command line with RPC off and
// without the session file (an input file makes the engine ignore the address on its command
// line), then every option the program sends with the download, then the address. The engine
// is the one in `engineDir`. Empty when the source resolves to nothing.
std::vector<std::string> StandaloneEngineArguments(const std::filesystem::path& engineDir,
                                                   const RemoteConfig& remote,
                                                   const Text& packageName,
                                                   const std::filesystem::path& downloads);

}  // namespace corvane::bench
