#pragma once

// Starting the engine and waiting until it answers.

#include "core/config/settings.h"
#include "core/engine/engine_client.h"
#include "core/engine/engine_command.h"

namespace corvane {

// The public address the lookup page (setting net.ipLookup) shows between
// `<dd class="fz24">` and the next "</dd>"; "" when there is no page, it cannot be read within
// the decoration limit or the markers are missing.
Text LookupExternalIp(const Settings& settings);

// Fills the defaults, records the port, the secret and the engine's process id in `engine`,
// puts the secret into the engine's configuration file, starts the engine and probes it until
// it answers (the engine needs a moment before it listens), for at most `probeWindow`
// milliseconds or until it ends. True when it answered.
bool LaunchEngine(EngineEndpoint& engine, const Settings& settings, EngineLaunchParams params,
                  int probeWindowMs = 5000);

}  // namespace corvane
