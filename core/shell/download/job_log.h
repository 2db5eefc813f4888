#pragma once

// The download job's record for support: each job appends its steps and decisions, one line
// each with the local time, to "job.log" in the data folder's "logs/". Past the size limit the
// file moves aside ("job.log.1", the older ones one number up) and the oldest goes, so the
// folder never holds more than the file limit of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/shell/download/job_ports.h"
#include "core/text/text.h"

namespace corvane {

// The log folder of a copy's data folder: dataFolder + "logs/".
Text JobLogFolder(std::string_view dataFolder);

// An address as the log may hold it: scheme://host[:port]/path, without user name and
// password, query or fragment (a drive's signature or token lives there). Anything that is not
// an absolute address reads "(no address)".
std::string LoggedAddress(std::string_view address);

// `text` with every address in it written as LoggedAddress writes it.
std::string LoggedText(std::string_view text);

class RotatingJobLog : public JobLog {
  public:
    // `folder` (GBK, with its trailing "/") is created at the first line; `name` is the
    // file's name in it.
    explicit RotatingJobLog(Text folder, std::uint64_t fileLimitBytes = 1 << 20, int fileCount = 5,
                            std::string name = "job.log")
        : folder_(std::move(folder)),
          name_(std::move(name)),
          fileLimit_(fileLimitBytes),
          fileCount_(fileCount) {}

    // Appends "YYYY-MM-DD HH:MM:SS.mmm " + line; a line that cannot be written is dropped.
    void Note(const std::string& line) override;

    const Text& Folder() const { return folder_; }

  private:
    Text folder_;
    std::string name_;
    std::uint64_t fileLimit_;
    int fileCount_;
};

}  // namespace corvane
