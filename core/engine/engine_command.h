#pragma once

// How the engine is started: its launch parameters, its command line and its secret.

#include <string>
#include <vector>

#include "core/text/text.h"

namespace corvane {

// Texts are GBK paths and values; an empty text takes its default.
struct EngineLaunchParams {
    Text exePath;             // required: the engine executable under the working directory
    Text confPath;            // default: the engine's folder + "aria2.conf"
    Text sessionPath;         // default: the engine's folder + "aria2.session"
    Text rpcPort;             // default: "7022"
    Text listenPort;          // default: "7055"
    Text dhtPort;             // default: "7033"
    Text rpcSecret;           // default: the build's secret, or a fresh random one
    bool showWindow = false;  // the engine has no window here; kept for callers' sake
    // The file of certificate authorities the engine trusts; empty: its default, the system's.
    Text caCertificate;
    // A folder of libraries the engine needs that the system lacks (a portable bundle's), UTF-8;
    // given to the engine alone, never to the programs we start for the user.
    std::string libraryPath;
};

// The file name of the engine executable in its folder.
inline constexpr const char* kEngineExecutableName = "aria2c";

// The folder of the engine: exePath before the first occurrence of the executable's name,
// so it ends with "/".
Text EngineFolder(const Text& exePath);

// `params` with every empty text replaced by its default. `buildSecret` is the secret of the
// build's settings; when it is empty a fresh random secret is made.
EngineLaunchParams WithEngineDefaults(EngineLaunchParams params, const std::string& buildSecret);

// The engine's arguments (UTF-8, without the program itself), in the order the engine reads
// them. The secret is not among them: any local user can read a process's arguments.
std::vector<std::string> EngineArguments(const EngineLaunchParams& params, const Text& externalIp,
                                         long processId);

// 32 random hexadecimal digits.
std::string MakeRpcSecret();

// The engine's file of trusted certificate authorities when the program trusts the PEM file
// `extraBundle` beside the system's store: `path`, written with the certificates of
// `systemBundle` (the system's store as one file) followed by those of `extraBundle`, since
// the engine trusts the file it is given instead of the system's store, not beside it. When
// `extraBundle` cannot be read the result is `extraBundle` itself, so the engine fails every
// TLS connection as the rest of the program does rather than trust less than it was told;
// "" when `path` cannot be written.
Text WriteEngineCaCertificates(const Text& path, const std::string& systemBundle,
                               const std::string& extraBundle);

// Puts `secret` into the engine's configuration file in place of any earlier one; the file
// is rewritten readable by its owner only. False when it cannot be written or the secret
// holds a line break.
bool WriteEngineSecret(const Text& confPath, const std::string& secret);

}  // namespace corvane
