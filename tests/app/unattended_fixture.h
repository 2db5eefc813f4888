#pragma once

// What the tests of the real program's unattended mode share: the imitated document service,
// a settings file pointing at it, a package of 7-Zip's making and one run of the program.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::test {

// The document the stock build carries the identifier of.
inline constexpr const char* kDocumentId = "CorvaneDemoDocument";
// The package file name of the stock build.
inline constexpr const char* kPackageName = "客户端.7z";
// The port the program's engine listens on.
inline constexpr std::uint16_t kEnginePort = 7022;

class UnattendedTest : public testing::Test {
  protected:
    void SetUp() override;
    // An engine the program left running ends about two seconds after it; the next run needs
    // its port.
    void TearDown() override;

    // Writes the settings file: the document service, no address lookup, and `extra` lines.
    void WriteSettings(const std::string& extra = {});
    // A package holding `program` (a shell script that leaves a mark) at `programPath`.
    std::string MakePackage(const std::string& programPath);
    ProgramResult RunUnattended(std::vector<std::string> extra = {},
                                const std::map<std::string, std::optional<std::string>>& env = {});
    // The program is started detached: its mark comes a moment after the installer ends.
    std::string WaitForMark();

    TempDir dir;
    mock::MockServices services;
    std::string settingsFile;
};

}  // namespace corvane::test
