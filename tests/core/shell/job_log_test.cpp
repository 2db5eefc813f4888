// The job log: what an address becomes in it, and the rotation that keeps the folder small.

#include "core/shell/download/job_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(JobLog, AddressesLoseTheirSecrets) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://cdn.drive.test/f/pkg.7z?sign=abc&t=1", "https://cdn.drive.test/f/pkg.7z"},
        {"http://user:pass@127.0.0.1:8080/a?x#frag", "http://127.0.0.1:8080/a"},
        {"http://host.test", "http://host.test/"},
        {"http://host.test?token=1", "http://host.test/"},
        {"http://host.test/a#b?c", "http://host.test/a"},
        {"magnet:?xt=urn:btih:0123", "(no address)"},
        {"", "(no address)"},
        {"://x", "(no address)"},
        {"http://h/a\r\nforged line", "http://h/a??forged line"},
    };
    for (const auto& [address, logged] : cases) {
        EXPECT_EQ(LoggedAddress(address), logged) << address;
    }
    EXPECT_EQ(LoggedText("failed at https://h.test/p?sig=SECRET, tried 2 times\n"),
              "failed at https://h.test/p, tried 2 times ");
}

// Past its size a file moves aside; never more than the file limit of them, the newest lines
// in job.log, each line with its time.
TEST(JobLog, RotatesWithinItsLimits) {
    test::TempDir dir;
    RotatingJobLog log(dir.path().string() + "/logs/", 1000, 5);
    const std::string filler(80, 'x');
    for (int i = 0; i < 200; ++i) {
        log.Note("step " + std::to_string(i) + " " + filler);
    }
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) {
        ++files;
        EXPECT_LE(fs::file_size(entry.path()), 1000u) << entry.path();
    }
    EXPECT_EQ(files, 5);
    const std::string newest = test::ReadFile(dir.path() / "logs" / "job.log");
    EXPECT_NE(newest.find("step 199 "), std::string::npos);
    EXPECT_EQ(newest.find("step 100 "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "logs" / "job.log.4"));
    EXPECT_FALSE(fs::exists(dir.path() / "logs" / "job.log.5"));
    // "YYYY-MM-DD HH:MM:SS.mmm step …"
    EXPECT_EQ(newest.find(' '), 10u);
    EXPECT_EQ(newest.substr(24, 5), "step ");
}

// Files already in the folder larger than the bound (an older version's, a game's output) are
// cut to their newest part when they move aside: the folder stays within its bound whatever
// was there before.
TEST(JobLog, TheFolderKeepsItsBoundWhateverWasThere) {
    test::TempDir dir;
    const std::string big = std::string(3000, 'o') + "newest old line\n";
    dir.Write("logs/job.log", big);
    dir.Write("logs/job.log.2", std::string(5000, 'p'));
    RotatingJobLog log(dir.path().string() + "/logs/", 1000, 5);
    log.Note("first line of this job");
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) {
        EXPECT_LE(fs::file_size(entry.path()), 1000u) << entry.path();
        total += fs::file_size(entry.path());
    }
    EXPECT_LE(total, 5000u);
    const std::string kept = test::ReadFile(dir.path() / "logs" / "job.log.1");
    EXPECT_EQ(kept, big.substr(big.size() - 1000));
    EXPECT_NE(test::ReadFile(dir.path() / "logs" / "job.log").find("first line"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane
