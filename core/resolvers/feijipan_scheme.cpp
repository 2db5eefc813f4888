/*
 * Holds the steps for reading a JSON reply and for asking the redirect endpoint, where the address
 * is taken from a response header and not from a body.
 */
#include "core/resolvers/feijipan_scheme.h"

#include "core/resolvers/drive_request.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {

Text ResponseHeaderValue(const Text& headers, std::string_view name) {
    for (const Text& line : SplitText(headers, "\r\n")) {
        if (line.starts_with(name)) {
            return TextRightOf(line, Text(name) + ": ");
        }
    }
    return "";
}

// The body is converted to GBK before parsing, so texts read from `reply` are in that encoding.
void GetJsonReply(JsonDocument& reply, const Text& url, Text* headers,
                  const ResolverContext& context) {
    reply.Parse(Utf8ToGbk(DriveRequest(context, url, {.headers = headers}).body));
}

Text RequestFileRedirect(const Text& redirectUrl, const ServiceCipher& cipher, const Text& fileIds,
                         const Text& userId, const Text& uuid, const Text& ts2, const Text& shareId,
                         const ResolverContext& context) {
    // Joined before encryption: file "12" and user "34" are encrypted together as "12|34". ts2 is
    // sent twice, inside auth and alone as the timestamp, and both must come from the same value.
    const Text downloadId = cipher.Encrypt(fileIds + "|" + userId);
    const Text auth = cipher.Encrypt(fileIds + "|" + ts2);
    const Text encTs2 = cipher.Encrypt(ts2);
    const Text url = redirectUrl + "?downloadId=" + downloadId +
                     "&enable=1&devType=6&uuid=" + uuid + "&timestamp=" + encTs2 + "&auth=" + auth +
                     "&shareId=" + shareId;
    // Following the redirect would fetch the file itself and lose the Location line that is wanted
    // here.
    const WebResponse answer = DriveRequest(context, url, {.noRedirect = true});
    return ResponseHeaderValue(answer.responseHeaders, "Location");
}

}  // namespace corvane
