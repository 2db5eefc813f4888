#pragma once

// What the benchmarks that drive the program's window share.

#include <string>
#include <vector>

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

}  // namespace corvane::bench
