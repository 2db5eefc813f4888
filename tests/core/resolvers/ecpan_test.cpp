/*
 * Checks the two requests of ResolveEcpan: a GET that looks up the file record of a share, then a
 * POST that sends the record back inside a fixed JSON body and receives the address. One test uses
 * the imitated drive from end to end, while the others point settings.driveEcpan at a
 * RecordingServer with canned replies, which makes exact bodies and lengths predictable. The
 * origin must be set before Run, since the resolver takes its endpoints from the settings and not
 * from the share address.
 */
#include "core/resolvers/ecpan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/http/web_request.h"
#include "core/text/encoding.h"
#include "tests/core/resolvers/resolver_fixture.h"
#include "tests/support/recording_server.h"

namespace corvane::test {
namespace {

class EcpanTest : public ResolverTest {};

TEST_F(EcpanTest, CopiesTheFileRecordIntoTheShareDownloadRequest) {
    // A quote and a backslash in the name must reach the drive as the same name.
    const std::string name = R"(pkg "v2" \ final.zip)";
    // The file must carry the same name as the share registered next, so that the address given
    // out leads to these bytes.
    services.SetFile(name, kPackageBytes);
    services.AddShare("ecpan", "c0de42", name);
    const std::string origin = services.Origin();

    // "&isShare=1" goes in any letter case, and so does the fragment mark.
    Text address = Run(ResolveEcpan, origin + "/web/#/yunpanProxy&data=c0de42&ISSHARE=1");

    // In the path the space becomes %20, the quote %22 and the backslash %5C, which shows that the
    // name survived the JSON escaping in both directions. The token after "?token=" is left
    // unchecked.
    EXPECT_EQ(address.rfind(origin + "/files/pkg%20%22v2%22%20%5C%20final.zip?token=", 0), 0u)
        << address;
    EXPECT_EQ(WebRequest(address).body, kPackageBytes);
    auto requests = services.Requests();
    // The download just made may be recorded by the same server, so the count is a lower bound;
    // only the first two requests belong to the resolver.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/drive/fileextoverrid.do");
    // The share address goes in without its "#/" and "&ISSHARE=1":
    // "/web/#/yunpanProxy&data=c0de42&ISSHARE=1" becomes "/web/yunpanProxy&data=c0de42", and
    // "&parentId=-1" follows.
    EXPECT_EQ(requests[0].query,
              "chainUrlTemplate=" + origin + "/web/yunpanProxy&data=c0de42&parentId=-1");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/drive/sharedownload.do");
    EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
    ExpectDefaultHeaders(requests[1], origin + "/drive/sharedownload.do");
    // The body carries the name in its JSON form, with the quote as \" and the backslash as \\; a
    // raw quote would end the string early.
    EXPECT_NE(requests[1].body.find(R"("fileName":"pkg \"v2\" \\ final.zip","filePath":"/pkg)"),
              std::string::npos)
        << requests[1].body;
}

TEST_F(EcpanTest, WritesTheBodyByteForByte) {
    RecordingServer server;
    settings.driveEcpan = server.Origin();
    // The values include escapes, numbers beside strings and Chinese text, so that a value that is
    // unescaped, quoted or left in UTF-8 shows up in the body compared below.
    server.Reply(
        "/drive/fileextoverrid.do",
        {.body =
             R"({"success":true,"var":{"chainFileInfo":{"shareId":20481,"cloudpFile":{)"
             R"("groupId":"g-1","appFileId":"af\"1","dfsFileId":"dfs\\2",)"
             R"("fileName":"游戏 \"v2\".zip","filePath":"/游戏","fileSize":1073741824,)"
             R"("uploadSize":1073741824,"parentId":"-1","usn":5,"userName":"发布者","corpId":77,)"
             R"("createDate":1700000000000,"modifyDate":1700000060000,"rootUsn":9,)"
             R"("fileMd5":"d41d8cd98f00b204e9800998ecf8427e","fileNamePinyin":"youxi",)"
             R"("modifyUser":"pub"}}}})"});
    // The refusal ends the resolution with the failure text, but the POST has been recorded by
    // then, and its body is what this test is about.
    server.Reply("/drive/sharedownload.do", {.body = R"({"success":false})"});

    EXPECT_EQ(Run(ResolveEcpan, "https://d.example/web/#/yunpanProxy&data=k&isShare=1"),
              "获取失败"_gbk);

    // Compared as text, so the order of the keys, the spacing and the literal nulls all count. The
    // reply's groupId appears twice, once beside shareId and once in the file entry. The suffix
    // turns the whole body into GBK, the encoding it is sent in.
    const Text expected =
        R"({"extCodeFlag":0,"isIp":0,"shareId":20481,"groupId":"g-1","fileIdList":[{)"
        R"("tableName":"cloudp_file_10","appFileId":"af\"1","dfsFileId":"dfs\\2",)"
        R"("fileName":"游戏 \"v2\".zip","filePath":"/游戏","fileLevel":0,"fileCount":0,)"
        R"("fileType":2,"fileSort":99,"fileSize":1073741824,"uploadSize":1073741824,)"
        R"("parentId":"-1","usn":5,"userName":"发布者","userId":"","corpId":77,)"
        R"("createDate":1700000000000,"modifyDate":1700000060000,"status":1,"version":0,)"
        R"("comeFrom":21,"isShare":0,"folderType":0,"groupDesc":null,"groupId":"g-1",)"
        R"("groupName":null,"permission":null,"userInfo":null,"diskType":1,"historyKey":null,)"
        R"("oldAppFileId":null,"fileRealPath":null,"fileExt":null,"oldFileName":null,)"
        R"("key":null,"isUpperCase":null,"isSubDir":null,"isViewFolder":null,)"
        R"("uploadTimeType":null,"startUploadTime":null,"endUploadTime":null,)"
        R"("sizeOperator":null,"orderField":null,"orderBy":null,"oldFilePath":null,)"
        R"("statusStr":null,"rootUsn":9,"createdByUsn":null,"attentionCount":0,)"
        R"("fileMd5":"d41d8cd98f00b204e9800998ecf8427e","fileLabel":null,"fileDesc":null,)"
        R"("fileExtends":"<fileExtends><shareRoot></shareRoot><isLock>0</isLock>)"
        R"(<isEncrypt>0</isEncrypt></fileExtends>","deviceId":null,"fileNamePinyin":"youxi",)"
        R"("modifyUser":"pub","fileExFileds":{"shareRoot":"","isLock":0,"isEncrypt":0},)"
        R"("security":0,"createdDate":null,"modifiedDate1":null,"modifiedDate2":null,)"
        R"("createdDate1":null,"createdDate2":null,"deleteUsn":null,"opType":0,)"
        R"("toShares":null,"firstLevel":null,"downloadUrl":null}]})"_gbk;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query,
              "chainUrlTemplate=https://d.example/web/yunpanProxy&data=k&parentId=-1");
    EXPECT_EQ(requests[1].body, expected);
    // The escaped values read back as the drive gave them.
    auto body = nlohmann::json::parse(GbkToUtf8(requests[1].body), nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["fileIdList"][0]["fileName"], "游戏 \"v2\".zip");
    EXPECT_EQ(body["fileIdList"][0]["dfsFileId"], "dfs\\2");
}

TEST_F(EcpanTest, ReturnsOnlyAddressesLongerThan64Bytes) {
    RecordingServer server;
    settings.driveEcpan = server.Origin();
    // A reply without a file record does not stop the resolver: the second request still goes out,
    // so these cases depend on its reply alone.
    server.Reply("/drive/fileextoverrid.do", {.body = "{}"});
    const std::string base = "http://h.example/";  // 17 bytes
    struct Case {
        std::string url;
        Text expected;
    };
    // The limit lies between the first two rows: 17 + 47 = 64 bytes is refused and 17 + 48 = 65 is
    // returned. The third row is long enough whether or not its escapes are decoded, so it tests
    // only that they are kept.
    const Case cases[] = {
        {base + std::string(47, 'a'), "获取失败"_gbk},
        {base + std::string(48, 'a'), base + std::string(48, 'a')},
        // Escapes in the reply stay as they are.
        {R"(http:\/\/h.example\/f?a=1\u0026b=)" + std::string(40, 'b'),
         R"(http:\/\/h.example\/f?a=1\u0026b=)" + std::string(40, 'b')},
        {"", "获取失败"_gbk},
    };
    for (const Case& c : cases) {
        // Sets a new reply for the same path on each round. The url is pasted into the JSON
        // unescaped, so the escapes of the third row reach the resolver as written.
        server.Reply("/drive/sharedownload.do",
                     {.body = R"({"var":{"downloadUrl":")" + c.url + R"("}})"});
        EXPECT_EQ(Run(ResolveEcpan, "https://d.example/web/#/p&data=k&isShare=1"), c.expected)
            << c.url;
    }
    // An unknown share of the imitated drive gets no address at all.
    settings.driveEcpan = services.Origin();
    EXPECT_EQ(Run(ResolveEcpan, services.ShareAddress("ecpan", "none")), "获取失败"_gbk);
}

}  // namespace
}  // namespace corvane::test
