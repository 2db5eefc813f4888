#include "core/resolvers/drive_request.h"

namespace corvane {

WebResponse DriveRequest(const ResolverContext& context, const Text& url,
                         WebRequestOptions options) {
    options.caBundle = context.settings.tlsCaBundle;
    options.maxBodyBytes = context.settings.driveReplyCap;
    options.replies = context.replies;
    return WebRequest(url, options);
}

}  // namespace corvane
