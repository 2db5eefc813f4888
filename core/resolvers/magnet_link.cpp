#include "core/resolvers/magnet_link.h"

#include "core/text/format.h"

namespace corvane {

bool IsMagnetLink(std::string_view address) {
    constexpr std::string_view kScheme = "magnet:?";
    return address.size() > kScheme.size() && address.starts_with(kScheme);
}

Text MagnetWithTrackers(const Text& magnet, const Text& trackers) {
    Text link = magnet;
    for (const Text& piece : SplitText(trackers, ",")) {
        const Text tracker = TrimText(piece);
        if (!tracker.empty()) {
            link += "&tr=" + UrlEncode(tracker, false, true);
        }
    }
    return link;
}

}  // namespace corvane
