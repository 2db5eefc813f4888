#include "core/installer/record_writer.h"

#include <sys/stat.h>

#include <map>

#include "archiver/entry_guard.h"
#include "core/config/file_checksum.h"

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
        file.path = archiver::CleanEntryPath(entry.path);
        if (!RecordablePath(file.path)) {
            continue;
        }
        file.size = entry.size;
        file.crc32 = entry.crc32;
        struct stat info {};
        const std::filesystem::path installed = installDir / file.path;
        if (lstat(installed.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uint64_t>(info.st_size) == file.size) {
            file.mtimeNs =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        }
        if (auto found = index.find(file.path); found != index.end()) {
            record.files[found->second] = std::move(file);
        } else {
            index.emplace(file.path, record.files.size());
            record.files.push_back(std::move(file));
        }
    }
    return record;
}

bool RecordInstallation(const std::filesystem::path& package,
                        const std::filesystem::path& installDir, const PackageIdentity& identity,
                        std::string& error) {
    PackageDirectory directory;
    if (!ReadPackageDirectory(package, directory, error)) {
        RemoveInstallRecord(installDir);
        return false;
    }
    return WriteInstallRecord(installDir, RecordFromDirectory(directory, identity, installDir),
                              error);
}

PackageIdentity IdentityOf(const Text& checksumField, std::uint64_t packageSize,
                           const PackageIdentity& probed) {
    PackageIdentity identity;
    if (auto checksum = ParseFileChecksum(checksumField)) {
        identity.digest = std::string(DigestAlgorithmName(checksum->algorithm)) + "=" +
                          std::string(checksum->hex);
    }
    identity.size = packageSize;
    if (probed.size == packageSize) {
        identity.etag = probed.etag;
        identity.lastModified = probed.lastModified;
    }
    return identity;
}

}  // namespace corvane
