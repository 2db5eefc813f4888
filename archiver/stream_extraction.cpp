#include "archiver/stream_extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "archiver/archive_entries.h"
#include "archiver/block_extraction.h"
#include "archiver/entry_guard.h"
#include "archiver/safe_writer.h"
#include "archiver/stream_child.h"

namespace corvane::archiver {

namespace {

// What the decoder asks for at a time. The program keeps a buffer of this size for each
// decoder child it serves; a quarter of it cost one decoder a tenth of its pace.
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

// The package opened by libarchive through the program's read routine: 7z or zip, the
// formats whose directory tells where every entry lies; anything else goes the normal way
// once downloaded.
class OpenedPackage {
  public:
    OpenedPackage(const StreamPackage& package, StreamSession& session)
        : source(package, session), archive_(archive_read_new()) {}

    // False with the failure in `outcome`.
    bool Open(ExtractionOutcome& outcome) {
        archive* a = get();
        archive_read_support_format_7zip(a);
        archive_read_support_format_zip_seekable(a);
        archive_read_set_format_option(a, "zip", "hdrcharset", "CP936");
        archive_read_set_callback_data(a, &source);
        archive_read_set_read_callback(a, ReadPackage);
        archive_read_set_seek_callback(a, SeekPackage);
        archive_read_set_skip_callback(a, SkipPackage);
        if (archive_read_open1(a) != ARCHIVE_OK) {
            Fail("Cannot open the file as archive : " + Why(a), outcome);
            return false;
        }
        return true;
    }
    // Opens the package and `writer` on the session's staging directory; false with the
    // failure in `outcome`.
    bool Open(SafeWriter& writer, ExtractionOutcome& outcome) {
        if (!Open(outcome)) {
            return false;
        }
        std::string error;
        if (!writer.Open(source.session.stagingDir(), error)) {
            outcome.errors.push_back(error);
            return false;
        }
        return true;
    }
    // The next entry, or null at the end (`end` set) or on a failure (in `outcome`).
    archive_entry* Next(bool& end, ExtractionOutcome& outcome) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(get(), &entry);
        source.header = false;
        end = r == ARCHIVE_EOF;
        if (r != ARCHIVE_OK && !end) {
            Fail("Headers Error : " + Why(get()), outcome);
        }
        return r == ARCHIVE_OK ? entry : nullptr;
    }
    // Checks the entry's name and writes it below the staging directory; false with the
    // failure in `outcome`.
    bool Write(archive_entry* entry, const std::string& name, SafeWriter& writer,
               SessionEvents& events, ExtractionOutcome& outcome) {
        if (std::string why = CheckEntryPath(name); !why.empty()) {
            outcome.errors.push_back(why + " : " + name);
            return false;
        }
        const EntryWrite w = WriteEntry(get(), entry, CleanEntryPath(name), writer,
                                        OverwriteMode::All, events, source.package.size);
        if (!w.ok || w.cancelled) {
            Fail((w.cancelled ? std::string("the extraction was stopped") : w.error) + " : " + name,
                 outcome);
            return false;
        }
        if (w.isFile) {
            ++outcome.files;
            outcome.bytes += w.size;
            events.FileDone(w.size);
        }
        return true;
    }
    // Why reading stopped, when the program's routine ended it, is more to the point than what
    // libarchive makes of the missing bytes.
    void Fail(const std::string& what, ExtractionOutcome& outcome) const {
        outcome.errors.push_back(source.failure.empty() ? what : source.failure);
    }
    archive* get() const { return archive_.get(); }

    Source source;

  private:
    std::unique_ptr<archive, ArchiveCloser> archive_;
};

// The extraction proper; the caller judges the outcome and cleans up.
void ExtractInto(const StreamPackage& package, StreamSession& session, ExtractionOutcome& outcome) {
    OpenedPackage opened(package, session);
    SafeWriter writer;
    if (!opened.Open(writer, outcome)) {
        return;
    }
    SessionEvents events(session, opened.source);
    for (;;) {
        bool end = false;
        archive_entry* entry = opened.Next(end, outcome);
        if (entry == nullptr) {
            return;
        }
        if (!opened.Write(entry, EntryName(entry), writer, events, outcome)) {
            return;
        }
    }
}

// How many decoder children may run at once: one per core this process may use, unless
// CORVANE_DECODER_CHILDREN names a count.
unsigned DecoderChildren() {
    constexpr unsigned kMostChildren = 16;
    if (const char* told = std::getenv("CORVANE_DECODER_CHILDREN"); told && *told) {
        const unsigned long n = std::strtoul(told, nullptr, 10);
        return static_cast<unsigned>(std::clamp<unsigned long>(n, 1, kMostChildren));
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    return std::clamp(static_cast<unsigned>(count), 1u, kMostChildren);
}

// A 7z of several blocks on a machine of several cores goes to several children; true when it
// did (the outcome tells how), false when the package is to be decoded in one piece.
bool ExtractInBlocks(const StreamPackage& package, StreamSession& session,
                     ExtractionOutcome& outcome) {
    const unsigned children = DecoderChildren();
    if (children < 2) {
        return false;
    }
    BlockPlan plan;
    std::string why;
    if (!PlanBlocks(package, plan, why) || plan.blocks < 2) {
        return false;
    }
    return ExtractBlocks(package, session, plan, children, outcome);
}

// Refuses a staging directory whose removal would take more than the package's files.
bool IsUsableStaging(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::filesystem::path name = std::filesystem::path(path).lexically_normal().filename();
    return !name.empty() && name != "." && name != "..";
}

// The list names a directory without the slash libarchive ends it with.
bool SameName(std::string_view listed, std::string_view name) {
    if (name.size() == listed.size() + 1 && name.back() == '/') {
        name.remove_suffix(1);
    }
    return listed == name;
}

}  // namespace

void ExtractBlockPart(const StreamPackage& package, StreamSession& session,
                      ExtractionOutcome& outcome, const BlockPlan& plan, int task) {
    OpenedPackage opened(package, session);
    SafeWriter writer;
    if (!opened.Open(writer, outcome)) {
        return;
    }
    SessionEvents events(session, opened.source);
    // Entries of other blocks are passed over without reading them: before any block is
    // decoded, libarchive then only notes what it skipped, and the first entry of this task's
    // block starts the decoder at that block's first byte.
    for (std::size_t index = 0;; ++index) {
        bool end = false;
        archive_entry* entry = opened.Next(end, outcome);
        if (end) {
            // Only the task that went through every entry can tell that none is missing.
            if (task < 0 && index != plan.entries.size()) {
                outcome.errors.push_back("the archive's entries do not match its list");
            }
            return;
        }
        if (entry == nullptr) {
            return;
        }
        const std::string name = EntryName(entry);
        // The list and libarchive read the same header; should they ever differ, nothing
        // here would know which block an entry is in.
        const ListedEntry* listed = index < plan.entries.size() ? &plan.entries[index] : nullptr;
        const bool sized = archive_entry_size_is_set(entry) != 0;
        if (listed == nullptr || !SameName(listed->path, name) ||
            (sized && static_cast<std::uint64_t>(archive_entry_size(entry)) != listed->size)) {
            outcome.errors.push_back("the archive's entries do not match its list : " + name);
            return;
        }
        if (task >= 0 && listed->block > task) {
            return;
        }
        if (listed->block == task && !opened.Write(entry, name, writer, events, outcome)) {
            return;
        }
    }
}

void RunDecoderTask(const ReceivedTask& task, const StreamPackage& package, StreamSession& session,
                    ExtractionOutcome& outcome) {
    Utf8Locale utf8;
    if (task.task == kWholePackage) {
        ExtractInto(package, session, outcome);
    } else {
        ExtractBlockPart(package, session, outcome, task.plan, task.task);
    }
}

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
        } else if (!ExtractInBlocks(package, session, outcome) &&
                   !ExtractInChild(package, session, outcome, {staging, package.size})) {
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
