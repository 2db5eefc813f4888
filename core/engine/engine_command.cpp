/*
 * Turns partly filled launch parameters into what the engine reads: a command line and files on
 * disk. WithEngineDefaults has to run before EngineArguments, which copies the fields as they
 * stand and would pass an empty port or path through. The secret travels apart from the arguments,
 * through the configuration file WriteEngineSecret rewrites, so that call and "--conf-path" must
 * use the same confPath. No state is kept between calls.
 */
#include "core/engine/engine_command.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/platform/durable_file.h"
#include "core/platform/paths.h"
#include "core/process/write_all.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"

namespace corvane {
namespace {

void Default(Text& value, const Text& fallback) {
    if (value.empty()) {
        value = fallback;
    }
}

}  // namespace

Text EngineFolder(const Text& exePath) {
    // "/opt/x/aria2c" gives "/opt/x/"; callers rely on the trailing slash and append file names
    // directly.
    return TextLeftOf(exePath, kEngineExecutableName);
}

EngineLaunchParams WithEngineDefaults(EngineLaunchParams params, const std::string& buildSecret) {
    const Text folder = EngineFolder(params.exePath);
    Default(params.confPath, folder + "aria2.conf");
    Default(params.sessionPath, folder + "aria2.session");
    Default(params.rpcPort, "7022");
    Default(params.listenPort, "7055");
    Default(params.dhtPort, "7033");
    // The fallback is computed before Default looks at the value, so with an empty buildSecret a
    // random secret is drawn even if params already holds one, and is then dropped.
    Default(params.rpcSecret, buildSecret.empty() ? MakeRpcSecret() : buildSecret);
    return params;
}

std::vector<std::string> EngineArguments(const EngineLaunchParams& params, const Text& externalIp,
                                         long processId) {
    const Text folder = EngineFolder(params.exePath);
    // Each value is one argument, so a folder with spaces in its name stays whole.
    std::vector<std::string> arguments = {
        "--conf-path=" + GbkToUtf8(params.confPath),
        "--input-file=" + GbkToUtf8(params.sessionPath),
        "--rpc-listen-port=" + GbkToUtf8(params.rpcPort),
        "--listen-port=" + GbkToUtf8(params.listenPort),
        "--dht-listen-port=" + GbkToUtf8(params.dhtPort),
        "--enable-rpc=true",
        "--disable-ipv6=false",
        "--enable-dht=true",
        "--enable-dht6=true",
        "--dht-file-path=" + GbkToUtf8(folder + "dht.dat"),
        "--dht-file-path6=" + GbkToUtf8(folder + "dht6.dat"),
        "--bt-external-ip=" + GbkToUtf8(externalIp),
        "--stop-with-process=" + std::to_string(processId),
    };
    // Left out altogether when empty, so the engine keeps its own default instead of receiving an
    // empty file name.
    if (!params.caCertificate.empty()) {
        arguments.push_back("--ca-certificate=" + GbkToUtf8(params.caCertificate));
    }
    return arguments;
}

std::string MakeRpcSecret() {
    unsigned char bytes[16] = {};
    std::size_t filled = 0;
    // getrandom only comes up short when interrupted; a bounded number of retries suffices.
    for (int attempt = 0; filled < sizeof bytes && attempt < 16; ++attempt) {
        // Continues where the last call stopped: after 10 bytes the next call asks for 6 at offset
        // 10. A result of -1 leaves `filled` alone and the same request is repeated.
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        }
    }
    return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Text WriteEngineCaCertificates(const Text& path, const std::string& systemBundle,
                               const std::string& extraBundle) {
    std::ifstream extra(extraBundle, std::ios::binary);
    std::stringstream extraText;
    extraText << extra.rdbuf();
    // A failed open shows in the stream's state, an empty file only in the empty text, so both are
    // tested.
    if (!extra || extraText.str().empty()) {
        return Utf8ToGbk(extraBundle);
    }
    // A system without a store of its own leaves only the extra certificates.
    std::ifstream system(systemBundle, std::ios::binary);
    std::stringstream all;
    all << system.rdbuf();
    std::string text = all.str();
    // Without this break the last END line of the system's bundle would run into the first BEGIN
    // line of the extra one.
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += extraText.str();
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings a failed write to light before success is reported; a failed open also
    // ends in "".
    return out.flush() ? path : Text();
}

bool WriteEngineSecret(const Text& confPath, const std::string& secret) {
    // A line break would end the option early and turn the rest of the secret into a line of its
    // own.
    if (secret.find_first_of("\r\n") != std::string::npos) {
        return false;
    }
    const std::filesystem::path path = FsPath(confPath);
    std::string kept;
    {
        // A missing file yields no lines, so the result then holds just the secret. The inner
        // scope closes the file before it is replaced.
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // Tests the start of the line only: repeated secret lines all go, while "#rpc-secret="
            // stays.
            if (line.rfind("rpc-secret=", 0) != 0) {
                kept += line + "\n";
            }
        }
    }
    kept += "rpc-secret=" + secret + "\n";
    // A new file made private from the start, then put in place of the old one, so the secret
    // is never readable by others, not even for a moment.
    std::string error;
    return WriteFileDurably(path, kept, error, 0600);
}

}  // namespace corvane
