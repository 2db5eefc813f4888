/*
 * Downloads a configuration page, converts it to GBK and cuts its named fields into a
 * RemoteConfig. The conversion has to come before the reading, because the field names and
 * brackets searched for are GBK bytes. The two public fetchers differ only in the address they
 * build and share everything after it. Backup sources go through the same field reader, with their
 * number added to the name.
 */
#include "core/config/online_document.h"

#include <string>

#include "core/http/web_request.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

// Turns an address such as "a?x=1&amp;y=2" into "a?x=1&y=2"; no other entity is replaced.
Text Unescaped(Text value) {
    return ReplaceText(value, "&amp;", "&");
}

}  // namespace

Text ReadDocumentField(std::string_view text, std::string_view name) {
    // The value stops at the first closing bracket, so a value cannot contain that bracket itself.
    return TextBetween(text, Text(name) + "：【"_gbk, "】"_gbk);
}

RemoteConfig ReadRemoteConfig(std::string_view text) {
    RemoteConfig remote;
    // The drive fields and the checksum are stored exactly as cut, without the "&amp;"
    // replacement.
    remote.driveName = ReadDocumentField(text, "网盘名称"_gbk);
    remote.driveToken = ReadDocumentField(text, "网盘token"_gbk);
    remote.shareAddress = ReadDocumentField(text, "分享地址"_gbk);
    remote.imageUrl = Unescaped(ReadDocumentField(text, "img"));
    remote.musicUrl = Unescaped(ReadDocumentField(text, "Bgm"));
    remote.mainProgramName = Unescaped(ReadDocumentField(text, "主程序名称"_gbk));
    remote.folderName = Unescaped(ReadDocumentField(text, "文件夹名称"_gbk));
    // The full stop is replaced, not kept: "A。B" becomes A and B on two lines with no stop after
    // A.
    remote.noticeText = ReplaceText(ReadDocumentField(text, "公告内容"_gbk), "。"_gbk, "\r\n");
    remote.noticeAutoExpand = Unescaped(ReadDocumentField(text, "公告自动展开"_gbk));
    remote.promptDeletePackage = Unescaped(ReadDocumentField(text, "提示删除安装包"_gbk));
    remote.backupSources = ReadBackupSources(text);
    remote.fileChecksum = ReadDocumentField(text, "文件校验"_gbk);
    remote.trackers = Unescaped(ReadDocumentField(text, "Tracker"));
    remote.gameLocale = Unescaped(ReadDocumentField(text, "运行语言"_gbk));
    return remote;
}

std::vector<BackupSource> ReadBackupSources(std::string_view text) {
    std::vector<BackupSource> sources;
    // Numbering starts at 2 because the fields without a number describe the first source.
    for (int number = 2; number <= 4; ++number) {
        const Text n = std::to_string(number);
        BackupSource source;
        source.number = number;
        source.driveName = ReadDocumentField(text, "网盘名称"_gbk + n);
        source.driveToken = ReadDocumentField(text, "网盘token"_gbk + n);
        source.shareAddress = ReadDocumentField(text, "分享地址"_gbk + n);
        // One filled field is enough to keep a source, so the others may be empty. With only 2 and
        // 4 filled in, the list has two elements; use the number member, not the position, to tell
        // which source one is.
        if (!source.driveName.empty() || !source.driveToken.empty() ||
            !source.shareAddress.empty()) {
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

namespace {

// The problem text is written only when the size limit was exceeded and is otherwise left
// untouched, so a caller should pass in an empty string.
RemoteConfig FetchDocument(const Settings& settings, const Text& address, std::string* problem) {
    WebResponse page = WebRequest(
        address, {.caBundle = settings.tlsCaBundle, .maxBodyBytes = settings.documentCap});
    if (page.overLimit && problem != nullptr) {
        *problem = "the online document is larger than its limit of " +
                   std::to_string(settings.documentCap) +
                   " bytes once decoded (setting limit.documentMiB)";
    }
    // Runs after an exceeded limit too; an empty text simply yields empty fields.
    return ReadRemoteConfig(Utf8ToGbk(page.body));
}

}  // namespace

RemoteConfig FetchTencentDocument(const Settings& settings, const Text& documentId,
                                  std::string* problem) {
    // A loaded origin has had its trailing "/" removed, so the path must begin with one.
    return FetchDocument(
        settings, settings.docsTencent + "/dop-api/opendoc?normal=1&id=" + documentId, problem);
}

RemoteConfig FetchShimoDocument(const Settings& settings, const Text& documentId,
                                std::string* problem) {
    return FetchDocument(settings, settings.docsShimo + "/docs/" + documentId, problem);
}

}  // namespace corvane
