#include "core/resolvers/feijipan.h"

#include "core/http/local_request.h"
#include "core/http/web_request.h"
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
    const std::string& caBundle = settings.tlsCaBundle;
    const Text account = TextLeftOf(context.driveToken, "|");
    const Text password = TextRightOf(context.driveToken, "|");
    if (account.empty()) {
        return "请配置网盘账号和密码"_gbk;
    }
    const Text shareId = TextRightOf(shareAddress, "/s/");
    const ServiceCipher cipher{settings.keyFeijipan, HexCase::Upper};
    const Text encTs = cipher.Encrypt(NetworkTimestampMs(settings));
    const Text uuid = RandomText(21);
    const Text common = "devType=6&devModel=Chrome&uuid=" + uuid + "&extra=2&timestamp=" + encTs;
    const Text& api = settings.driveFeijipan;
    JsonDocument reply;

    WebRequest(api + "/ws/buy/vip/list?" + common, {.caBundle = caBundle});

    Text loginHeaders = "Content-Type: application/json";
    reply.Parse(Utf8ToGbk(
        WebRequest(api + "/ws/login?" + common, {.method = kMethodPost,
                                                 .body = FeijipanLoginBody(account, password),
                                                 .headers = &loginHeaders,
                                                 .caBundle = caBundle})
            .body));
    const Text appToken = reply.GetText("data.appToken");

    Text tokenHeaders = "appToken: " + appToken;
    GetJsonReply(reply, api + "/app/user/info/map?" + common, &tokenHeaders, caBundle);
    const Text userId = reply.GetText("map.userId");

    GetJsonReply(
        reply,
        api + "/ws/recommend/list?" + common + "&shareId=" + shareId + "&type=0&offset=1&limit=60",
        nullptr, caBundle);
    const Text fileIds = reply.GetText("list[0].fileIds");

    return RequestFileRedirect(api + "/ws/file/redirect", cipher, fileIds, userId, uuid,
                               NetworkTimestampMs(settings), shareId, caBundle);
}

}  // namespace corvane
