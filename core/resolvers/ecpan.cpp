#include "core/resolvers/ecpan.h"

#include "core/http/web_request.h"
#include "core/resolvers/resolver_text.h"
#include "core/script/json_document.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

// Shorter download addresses are the drive's error texts, not addresses.
constexpr std::size_t kShortestAddress = 65;

// The file record of the file-information reply, as texts.
struct EcpanFile {
    Text shareId, groupId, appFileId, dfsFileId, fileName, filePath, fileSize, uploadSize, parentId,
        usn, userName, corpId, createDate, modifyDate, rootUsn, fileMd5, fileNamePinyin, modifyUser;
};

EcpanFile ReadFile(const JsonDocument& reply) {
    const Text info = "['var'].chainFileInfo.";
    const Text file = info + "cloudpFile.";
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

// The drive's share-download request, member for member and in the order its web client
// writes them; numbers go in as the file-information reply gave them.
Text ShareDownloadBody(const EcpanFile& f) {
    return R"({"extCodeFlag":0,"isIp":0,"shareId":)" + f.shareId + R"(,"groupId":)" +
           Quoted(f.groupId) + R"(,"fileIdList":[{"tableName":"cloudp_file_10","appFileId":)" +
           Quoted(f.appFileId) + R"(,"dfsFileId":)" + Quoted(f.dfsFileId) + R"(,"fileName":)" +
           Quoted(f.fileName) + R"(,"filePath":)" + Quoted(f.filePath) +
           R"(,"fileLevel":0,"fileCount":0,"fileType":2,"fileSort":99,"fileSize":)" + f.fileSize +
           R"(,"uploadSize":)" + f.uploadSize + R"(,"parentId":)" + Quoted(f.parentId) +
           R"(,"usn":)" + f.usn + R"(,"userName":)" + Quoted(f.userName) +
           R"(,"userId":"","corpId":)" + f.corpId + R"(,"createDate":)" + f.createDate +
           R"(,"modifyDate":)" + f.modifyDate +
           R"(,"status":1,"version":0,"comeFrom":21,"isShare":0,"folderType":0,)"
           R"("groupDesc":null,"groupId":)" +
           Quoted(f.groupId) +
           R"(,"groupName":null,"permission":null,"userInfo":null,"diskType":1,)"
           R"("historyKey":null,"oldAppFileId":null,"fileRealPath":null,"fileExt":null,)"
           R"("oldFileName":null,"key":null,"isUpperCase":null,"isSubDir":null,)"
           R"("isViewFolder":null,"uploadTimeType":null,"startUploadTime":null,)"
           R"("endUploadTime":null,"sizeOperator":null,"orderField":null,"orderBy":null,)"
           R"("oldFilePath":null,"statusStr":null,"rootUsn":)" +
           f.rootUsn + R"(,"createdByUsn":null,"attentionCount":0,"fileMd5":)" + Quoted(f.fileMd5) +
           R"(,"fileLabel":null,"fileDesc":null,"fileExtends":"<fileExtends><shareRoot>)"
           R"(</shareRoot><isLock>0</isLock><isEncrypt>0</isEncrypt></fileExtends>",)"
           R"("deviceId":null,"fileNamePinyin":)" +
           Quoted(f.fileNamePinyin) + R"(,"modifyUser":)" + Quoted(f.modifyUser) +
           R"(,"fileExFileds":{"shareRoot":"","isLock":0,"isEncrypt":0},"security":0,)"
           R"("createdDate":null,"modifiedDate1":null,"modifiedDate2":null,)"
           R"("createdDate1":null,"createdDate2":null,"deleteUsn":null,"opType":0,)"
           R"("toShares":null,"firstLevel":null,"downloadUrl":null}]})";
}

}  // namespace

Text ResolveEcpan(const Text& shareAddress, ResolverContext& context) {
    const Text& origin = context.settings.driveEcpan;
    const std::string& caBundle = context.settings.tlsCaBundle;
    // The web client's address without its fragment mark is the share's template.
    const Text chainTemplate = ReplacePairs(shareAddress, {{"/#", ""}, {"&isShare=1", ""}});
    WebResponse info = WebRequest(
        origin + "/drive/fileextoverrid.do?chainUrlTemplate=" + chainTemplate + "&parentId=-1", 0,
        "", "", nullptr, false, true, caBundle);
    JsonDocument reply;
    reply.Parse(Utf8ToGbk(info.body));
    const Text body = ShareDownloadBody(ReadFile(reply));

    WebResponse download =
        WebRequest(origin + "/drive/sharedownload.do", 1, body, "", nullptr, false, true, caBundle);
    Text address = TextBetween(Utf8ToGbk(download.body), R"(downloadUrl":")", R"(")");
    return address.size() >= kShortestAddress ? address : "获取失败"_gbk;
}

}  // namespace corvane
