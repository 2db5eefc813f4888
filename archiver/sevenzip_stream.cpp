/*
 * Extracts a 7z by cutting the single byte stream 7-Zip writes into files. StreamExtract creates
 * directories and empty files itself, then starts the decoder and passes each piece of its output
 * to StreamSplitter. The stream carries no names or boundaries, so the list's order and sizes
 * alone decide where a file ends, and the CRC shows whether the cut was right. Errors,
 * cancellation and counts all gather in the shared ExtractionOutcome.
 */
#include "archiver/sevenzip_stream.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archiver/child_process.h"
#include "archiver/entry_guard.h"
#include "archiver/safe_writer.h"
#include "core/process/write_all.h"

namespace corvane::archiver {

namespace {

// Decoding prints nothing for a while on a large block; silence beyond this means a hang.
constexpr std::chrono::minutes kStreamStall(10);

// Leaves the access time alone through UTIME_OMIT. Must come after the last write to the file,
// since a later write would change the modification time again.
void SetTime(int fd, const ListedEntry& entry) {
    if (!entry.hasTime) {
        return;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, entry.modified};
    futimens(fd, times);
}

// Mode 0 means the list gave no permissions. Otherwise the owner can always read and write the
// result: 0555 becomes 0755.
mode_t FileMode(const ListedEntry& entry) {
    return entry.mode == 0 ? 0644 : (entry.mode | 0600);
}

// Splits the decoded stream into the files that carry data, in the order of the list.
class StreamSplitter {
  public:
    StreamSplitter(const ExtractRequest& request, std::vector<const ListedEntry*> files,
                   std::uint64_t total, SafeWriter& writer, ExtractionEvents& events,
                   ExtractionOutcome& outcome)
        : request_(request),
          files_(std::move(files)),
          total_(total),
          writer_(writer),
          events_(events),
          outcome_(outcome) {}

    // Closes the file that a stop or an early end of the stream left open.
    ~StreamSplitter() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    // False when the extraction is to stop: an error in the outcome, or cancelled.
    bool Feed(const char* data, std::size_t size) {
        // Pieces and files do not line up. With files of 5 and 3 bytes and a piece of 8, the first
        // round takes 5 and closes the file, and the second opens the next and takes 3. Listed
        // files are never empty, so each round consumes something.
        while (size > 0) {
            if (fd_ < 0 && !OpenNext()) {
                return false;
            }
            const ListedEntry& entry = *files_[next_ - 1];
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, entry.size - written_));
            if (!WriteAll(fd_, std::string_view(data, take))) {
                return Fail(std::string("Cannot write: ") + std::strerror(errno), entry);
            }
            crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), take);
            data += take;
            size -= take;
            written_ += take;
            done_ += take;
            if (!events_.Progress(written_, done_, total_)) {
                outcome_.cancelled = true;
                return false;
            }
            if (written_ == entry.size && !CloseCurrent()) {
                return false;
            }
        }
        return true;
    }

    // Called for an empty piece: the counts stand still, but the events still get their chance to
    // cancel.
    bool Idle() {
        if (!events_.Progress(written_, done_, total_)) {
            outcome_.cancelled = true;
            return false;
        }
        return true;
    }

    // Once the stream has ended: every listed file must have been written whole.
    void Complete() {
        // An open file was cut short and is at next_ - 1; with none open, the first file never
        // begun is at next_. If three files are listed and the stream ends after two, next_ is 2
        // and the third is named.
        if (fd_ >= 0 || next_ < files_.size()) {
            Fail("Unexpected end of data", *files_[fd_ >= 0 ? next_ - 1 : next_]);
        }
    }

  private:
    bool OpenNext() {
        // Reached only when bytes are left over after the last file was closed, since Feed opens a
        // file only for data in hand.
        if (next_ >= files_.size()) {
            outcome_.errors.push_back("Data after the end of the listed files");
            return false;
        }
        const ListedEntry& entry = *files_[next_++];
        bool skipped = false;
        std::string writtenPath, error;
        fd_ = writer_.CreateFile(CleanEntryPath(entry.path), FileMode(entry), request_.overwrite,
                                 skipped, writtenPath, error);
        if (fd_ < 0) {
            return Fail(error, entry);
        }
        written_ = 0;
        crc_ = crc32_z(0, nullptr, 0);
        if (!events_.FileBegins(entry.path, writtenPath, entry.size)) {
            outcome_.cancelled = true;
            return false;
        }
        return true;
    }

    bool CloseCurrent() {
        const ListedEntry& entry = *files_[next_ - 1];
        SetTime(fd_, entry);
        // A write error may surface only at close, so its result counts. fd_ is cleared before the
        // check so that the destructor does not close the descriptor again.
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0) {
            return Fail(std::string("Cannot write: ") + std::strerror(errno), entry);
        }
        // The CRC can be judged only once the whole file is written; a file that fails is not
        // counted, and the extraction stops.
        if (entry.hasCrc && crc_ != entry.crc) {
            return Fail("CRC Failed", entry);
        }
        ++outcome_.files;
        outcome_.bytes += entry.size;
        return true;
    }

    bool Fail(const std::string& why, const ListedEntry& entry) {
        outcome_.errors.push_back(why + " : " + entry.path);
        return false;
    }

    const ExtractRequest& request_;
    std::vector<const ListedEntry*> files_;
    std::uint64_t total_;
    SafeWriter& writer_;
    ExtractionEvents& events_;
    ExtractionOutcome& outcome_;
    // The next file to open; while fd_ is open, the current one is files_[next_ - 1].
    std::size_t next_ = 0;
    int fd_ = -1;
    // Bytes of the current file, reset by OpenNext, while done_ runs on across all files.
    std::uint64_t written_ = 0;
    std::uint64_t done_ = 0;
    uLong crc_ = 0;
};

}  // namespace

bool CanStream(const ExtractRequest& request, const std::vector<ListedEntry>& entries) {
    if (request.hasPassword || !request.includes.empty() ||
        (request.overwrite != OverwriteMode::Default && request.overwrite != OverwriteMode::All)) {
        return false;
    }
    // A file with data but no CRC rules the stream out, because nothing could then show that its
    // bytes were cut at the right place.
    return std::none_of(entries.begin(), entries.end(), [](const ListedEntry& e) {
        return e.isLink || (!e.isDir && e.size > 0 && !e.hasCrc);
    });
}

bool StreamExtract(const ExtractRequest& request, const std::vector<ListedEntry>& entries,
                   ExtractionEvents& events, ExtractionOutcome& outcome) {
    SafeWriter writer;
    std::string error;
    // True means the outcome holds the result, even a failed one; false is kept for a decoder that
    // did not start.
    if (!writer.Open(request.targetDir, error)) {
        outcome.errors.push_back(error + " : " + request.targetDir);
        return true;
    }
    // Directories and empty files first: the stream carries nothing for them.
    std::vector<const ListedEntry*> files;
    std::uint64_t total = 0;
    for (const ListedEntry& entry : entries) {
        const std::string path = CleanEntryPath(entry.path);
        if (entry.isDir) {
            if (!path.empty() && !writer.MakeDirectory(path, error)) {
                outcome.errors.push_back(error + " : " + entry.path);
            }
        } else if (entry.size > 0) {
            // Points into `entries`, which must stay unchanged until the splitter is done.
            files.push_back(&entry);
            total += entry.size;
        } else {
            bool skipped = false;
            std::string written;
            const int fd = writer.CreateFile(path, FileMode(entry), request.overwrite, skipped,
                                             written, error);
            if (fd < 0) {
                outcome.errors.push_back(error + " : " + entry.path);
                continue;
            }
            SetTime(fd, entry);
            close(fd);
            ++outcome.files;
        }
    }
    // The loop gathers all its errors first; with any of them, the decoder is not started.
    if (!outcome.errors.empty()) {
        return true;
    }

    ChildProcess decoder;
    // Standard output must carry file data alone, so messages go to standard error and progress is
    // off. "--" keeps an archive name that begins with '-' from being read as a switch.
    if (!decoder.Start({"7zz", "x", "-so", "-bd", "-bse2", "-bsp0", "-sccUTF-8",
                        request.multiThread ? "-mmt=on" : "-mmt=1", "--", request.archivePath},
                       {})) {
        return false;
    }
    StreamSplitter splitter(request, std::move(files), total, writer, events, outcome);
    std::string errorText;
    bool stalled = false;
    bool stopped = false;
    const int code = decoder.Run(
        [&](bool out, std::string_view piece) {
            if (!out) {
                errorText += piece;
                return true;
            }
            // Remembers that the splitter ended the run, so that the decoder's exit code is not
            // judged afterwards.
            stopped =
                !(piece.empty() ? splitter.Idle() : splitter.Feed(piece.data(), piece.size()));
            return !stopped;
        },
        kStreamStall, stalled);
    if (stopped) {
        // The reason is in the outcome already: an error or the cancellation.
        return true;
    }
    // Complete runs only after a successful exit; after a failed one, the missing data would be
    // reported on top of its real cause.
    if (Judge7zzRun(code, false, stalled, errorText,
                    "7-Zip failed with code " + std::to_string(code), outcome)) {
        return true;
    }
    splitter.Complete();
    return true;
}

}  // namespace corvane::archiver
