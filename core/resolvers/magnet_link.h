#pragma once

// A package published through the BitTorrent swarm: its share address is a magnet link, which
// goes to the engine as it is, with the document's trackers added.

#include <string_view>

#include "core/text/text.h"

namespace corvane {

// Whether `address` is a magnet link ("magnet:?" and at least one parameter). Whether the
// engine can use it (a hash it can read) is the engine's to say.
bool IsMagnetLink(std::string_view address);

// `magnet` with one "&tr=" parameter per announce address of `trackers` (comma-separated,
// blanks around each ignored, empty ones skipped), escaped for the link. The engine announces
// to these besides the link's own trackers and the ones its configuration names.
Text MagnetWithTrackers(const Text& magnet, const Text& trackers);

}  // namespace corvane
