#pragma once

// What the engine leaves in the download folder beside the package, and how it is told apart
// from a finished package.

#include "core/text/text.h"

namespace corvane {

// A torrent of several files keeps its control file under the torrent's name, not beside the
// package: while it downloads, an empty file of the package's control file name (when there
// is none) tells a later start that the package is not complete.
void MarkPackageIncomplete(const Text& packagePath);

// What a torrent of several files leaves once its package is complete: the engine's control
// file under the torrent's name (kept, as the other files were not fetched), the torrent's
// folder emptied of the files not fetched, and the package's empty stand-in control file.
// They go; a file in the folder stays, and so does the folder holding it. A torrent name that
// is not a plain file name is not touched.
void RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                            const Text& packageName);

// Whether `directory` + `fileName` is a finished download: the file exists and the engine's
// control file beside it (+ ".aria2") does not. The directory may lack its trailing "/".
bool PackageComplete(const Text& directory, const Text& fileName);
}  // namespace corvane
