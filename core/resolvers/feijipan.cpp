/*
 * Walks through the service's API in a fixed order, each step supplying what a later one needs:
 * the login gives a token, the token gives the user identifier, the share's listing gives the file
 * identifiers, and the last request turns these into an address. One device identifier is used
 * throughout, and one JsonDocument takes the replies in turn.
 */
#include "core/resolvers/feijipan.h"

#include "core/http/local_request.h"
#include "core/resolvers/drive_request.h"
#include "core/resolvers/feijipan_scheme.h"
#include "core/resolvers/network_time.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/json_escape.h"
#include "core/text/random_text.h"

namespace corvane {
Text FeijipanLoginBody(const Text& account, const Text& password) {
    return R"({"loginName":")" + JsonEscape(account) + R"(","loginPwd":")" + JsonEscape(password) +
           R"("})";
}

Text ResolveFeijipan(const Text& shareAddress, ResolverContext& context) {
    const Settings& settings = context.settings;
    const Text account = TextLeftOf(context.driveToken, "|");
    const Text password = TextRightOf(context.driveToken, "|");
    if (account.empty()) {
        return "请配置网盘账号和密码"_gbk;
    }
    const Text shareId = TextRightOf(shareAddress, "/s/");
    const ServiceCipher cipher{settings.keyFeijipan, HexCase::Upper};
    // Encrypted once and repeated in every request built on `common`. The result is hexadecimal,
    // so it can stand in a query without escaping.
    const Text encTs =
        cipher.Encrypt(NetworkTimestampMs(settings, context.replies, context.deadline));
    const Text uuid = RandomText(21);
    const Text common = "devType=6&devModel=Chrome&uuid=" + uuid + "&extra=2&timestamp=" + encTs;
    const Text& api = settings.driveFeijipan;
    JsonDocument reply;

    // The reply is dropped; no later step reads anything from it.
    DriveRequest(context, api + "/ws/buy/vip/list?" + common);

    Text loginHeaders = "Content-Type: application/json";
    reply.Parse(Utf8ToGbk(DriveRequest(context, api + "/ws/login?" + common,
                                       {.method = kMethodPost,
                                        .body = FeijipanLoginBody(account, password),
                                        .headers = &loginHeaders})
                              .body));
    // Copied out at once because the same document takes the next reply.
    const Text appToken = reply.GetText("data.appToken");

    Text tokenHeaders = "appToken: " + appToken;
    GetJsonReply(reply, api + "/app/user/info/map?" + common, &tokenHeaders, context);
    const Text userId = reply.GetText("map.userId");

    // Up to 60 entries are requested, but only the first one's fileIds is used below.
    GetJsonReply(
        reply,
        api + "/ws/recommend/list?" + common + "&shareId=" + shareId + "&type=0&offset=1&limit=60",
        nullptr, context);
    const Text fileIds = reply.GetText("list[0].fileIds");

    // Reads the clock again, so the redirect request carries a newer timestamp than the one in
    // `common`, under the same uuid.
    return RequestFileRedirect(api + "/ws/file/redirect", cipher, fileIds, userId, uuid,
                               NetworkTimestampMs(settings, context.replies, context.deadline),
                               shareId, context);
}

}  // namespace corvane
