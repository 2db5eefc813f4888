#pragma once

// The download job's ports as the program fills them where no window is needed: the package's
// files and the engine's control file on the real file system, the extraction that follows the
// download through the archive library, and the installation already in the install folder.

#include <cstdint>
#include <functional>
#include <string>

#include "core/engine/control_file.h"
#include "core/installer/streaming_install.h"
#include "core/shell/download/job_ports.h"

namespace corvane {

class LocalPackageFiles : public PackageFiles {
  public:
    using FreeSpace = std::function<std::int64_t(const Text& directory)>;

    // `workDir` holds the remembered download directory. `freeSpace` measures a directory's
    // file system; the disk's own figures when not given.
    explicit LocalPackageFiles(Text workDir, FreeSpace freeSpace = {})
        : workDir_(std::move(workDir)), freeSpace_(std::move(freeSpace)) {}

    std::int64_t FreeSpaceMiB(const Text& directory) override;
    void SaveDownloadDirectory(const Text& directory) override;
    bool Exists(const Text& path) override;
    void RemovePackage(const Text& packagePath) override;
    void MarkIncomplete(const Text& packagePath) override;
    void RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                                const Text& packageName) override;

  private:
    Text workDir_;
    FreeSpace freeSpace_;
};

class LocalControlFiles : public ControlFiles {
  public:
    std::uint64_t PartialTotal(const Text& packagePath) override;
    bool Remember(const Text& packagePath) override { return keeper_.Remember(packagePath); }
    bool Torn(const Text& packagePath) override;
    void Restore(const Text& packagePath) override { keeper_.Restore(packagePath); }

  private:
    ControlFileKeeper keeper_;
};

class StreamingExtraction : public JobExtraction {
  public:
    // `caBundle`: the extra certificates the read-ahead's requests trust, as every request does.
    StreamingExtraction(StreamingInstall& streaming, std::string caBundle)
        : streaming_(streaming), caBundle_(std::move(caBundle)) {}

    bool Start(const Text& packagePath, const Text& installDir, std::uint64_t totalBytes,
               const ResolvedLink& link) override;
    bool Started() const override { return streaming_.Started(); }
    void Advance(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& onDisk) override {
        streaming_.Advance(onDisk);
    }
    void Complete() override { streaming_.Complete(); }
    void Stop() override { streaming_.Stop(); }

  private:
    StreamingInstall& streaming_;
    std::string caBundle_;
};

// The record and files of `installDir` (a GBK text) on the real file system, an update a stop
// interrupted finished first.
InstalledView LookAtInstallation(const Text& installDir);

}  // namespace corvane
