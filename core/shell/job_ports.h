#pragma once

// The download job's ports as the program fills them where no window is needed: the files of
// the download directory on the real file system, and the extraction that follows the
// download through the archive library.

#include <functional>

#include "core/engine/control_file.h"
#include "core/installer/streaming_install.h"
#include "core/shell/download_job.h"

namespace corvane {

// Every file operation but the package's digest, which belongs to whoever can make it away
// from the job's thread.
class LocalJobFiles : public JobFiles {
  public:
    // `workDir` holds the remembered download directory.
    explicit LocalJobFiles(Text workDir) : workDir_(std::move(workDir)) {}

    std::int64_t FreeSpaceMiB(const Text& directory) override;
    void SaveDownloadDirectory(const Text& directory) override;
    bool Exists(const Text& path) override;
    void RemovePackage(const Text& packagePath) override;
    std::uint64_t PartialTotal(const Text& packagePath) override;
    bool RememberControlFile(const Text& packagePath) override;
    bool ControlFileTorn(const Text& packagePath) override;
    void RestoreControlFile(const Text& packagePath) override;
    void MarkIncomplete(const Text& packagePath) override;
    void RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                                const Text& packageName) override;

  private:
    Text workDir_;
    ControlFileKeeper controlFile_;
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

}  // namespace corvane
