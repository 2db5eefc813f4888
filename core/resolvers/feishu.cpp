#include "core/resolvers/feishu.h"

#include "core/http/web_request.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {

Text ResolveFeishu(const Text& shareAddress, ResolverContext& context) {
    const std::string& caBundle = context.settings.tlsCaBundle;
    // The page only shows the file to a visitor who carries the cookies of an earlier visit.
    context.feishuCookies = WebRequest(shareAddress, {.caBundle = caBundle}).cookies;
    WebResponse second =
        WebRequest(shareAddress, {.cookies = context.feishuCookies, .caBundle = caBundle});
    const Text page = Utf8ToGbk(second.body);
    const Text host = TextBetween(page, R"(space_api":[")", R"(")");
    const Text token = TextBetween(page, R"(file":{"token":")", R"(")");
    return "https://" + host + "/space/api/box/stream/download/all/" + token;
}

}  // namespace corvane
