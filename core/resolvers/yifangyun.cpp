#include "core/resolvers/yifangyun.h"

#include "core/resolvers/drive_request.h"
#include "core/text/cutters.h"

namespace corvane {

Text ResolveYifangyun(const Text& shareAddress, ResolverContext& context) {
    WebResponse response = DriveRequest(context, shareAddress);
    // The page is searched as it came, without conversion.
    const Text fileId = TextBetween(response.body, "file_", R"(")", 1, true);
    const Text uniqueName = TextRightOf(shareAddress, "/");
    const Text base = TextLeftOf(shareAddress, "share/");
    return base + "apps/files/download?file_id=" + fileId +
           "&scenario=share&unique_name=" + uniqueName;
}

}  // namespace corvane
