#pragma once

// The record written once an installation has succeeded, from the package's own directory.

#include <filesystem>
#include <string>

#include "core/installer/install_record.h"
#include "core/installer/package_directory.h"
#include "core/text/text.h"

namespace corvane {

// The record of `directory`'s files as installed into `installDir`: every regular entry whose
// name an extraction accepts, with the size and CRC32 the directory gives and the time the
// installed file now has. Directories, links and refused names are not listed.
InstallRecord RecordFromDirectory(const PackageDirectory& directory,
                                  const PackageIdentity& identity,
                                  const std::filesystem::path& installDir);

// Writes the record of the installation of `package` into `installDir`. A package whose
// directory cannot be read (neither zip nor 7z, or damaged) leaves no record, and an older one
// is removed, since it no longer tells the truth. False with the reason in `error`.
bool RecordInstallation(const std::filesystem::path& package,
                        const std::filesystem::path& installDir, const PackageIdentity& identity,
                        std::string& error);

// The identity of a package about to be recorded: the document's checksum text when it names
// one, the package file's size, and what the server said of it when it was last asked about
// this size (`probed`).
PackageIdentity IdentityOf(const Text& checksumField, std::uint64_t packageSize,
                           const PackageIdentity& probed);

}  // namespace corvane
