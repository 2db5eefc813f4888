/*
 * Decides from the online document which picture, music and notice the main window gets, in two
 * stages. FetchRemoteDisplay only downloads and returns the bodies, touching no window;
 * ShowRemoteDisplay then changes the window and writes the music file. Both ask UsesDefaultPicture
 * about the same document, so a picture is fetched exactly when SetPicture will need it.
 * ApplyRemoteDisplay runs the two stages back to back.
 */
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
    // For the picture an empty address means the built-in one; here it means no music at all.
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

FetchedDisplay FetchRemoteDisplay(const RemoteConfig& remote, const Settings& settings,
                                  const FetchRoutine& fetch) {
    FetchedDisplay fetched;
    if (!UsesDefaultPicture(remote)) {
        fetched.picture = fetch(remote.imageUrl, settings.pictureCap);
    }
    // Also empty for "默认" when the settings carry no default address; no fetch is made then.
    if (const Text address = MusicAddress(remote, settings); !address.empty()) {
        fetched.music = fetch(address, settings.musicCap);
    }
    return fetched;
}

void ShowRemoteDisplay(const RemoteConfig& remote, const FetchedDisplay& fetched,
                       StartupWindow& window, const Text& musicFile) {
    if (UsesDefaultPicture(remote)) {
        window.UseDefaultPicture();
    } else {
        window.SetPicture(fetched.picture);
    }

    // This looks at the document's address, not at the body: after a failed fetch the check box
    // stays and an existing music file is left untouched.
    if (remote.musicUrl.empty()) {
        window.HideMusicCheckBox();
    } else if (!fetched.music.empty()) {
        std::ofstream(FsPath(musicFile), std::ios::binary | std::ios::trunc) << fetched.music;
    }

    if (remote.noticeAutoExpand == "是"_gbk) {
        window.ShowNoticePanel();
    }
    window.SetNoticeText(remote.noticeText);
}

void ApplyRemoteDisplay(const RemoteConfig& remote, const Settings& settings, StartupWindow& window,
                        const FetchRoutine& fetch, const Text& musicFile) {
    ShowRemoteDisplay(remote, FetchRemoteDisplay(remote, settings, fetch), window, musicFile);
}

}  // namespace corvane
