#pragma once

// A game's own Wine prefix: where it lives under the data folder, whether it was made whole,
// and the registry text that makes the Windows font names a game asks for draw with a font of
// this machine.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The folder name of the prefix of the game installed in `installDir` (UTF-8): the folder's
// ASCII letters, digits, "-", "_" and "." (at most 32) and a digest of its whole path, so an
// update or a repair, which install into the same folder, find the same prefix, and two games
// never share one.
std::string GamePrefixKey(std::string_view installDir);

// dataFolder (UTF-8, with its trailing "/") + "prefixes/" + GamePrefixKey + "/".
std::string GamePrefixPath(std::string_view dataFolder, std::string_view installDir);

// What this program wrote into a prefix once it was made whole.
struct PrefixMarker {
    std::string locale;  // the locale its fonts were written for; empty: none
    std::string font;    // the family the font names were replaced by; empty: none
};

enum class PrefixState {
    Absent,    // no folder yet
    HalfMade,  // a folder without the marker: a making that was stopped, to be made again
    Ready,     // made whole; `marker` says for what
};

struct PrefixInspection {
    PrefixState state = PrefixState::Absent;
    PrefixMarker marker;
};

// Looks at the prefix folder `prefix` (UTF-8, trailing "/"). The marker is read like any file
// the program keeps: a regular file of a few bytes, never waited on.
PrefixInspection InspectPrefix(const std::string& prefix);

// Writes the marker into `prefix`, atomically (a marker is there whole or not at all).
bool WritePrefixMarker(const std::string& prefix, const PrefixMarker& marker);

// The .reg file (UTF-16LE with its byte-order mark, as Wine's regedit reads any name) that maps
// each of `fontNames` (UTF-8) to `family` for this user, and the dialog fonts ("MS Shell Dlg",
// which are substitutes rather than fonts) to `family` for the machine.
std::string FontReplacementRegistry(const std::string& family,
                                    const std::vector<std::string>& fontNames);

}  // namespace corvane
