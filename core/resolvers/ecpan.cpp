/*
 * Obtains a download address in two exchanges with the drive's web API. The first asks for the
 * file record behind the share address; ReadFile picks the values out by path, ShareDownloadBody
 * writes them into a new JSON body, and the second exchange posts it. Both replies are converted
 * from UTF-8 to GBK before they are read. Nothing is kept between calls, and success is judged
 * only at the end, by the length of the address found.
 */
#include "core/resolvers/ecpan.h"

#include <initializer_list>
#include <utility>

#include "core/http/local_request.h"
#include "core/resolvers/drive_request.h"
#include "core/resolvers/resolver_text.h"
#include "core/script/json_document.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/json_escape.h"

namespace corvane {
namespace {

// Shorter download addresses are the drive's error texts, not addresses.
constexpr std::size_t kShortestAddress = 65;

// The file record of the file-information reply, as texts.
struct EcpanFile {
    // ReadFile fills these by position, and as all of them are Text the compiler cannot notice a
    // swap: a new field must go to the same place in both. Numbers stay texts too, so they reach
    // the body without passing through a numeric type.
    Text shareId, groupId, appFileId, dfsFileId, fileName, filePath, fileSize, uploadSize, parentId,
        usn, userName, corpId, createDate, modifyDate, rootUsn, fileMd5, fileNamePinyin, modifyUser;
};

// shareId is read from chainFileInfo itself, the other values from the cloudpFile object inside
// it.
EcpanFile ReadFile(const JsonDocument& reply) {
    const Text info = "['var'].chainFileInfo.";
    const Text file = info + "cloudpFile.";
    // Completes a member's path, so at("usn") reads ['var'].chainFileInfo.cloudpFile.usn. It holds
    // references to locals and parameters and must not leave this function.
    auto at = [&reply, &file](const char* name) { return reply.GetText(file + name); };
    return EcpanFile{reply.GetText(info + "shareId"),
                     at("groupId"),
                     at("appFileId"),
                     at("dfsFileId"),
                     at("fileName"),
                     at("filePath"),
                     at("fileSize"),
                     at("uploadSize"),
                     at("parentId"),
                     at("usn"),
                     at("userName"),
                     at("corpId"),
                     at("createDate"),
                     at("modifyDate"),
                     at("rootUsn"),
                     at("fileMd5"),
                     at("fileNamePinyin"),
                     at("modifyUser")};
}

// A string value between its quotes. The drive reads the body as JSON, so a quote or a
// backslash in a name must not end the string or start an escape.
Text Quoted(const Text& value) {
    return "\"" + JsonEscape(value) + "\"";
}

// A member name and its value as written in the body.
using Member = std::pair<const char*, Text>;

// Writes names and values without escaping them, so each value must already be complete JSON: a
// text goes through Quoted first, while numbers, null and nested objects go in bare. The members
// {"a", "1"} and {"b", "null"} give {"a":1,"b":null}, in the order listed; an empty list gives {}.
Text ObjectOf(std::initializer_list<Member> members) {
    Text object = "{";
    for (const auto& [name, value] : members) {
        // Before the first member the text is just "{", of size 1; anything longer means a member
        // is already there and a comma is due.
        object += (object.size() > 1 ? ",\"" : "\"") + Text(name) + "\":" + value;
    }
    return object + "}";
}

// The drive's share-download request, member for member and in the order its web client
// writes them; numbers go in as the file-information reply gave them.
Text ShareDownloadBody(const EcpanFile& f) {
    // fileSize, uploadSize, usn, corpId, createDate, modifyDate and rootUsn go in bare, so the
    // drive receives them as numbers; the values wrapped in Quoted arrive as strings. Adding or
    // removing Quoted changes the JSON type of a member.
    const Text item = ObjectOf({
        {"tableName", "\"cloudp_file_10\""},
        {"appFileId", Quoted(f.appFileId)},
        {"dfsFileId", Quoted(f.dfsFileId)},
        {"fileName", Quoted(f.fileName)},
        {"filePath", Quoted(f.filePath)},
        {"fileLevel", "0"},
        {"fileCount", "0"},
        {"fileType", "2"},
        {"fileSort", "99"},
        {"fileSize", f.fileSize},
        {"uploadSize", f.uploadSize},
        {"parentId", Quoted(f.parentId)},
        {"usn", f.usn},
        {"userName", Quoted(f.userName)},
        {"userId", "\"\""},
        {"corpId", f.corpId},
        {"createDate", f.createDate},
        {"modifyDate", f.modifyDate},
        {"status", "1"},
        {"version", "0"},
        {"comeFrom", "21"},
        {"isShare", "0"},
        {"folderType", "0"},
        {"groupDesc", "null"},
        {"groupId", Quoted(f.groupId)},
        {"groupName", "null"},
        {"permission", "null"},
        {"userInfo", "null"},
        {"diskType", "1"},
        {"historyKey", "null"},
        {"oldAppFileId", "null"},
        {"fileRealPath", "null"},
        {"fileExt", "null"},
        {"oldFileName", "null"},
        {"key", "null"},
        {"isUpperCase", "null"},
        {"isSubDir", "null"},
        {"isViewFolder", "null"},
        {"uploadTimeType", "null"},
        {"startUploadTime", "null"},
        {"endUploadTime", "null"},
        {"sizeOperator", "null"},
        {"orderField", "null"},
        {"orderBy", "null"},
        {"oldFilePath", "null"},
        {"statusStr", "null"},
        {"rootUsn", f.rootUsn},
        {"createdByUsn", "null"},
        {"attentionCount", "0"},
        {"fileMd5", Quoted(f.fileMd5)},
        {"fileLabel", "null"},
        {"fileDesc", "null"},
        {"fileExtends",
         R"("<fileExtends><shareRoot></shareRoot><isLock>0</isLock><isEncrypt>0</isEncrypt></fileExtends>")"},
        {"deviceId", "null"},
        {"fileNamePinyin", Quoted(f.fileNamePinyin)},
        {"modifyUser", Quoted(f.modifyUser)},
        {"fileExFileds", R"({"shareRoot":"","isLock":0,"isEncrypt":0})"},
        {"security", "0"},
        {"createdDate", "null"},
        {"modifiedDate1", "null"},
        {"modifiedDate2", "null"},
        {"createdDate1", "null"},
        {"createdDate2", "null"},
        {"deleteUsn", "null"},
        {"opType", "0"},
        {"toShares", "null"},
        {"firstLevel", "null"},
        {"downloadUrl", "null"},
    });
    // The finished item becomes the single element of the fileIdList array. It is JSON already,
    // and Quoted would turn the object into a string. groupId stands both here and inside the
    // item, from the same field.
    return ObjectOf({
        {"extCodeFlag", "0"},
        {"isIp", "0"},
        {"shareId", f.shareId},
        {"groupId", Quoted(f.groupId)},
        {"fileIdList", "[" + item + "]"},
    });
}

}  // namespace

Text ResolveEcpan(const Text& shareAddress, ResolverContext& context) {
    const Text& origin = context.settings.driveEcpan;
    // The web client's address without its fragment mark is the share's template.
    const Text chainTemplate = ReplacePairs(shareAddress, {{"/#", ""}, {"&isShare=1", ""}});
    // Removing the two marks turns a share address ending in "/#/a?x=1&isShare=1" into one ending
    // in "/a?x=1", and that goes into the query without further encoding.
    WebResponse info = DriveRequest(context, origin + "/drive/fileextoverrid.do?chainUrlTemplate=" +
                                                 chainTemplate + "&parentId=-1");
    JsonDocument reply;
    // The reply must be parsed before the body is built, since every value that varies in the body
    // comes from it.
    reply.Parse(Utf8ToGbk(info.body));
    const Text body = ShareDownloadBody(ReadFile(reply));

    WebResponse download = DriveRequest(context, origin + "/drive/sharedownload.do",
                                        {.method = kMethodPost, .body = body});
    // Cut out of the reply's text and not read through JsonDocument, so the address is taken as
    // written there. The opening mark includes the quote of the value, so a downloadUrl of null
    // does not match it.
    Text address = TextBetween(Utf8ToGbk(download.body), R"(downloadUrl":")", R"(")");
    // An address of 65 bytes is returned, one of 64 gives the failure text.
    return address.size() >= kShortestAddress ? address : "获取失败"_gbk;
}

}  // namespace corvane
