// The one-time check after the start with the real engine on a real main window: each of its
// failures with its texts, the task ended and the files left as the next start needs them; and
// a package already on disk, installed without a request or downloaded again beside its
// control file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/engine/control_file.h"
#include "core/engine/engine_client.h"
#include "core/platform/ini_file.h"
#include "core/shell/window_commands.h"
#include "core/text/encoding.h"
#include "tests/ui/download_flow_fixture.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using flowtest::DownloadFlowTest;
using flowtest::kCheckMs;
using flowtest::kPackageSize;
using flowtest::Payload;
using test::kNoCheckMs;
using test::ReadFile;
using test::Utf8;

// The one-time check's three failures, each with its texts on the controls.
struct FailureCase {
    const char* name;
    enum class Server { Stalling, Silent, NotAnAddress } server;
    std::int64_t freeSpaceMiB;
    int page;             // the wizard page afterwards
    const char* status;   // 标签EX10 afterwards
    std::string editBox;  // 编辑框EX2, "%ADDRESS%" standing for the share address's end
    bool filesDeleted;
    bool webPageOpened;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class HealthCheckTest : public DownloadFlowTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(HealthCheckTest, ReportsTheFailureAndEndsTheTask) {
    const FailureCase& c = GetParam();
    switch (c.server) {
        case FailureCase::Server::Stalling:
            // The size is announced, then nothing comes.
            server.Reply("/client.7z",
                         {.headerLines = {"Content-Length: " + std::to_string(kPackageSize)}});
            state.remote.shareAddress = server.Url("/client.7z");
            break;
        case FailureCase::Server::Silent:
            server.Reply("/client.7z", {.silent = true});
            state.remote.shareAddress = server.Url("/client.7z");
            break;
        case FailureCase::Server::NotAnAddress:
            state.remote.shareAddress = "获取失败"_gbk;
            break;
    }
    MakeFlow(kCheckMs, c.freeSpaceMiB);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return window.时钟1->IsRunning(); }));
    EXPECT_EQ(measured, std::vector<Text>{DownloadDir()});
    const Text gid = flow->Job().Gid();
    EXPECT_EQ(gid.empty(), c.server == FailureCase::Server::NotAnAddress);
    if (c.server == FailureCase::Server::Stalling) {
        ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(PackagePath()); }));
    }
    ASSERT_TRUE(test::WaitUntil([&] { return !window.时钟2->IsRunning(); }, 10s));

    EXPECT_FALSE(window.时钟1->IsRunning());
    EXPECT_EQ(window.WizardPage(), c.page);
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), c.status);
    std::string editBox = c.editBox;
    if (auto at = editBox.find("%ADDRESS%"); at != std::string::npos) {
        const Text& address = state.remote.shareAddress;
        editBox.replace(
            at, 9,
            GbkToUtf8(address.substr(address.size() - std::min<std::size_t>(address.size(), 10))));
    }
    EXPECT_EQ(Utf8(window.窗口EX2->编辑框EX2->toPlainText()), editBox);
    EXPECT_FALSE(window.窗口EX2->isHidden());
    EXPECT_FALSE(window.窗口EX2->编辑框EX2->isHidden());
    EXPECT_FALSE(window.窗口EX2->按钮EX1->isHidden());
    EXPECT_TRUE(window.窗口EX2->信息框_内容->isHidden());
    EXPECT_EQ(opened,
              c.webPageOpened ? std::vector<Text>{state.webPageAddress} : std::vector<Text>{});

    // The engine has dropped the task, and left nothing behind that it writes later.
    Text removed = gid;
    const Text after = QueryStatus(state.engine, removed).statusText;
    EXPECT_TRUE(after.empty() || after == "无项目"_gbk) << GbkToUtf8(after);
    if (c.filesDeleted) {
        EXPECT_TRUE(test::WaitUntil([&] {
            return !std::filesystem::exists(PackagePath()) &&
                   !std::filesystem::exists(ControlPath());
        }));
    } else if (c.server == FailureCase::Server::Stalling) {
        // A slow server is no reason to lose the download: the next start resumes from the
        // engine's whole control file.
        EXPECT_TRUE(test::WaitUntil([&] {
            return std::filesystem::exists(PackagePath()) &&
                   ReadControlRecord(ReadFile(ControlPath())).has_value();
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HealthCheckTest,
    testing::Values(
        FailureCase{"NoSpace", FailureCase::Server::Stalling, 1, 2, "0%",
                    "错误ID后8位：23456789\n提示：需要4MB 当前选择位置剩余1MB\n"
                    "剩余空间不足，请更换下载位置",
                    true, false},
        FailureCase{
            "StalledResume", FailureCase::Server::Stalling, 1 << 20, 3, "请重新运行下载器下载",
            "错误ID后8位：23456789\n提示：文件续传失败，请重新运行下载器重新下载", false, false},
        FailureCase{
            "UnknownSize", FailureCase::Server::Silent, 1 << 20, 3, "下载失败请重试或官网下载",
            "错误ID后8位：23456789\n地址ID后10位：%ADDRESS%\n提示：请联系管理员", true, true},
        FailureCase{"RefusedAddress", FailureCase::Server::NotAnAddress, 1 << 20, 3,
                    "下载失败请重试或官网下载",
                    "错误ID后8位：23456789\n地址ID后10位：%ADDRESS%\n提示：请联系管理员", false,
                    true}),
    [](const testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

// A package already on disk without the engine's control file goes to the install flow at
// once; with the control file beside it the download is started again.
class CompletenessTest : public DownloadFlowTest, public testing::WithParamInterface<bool> {};

TEST_P(CompletenessTest, InstallsAFinishedPackageWithoutAnyRequest) {
    const bool controlFile = GetParam();
    server.Reply("/client.7z", {.body = Payload()});
    state.remote.shareAddress = server.Url("/client.7z");
    std::ofstream(PackagePath(), std::ios::binary) << "finished";
    if (controlFile) {
        std::ofstream(ControlPath(), std::ios::binary) << "partial";
    }
    MakeFlow(kNoCheckMs);

    PressStart();
    EXPECT_EQ(window.WizardPage(), 3);
    EXPECT_EQ(ReadIniValue(DownloadSettingsPath(state.workDir), "配置"_gbk, "下载目录"_gbk),
              DownloadDir());
    if (controlFile) {
        ASSERT_TRUE(test::WaitUntil([&] { return window.时钟1->IsRunning(); }));
        EXPECT_FALSE(flow->Job().Gid().empty());
        EXPECT_EQ(installs, 0);
    } else {
        EXPECT_EQ(installs, 1);
        EXPECT_FALSE(flow->Resolving());
        test::Pump(300ms);
        EXPECT_TRUE(server.Requests().empty());
        EXPECT_TRUE(flow->Job().Gid().empty());
        EXPECT_FALSE(window.时钟1->IsRunning());
        EXPECT_FALSE(window.时钟2->IsRunning());
    }
}

INSTANTIATE_TEST_SUITE_P(ControlFile, CompletenessTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Present" : "Absent";
                         });

}  // namespace
}  // namespace corvane
