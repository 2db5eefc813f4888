#include "core/config/online_document.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/config/carried_block.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

TEST(CarriedBlock, ReadsEachKeyBetweenItsMarkers) {
    const Text block =
        "下载器标题<Brightmoor下载器>下载器标题\r\n"
        "下载器文件名<客户端.7z>下载器文件名\r\n"
        "下载地址<ABCDEF0123>下载地址\r\n"
        "网页地址<https://example.invalid/>网页地址\r\n"
        "文档名称<腾讯文档id>文档名称\r\n"_gbk;
    CarriedConfig config = ReadCarriedConfig(block);
    EXPECT_EQ(config.title, "Brightmoor下载器"_gbk);
    EXPECT_EQ(config.packageFileName, "客户端.7z"_gbk);
    EXPECT_EQ(config.storedAddress, "ABCDEF0123");
    EXPECT_EQ(config.webPageAddress, "https://example.invalid/");
    EXPECT_EQ(config.documentKind, "腾讯文档id"_gbk);
    EXPECT_EQ(ReadCarriedValue(block, "没有"_gbk), "");
    // A broken entry (no closing key) reads as empty.
    EXPECT_EQ(ReadCarriedValue("下载地址<ABC>"_gbk, "下载地址"_gbk), "");
}

TEST(CarriedBlock, MadeFromThePublishersFile) {
    const DocumentIdKey key{"key", 7};
    std::string error;
    auto block = MakeCarriedBlock(
        "\xEF\xBB\xBF下载器标题<标题>下载器标题\r\n\n下载地址<文档-1>下载地址\n", key, &error);
    ASSERT_TRUE(block) << error;
    EXPECT_EQ(*block, "下载器标题<标题>下载器标题\r\n下载地址<"_gbk +
                          EncodeDocumentAddress("文档-1"_gbk, key) + ">下载地址\r\n"_gbk);
    EXPECT_EQ(DecodeDocumentAddress(ReadCarriedValue(*block, "下载地址"_gbk), key), "文档-1"_gbk);

    const std::pair<const char*, const char*> broken[] = {
        {"a<1>a\nb<2>c\n", "line 2: expected key<value>key"},
        {"<1>\n", "line 1: expected key<value>key"},
        {"a<1\n", "line 1: expected key<value>key"},
        {"a<1>a trailing\n", "line 1: expected key<value>key"},
    };
    for (const auto& [source, message] : broken) {
        EXPECT_FALSE(MakeCarriedBlock(source, key, &error)) << source;
        EXPECT_EQ(error, message) << source;
    }
}

TEST(CarriedBlock, TheStockBlockOfThisBuildDecodes) {
    CarriedConfig config = ReadCarriedConfig(BuiltInCarriedBlock());
    EXPECT_EQ(config.title, "Brightmoor下载器"_gbk);
    EXPECT_EQ(config.packageFileName, "客户端.7z"_gbk);
    EXPECT_EQ(config.documentKind, "腾讯文档id"_gbk);
    EXPECT_FALSE(config.webPageAddress.empty());
    EXPECT_NE(BuiltInCarriedBlock().find("\r\n"), std::string_view::npos);
    EXPECT_FALSE(DecodeDocumentAddress(config.storedAddress, BuildDocumentIdKey()).empty());
}

TEST(OnlineDocument, FieldsAnywhereInAPageWithTheirPostProcessing) {
    const Text page =
        "<html><p>intro 网盘名称 mentioned without a bracket</p>"
        "<p>网盘名称：【一二三】</p><p>网盘token：【a&amp;b】</p>"
        "<p>分享地址：【https://www.123pan.com/s/abc-def】</p>"
        "<p>img：【http://pic.example/a.png?x=1&amp;y=2】</p><p>Bgm：【默认】</p>"
        "<p>主程序名称：【game&amp;.exe】</p><p>文件夹名称：【bin】</p>"
        "<p>公告内容：【第一句。第二句。】</p><p>公告自动展开：【是】</p>"
        "<p>提示删除安装包：【否】</p><p>网盘名称：【直连】</p></html>"_gbk;
    RemoteConfig remote = ReadRemoteConfig(page);
    EXPECT_EQ(remote.driveName, "一二三"_gbk);  // the first complete occurrence counts
    EXPECT_EQ(remote.driveToken, "a&amp;b");    // the token keeps "&amp;"
    EXPECT_EQ(remote.shareAddress, "https://www.123pan.com/s/abc-def");
    EXPECT_EQ(remote.imageUrl, "http://pic.example/a.png?x=1&y=2");
    EXPECT_EQ(remote.musicUrl, "默认"_gbk);
    EXPECT_EQ(remote.mainProgramName, "game&.exe");
    EXPECT_EQ(remote.folderName, "bin");
    EXPECT_EQ(remote.noticeText, "第一句\r\n第二句\r\n"_gbk);
    EXPECT_EQ(remote.noticeAutoExpand, "是"_gbk);
    EXPECT_EQ(remote.promptDeletePackage, "否"_gbk);
    EXPECT_EQ(ReadRemoteConfig("<p>运行语言：【ja_JP】</p>"_gbk).gameLocale, "ja_JP");
}

TEST(OnlineDocument, MissingFieldsAndBracketsReadAsEmpty) {
    RemoteConfig only = ReadRemoteConfig("网盘名称：【一二三】"_gbk);
    EXPECT_EQ(only.driveName, "一二三"_gbk);
    for (const Text* field :
         {&only.driveToken, &only.shareAddress, &only.imageUrl, &only.musicUrl,
          &only.mainProgramName, &only.folderName, &only.noticeText, &only.noticeAutoExpand,
          &only.promptDeletePackage, &only.trackers, &only.gameLocale}) {
        EXPECT_EQ(*field, "");
    }
    EXPECT_EQ(ReadRemoteConfig("网盘名称：【一二三"_gbk).driveName, "");
    EXPECT_EQ(ReadRemoteConfig("").driveName, "");
    // A value holding the closing bracket ends there.
    EXPECT_EQ(ReadDocumentField("分享地址：【a】b】"_gbk, "分享地址"_gbk), "a");
}

// A magnet source's trackers: the page's "&amp;" is the announce address's "&"; the share
// address beside them is read as before.
TEST(OnlineDocument, TrackersForAMagnetLink) {
    RemoteConfig remote = ReadRemoteConfig(
        "<p>网盘名称：【直连】</p><p>分享地址：【magnet:?xt=urn:btih:ab&amp;dn=x】</p>"
        "<p>Tracker：【http://127.0.0.1:6969/announce,http://t.example/a?k=1&amp;p=2】</p>"_gbk);
    EXPECT_EQ(remote.trackers, "http://127.0.0.1:6969/announce,http://t.example/a?k=1&p=2");
    EXPECT_EQ(remote.shareAddress, "magnet:?xt=urn:btih:ab&amp;dn=x");
    EXPECT_EQ(remote.driveName, "直连"_gbk);
}

// The backup sources come in any order and place; the first source's fields are read exactly
// as in a document without them.
TEST(OnlineDocument, BackupSourcesBesideTheFirst) {
    struct Case {
        const char* name;
        Text text;
        std::vector<std::array<Text, 4>> backups;  // number, drive, token, share
    };
    const Text first = "网盘名称：【一二三】网盘token：【t1】分享地址：【https://a/s/1】"_gbk;
    const Case cases[] = {
        {"none", first, {}},
        {"all three, before the first source's fields",
         "网盘名称2：【钛盘】分享地址2：【https://b/2】网盘token2：【t2】"
         "网盘名称4：【直连】分享地址4：【http://d/4.7z】"_gbk +
             first + "网盘名称3：【小飞机】分享地址3：【https://c/3】网盘token3：【】"_gbk,
         {{"2", "钛盘"_gbk, "t2", "https://b/2"},
          {"3", "小飞机"_gbk, "", "https://c/3"},
          {"4", "直连"_gbk, "", "http://d/4.7z"}}},
        // Empty fields: the number is left out; one field is enough to keep it.
        {"empty and partial",
         first + "网盘名称2：【】分享地址2：【】网盘token2：【】分享地址3：【x】"_gbk,
         {{"3", "", "", "x"}}},
        // Numbers past four, and a number written without its bracket, are no source.
        {"out of range",
         first + "网盘名称5：【直连】分享地址5：【http://e】网盘名称1：【直连】"
                 "分享地址2：【http://b"_gbk,
         {}},
        // "&amp;" stays as it is, as in the first source's token and address.
        {"escapes kept",
         first + "网盘名称2：【直连】分享地址2：【http://b/?x=1&amp;y=2】"_gbk,
         {{"2", "直连"_gbk, "", "http://b/?x=1&amp;y=2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteConfig remote = ReadRemoteConfig(c.text);
        EXPECT_EQ(remote.driveName, "一二三"_gbk);
        EXPECT_EQ(remote.driveToken, "t1");
        EXPECT_EQ(remote.shareAddress, "https://a/s/1");
        ASSERT_EQ(remote.backupSources.size(), c.backups.size());
        for (std::size_t i = 0; i < c.backups.size(); ++i) {
            const BackupSource& got = remote.backupSources[i];
            EXPECT_EQ(std::to_string(got.number), c.backups[i][0]);
            EXPECT_EQ(got.driveName, c.backups[i][1]);
            EXPECT_EQ(got.driveToken, c.backups[i][2]);
            EXPECT_EQ(got.shareAddress, c.backups[i][3]);
        }
    }
}

// A share address of 100 KB is read whole.
TEST(OnlineDocument, AHugeBackupAddressIsReadWhole) {
    const Text huge = "http://b/" + Text(100 * 1024, 'x');
    const RemoteConfig remote = ReadRemoteConfig(
        "网盘名称：【直连】网盘名称2：【直连】分享地址2：【"_gbk + huge + "】"_gbk);
    ASSERT_EQ(remote.backupSources.size(), 1u);
    EXPECT_EQ(remote.backupSources[0].shareAddress, huge);
}

}  // namespace
}  // namespace corvane
