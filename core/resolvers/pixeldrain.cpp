#include "core/resolvers/pixeldrain.h"

#include "core/text/cutters.h"

namespace corvane {

Text ResolvePixeldrain(const Text& shareAddress, ResolverContext& context) {
    const Text fileId = TextRightOf(shareAddress, "/");
    return context.settings.drivePixeldrain + "/api/file/" + fileId + "?download";
}

}  // namespace corvane
