#include "core/config/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace corvane {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(Settings, DefaultsWithoutAFile) {
    ScopedEnv env("CORVANE_SETTINGS", nullptr);
    SettingsResult result = LoadSettingsFromEnvironment();
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.settings.docsTencent, "https://docs.qq.com");
    EXPECT_EQ(result.settings.drive123pan, "https://www.123pan.com");
    EXPECT_EQ(result.settings.keyIlanzou, "lanZouY-disk-app");
    EXPECT_EQ(result.settings.engineRpcSecret, "");
    EXPECT_EQ(result.settings.netIpLookup, "http://ip.tool.chinaz.com/");
    EXPECT_EQ(result.settings.documentCap, 8u << 20);
    EXPECT_EQ(result.settings.driveReplyCap, 8u << 20);
    EXPECT_EQ(result.settings.pictureCap, 16u << 20);
    EXPECT_EQ(result.settings.musicCap, 64u << 20);
    EXPECT_EQ(result.settings.engineReplyCap, 4u << 20);
    EXPECT_EQ(result.settings.resolveDeadlineSeconds, 60);
    EXPECT_EQ(result.settings.gameRunner, "");
    EXPECT_EQ(result.settings.gameLocale, "zh_CN");
    EXPECT_EQ(SettingKeys().size(), 25u);
    for (std::string_view key : SettingKeys()) {
        EXPECT_TRUE(SettingValue(result.settings, key).has_value()) << key;
    }
    EXPECT_FALSE(SettingValue(result.settings, "drive.unknown").has_value());
}

TEST(Settings, FileOverridesOnlyWhatItNames) {
    TempDir dir;
    std::string ca =
        dir.Write("ca.pem", test::MakeCertificateAuthority("Corvane Test CA").certificatePem);
    std::string path = dir.Write("s.ini",
                                 "\xEF\xBB\xBF# loopback services\n"
                                 "docs.tencent = http://127.0.0.1:8080\n"
                                 "\n"
                                 "; an origin may end in one slash\n"
                                 "drive.123pan=http://127.0.0.1:9/\r\n"
                                 "engine.rpcSecret=s3cret=with=equals\n"
                                 "net.ipLookup=\n"
                                 "drive.ecpan=https://[::1]:8443\n"
                                 "limit.musicMiB = 128\n"
                                 "limit.documentMiB=8\n"
                                 "resolve.deadlineSeconds=5\n"
                                 "game.runner=/opt/proton/files/bin/wine\n"
                                 "game.protonPath=/opt/GE-Proton\n"
                                 "game.locale=ja_JP\n"
                                 "tls.caBundle=" +
                                     ca + "\n");
    ScopedEnv env("CORVANE_SETTINGS", path.c_str());
    SettingsResult result = LoadSettingsFromEnvironment();
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.settings.docsTencent, "http://127.0.0.1:8080");
    EXPECT_EQ(result.settings.drive123pan, "http://127.0.0.1:9");
    EXPECT_EQ(result.settings.engineRpcSecret, "s3cret=with=equals");
    EXPECT_EQ(result.settings.netIpLookup, "");
    EXPECT_EQ(result.settings.tlsCaBundle, ca);
    EXPECT_EQ(result.settings.driveEcpan, "https://[::1]:8443");
    EXPECT_EQ(result.settings.musicCap, 128u << 20);
    EXPECT_EQ(SettingValue(result.settings, "limit.musicMiB"), "128");
    EXPECT_EQ(result.settings.documentCap, 8u << 20);
    EXPECT_EQ(result.settings.resolveDeadlineSeconds, 5);
    EXPECT_EQ(SettingValue(result.settings, "resolve.deadlineSeconds"), "5");
    EXPECT_EQ(result.settings.docsShimo, "https://shimo.im");
    EXPECT_EQ(result.settings.gameRunner, "/opt/proton/files/bin/wine");
    EXPECT_EQ(result.settings.gameProtonPath, "/opt/GE-Proton");
    EXPECT_EQ(result.settings.gameLocale, "ja_JP");
}

TEST(Settings, BadFilesNameTheFileAndTheLine) {
    TempDir dir;
    const std::string notCertificates = dir.Write("notes.pem", "-----BEGIN CERTIFICATE-----\n");
    struct Case {
        std::string content;
        std::string message;  // expected after "settings file PATH"
    };
    const Case cases[] = {
        {"docs.tencent=http://127.0.0.1:1\nno equals sign\n", ", line 2: expected key=value"},
        {"drive.nowhere=http://x\n", ", line 1: unknown key \"drive.nowhere\""},
        {"\n\ndocs.shimo=ftp://x\n", ", line 3: docs.shimo: expected an origin"},
        {"drive.ecpan=https://host/path\n", ", line 1: drive.ecpan: expected an origin"},
        {"drive.ecpan=https://\n", ", line 1: drive.ecpan: expected an origin"},
        {"net.timeServer=www.example.com\n", ", line 1: net.timeServer: expected an http"},
        {"tls.caBundle=/nonexistent/ca.pem\n", ", line 1: tls.caBundle: cannot read the file"},
        // Values the program could not use: a control character would end the engine's start
        // or split a request line, a port past 65535 connects nowhere, a certificate file
        // without certificates fails every TLS connection.
        {"key.ilanzou=abc\n\nengine.rpcSecret=abc\rdef\n",
         ", line 3: engine.rpcSecret: holds a control character (byte 0x0D)"},
        {"engine.rpcSecret=a\tb\n", ", line 1: engine.rpcSecret: holds a control character"},
        {"key.feijipan=x\x7Fy\n", ", line 1: key.feijipan: holds a control character (byte 0x7F)"},
        {"drive.123pan=http://127.0.0.1:99999999\n",
         ", line 1: drive.123pan: expected a port from 1 to 65535, not \"99999999\""},
        {"docs.shimo=https://shimo.im:0\n", ", line 1: docs.shimo: expected a port from 1"},
        {"docs.shimo=https://shimo.im:\n", ", line 1: docs.shimo: expected a port from 1"},
        {"docs.shimo=https://shimo.im:8o\n", ", line 1: docs.shimo: expected a port from 1"},
        {"docs.shimo=https://:8080\n", ", line 1: docs.shimo: expected a host"},
        // A name and password would travel with every request to the service.
        {"drive.ecpan=http://user:pass@127.0.0.1:8080\n",
         ", line 1: drive.ecpan: expected an origin without a user name or password"},
        {"docs.tencent=https://user@docs.qq.com\n",
         ", line 1: docs.tencent: expected an origin without a user name or password"},
        {"drive.123pan=http://@127.0.0.1\n",
         ", line 1: drive.123pan: expected an origin without a user name or password"},
        {"tls.caBundle=" + notCertificates + "\n",
         ", line 1: tls.caBundle: expected a file of PEM certificates"},
        // A device would be read for ever.
        {"tls.caBundle=/dev/zero\n", ", line 1: tls.caBundle: expected a file of PEM"},
        // The limits may be raised, never lowered.
        {"limit.pictureMiB=15\n", ", line 1: limit.pictureMiB: expected a whole number of MiB"},
        {"limit.engineReplyMiB=4.5\n", ", line 1: limit.engineReplyMiB: expected a whole"},
        {"limit.documentMiB=99999999999999999999\n", ", line 1: limit.documentMiB: expected"},
        // A deadline of nothing would fail every source at once; one past an hour is a typo.
        {"resolve.deadlineSeconds=0\n",
         ", line 1: resolve.deadlineSeconds: expected a whole "
         "number of seconds from 1 to 3600"},
        {"resolve.deadlineSeconds=3601\n", ", line 1: resolve.deadlineSeconds: expected"},
        {"resolve.deadlineSeconds=-5\n", ", line 1: resolve.deadlineSeconds: expected"},
        {"resolve.deadlineSeconds=1.5\n", ", line 1: resolve.deadlineSeconds: expected"},
        {"resolve.deadlineSeconds=\n", ", line 1: resolve.deadlineSeconds: expected"},
        // A runner found through our working directory would depend on where we were started.
        {"game.runner=proton\n",
         ", line 1: game.runner: expected umu, wine or the absolute path of a program"},
        {"game.runner=bin/wine\n", ", line 1: game.runner: expected umu, wine or the absolute"},
        {"game.protonPath=GE-Proton\n", ", line 1: game.protonPath: expected an absolute path"},
    };
    for (const Case& c : cases) {
        std::string path = dir.Write("bad.ini", c.content);
        SettingsResult result = LoadSettingsFile(path);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error.rfind("settings file " + path + c.message, 0), 0u) << result.error;
        // Nothing of a bad file is kept.
        EXPECT_EQ(result.settings.docsTencent, "https://docs.qq.com");
    }
}

// Files that could hold the open or the read for ever, named by the settings or as the settings
// file itself: each is refused, naming the file (and the line), without waiting on it.
TEST(Settings, FilesThatCouldBlockAreRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.File("bundle.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.File("bundle.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path;     // the settings file
        std::string message;  // expected after "settings file PATH"
    };
    const Case cases[] = {
        {dir.Write("fifo.ini", "# extra roots\n\ntls.caBundle=" + fifo + "\n"),
         ", line 3: tls.caBundle: expected a file of PEM certificates, not a FIFO: " + fifo},
        {dir.Write("socket.ini", "tls.caBundle=" + socketPath + "\n"),
         ", line 1: tls.caBundle: expected a file of PEM certificates, not a socket: " +
             socketPath},
        {dir.Write("device.ini", "tls.caBundle=/dev/null\n"),
         ", line 1: tls.caBundle: expected a file of PEM certificates, not a device: /dev/null"},
        {fifo, ": not a regular file (a FIFO)"},
        {"/dev/null", ": not a regular file (a device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto load = std::async(std::launch::async, [&] { return LoadSettingsFile(c.path); });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Release a read stuck on the FIFO, so the failure is reported instead of a hang.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                close(writer);
            }
            ADD_FAILURE() << "the load waited on the file";
        }
        const SettingsResult result = load.get();
        EXPECT_EQ(result.error, "settings file " + c.path + c.message);
        EXPECT_EQ(result.settings.tlsCaBundle, "");
    }
    close(listener);
}

TEST(Settings, MissingFileIsAnError) {
    TempDir dir;
    SettingsResult missing = LoadSettingsFile(dir.File("absent.ini"));
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error.find("absent.ini: cannot be read"), std::string::npos);
    SettingsResult directory = LoadSettingsFile(dir.path().string());
    EXPECT_FALSE(directory.ok());
    EXPECT_NE(directory.error.find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace corvane
