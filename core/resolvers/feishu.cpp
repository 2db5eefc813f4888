#include "core/resolvers/feishu.h"

#include "core/resolvers/drive_request.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {

Text ResolveFeishu(const Text& shareAddress, ResolverContext& context) {
    // The page only shows the file to a visitor who carries the cookies of an earlier visit.
    context.feishuCookies = DriveRequest(context, shareAddress).cookies;
    WebResponse second = DriveRequest(context, shareAddress, {.cookies = context.feishuCookies});
    const Text page = Utf8ToGbk(second.body);
    const Text host = TextBetween(page, R"(space_api":[")", R"(")");
    const Text token = TextBetween(page, R"(file":{"token":")", R"(")");
    return "https://" + host + "/space/api/box/stream/download/all/" + token;
}

}  // namespace corvane
