#include "core/shell/startup_display.h"

#include <fstream>

#include "core/http/web_request.h"
#include "core/platform/paths.h"
#include "core/text/encoding.h"

namespace corvane {

Bytes FetchDisplayBody(const Settings& settings, const Text& address, std::size_t maxBytes) {
    return WebRequest(address, {.caBundle = settings.tlsCaBundle,
                                .timeoutSeconds = kDecorationTimeoutSeconds,
                                .maxBodyBytes = maxBytes})
        .body;
}

Text MusicAddress(const RemoteConfig& remote, const Settings& settings) {
    if (remote.musicUrl.empty()) {
        return {};
    }
    if (remote.musicUrl == "默认"_gbk) {
        return Utf8ToGbk(settings.musicDefault);
    }
    return remote.musicUrl;
}

bool UsesDefaultPicture(const RemoteConfig& remote) {
    return remote.imageUrl.empty() || remote.imageUrl == "默认"_gbk;
}

void ApplyRemoteDisplay(const RemoteConfig& remote, const Settings& settings, StartupWindow& window,
                        const FetchRoutine& fetch, const Text& musicFile) {
    if (UsesDefaultPicture(remote)) {
        window.UseDefaultPicture();
    } else {
        window.SetPicture(fetch(remote.imageUrl, settings.pictureCap));
    }

    if (remote.musicUrl.empty()) {
        window.HideMusicCheckBox();
    } else {
        Text address = MusicAddress(remote, settings);
        Bytes body = address.empty() ? Bytes() : fetch(address, settings.musicCap);
        if (!body.empty()) {
            std::ofstream(FsPath(musicFile), std::ios::binary | std::ios::trunc) << body;
        }
    }

    if (remote.noticeAutoExpand == "是"_gbk) {
        window.ShowNoticePanel();
    }
    window.SetNoticeText(remote.noticeText);
}

}  // namespace corvane
