/*
 * Puts the context's limits on top of a caller's options before handing them to WebRequest; values
 * the caller set for these three fields are overwritten.
 */
#include "core/resolvers/drive_request.h"

#include <algorithm>
#include <chrono>

namespace corvane {

WebResponse DriveRequest(const ResolverContext& context, const Text& url,
                         WebRequestOptions options) {
    options.caBundle = context.settings.tlsCaBundle;
    options.maxBodyBytes = context.settings.driveReplyCap;
    options.replies = context.replies;
    if (context.deadline) {
        // Rounded up, so 0.4 s left still allows an exchange of one second instead of counting as
        // zero; an exchange can therefore pass the deadline by less than a second.
        const auto left = std::chrono::ceil<std::chrono::seconds>(*context.deadline -
                                                                  std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        options.timeoutSeconds = std::min<long>(options.timeoutSeconds, left.count());
    }
    return WebRequest(url, options);
}

}  // namespace corvane
