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

// Fills the defaults, puts the secret into the engine's configuration file (and, with the
// setting tls.caBundle, gives the engine the system's certificate authorities and the
// bundle's), starts the engine and probes it until it answers (the engine needs a moment
// before it listens), for at most `probeWindow` milliseconds or until it ends. Records the
// ports, the secret and the engine's process id in `engine`.
//
// The ports of `params` (by default 7022, 7055, 7033) are preferred; each one another process
// holds is replaced by a free one. When another process's socket listens on the RPC port once
// the engine runs (it took the port first, or listens there in a way the check before the
// start cannot see), that engine is ended and another started on a fresh port, twice at most.
// Nothing goes to the port before the socket listening there is the engine's own. True when
// the engine answered; otherwise the engine we started is ended and `engine.pid` is 0.
bool LaunchEngine(EngineEndpoint& engine, const Settings& settings, EngineLaunchParams params,
                  int probeWindowMs = 5000);

// Brings back an engine lost during a download: the process `engine.pid` (ours), if it still
// runs without answering, is ended first so that it writes the download's files no more, then
// a new engine is launched as LaunchEngine does. True when the new one answers.
bool RelaunchEngine(EngineEndpoint& engine, const Settings& settings, EngineLaunchParams params,
                    int probeWindowMs = 5000);

}  // namespace corvane
