/*
 * Checks how a download falls back from one source to the next. ListSources turns a document's
 * config into numbered sources plus messages for those it skips, and FailoverPlan keeps a position
 * in such a list. EngineErrorFailure and HealthFailureCause reduce an engine code or a health
 * check result to a SourceFailure, the value Next uses to decide whether to advance. The last
 * tests cover what surrounds a move: whether the partial package fits the new source's total, what
 * texts are shown, and how WithSource puts the source into the config. Each test builds its own
 * inputs, so none depends on another having run.
 */
#include "core/shell/download/failover_plan.h"
#include "core/shell/download/health_check.h"

#include <gtest/gtest.h>

#include "core/config/online_document.h"
#include "core/engine/engine_client.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

// Keeps the list's order, so comparing the result checks both which sources were kept and where
// they stand.
std::vector<int> Numbers(const std::vector<DownloadSource>& sources) {
    std::vector<int> numbers;
    for (const DownloadSource& source : sources) {
        numbers.push_back(source.number);
    }
    return numbers;
}

TEST(FailoverPlan, ListsTheUsableSourcesOfADocument) {
    // The first source's fields carry no digit; later ones end in their source number, as in
    // 网盘名称2. The cases append numbered fields to this text.
    const Text first = "网盘名称：【一二三】网盘token：【t】分享地址：【https://a/s/1】"_gbk;
    // A little over 100 KiB of address: length alone is no ground for skipping a source.
    const Text huge = "http://b/" + Text(100 * 1024, 'x');
    struct Case {
        const char* name;
        Text document;
        std::vector<int> numbers;
        std::vector<std::string> skipped;
    };
    const Case cases[] = {
        {"no backups", first, {1}, {}},
        {"all usable",
         first +
             "网盘名称2：【钛盘】分享地址2：【https://b】网盘名称3：【直连】分享地址3：【http://c/p.7z】"_gbk,
         {1, 2, 3},
         {}},
        {"empty fields",
         first +
             "网盘名称2：【】分享地址2：【】网盘token2：【x】网盘名称3：【直连】分享地址3：【】"_gbk,
         {1},
         {"backup source 2 skipped: its drive name or share address is empty",
          "backup source 3 skipped: its drive name or share address is empty"}},
        {"unknown drive",
         first +
             "网盘名称2：【百度】分享地址2：【https://b】网盘名称4：【直连】分享地址4：【http://d】"_gbk,
         {1, 4},
         {"backup source 2 skipped: no drive is named \"百度\""}},
        // What the document says is named on one line of standard error, however it is broken.
        {"unknown drive over two lines",
         first + "网盘名称2：【百\n度】分享地址2：【https://b】"_gbk,
         {1},
         {"backup source 2 skipped: no drive is named \"百\\x0a度\""}},
        // The same drive, share and token as an earlier source; a different token is another.
        {"repeats",
         first + "网盘名称2：【一二三】网盘token2：【t】分享地址2：【https://a/s/1】"
                 "网盘名称3：【一二三】网盘token3：【u】分享地址3：【https://a/s/1】"
                 "网盘名称4：【一二三】网盘token4：【u】分享地址4：【https://a/s/1】"_gbk,
         {1, 3},
         {"backup source 2 skipped: it repeats an earlier source",
          "backup source 4 skipped: it repeats an earlier source"}},
        {"a huge share address",
         first + "网盘名称2：【直连】分享地址2：【"_gbk + huge + "】"_gbk,
         {1, 2},
         {}},
        // The first source stays whatever it holds: the job behaves as without backups.
        {"empty first source", "网盘名称2：【直连】分享地址2：【http://b】"_gbk, {1, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteConfig remote = ReadRemoteConfig(c.document);
        const SourceList list = ListSources(remote);
        EXPECT_EQ(Numbers(list.sources), c.numbers);
        // Messages are compared word for word and in source order. The drive name is expected as
        // UTF-8 although the document is GBK, and a line break inside it as the four characters
        // \x0a.
        EXPECT_EQ(list.skipped, c.skipped);
        // Holds for the last case too, whose document has no unnumbered fields: source 1 still
        // heads the list, so sources[0] can be read in every case.
        EXPECT_EQ(list.sources[0].driveName, remote.driveName);
        EXPECT_EQ(list.sources[0].shareAddress, remote.shareAddress);
        EXPECT_EQ(list.sources[0].driveToken, remote.driveToken);
    }
}

TEST(FailoverPlan, TheNextSourceHelpsAllButAFullDisk) {
    struct Case {
        SourceFailure failure;
        bool moves;
    };
    const Case cases[] = {
        {SourceFailure::NoAddress, true},   {SourceFailure::ResolveTimeout, true},
        {SourceFailure::EngineError, true}, {SourceFailure::ChecksumMismatch, true},
        {SourceFailure::UnknownSize, true}, {SourceFailure::Stalled, true},
        {SourceFailure::NoSpace, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.failure));
        // The gap between 1 and 3 shows that the plan goes by list position while each source
        // keeps its number from the document.
        FailoverPlan plan({{1, "直连"_gbk, "", "http://a"}, {3, "直连"_gbk, "", "http://c"}});
        EXPECT_EQ(plan.Current().number, 1);
        EXPECT_FALSE(plan.OnLastSource());
        // Next both returns the following source and makes it current. When it returns nothing the
        // position stays put, so after NoSpace Current is still source 1.
        const auto next = plan.Next(c.failure);
        EXPECT_EQ(next.has_value(), c.moves);
        EXPECT_EQ(plan.Current().number, c.moves ? 3 : 1);
        EXPECT_EQ(plan.OnLastSource(), c.moves);
        if (next) {
            EXPECT_EQ(next->shareAddress, "http://c");
        }
        // Past the last source nothing is left, whatever failed.
        if (c.moves) {
            EXPECT_FALSE(plan.Next(c.failure).has_value());
            EXPECT_EQ(plan.Current().number, 3);
        }
    }
    // With a single source the plan starts on its last one, so even a failure that normally moves
    // on yields nothing.
    FailoverPlan single({{1, "直连"_gbk, "", "http://a"}});
    EXPECT_TRUE(single.OnLastSource());
    EXPECT_FALSE(single.Next(SourceFailure::EngineError).has_value());
}

TEST(FailoverPlan, ReadsTheCauseOfAFailure) {
    // Every engine error moves on except the full disk; the checksum has a cause of its own.
    for (int code = 1; code <= 32; ++code) {
        const SourceFailure failure = EngineErrorFailure(code);
        const SourceFailure expected = code == 9    ? SourceFailure::NoSpace
                                       : code == 32 ? SourceFailure::ChecksumMismatch
                                                    : SourceFailure::EngineError;
        EXPECT_EQ(failure, expected) << code;
    }
    // Zero lies outside the range looped over above and still counts as an ordinary engine error.
    EXPECT_EQ(EngineErrorFailure(0), SourceFailure::EngineError);

    // 10485760 bytes are 10 MiB with none completed, against 1 MiB free, so the space check fails.
    HealthInputs full;
    full.totalLength = 10485760;
    full.completedLength = 0;
    full.freeSpaceMiB = 1;
    EXPECT_EQ(HealthFailureCause(HealthCheckFailures(full)), SourceFailure::NoSpace);

    // With a total of 0 no space is needed, and the nonzero speed rules out a stall, which leaves
    // the unknown size as the cause.
    HealthInputs unknown;
    unknown.totalLength = 0;
    unknown.completedLength = 1024;
    unknown.freeSpaceMiB = 100;
    unknown.shown.shown = true;  // "1KB/0Byte 剩余：0:0:0 速度：1KB"
    unknown.shown.shownSpeed = 1024;
    EXPECT_EQ(HealthFailureCause(HealthCheckFailures(unknown)), SourceFailure::UnknownSize);

    // Giving the copy a total removes the unknown size, and its 100 MiB free cover the nearly 10
    // MiB to come. The shown speed of 0 is then the one thing left to fail.
    HealthInputs stalled = unknown;
    stalled.totalLength = 10485760;
    stalled.shown.shownTotal = 10485760;  // "1MB/10MB 剩余：0:0:0 速度：0Byte"
    stalled.shown.shownSpeed = 0;
    ASSERT_FALSE(HealthCheckFailures(stalled).empty());
    EXPECT_EQ(HealthFailureCause(HealthCheckFailures(stalled)), SourceFailure::Stalled);
    // A stall built directly by StalledFailure maps to the same cause as one found by the health
    // check.
    EXPECT_EQ(HealthFailureCause({StalledFailure("DOC")}), SourceFailure::Stalled);
}

TEST(FailoverPlan, ComparesThePartialPackageWithTheNewSource) {
    struct Case {
        std::uint64_t partial;
        const char* total;
        SizeVerdict verdict;
    };
    // An empty partial resumes whatever the total. Otherwise only an exact match resumes: against
    // 4194304, both 4194305 and 1 start over. A total that is missing, zero or unreadable gives no
    // verdict yet, so the answer is Wait. The last row is one past the 64-bit maximum and also
    // waits; clamped to the maximum it would start over.
    const Case cases[] = {
        {0, "", SizeVerdict::Resume},
        {0, "5", SizeVerdict::Resume},
        {4194304, "", SizeVerdict::Wait},
        {4194304, "0", SizeVerdict::Wait},
        {4194304, "junk", SizeVerdict::Wait},
        {4194304, "-4194304", SizeVerdict::Wait},
        {4194304, "4194304", SizeVerdict::Resume},
        {4194304, "4194305", SizeVerdict::StartOver},
        {4194304, "1", SizeVerdict::StartOver},
        {18446744073709551615u, "18446744073709551615", SizeVerdict::Resume},
        {4194304, "18446744073709551616", SizeVerdict::Wait},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareSizes(c.partial, EngineCount(c.total)), c.verdict)
            << c.partial << " " << c.total;
    }
}

TEST(FailoverPlan, TextsNameTheSource) {
    const DownloadSource source{3, "钛盘"_gbk, "", "https://c"};
    EXPECT_EQ(SwitchingText(source), "正在切换备用线路3"_gbk);
    EXPECT_EQ(ResolvingText(source), "正在解析线路3（钛盘）"_gbk);
    // The identifier is cut to its last eight characters, 23456789. The flags below show that a
    // resolve timeout leaves the package on disk.
    const HealthFailure failure = ResolveTimeoutFailure("DOC0123456789", source);
    EXPECT_EQ(failure.detail, "错误ID后8位：23456789\r\n提示：线路3解析超时，请重试或官网下载"_gbk);
    EXPECT_EQ(failure.status, "下载失败请重试或官网下载"_gbk);
    EXPECT_FALSE(failure.deletePackage);
    EXPECT_FALSE(failure.backToDirectoryPage);
    EXPECT_FALSE(failure.openWebPage);

    RemoteConfig remote;
    remote.driveName = "直连"_gbk;
    remote.folderName = "bin";
    // Source fields are replaced while the rest of the config, here the folder name, carries over.
    const RemoteConfig moved = WithSource(remote, source);
    EXPECT_EQ(moved.driveName, "钛盘"_gbk);
    EXPECT_EQ(moved.shareAddress, "https://c");
    EXPECT_EQ(moved.folderName, "bin");
}

}  // namespace
}  // namespace corvane
