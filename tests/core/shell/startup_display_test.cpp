#include "core/shell/startup_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/platform/ini_file.h"
#include "core/text/encoding.h"
#include "tests/support/curl_environment.h"
#include "tests/support/gzip_bomb.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::TempDir;

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

// Records what the startup asked of the windows, in order.
class RecordingWindow : public StartupWindow {
  public:
    void SetTitle(const Text& title) override { calls.push_back("title:" + title); }
    void UseDefaultPicture() override { calls.push_back("default picture"); }
    void SetPicture(const Bytes& image) override { calls.push_back("picture:" + image); }
    void HideMusicCheckBox() override { calls.push_back("hide music"); }
    void SetNoticeText(const Text& text) override { calls.push_back("notice:" + text); }
    void ShowNoticePanel() override { calls.push_back("show notice"); }
    void CloseSplash() override { calls.push_back("close splash"); }
    void ShowFatalMessage(const Text& text, const Text&) override {
        calls.push_back("fatal:" + text);
    }
    void OpenAddress(const Text& address) override { calls.push_back("open:" + address); }
    void EndProcess() override { calls.push_back("end"); }

    std::vector<std::string> calls;
};

TEST(ApplyRemoteDisplay, PictureMusicAndNoticeAsTheDocumentSays) {
    struct Case {
        const char* name;
        Text imageUrl, musicUrl, autoExpand;
        std::vector<std::string> calls;    // asked of the window
        std::vector<std::string> fetched;  // addresses fetched, each with the body's cap
        std::string musicFile;             // content written, "-" for no file
    };
    const Text notice = "公告"_gbk;
    const std::vector<Case> cases = {
        {"nothing configured",
         "",
         "",
         "",
         {"default picture", "hide music", "notice:" + notice},
         {},
         "-"},
        {"default picture and music, notice opens",
         "默认"_gbk,
         "默认"_gbk,
         "是"_gbk,
         {"default picture", "show notice", "notice:" + notice},
         {"http://127.0.0.1:1/bgm.mp3 64 MiB"},
         "body of http://127.0.0.1:1/bgm.mp3"},
        {"own picture and music",
         "http://127.0.0.1:1/p.png",
         "http://127.0.0.1:1/m.mp3",
         "否"_gbk,
         {"picture:body of http://127.0.0.1:1/p.png", "notice:" + notice},
         {"http://127.0.0.1:1/p.png 16 MiB", "http://127.0.0.1:1/m.mp3 64 MiB"},
         "body of http://127.0.0.1:1/m.mp3"},
        {"failed fetches",
         "http://127.0.0.1:1/fail",
         "http://127.0.0.1:1/fail",
         " 是"_gbk,
         {"picture:", "notice:" + notice},
         {"http://127.0.0.1:1/fail 16 MiB", "http://127.0.0.1:1/fail 64 MiB"},
         "-"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RemoteConfig remote;
        remote.imageUrl = c.imageUrl;
        remote.musicUrl = c.musicUrl;
        remote.noticeAutoExpand = c.autoExpand;
        remote.noticeText = notice;
        Settings settings;
        settings.musicDefault = "http://127.0.0.1:1/bgm.mp3";
        std::vector<std::string> fetched;
        FetchRoutine fetch = [&](const Text& address, std::size_t maxBytes) -> Bytes {
            fetched.push_back(address + " " + std::to_string(maxBytes / kMebibyte) + " MiB");
            return address.ends_with("fail") ? Bytes() : "body of " + address;
        };
        RecordingWindow window;
        std::string musicFile = dir.File("Bgm.mp3");

        ApplyRemoteDisplay(remote, settings, window, fetch, musicFile);

        EXPECT_EQ(window.calls, c.calls) << c.name;
        EXPECT_EQ(fetched, c.fetched) << c.name;
        std::ifstream in(musicFile, std::ios::binary);
        std::string written = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "-";
        EXPECT_EQ(written, c.musicFile) << c.name;
    }
}

TEST(ApplyRemoteDisplay, APictureOrMusicPastItsLimitIsNotTaken) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // Zeros sent compressed: the limits count what the body inflates to.
    test::RecordingServer server;
    auto serve = [&](const std::string& path, std::size_t size) {
        server.Reply(path,
                     {.headerLines = {"Content-Encoding: gzip"}, .body = test::GzipOfZeros(size)});
        return server.Url(path);
    };
    struct Case {
        const char* name;
        std::string picture, music;
        std::size_t pictureBytes;  // what the window gets
        std::string musicFile;     // "-" for no file, else its size
    };
    const Case cases[] = {
        {"both at their limits", serve("/p16.png", 16 * kMiB), serve("/m64.mp3", 64 * kMiB),
         16 * kMiB, std::to_string(64 * kMiB)},
        {"both one byte past", serve("/p16+1.png", 16 * kMiB + 1),
         serve("/m64+1.mp3", 64 * kMiB + 1), 0, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RemoteConfig remote;
        remote.imageUrl = c.picture;
        remote.musicUrl = c.music;
        Settings settings;
        std::size_t pictureBytes = 1;
        class SizeWindow : public RecordingWindow {
          public:
            explicit SizeWindow(std::size_t& bytes) : bytes_(bytes) {}
            void SetPicture(const Bytes& image) override { bytes_ = image.size(); }

          private:
            std::size_t& bytes_;
        } window(pictureBytes);
        const std::string musicFile = dir.File("Bgm.mp3");

        ApplyRemoteDisplay(
            remote, settings, window,
            [&settings](const Text& address, std::size_t maxBytes) {
                return FetchDisplayBody(settings, address, maxBytes);
            },
            musicFile);

        EXPECT_EQ(pictureBytes, c.pictureBytes);
        std::error_code error;
        const auto size = std::filesystem::file_size(musicFile, error);
        EXPECT_EQ(error ? "-" : std::to_string(size), c.musicFile);
    }
}

TEST(MusicAddress, NoneDefaultOrConfigured) {
    Settings settings;
    settings.musicDefault = "http://127.0.0.1:1/默认.mp3";
    RemoteConfig remote;
    EXPECT_EQ(MusicAddress(remote, settings), "");
    remote.musicUrl = "默认"_gbk;
    EXPECT_EQ(MusicAddress(remote, settings), "http://127.0.0.1:1/默认.mp3"_gbk);
    remote.musicUrl = "http://127.0.0.1:1/x.mp3";
    EXPECT_EQ(MusicAddress(remote, settings), "http://127.0.0.1:1/x.mp3");
    RemoteConfig picture;
    EXPECT_TRUE(UsesDefaultPicture(picture));
    picture.imageUrl = "默认"_gbk;
    EXPECT_TRUE(UsesDefaultPicture(picture));
    picture.imageUrl = "默认 "_gbk;
    EXPECT_FALSE(UsesDefaultPicture(picture));
}

}  // namespace
}  // namespace corvane
