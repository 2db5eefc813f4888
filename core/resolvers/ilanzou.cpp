#include "core/resolvers/ilanzou.h"

#include "core/platform/clock.h"
#include "core/resolvers/feijipan_scheme.h"
#include "core/text/cutters.h"
#include "core/text/random_text.h"

namespace corvane {

Text ResolveIlanzou(const Text& shareAddress, ResolverContext& context) {
    const Settings& settings = context.settings;
    const Text shareId = TextRightOf(shareAddress, "/s/");
    const ServiceCipher cipher{settings.keyIlanzou, HexCase::Lower};
    const Text encTs = cipher.Encrypt(LocalTimestampMs());
    const Text listingUuid = RandomText(21);
    const Text& api = settings.driveIlanzou;

    JsonDocument reply;
    GetJsonReply(reply,
                 api + "/unproved/recommend/list?devType=6&devModel=Chrome&uuid=" + listingUuid +
                     "&extra=2&timestamp=" + encTs + "&shareId=" + shareId +
                     "&type=0&offset=1&limit=60",
                 nullptr, context);
    const Text userId = reply.GetText("list[0].map.userId");
    const Text fileIds = reply.GetText("list[0].fileIds");

    // The redirect request carries a device identifier of its own.
    const Text redirectUuid = RandomText(21);
    return RequestFileRedirect(api + "/unproved/file/redirect", cipher, fileIds, userId,
                               redirectUuid, LocalTimestampMs(), shareId, context);
}

}  // namespace corvane
