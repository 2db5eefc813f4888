/*
 * Checks the pure and file-writing steps that prepare an engine start. WithEngineDefaults fills
 * whatever the parameters leave empty, mostly from the directory of exePath, and EngineArguments
 * turns the filled parameters into the argument list, so the tests call them in that order. The
 * secret takes another way: WriteEngineSecret puts it into the configuration file, and the
 * arguments must not show it. Paths go in as GBK and come out as UTF-8 in the arguments.
 */
#include "core/engine/engine_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

TEST(EngineCommand, DefaultsAndArgumentsInOrder) {
    EngineLaunchParams params;
    params.exePath = "/home/u/.local/share/datatemp/aria2c";
    EngineLaunchParams filled = WithEngineDefaults(params, "build-secret");
    EXPECT_EQ(filled.confPath, "/home/u/.local/share/datatemp/aria2.conf");
    EXPECT_EQ(filled.sessionPath, "/home/u/.local/share/datatemp/aria2.session");
    EXPECT_EQ(filled.rpcPort, "7022");
    EXPECT_EQ(filled.listenPort, "7055");
    EXPECT_EQ(filled.dhtPort, "7033");
    EXPECT_EQ(filled.rpcSecret, "build-secret");

    // The order matters as well as the content: the next test picks arguments by index, such as 11
    // for the external address.
    const std::vector<std::string> expected = {
        "--conf-path=/home/u/.local/share/datatemp/aria2.conf",
        "--input-file=/home/u/.local/share/datatemp/aria2.session",
        "--rpc-listen-port=7022",
        "--listen-port=7055",
        "--dht-listen-port=7033",
        "--enable-rpc=true",
        "--disable-ipv6=false",
        "--enable-dht=true",
        "--enable-dht6=true",
        "--dht-file-path=/home/u/.local/share/datatemp/dht.dat",
        "--dht-file-path6=/home/u/.local/share/datatemp/dht6.dat",
        "--bt-external-ip=",
        "--stop-with-process=4242",
    };
    EXPECT_EQ(EngineArguments(filled, "", 4242), expected);
    // Looking for the bare word catches both the value "build-secret" and an option such as
    // --rpc-secret.
    for (const std::string& arg : EngineArguments(filled, "", 4242)) {
        EXPECT_EQ(arg.find("secret"), std::string::npos) << arg;
    }
}

TEST(EngineCommand, GivenValuesWinAndPathsStayWhole) {
    EngineLaunchParams params;
    params.exePath = "/home/with space/数据/aria2c"_gbk;
    params.confPath = "/etc/other.conf";
    params.rpcPort = "17022";
    params.rpcSecret = "given";
    EngineLaunchParams filled = WithEngineDefaults(params, "");
    EXPECT_EQ(filled.rpcSecret, "given");
    std::vector<std::string> args = EngineArguments(filled, "203.0.113.7", 1);
    EXPECT_EQ(args[0], "--conf-path=/etc/other.conf");
    // The bytes are the UTF-8 form of the two characters given as GBK. The space needs no quoting,
    // because each argument is its own string in the list.
    EXPECT_EQ(args[1], "--input-file=/home/with space/\xE6\x95\xB0\xE6\x8D\xAE/aria2.session");
    EXPECT_EQ(args[2], "--rpc-listen-port=17022");
    EXPECT_EQ(args[11], "--bt-external-ip=203.0.113.7");
    EXPECT_EQ(args.size(), 13u);

    // The certificate option exists only when a path is set and comes last, so the list grows from
    // 13 to 14 and the earlier indexes stay valid.
    filled.caCertificate = "/home/with space/数据/ca-certificates.pem"_gbk;
    args = EngineArguments(filled, "", 1);
    ASSERT_EQ(args.size(), 14u);
    EXPECT_EQ(args[13],
              "--ca-certificate=/home/with space/\xE6\x95\xB0\xE6\x8D\xAE/ca-certificates.pem");
}

// The engine trusts the one file it is given instead of the system's store: the file holds
// both, and a bundle that cannot be read leaves the engine trusting nothing.
TEST(EngineCommand, CertificateAuthoritiesForTheEngine) {
    test::TempDir dir;
    // No newline at the end, on purpose: the joined file must still start the second bundle on a
    // new line, or the last and first PEM marker lines would run together.
    const std::string system = dir.Write("system.pem", "SYSTEM CERTIFICATES");
    const std::string extra = dir.Write("extra.pem", "EXTRA CERTIFICATES\n");
    const Text target = Utf8ToGbk(dir.File("datatemp-ca.pem"));
    struct Case {
        const char* name;
        std::string system;
        std::string extra;
        bool written;
        std::string content;
    } cases[] = {
        {"both", system, extra, true, "SYSTEM CERTIFICATES\nEXTRA CERTIFICATES\n"},
        {"no system store", dir.File("none.pem"), extra, true, "EXTRA CERTIFICATES\n"},
        {"an unreadable bundle", system, dir.File("missing.pem"), false, ""},
    };
    for (const Case& c : cases) {
        // A file left by the previous case would make the check for an unwritten target fail.
        std::filesystem::remove(dir.File("datatemp-ca.pem"));
        const Text given = WriteEngineCaCertificates(target, c.system, c.extra);
        if (c.written) {
            EXPECT_EQ(given, target) << c.name;
            EXPECT_EQ(test::ReadFile(dir.File("datatemp-ca.pem")), c.content) << c.name;
        } else {
            // On a failed read the bundle's own path comes back, not the target, so the engine is
            // pointed at the unreadable file.
            EXPECT_EQ(given, Utf8ToGbk(c.extra)) << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir.File("datatemp-ca.pem"))) << c.name;
        }
    }
    // Both inputs are readable here, so the empty result comes from the target's directory not
    // existing.
    EXPECT_EQ(WriteEngineCaCertificates(Utf8ToGbk(dir.File("no-dir/ca.pem")), system, extra), "");
}

TEST(EngineCommand, FreshRandomSecretWhenTheBuildHasNone) {
    EngineLaunchParams params;
    params.exePath = "/x/aria2c";
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        std::string secret = WithEngineDefaults(params, "").rpcSecret;
        // 32 lowercase hex digits stand for 16 bytes; four equal-free draws in the set show that
        // the value is not fixed.
        EXPECT_EQ(secret.size(), 32u);
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(EngineCommand, SecretGoesIntoAPrivateConfigurationFile) {
    test::TempDir dir;
    std::string conf = dir.Write("aria2.conf", "dir=Download\nrpc-secret=old\nsplit=32\n");
    // Starts readable by others, so the 0600 below has to come from WriteEngineSecret.
    chmod(conf.c_str(), 0644);
    ASSERT_TRUE(WriteEngineSecret(Utf8ToGbk(conf), "s3cret"));
    std::ifstream in(conf);
    std::stringstream text;
    text << in.rdbuf();
    // The old secret line is dropped from the middle and the new one is added at the end; the
    // other lines keep their order.
    EXPECT_EQ(text.str(), "dir=Download\nsplit=32\nrpc-secret=s3cret\n");
    struct stat info {};
    ASSERT_EQ(stat(conf.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A line break in the secret would begin a second option line in the configuration, so it is
    // refused.
    EXPECT_FALSE(WriteEngineSecret(Utf8ToGbk(conf), "two\nlines"));
    EXPECT_FALSE(WriteEngineSecret(Utf8ToGbk(dir.File("missing-dir/aria2.conf")), "x"));
}

}  // namespace
}  // namespace corvane
