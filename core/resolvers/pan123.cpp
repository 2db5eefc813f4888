#include "core/resolvers/pan123.h"

#include <algorithm>

#include "core/http/local_request.h"
#include "core/resolvers/drive_request.h"
#include "core/text/base64.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/json_escape.h"

namespace corvane {

Text Resolve123pan(const Text& shareAddress, ResolverContext& context) {
    const Text page = Utf8ToGbk(DriveRequest(context, shareAddress).body);
    const Text shareKey = TextRightOf(shareAddress, "/");
    // Taken verbatim: the numbers go into the body as the page writes them.
    const Text fileId = TextBetween(page, R"(FileId":)", ",");
    const Text s3KeyFlag = TextBetween(page, R"(S3KeyFlag":")", R"(",)");
    const Text size = TextBetween(page, R"(Size":)", ",");
    const Text etag = TextBetween(page, R"(Etag":")", R"(",)");

    // The API reads the body as JSON, so the texts are escaped: the share key as a plain text,
    // the page's values as texts cut out of JSON. The key spellings are the API's own.
    const Text body = R"({"ShareKey":")" + JsonEscape(shareKey) + R"(","FileID":)" + fileId +
                      R"(,"S3keyFlag":")" + JsonEscape(s3KeyFlag, true) + R"(","Size":)" + size +
                      R"(,"Etag":")" + JsonEscape(etag, true) + R"("})";
    Text headers =
        "App-Version: 37\r\nplatform: android\r\nContent-Type: application/json;charset=UTF-8";
    const Text info =
        Utf8ToGbk(DriveRequest(context, context.settings.drive123pan + "/api/share/download/info",
                               {.method = kMethodPost, .body = body, .headers = &headers})
                      .body);

    // The address hides in the Base64 "params" value, which ends where the JSON reply writes
    // its escaped ampersand.
    const Text encoded = TextBetween(info, "params=", R"(\u0026)");
    Text decoded = Base64Decode(encoded);
    // Taken as text: a zero byte ends it.
    decoded.resize(std::min(decoded.size(), decoded.find('\0')));
    const Text redirectQuery = decoded + "&auto_redirect=0";
    const Text reply = Utf8ToGbk(DriveRequest(context, redirectQuery).body);
    // The reply writes its slashes escaped; without backslashes the address reads plainly.
    const Text cleaned = ReplaceText(reply, "\\", "");
    return "https" + TextBetween(cleaned, "https", R"(")");
}

}  // namespace corvane
