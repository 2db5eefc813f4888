#include "core/resolvers/chaoxing.h"

#include "core/resolvers/drive_request.h"
#include "core/text/cutters.h"
#include "core/text/random_text.h"

namespace corvane {

Text ResolveChaoxing(const Text& shareAddress, ResolverContext& context) {
    // The endpoint wants a user and a folder identifier but accepts any of the right length.
    const Text puid = RandomDigits(9);
    const Text folderId = RandomDigits(18);
    // Built as the drive's own client builds it: no value is URL-encoded.
    const Text url = context.settings.driveChaoxing +
                     "/download/downloadFileV2?fleid=" + shareAddress + "&puid=" + puid +
                     "&currentFolderId=" + folderId +
                     "&p_auth_token=&encryptedId=" + context.driveToken;
    WebResponse response = DriveRequest(context, url, {.noRedirect = true});
    return TextBetween(response.responseHeaders, "Location: ", "\r\n");
}

}  // namespace corvane
