#include "archiver/stream_extraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "archiver/archive_entries.h"
#include "archiver/entry_guard.h"
#include "archiver/safe_writer.h"
#include "archiver/stream_child.h"

namespace corvane::archiver {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The package as libarchive sees it: a file of known size read through the program's routine.
struct Source {
    Source(const StreamPackage& p, const StreamSession& s) : package(p), session(s) {}

    const StreamPackage& package;
    const StreamSession& session;
    std::uint64_t position = 0;
    // The furthest byte read for the entries' data: how far the extraction has come.
    std::uint64_t dataEnd = 0;
    // Until the archive's directory has been read, reads may lie far ahead of the download.
    bool header = true;
    // Why reading stopped, when the program's routine or a waiting command ended it: more to
    // the point than what libarchive makes of the missing bytes.
    std::string failure;
    std::vector<char> buffer = std::vector<char>(kReadBlock);
};

la_ssize_t ReadPackage(archive* a, void* data, const void** block) {
    auto* s = static_cast<Source*>(data);
    if (s->session.stopRequested()) {
        s->failure = "the extraction was stopped";
        archive_set_error(a, ECANCELED, "%s", s->failure.c_str());
        return ARCHIVE_FATAL;
    }
    if (s->position >= s->package.size) {
        return 0;
    }
    const std::uint64_t want =
        std::min<std::uint64_t>(s->buffer.size(), s->package.size - s->position);
    const std::int64_t got =
        s->package.read(s->package.context, s->position, s->buffer.data(), want, s->header ? 1 : 0);
    if (got < 0 || static_cast<std::uint64_t>(got) > want) {
        s->failure = "the download failed or was stopped";
        archive_set_error(a, EIO, "%s", s->failure.c_str());
        return ARCHIVE_FATAL;
    }
    *block = s->buffer.data();
    s->position += static_cast<std::uint64_t>(got);
    if (!s->header) {
        s->dataEnd = std::max(s->dataEnd, s->position);
    }
    return static_cast<la_ssize_t>(got);
}

la_int64_t SeekPackage(archive*, void* data, la_int64_t offset, int whence) {
    auto* s = static_cast<Source*>(data);
    const auto size = static_cast<la_int64_t>(s->package.size);
    const la_int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(s->position)
                                                 : size;
    // Offsets come from the archive's own directory, which may lie: nothing outside the
    // package is reached.
    if (offset > size || offset < -size || base + offset < 0 || base + offset > size) {
        return ARCHIVE_FATAL;
    }
    s->position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

// Skipping moves the position alone: the bytes between need not be on disk yet.
la_int64_t SkipPackage(archive*, void* data, la_int64_t request) {
    auto* s = static_cast<Source*>(data);
    const auto n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)),
                                s->package.size - s->position);
    s->position += n;
    return static_cast<la_int64_t>(n);
}

// The entries' events become the session's progress, which a waiting "x" command shows.
class SessionEvents : public ExtractionEvents {
  public:
    SessionEvents(StreamSession& session, const Source& source)
        : session_(session), source_(source) {}
    bool FileBegins(const std::string& name, const std::string& written,
                    std::uint64_t size) override {
        progress_.name = name;
        progress_.written = written;
        progress_.fileSize = size;
        progress_.fileWritten = 0;
        ++progress_.fileSerial;
        return Publish();
    }
    bool Progress(std::uint64_t fileWritten, std::uint64_t, std::uint64_t) override {
        progress_.fileWritten = fileWritten;
        return Publish();
    }
    void FileDone(std::uint64_t size) {
        ++progress_.files;
        progress_.bytes += size;
        Publish();
    }

  private:
    bool Publish() {
        progress_.done = source_.dataEnd;
        progress_.total = source_.package.size;
        session_.SetProgress(progress_);
        return !session_.stopRequested();
    }

    StreamSession& session_;
    const Source& source_;
    StreamProgress progress_;
};

std::string Why(archive* a) {
    const char* why = archive_error_string(a);
    return why && *why ? why : "damaged or incomplete archive";
}

// The extraction proper; the caller judges the outcome and cleans up.
void ExtractInto(const StreamPackage& package, StreamSession& session, ExtractionOutcome& outcome) {
    std::unique_ptr<archive, ArchiveCloser> holder(archive_read_new());
    archive* a = holder.get();
    // Only the formats whose directory tells where every entry lies; anything else goes the
    // normal way once downloaded.
    archive_read_support_format_7zip(a);
    archive_read_support_format_zip_seekable(a);
    archive_read_set_format_option(a, "zip", "hdrcharset", "CP936");
    Source source(package, session);
    archive_read_set_callback_data(a, &source);
    archive_read_set_read_callback(a, ReadPackage);
    archive_read_set_seek_callback(a, SeekPackage);
    archive_read_set_skip_callback(a, SkipPackage);
    const auto failed = [&](const std::string& what) {
        outcome.errors.push_back(source.failure.empty() ? what : source.failure);
    };
    if (archive_read_open1(a) != ARCHIVE_OK) {
        failed("Cannot open the file as archive : " + Why(a));
        return;
    }
    SafeWriter writer;
    std::string error;
    if (!writer.Open(session.stagingDir(), error)) {
        outcome.errors.push_back(error);
        return;
    }
    SessionEvents events(session, source);
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a, &entry);
        source.header = false;
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r != ARCHIVE_OK) {
            failed("Headers Error : " + Why(a));
            return;
        }
        const std::string name = EntryName(entry);
        if (std::string why = CheckEntryPath(name); !why.empty()) {
            outcome.errors.push_back(why + " : " + name);
            return;
        }
        const EntryWrite w = WriteEntry(a, entry, CleanEntryPath(name), writer, OverwriteMode::All,
                                        events, package.size);
        if (!w.ok || w.cancelled) {
            failed((w.cancelled ? std::string("the extraction was stopped") : w.error) + " : " +
                   name);
            return;
        }
        if (w.isFile) {
            ++outcome.files;
            outcome.bytes += w.size;
            events.FileDone(w.size);
        }
    }
}

// Refuses a staging directory whose removal would take more than the package's files.
bool IsUsableStaging(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::filesystem::path name = std::filesystem::path(path).lexically_normal().filename();
    return !name.empty() && name != "." && name != "..";
}

}  // namespace

void ExtractStream(const StreamPackage& package, StreamSession& session,
                   ExtractionOutcome& outcome) {
    Utf8Locale utf8;
    const std::string& staging = session.stagingDir();
    if (!IsUsableStaging(staging)) {
        outcome.errors.push_back("Cannot use the staging directory : " + staging);
        session.Finish(false);
        return;
    }
    try {
        if (!RemoveTree(staging)) {
            outcome.errors.push_back("Cannot empty the staging directory : " + staging);
        } else if (package.read == nullptr) {
            outcome.errors.push_back("no read routine");
        } else if (!ExtractInChild(package, session, outcome, &ExtractInto)) {
            // No child to be had: the decoder runs here, as it must somewhere.
            ExtractInto(package, session, outcome);
        }
    } catch (...) {
        outcome.errors.push_back("internal failure");
    }
    const bool succeeded = outcome.errors.empty();
    if (!succeeded) {
        RemoveTree(staging);
    }
    session.Finish(succeeded);
}

}  // namespace corvane::archiver
