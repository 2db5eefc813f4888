// The 钛盘, 小飞机 and 蓝奏云优享版 resolvers against the imitated APIs on loopback: the exact
// requests they send and the addresses they return, also through the drive table.

#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "core/resolvers/dispatch.h"
#include "core/resolvers/feijipan.h"
#include "core/resolvers/ilanzou.h"
#include "core/resolvers/network_time.h"
#include "core/resolvers/taipan.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "tests/support/curl_environment.h"
#include "tools/mock_services/mock_services.h"
#include "tools/mock_services/service_aes.h"

namespace corvane {
namespace {

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

using mock::HexLetters;
using mock::RecordedRequest;

// The value of `name` in a raw query text; "" when it is not there.
std::string QueryValue(const std::string& query, const std::string& name) {
    for (const Text& item : SplitText(query, "&")) {
        if (item.starts_with(name + "=")) {
            return item.substr(name.size() + 1);
        }
    }
    return "";
}

std::string Decrypt(const std::string& key, const std::string& hex, HexLetters letters) {
    return mock::DecryptServiceHex(key, hex, letters).value_or("<undecryptable>");
}

class ApiResolversTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(services.Start());
        settings.driveTaipan = services.Origin();
        settings.driveFeijipan = services.Origin();
        settings.driveIlanzou = services.Origin();
        settings.netTimeServer = services.Origin() + "/clock";
        services.SetFile("game.7z", "package bytes");
    }

    Text Resolve(Resolver resolver, const Text& share, const Text& token = "") {
        ResolverContext context{settings, token, ""};
        return resolver(share, context);
    }

    // The requests that reached `path`.
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : services.Requests()) {
            if (request.path == path) {
                found.push_back(request);
            }
        }
        return found;
    }

    std::vector<std::string> MethodsAndPaths() const {
        std::vector<std::string> list;
        for (const RecordedRequest& request : services.Requests()) {
            list.push_back(request.method + " " + request.path);
        }
        return list;
    }

    mock::MockServices services;
    Settings settings;
};

TEST_F(ApiResolversTest, TaipanSendsTheCaptchaOfAnEscapedChallenge) {
    services.SetTaipanChallenge(R"(\u4e2d x7)");
    ASSERT_TRUE(services.AddShare("taipan", "uK3q", "game.7z"));

    EXPECT_EQ(Resolve(ResolveTaipan, "https://tmp.link/f/uK3q"),
              services.Origin() + "/files/game.7z");

    const std::vector<RecordedRequest> requests = services.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(MethodsAndPaths(),
              (std::vector<std::string>{"POST /api_v2/token", "POST /api_v2/token",
                                        "POST /api_v2/file"}));
    EXPECT_EQ(requests[0].body, "action=challenge");
    EXPECT_EQ(requests[1].body, "action=token&captcha=%D6%D0+x7&token=");
    const std::string token = TextBetween(requests[2].body, "&token=", "&");
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(requests[2].body,
              "action=download_req&ukey=uK3q&token=" + token + "&captcha=%D6%D0+x7");
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    }
}

TEST_F(ApiResolversTest, TaipanWithoutAKeyGetsNoAddress) {
    ASSERT_TRUE(services.AddShare("taipan", "uK3q", "game.7z"));
    EXPECT_EQ(Resolve(ResolveTaipan, "https://tmp.link/f/"), "");
    EXPECT_TRUE(RequestsTo("/api_v2/file").at(0).body.starts_with("action=download_req&ukey=&"));
}

TEST_F(ApiResolversTest, NetworkTimestampReadsTheServersDateLine) {
    services.SetClockDate("Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(NetworkTimestampMs(settings), "784111777000");
    ASSERT_EQ(services.Requests().size(), 1u);
    EXPECT_EQ(services.Requests()[0].method, "HEAD");

    const auto time = NetworkTime(settings.netTimeServer);
    ASSERT_TRUE(time.has_value());
    // China Standard Time as a calendar value.
    const auto day = std::chrono::floor<std::chrono::days>(*time);
    EXPECT_EQ(std::chrono::year_month_day(day),
              std::chrono::year_month_day(std::chrono::year{1994} / 11 / 6));
    EXPECT_EQ(std::chrono::hh_mm_ss(*time - day).hours().count(), 16);

    // A server without a Date line gives no time, and no fall-back to the computer's clock.
    settings.netTimeServer = services.Origin() + "/files/game.7z";
    EXPECT_EQ(NetworkTimestampMs(settings), "");
}

struct LoginCase {
    const char* name;
    Text driveToken;
    std::string account;
    std::string password;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoginCase& login, std::ostream* out) {
    *out << login.name;
}

class FeijipanLoginTest : public ApiResolversTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(FeijipanLoginTest, LogsInAndFollowsTheFullExchange) {
    const LoginCase& login = GetParam();
    services.SetFeijipanAccount(login.account, login.password);
    services.SetClockDate("Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(services.AddShare("feijipan", "Ab9x", "game.7z"));

    EXPECT_EQ(Resolve(ResolveFeijipan, "https://share.feejii.com/s/Ab9x", login.driveToken),
              services.Origin() + "/files/game.7z");

    EXPECT_EQ(MethodsAndPaths(),
              (std::vector<std::string>{"HEAD /clock", "GET /ws/buy/vip/list", "POST /ws/login",
                                        "GET /app/user/info/map", "GET /ws/recommend/list",
                                        "HEAD /clock", "GET /ws/file/redirect"}));
    const std::vector<RecordedRequest> requests = services.Requests();
    const std::string key = settings.keyFeijipan;
    const std::string uuid = QueryValue(requests[1].query, "uuid");
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9]{21}")));
    const std::string encTs = QueryValue(requests[1].query, "timestamp");
    EXPECT_EQ(Decrypt(key, encTs, HexLetters::Upper), "784111777000");
    for (std::size_t k = 1; k <= 4; ++k) {
        EXPECT_EQ(requests[k].query.substr(0, requests[1].query.size()),
                  "devType=6&devModel=Chrome&uuid=" + uuid + "&extra=2&timestamp=" + encTs);
        EXPECT_EQ(requests[k].Header("appToken").empty(), k != 3) << requests[k].path;
    }
    EXPECT_EQ(requests[2].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].body, FeijipanLoginBody(login.account, login.password));
    EXPECT_EQ(requests[4].query.substr(requests[1].query.size()),
              "&shareId=Ab9x&type=0&offset=1&limit=60");

    const RecordedRequest& redirect = requests[6];
    EXPECT_EQ(QueryValue(redirect.query, "uuid"), uuid);
    const std::string downloadId =
        Decrypt(key, QueryValue(redirect.query, "downloadId"), HexLetters::Upper);
    const std::string fileIds = TextLeftOf(downloadId, "|");
    EXPECT_TRUE(std::regex_match(fileIds, std::regex("[0-9]+")));
    EXPECT_EQ(downloadId, fileIds + "|713305");
    EXPECT_EQ(Decrypt(key, QueryValue(redirect.query, "auth"), HexLetters::Upper),
              fileIds + "|784111777000");
    EXPECT_EQ(Decrypt(key, QueryValue(redirect.query, "timestamp"), HexLetters::Upper),
              "784111777000");
    EXPECT_TRUE(std::regex_match(redirect.query,
                                 std::regex("downloadId=[0-9A-F]+&enable=1&devType=6&uuid=" + uuid +
                                            "&timestamp=[0-9A-F]+&auth=[0-9A-F]+&shareId=Ab9x")));
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, FeijipanLoginTest,
    testing::Values(LoginCase{"Plain", "player@x.cn|s3cret", "player@x.cn", "s3cret"},
                    // The account ends at the first bar, the password starts after the last.
                    LoginCase{"SeveralBars", "a|b|c", "a", "c"},
                    // Quotes and backslashes travel escaped and cannot end the string early.
                    LoginCase{"QuotesAndBackslashes", R"(u"1|p"w\d","admin":"1)", R"(u"1)",
                              R"(p"w\d","admin":"1)"}),
    [](const testing::TestParamInfo<LoginCase>& param) { return param.param.name; });

TEST(FeijipanLoginBody, WritesJsonEscapes) {
    EXPECT_EQ(FeijipanLoginBody("a", "b"), R"({"loginName":"a","loginPwd":"b"})");
    EXPECT_EQ(FeijipanLoginBody(R"(q"\)", "\t"), R"({"loginName":"q\"\\","loginPwd":"\t"})");
    // A Chinese character stays whole, even when its second byte is a backslash.
    EXPECT_EQ(FeijipanLoginBody("中"_gbk + "\x95\x5C", "x"),
              "{\"loginName\":\"" + "中"_gbk + "\x95\x5C\",\"loginPwd\":\"x\"}");
}

TEST_F(ApiResolversTest, FeijipanWithoutAnAccountSendsNothing) {
    for (const Text token : {"", "|secret", "no-bar"}) {
        EXPECT_EQ(Resolve(ResolveFeijipan, "https://share.feejii.com/s/Ab9x", token),
                  "请配置网盘账号和密码"_gbk)
            << token;
    }
    EXPECT_TRUE(services.Requests().empty());
}

TEST_F(ApiResolversTest, FeijipanWithWrongCredentialsOrKeyGetsNoAddress) {
    ASSERT_TRUE(services.AddShare("feijipan", "Ab9x", "game.7z"));
    EXPECT_EQ(Resolve(ResolveFeijipan, "https://share.feejii.com/s/Ab9x", "demo|wrong"), "");
    // The failed login leaves the later requests without an appToken; they are still sent.
    EXPECT_EQ(RequestsTo("/app/user/info/map").at(0).Header("appToken"), "");
    EXPECT_EQ(RequestsTo("/ws/file/redirect").size(), 1u);

    settings.keyFeijipan = "0123456789abcdef";
    EXPECT_EQ(Resolve(ResolveFeijipan, "https://share.feejii.com/s/Ab9x", "demo|demo"), "");
    settings.keyFeijipan = "short";
    EXPECT_EQ(Resolve(ResolveFeijipan, "https://share.feejii.com/s/Ab9x", "demo|demo"), "");
}

TEST_F(ApiResolversTest, IlanzouListsAndRedirectsWithTwoIdentifiers) {
    ASSERT_TRUE(services.AddShare("ilanzou", "Lz7", "game.7z"));

    EXPECT_EQ(Resolve(ResolveIlanzou, "https://www.ilanzou.com/s/Lz7"),
              services.Origin() + "/files/game.7z");

    EXPECT_EQ(MethodsAndPaths(), (std::vector<std::string>{"GET /unproved/recommend/list",
                                                           "GET /unproved/file/redirect"}));
    const std::vector<RecordedRequest> requests = services.Requests();
    const std::string key = settings.keyIlanzou;
    EXPECT_TRUE(std::regex_match(
        requests[0].query,
        std::regex("devType=6&devModel=Chrome&uuid=[0-9]{21}&extra=2&timestamp=[0-9a-f]+"
                   "&shareId=Lz7&type=0&offset=1&limit=60")));
    EXPECT_TRUE(std::regex_match(requests[1].query,
                                 std::regex("downloadId=[0-9a-f]+&enable=1&devType=6&uuid=[0-9]{21}"
                                            "&timestamp=[0-9a-f]+&auth=[0-9a-f]+&shareId=Lz7")));
    EXPECT_NE(QueryValue(requests[0].query, "uuid"), QueryValue(requests[1].query, "uuid"));

    const std::string ts1 =
        Decrypt(key, QueryValue(requests[0].query, "timestamp"), HexLetters::Lower);
    const std::string ts2 =
        Decrypt(key, QueryValue(requests[1].query, "timestamp"), HexLetters::Lower);
    EXPECT_TRUE(std::regex_match(ts1, std::regex("[0-9]{13}")));
    EXPECT_TRUE(std::regex_match(ts2, std::regex("[0-9]{13}")));
    const std::string downloadId =
        Decrypt(key, QueryValue(requests[1].query, "downloadId"), HexLetters::Lower);
    const std::string fileIds = TextLeftOf(downloadId, "|");
    // The user identifier is the share owner's, from the listing.
    EXPECT_TRUE(std::regex_match(downloadId, std::regex("[0-9]+\\|[0-9]+")));
    EXPECT_NE(TextRightOf(downloadId, "|"), "713305");
    EXPECT_EQ(Decrypt(key, QueryValue(requests[1].query, "auth"), HexLetters::Lower),
              fileIds + "|" + ts2);
}

TEST_F(ApiResolversTest, IlanzouWithAnUnknownShareStillAsksForTheRedirect) {
    EXPECT_EQ(Resolve(ResolveIlanzou, "https://www.ilanzou.com/s/none"), "");
    const std::vector<RecordedRequest> redirects = RequestsTo("/unproved/file/redirect");
    ASSERT_EQ(redirects.size(), 1u);
    EXPECT_EQ(Decrypt(settings.keyIlanzou, QueryValue(redirects[0].query, "downloadId"),
                      HexLetters::Lower),
              "|");
}

TEST_F(ApiResolversTest, DriveTableRowsUseTheResolversAndTheDesktopAgent) {
    services.SetClockDate("Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(services.AddShare("taipan", "uK3q", "game.7z"));
    ASSERT_TRUE(services.AddShare("feijipan", "Ab9x", "game.7z"));
    ASSERT_TRUE(services.AddShare("ilanzou", "Lz7", "game.7z"));
    const struct {
        Text drive;
        Text share;
    } rows[] = {
        {"钛盘"_gbk, "https://tmp.link/f/uK3q"},
        {"小飞机"_gbk, "https://share.feejii.com/s/Ab9x"},
        {"蓝奏云优享版"_gbk, "https://www.ilanzou.com/s/Lz7"},
    };
    for (const auto& row : rows) {
        DownloadRequest request;
        request.remote.driveName = row.drive;
        request.remote.shareAddress = row.share;
        request.remote.driveToken = "demo|demo";
        request.settings = settings;
        request.packageFileName = "game.7z";
        request.directory = "/tmp/downloads/";
        const DownloadResolution resolution = ResolveDownload(request);
        ASSERT_TRUE(resolution.link.has_value()) << row.share;
        EXPECT_EQ(resolution.link->url, services.Origin() + "/files/game.7z") << row.share;
        EXPECT_EQ(resolution.link->header, DesktopAgentHeader());
        EXPECT_EQ(resolution.link->referer, "");
        EXPECT_EQ(resolution.link->fileAllocation, "trunc");
    }
}

}  // namespace
}  // namespace corvane
