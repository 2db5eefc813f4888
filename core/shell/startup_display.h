#pragma once

// The last steps of the startup: the background picture, the music and the notice the online
// document asks for, handed to the windows.

#include <cstddef>
#include <functional>

#include "core/config/settings.h"
#include "core/shell/app_state.h"
#include "core/shell/startup_window.h"

namespace corvane {

// One plain GET of an address taking at most `maxBytes` of body; the body, or empty bytes when
// the fetch failed or the body was longer.
using FetchRoutine = std::function<Bytes(const Text& address, std::size_t maxBytes)>;

// The startup's fetch of the picture and the music: a GET with the settings' trusted
// certificates that takes at most `maxBytes` of body.
Bytes FetchDisplayBody(const Settings& settings, const Text& address, std::size_t maxBytes);

// The address the music comes from: "" when none is configured, the build's default address
// for "默认", else the configured address.
Text MusicAddress(const RemoteConfig& remote, const Settings& settings);

// True when the window shows its built-in picture ("默认" or no address).
bool UsesDefaultPicture(const RemoteConfig& remote);

// What the document's picture and music addresses brought, fetched before anything shows, so
// that the fetches can run while the engine starts.
struct FetchedDisplay {
    Bytes picture;  // empty with the built-in picture or after a failed fetch
    Bytes music;    // empty without music or after a failed fetch
};

// The fetches ApplyRemoteDisplay makes, with the same addresses and limits, in its order.
FetchedDisplay FetchRemoteDisplay(const RemoteConfig& remote, const Settings& settings,
                                  const FetchRoutine& fetch);

// The window changes and the music file of ApplyRemoteDisplay, from bodies already fetched.
void ShowRemoteDisplay(const RemoteConfig& remote, const FetchedDisplay& fetched,
                       StartupWindow& window, const Text& musicFile);

// Picture: the built-in one, or the fetched bytes (empty after a failed fetch), at most
// settings.pictureCap of them; the music at most settings.musicCap. Music: without
// an address the music check box is hidden; otherwise the fetched body is written to
// `musicFile` (nothing is written when the fetch brings nothing). Notice: the panel opens when
// the document says exactly "是"; the notice text is set in every case.
void ApplyRemoteDisplay(const RemoteConfig& remote, const Settings& settings, StartupWindow& window,
                        const FetchRoutine& fetch, const Text& musicFile);

}  // namespace corvane
