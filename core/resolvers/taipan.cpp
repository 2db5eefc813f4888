#include "core/resolvers/taipan.h"

#include "core/http/local_request.h"
#include "core/resolvers/drive_request.h"
#include "core/resolvers/unescape_text.h"
#include "core/script/json_document.h"
#include "core/text/cutters.h"
#include "core/text/format.h"

namespace corvane {
namespace {

// A form post with the request helper's default header lines; the reply's bytes unchanged.
Text PostForm(const Text& url, const Text& body, const ResolverContext& context) {
    return DriveRequest(context, url, {.method = kMethodPost, .body = body}).body;
}

}  // namespace

Text ResolveTaipan(const Text& shareAddress, ResolverContext& context) {
    const Text& origin = context.settings.driveTaipan;
    const Text tokenUrl = origin + "/api_v2/token";
    const Text ukey = TextRightOf(shareAddress, "/");
    JsonDocument reply;

    // Only the challenge reply carries escapes the later steps must see decoded.
    reply.Parse(UnescapeText(PostForm(tokenUrl, "action=challenge", context)));
    const Text captcha = UrlEncode(reply.GetText("data"), true, false);

    reply.Parse(PostForm(tokenUrl, "action=token&captcha=" + captcha + "&token=", context));
    const Text token = reply.GetText("data");

    reply.Parse(PostForm(
        origin + "/api_v2/file",
        "action=download_req&ukey=" + ukey + "&token=" + token + "&captcha=" + captcha, context));
    return reply.GetText("data");
}

}  // namespace corvane
