// The install flow's decisions and texts.

#include "core/installer/install_flow.h"

#include "core/installer/streaming_install.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "core/text/encoding.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace corvane {
namespace {

// Checks the decisions around an installation: which packages go to the user's own archiver,
// whether the free space suffices, which packages are extracted while they download, and the texts
// the user sees. The rules are mostly written as tables of inputs and expected answers, run in a
// loop that names the failing input. For the space check, a size in bytes becomes a need in MiB
// rounded to two decimals, which is held against the free space a query reports. That query is
// passed in as a callable, so the results do not depend on the real disk.
TEST(InstallFlowRules, OnlyALowerCaseRarEndingIsHandedOver) {
    struct Case {
        const char* name;
        bool handedOver;
    } cases[] = {
        {"game.rar", true},  {"GAME.RAR", false}, {"game.Rar", false},
        {"game.raR", false}, {"game.7z", false},  {"game.rar.7z", false},
        {"gamerar", true},   {"rar", true},       {"ar", false},
        {"", false},         {"游戏.rar", true},
    };
    // The rule looks at the last three characters and asks for no dot, so "gamerar" and plain
    // "rar" match while "ar" is too short. Case counts here, unlike in the streaming rule further
    // down.
    for (const Case& c : cases) {
        EXPECT_EQ(IsHandedToUserArchiver(Utf8ToGbk(c.name)), c.handedOver) << c.name;
    }
}

TEST(InstallFlowRules, PackagePathHasOneSeparator) {
    EXPECT_EQ(PackagePath("/data/下载/"_gbk, "pkg.7z"), "/data/下载/pkg.7z"_gbk);
    // A directory typed without its "/" names the same file, as the engine saves it.
    EXPECT_EQ(PackagePath("/data/下载"_gbk, "pkg.7z"), "/data/下载/pkg.7z"_gbk);
}

TEST(InstallFlowRules, SpaceIsJudgedOnTheSizeRoundedToTwoDecimals) {
    struct Case {
        std::int64_t freeMiB;
        std::int64_t bytes;
        double needMiB;
        bool enough;
    } cases[] = {
        {1000, 1048580000, 1000.00, true},   // 1000.0038 MiB
        {1000, 1048587000, 1000.01, false},  // 1000.0105 MiB
        {1000, 1048576000, 1000.00, true},   // exactly the free space
        {0, 0, 0.00, true},
        {0, 5000, 0.00, true},   // 0.0048 MiB
        {0, 5243, 0.01, false},  // 0.0050 MiB rounds up
        {-1, 0, 0.00, false},
        {5, 3 * 1048576 + 524288, 3.50, true},
    };
    for (const Case& c : cases) {
        const InstallSpace space = JudgeInstallSpace(c.freeMiB, c.bytes);
        EXPECT_DOUBLE_EQ(space.needMiB, c.needMiB) << c.bytes;
        // The free figure comes back as it was given, even -1, which is below a need of 0.00 and
        // therefore never enough.
        EXPECT_EQ(space.freeMiB, c.freeMiB) << c.bytes;
        EXPECT_EQ(space.enough, c.enough) << c.freeMiB << " MiB free, " << c.bytes << " bytes";
    }
}

TEST(InstallFlowRules, CheckAsksTheInstallDirectoryAndMeasuresThePackage) {
    test::TempDir dir;
    const std::string package = dir.File("pkg.7z");
    { std::ofstream(package) << "x"; }
    // Resizing gives the file its length without writing a gigabyte. The content is no archive, so
    // the need comes from the file's own size: 1048587000 / 1048576 is 1000.0105, rounded to
    // 1000.01.
    std::filesystem::resize_file(package, 1048587000);
    std::string asked;
    const DiskSpaceQuery thousand = [&](std::string_view directory, std::int64_t& used,
                                        std::int64_t& free, std::int64_t& total) {
        asked = directory;
        used = 1;
        free = 1000;
        total = 1001;
        return true;
    };
    const DiskSpaceQuery failing = [](std::string_view, std::int64_t& used, std::int64_t& free,
                                      std::int64_t& total) {
        // The outputs are filled before the failure is reported, so the zero expected below proves
        // that the values of a failed query are dropped.
        used = free = total = 77;
        return false;
    };

    InstallSpace space = CheckInstallSpace("/games/", package, thousand);
    EXPECT_EQ(asked, "/games/");
    EXPECT_EQ(space.freeMiB, 1000);
    EXPECT_DOUBLE_EQ(space.needMiB, 1000.01);
    EXPECT_FALSE(space.enough);

    // A failed query counts as no space at all; an unreadable package as no size.
    space = CheckInstallSpace("/games/", package, failing);
    EXPECT_EQ(space.freeMiB, 0);
    EXPECT_FALSE(space.enough);
    // With both unknown, the need is 0 and the free space is 0, and 0 covers 0: the check lets the
    // installation go on.
    space = CheckInstallSpace("/games/", dir.File("missing.7z"), failing);
    EXPECT_DOUBLE_EQ(space.needMiB, 0);
    EXPECT_TRUE(space.enough);

    // Files already extracted while the package downloaded have taken their share of the free
    // space: they count as free for the judgement, whole MiB only, and the free space shown
    // stays the file system's.
    for (const auto& [staged, enough] :
         std::vector<std::pair<std::uint64_t, bool>>{{0, false},
                                                     {(1u << 20) - 1, false},
                                                     {1u << 20, true},
                                                     {std::uint64_t{5} << 30, true}}) {
        // The staged bytes are cut to whole MiB before they are added. One byte short of a MiB
        // adds nothing and leaves 1000 against 1000.01; a full MiB makes 1001, which is enough.
        space = CheckInstallSpace("/games/", package, thousand, staged);
        EXPECT_EQ(space.freeMiB, 1000) << staged;
        EXPECT_DOUBLE_EQ(space.needMiB, 1000.01) << staged;
        EXPECT_EQ(space.enough, enough) << staged;
    }
}

// An archive that packs small needs room for what it unpacks to, as its directory declares it:
// the old files stay until the new ones are all unpacked.
TEST(InstallFlowRules, CheckJudgesTheSizeTheArchiveDeclares) {
    test::TempDir dir;
    const std::string zeros(3 << 20, '\0');
    const std::string zip = dir.File("pkg.zip");
    ASSERT_TRUE(test::MakeZip(zip, {{"maps.bin", zeros, 0644, 0}, {"a.txt", "abc", 0644, 0}}));
    const std::string lying = dir.File("lying.zip");
    // The last field is the size the zip's directory declares in place of the real one; 0 keeps
    // the real size. Here 8 MiB of data are declared as 1 MiB, and the check is expected to go by
    // the declaration.
    ASSERT_TRUE(test::MakeZip(lying, {{"big.bin", std::string(8 << 20, '\0'), 0644, 1 << 20}}));
    std::filesystem::create_directories(dir.path() / "src" / "data");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before 7-Zip packs it.
    std::ofstream(dir.path() / "src" / "data" / "a.bin") << std::string(5 << 20, 'a');
    std::ofstream(dir.path() / "src" / "b.bin") << std::string(1 << 20, 'b');
    const std::string sevenZip = dir.File("pkg.7z");
    ASSERT_TRUE(test::Run7zz({"a", "-bd", "-mx=1", sevenZip, dir.File("src") + "/."}));
    const std::string hidden = dir.File("hidden.7z");
    // With -mhe=on the list of files is encrypted too. Without the password no unpacked size can
    // be read, so the need falls back to the size of the package file.
    ASSERT_TRUE(
        test::Run7zz({"a", "-bd", "-mx=1", "-psecret", "-mhe=on", hidden, dir.File("src") + "/."}));
    // Neither 7z nor zip: only its own size is known.
    const std::string tar = dir.File("pkg.tar");
    ASSERT_TRUE(test::WriteArchive(tar, "tar", {test::FileEntry("x.bin", zeros)}));
    const auto size = [](const std::string& path) {
        return static_cast<double>(std::filesystem::file_size(path));
    };
    struct Case {
        std::string package;
        double needBytes;
    };
    // The needs are the sums of the unpacked sizes where a directory can be read: 3 MiB + 3 bytes
    // for the zip, 5 + 1 = 6 MiB for the 7z. The repeated bytes pack far smaller, so the package's
    // own size could not give these figures.
    const Case cases[] = {
        {zip, (3 << 20) + 3.0}, {lying, 1 << 20}, {sevenZip, 6 << 20},
        {hidden, size(hidden)}, {tar, size(tar)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const double needMiB = std::round(c.needBytes / 1048576.0 * 100) / 100;
        for (const std::int64_t freeMiB : {std::int64_t{0}, std::int64_t{3}, std::int64_t{6}}) {
            const DiskSpaceQuery query = [&](std::string_view, std::int64_t& used,
                                             std::int64_t& free, std::int64_t& total) {
                used = 1;
                free = freeMiB;
                total = 100;
                return true;
            };
            const InstallSpace space = CheckInstallSpace("/games/", c.package, query);
            EXPECT_DOUBLE_EQ(space.needMiB, needMiB);
            // The comparison uses the rounded need. The zip's 3 extra bytes vanish in 3.00, so
            // exactly 3 MiB free is enough for it, while the 7z needs 6.
            EXPECT_EQ(space.enough, static_cast<double>(freeMiB) >= needMiB) << freeMiB;
        }
    }
}

TEST(StreamingInstallRules, SevenZipAndZipFollowTheDownload) {
    for (const auto& [name, follows] :
         std::vector<std::pair<const char*, bool>>{{"game.7z", true},
                                                   {"GAME.7Z", true},
                                                   {"客户端.zip", true},
                                                   {"a.ZiP", true},
                                                   {"game.rar", false},
                                                   {"game.7z.001", false},
                                                   {"game.tar.gz", false},
                                                   {"7z", false},
                                                   {"zip", false},
                                                   {"", false},
                                                   {"game.7z ", false}}) {
        // Only the ending decides, in either case, and its dot is required: plain "7z" and "zip"
        // do not match. A volume such as "game.7z.001" or a trailing space changes the ending and
        // so turns streaming off.
        EXPECT_EQ(StreamsWhileDownloading(Utf8ToGbk(name)), follows) << name;
    }
    EXPECT_EQ(StagingDirectory("/games/"), "/games/.corvane-staging");

    // Once the download is complete, a 7z extraction by one decoder that has read less than
    // half of the package is given up for 7-Zip's program; one by several decoders, and a
    // zip's, are always finished (the zip's whole-file extraction decodes on one core too).
    constexpr std::uint64_t kTotal = 1000;
    for (const auto& [name, read, sideBySide, worth] :
         std::vector<std::tuple<const char*, std::uint64_t, bool, bool>>{
             {"game.7z", 0, false, false},
             {"game.7z", 499, false, false},
             {"game.7z", 500, false, true},
             {"GAME.7Z", 100, false, false},
             {"game.7z", 1000, false, true},
             {"game.7z", 0, true, true},
             {"game.7z", 10, true, true},
             {"game.zip", 0, false, true},
             {"game.zip", 499, false, true}}) {
        // Half is inclusive: of 1000 bytes, 499 read is too little and 500 is worth finishing.
        // With several decoders even 0 bytes read is kept.
        EXPECT_EQ(WorthFinishing(name, read, kTotal, sideBySide), worth)
            << name << " " << read << " " << sideBySide;
    }
    // With a total of 0, nothing read is not less than half, so the extraction is finished and not
    // given up.
    EXPECT_TRUE(WorthFinishing("game.7z", 0, 0, false));
    EXPECT_EQ(StagingDirectory("/games"), "/games/.corvane-staging");
}

// Only regular files count, links are not followed, and a missing directory holds nothing.
TEST(StreamingInstallRules, StagedBytesCountsTheFilesBelow) {
    test::TempDir dir;
    const std::filesystem::path staging = dir.path() / "staging";
    std::filesystem::create_directories(staging / "game/data");
    { std::ofstream(staging / "game/data/a.pak") << std::string(3000, 'a'); }
    { std::ofstream(staging / "readme.txt") << "12345"; }
    { std::ofstream(dir.path() / "outside.bin") << std::string(100000, 'o'); }
    std::filesystem::create_symlink(dir.path() / "outside.bin", staging / "game/link.bin");
    // This link leads back to the folder that holds the staging directory. Following it would
    // count outside.bin and enter the staging directory again; without links the sum is 3000 + 5 =
    // 3005.
    std::filesystem::create_directory_symlink(dir.path(), staging / "game/up");
    EXPECT_EQ(StagedBytes(staging.string()), 3005u);
    EXPECT_EQ(StagedBytes(dir.File("missing")), 0u);
}

TEST(InstallFlowRules, InsufficientSpaceMessage) {
    // Each amount picks its own unit: 1000.01 MiB and 1000 MiB stay in MB, being below 1024, while
    // 5 * 1073741824 bytes become 5GB and zero free space is written as 0Byte.
    EXPECT_EQ(
        InsufficientSpaceMessage(JudgeInstallSpace(1000, 1048587000)),
        "错误提示：安装需要1000.01MB当前选择位置剩余1000MB\r\n剩余空间不足，请更换安装位置"_gbk);
    EXPECT_EQ(InsufficientSpaceMessage(JudgeInstallSpace(0, 5 * 1073741824LL)),
              "错误提示：安装需要5GB当前选择位置剩余0Byte\r\n剩余空间不足，请更换安装位置"_gbk);
}

TEST(InstallFlowRules, DeletionIsOfferedOnlyForExactlyYes) {
    for (const auto& [setting, offered] : std::vector<std::pair<const char*, bool>>{
             {"是", true}, {"否", false}, {"", false}, {"是 ", false}, {"yes", false}}) {
        RemoteConfig remote;
        // The setting is compared as GBK text without trimming, so the trailing space in one case
        // is enough to withhold the offer. An empty setting means no offer.
        remote.promptDeletePackage = Utf8ToGbk(setting);
        EXPECT_EQ(OffersPackageDeletion(remote), offered) << setting;
    }
}

}  // namespace
}  // namespace corvane
