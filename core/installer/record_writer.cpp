/*
 * Makes the record of a finished installation from the package's own listing. RecordInstallation
 * loads the previous record, reads the new package's directory, builds the new record, removes
 * what only the old one names, and writes the new one last. IdentityOf prepares the package
 * identity that such a record carries.
 */
#include "core/installer/record_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>

#include "archiver/entry_guard.h"
#include "core/config/file_checksum.h"
#include "core/installer/inside_path.h"

namespace corvane {

InstallRecord RecordFromDirectory(const PackageDirectory& directory,
                                  const PackageIdentity& identity,
                                  const std::filesystem::path& installDir) {
    InstallRecord record;
    record.package = identity;
    // An archive may name a file twice; the later entry is the one an extraction leaves.
    std::map<std::string, std::size_t> index;
    for (const PackageEntry& entry : directory.entries) {
        if (entry.directory || entry.special || !archiver::CheckEntryPath(entry.path).empty()) {
            continue;
        }
        RecordedFile file;
        // Cleaned before it serves as a key, so two spellings of one path count as the same file.
        file.path = archiver::CleanEntryPath(entry.path);
        if (!RecordablePath(file.path)) {
            continue;
        }
        file.size = entry.size;
        file.crc32 = entry.crc32;
        struct stat info {};
        const std::filesystem::path installed = installDir / file.path;
        // lstat does not follow links. When a link, a missing file or another size is found, the
        // file is still listed, with mtimeNs at its default.
        if (lstat(installed.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uint64_t>(info.st_size) == file.size) {
            // The cast comes before the product to keep it in 64 bits: 5 s and 20 ns give
            // 5000000020.
            file.mtimeNs =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        }
        if (auto found = index.find(file.path); found != index.end()) {
            // Replaced in its old position: entries a, b, a give two files, the first with the
            // last entry's data.
            record.files[found->second] = std::move(file);
        } else {
            // The path is copied into the index before the move below takes it from `file`.
            index.emplace(file.path, record.files.size());
            record.files.push_back(std::move(file));
        }
    }
    return record;
}

bool RecordInstallation(const std::filesystem::path& package,
                        const std::filesystem::path& installDir, const PackageIdentity& identity,
                        std::string& error) {
    // What the version installed before had: the files it recorded that the new one does not
    // hold go once the new one is in place, as an update removes them. Files no record lists
    // (saves, settings) are the player's and stay.
    InstallRecord before;
    std::string unread;
    // If no old record loads, nothing is removed, as there is no list to go by.
    const bool hadRecord = LoadInstallRecord(installDir, before, unread) == RecordState::Loaded;
    PackageDirectory directory;
    if (!ReadPackageDirectory(package, directory, error)) {
        RemoveInstallRecord(installDir);
        return false;
    }
    const InstallRecord record = RecordFromDirectory(directory, identity, installDir);
    if (hadRecord) {
        std::set<std::string> kept;
        for (const PackageEntry& entry : directory.entries) {
            // Entries left out of the record count too, so a name the new package still mentions
            // is not removed.
            kept.insert(entry.path);
        }
        for (const RecordedFile& file : record.files) {
            kept.insert(file.path);
        }
        for (const RecordedFile& file : before.files) {
            // A file that cannot be removed is only reported; the installation is still recorded.
            if (kept.count(file.path) == 0 && !RemoveInside(installDir, file.path)) {
                std::fprintf(stderr,
                             "corvane: \"%s\", which the new version no longer has, "
                             "is left: it lies behind a link or cannot be removed\n",
                             file.path.c_str());
            }
        }
    }
    return WriteInstallRecord(installDir, record, error);
}

PackageIdentity IdentityOf(const Text& checksumField, std::uint64_t packageSize,
                           const PackageIdentity& probed) {
    PackageIdentity identity;
    // A text that does not parse leaves the digest empty.
    if (auto checksum = ParseFileChecksum(checksumField)) {
        identity.digest = std::string(DigestAlgorithmName(checksum->algorithm)) + "=" +
                          std::string(checksum->hex);
    }
    identity.size = packageSize;
    // With another size the server's answer described different bytes, so its ETag and
    // Last-Modified stay empty.
    if (probed.size == packageSize) {
        identity.etag = probed.etag;
        identity.lastModified = probed.lastModified;
    }
    return identity;
}

}  // namespace corvane
