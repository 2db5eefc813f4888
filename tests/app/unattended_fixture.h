#pragma once

// What the tests of the real program's unattended mode share: the imitated document service,
// a settings file pointing at it, a package of 7-Zip's making and one run of the program.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/mock_services/mock_services.h"
#include "version.h"

namespace corvane::test {

// The document the stock build carries the identifier of.
inline constexpr const char* kDocumentId = "CorvaneDemoDocument";
// The package file name of the stock build.
inline constexpr const char* kPackageName = "客户端.7z";
// The ports the program's engine prefers: RPC, BitTorrent, DHT.
inline constexpr int kRpcPort = 7022;
inline constexpr int kListenPort = 7055;
inline constexpr int kDhtPort = 7033;

class UnattendedTest : public testing::Test {
  protected:
    void SetUp() override;

    // Writes the settings file: the document service, no address lookup, and `extra` lines.
    void WriteSettings(const std::string& extra = {});
    // A package holding `program` (a shell script that leaves a mark) at `programPath`.
    std::string MakePackage(const std::string& programPath);
    // The document of a package `address` serves, whose program is launch.sh.
    void UseDocument(const std::string& address);
    // This copy's folder in the data folder "home", and its working directory.
    std::filesystem::path DataFolder() const { return dir.path() / "home" / CORVANE_APP_ID; }
    std::filesystem::path WorkDir() const { return DataFolder() / "datatemp"; }
    // The program with the window on screen (off screen here), as a user starts it.
    ProgramResult RunWindow(std::chrono::milliseconds limit);
    // With pictures of every step in dir/pictures unless `pictures` is false; `started` hears
    // the program's process id.
    ProgramResult RunUnattended(std::vector<std::string> extra = {},
                                const std::map<std::string, std::optional<std::string>>& env = {},
                                bool pictures = true,
                                const std::function<void(int pid)>& started = {});
    // The program is started detached: its mark comes a moment after the installer ends.
    std::string WaitForMark();

    TempDir dir;
    mock::MockServices services;
    std::string settingsFile;
};

}  // namespace corvane::test
