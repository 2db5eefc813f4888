#include "core/resolvers/share_api.h"

#include "core/http/local_request.h"
#include "core/resolvers/drive_request.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {

Text ResolveShareApi(const Text& shareAddress, ResolverContext& context) {
    const Text shareKey = TextRightOf(shareAddress, "/");
    // The first "s/" ends the base, which keeps its trailing "/".
    const Text base = TextLeftOf(shareAddress, "s/");
    WebResponse response =
        DriveRequest(context, base + "api/v3/share/download/" + shareKey, {.method = kMethodPut});
    const Text reply = Utf8ToGbk(response.body);
    const Text address = TextBetween(reply, R"({"code":0,"data":")", R"(","msg":""})");
    // The site escapes only the ampersands of the address.
    return ReplaceText(address, R"(\u0026)", "&");
}

}  // namespace corvane
