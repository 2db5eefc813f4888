#pragma once

// A package already on disk checked against the document's checksum before it is installed.
// The file is digested on a worker thread of its own, so the window keeps painting through a
// package of many gigabytes; the progress and the verdict come back on the window's thread.

#include <QObject>
#include <functional>
#include <memory>

#include "core/config/file_checksum.h"
#include "core/platform/file_digest.h"
#include "core/text/text.h"
#include "ui/shell/gui_calls.h"
#include "ui/shell/mailbox.h"

namespace corvane {

class PackageCheck : public QObject {
    Q_OBJECT

  public:
    // The percentage read so far, each time it changes.
    using Progress = std::function<void(int percent)>;
    // True when the file was read to its end and its digest is the checksum's.
    using Done = std::function<void(bool matches)>;

    // `calls` carries the worker's reports to the thread this object lives on.
    explicit PackageCheck(std::shared_ptr<GuiCallChannel> calls, QObject* parent = nullptr);
    // A check still running stops within one block, and nothing more is reported.
    ~PackageCheck() override;
    PackageCheck(const PackageCheck&) = delete;
    PackageCheck& operator=(const PackageCheck&) = delete;

    // Digests the file `path` (GBK). Without a thread to be had, the digest is made here and
    // `done` is called before this returns. A call while a check runs does nothing.
    void Start(const Text& path, const FileChecksum& checksum, Progress progress, Done done);
    bool Running() const { return running_; }

  private:
    void Finish(bool matches);

    std::shared_ptr<GuiCallChannel> calls_;
    std::shared_ptr<Mailbox<PackageCheck>> mailbox_;
    // The digest under way, cancelled when the check goes.
    std::shared_ptr<FileDigest> digest_;
    Progress progress_;
    Done done_;
    bool running_ = false;
};

}  // namespace corvane
