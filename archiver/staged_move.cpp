// The end of every installation: a staged tree checked whole and moved into its target. The
// "x" command after an extraction that ran during the download waits for it and moves what it
// staged; any other extraction stages first and moves the same way.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "archiver/link_resolution.h"
#include "archiver/safe_writer.h"
#include "archiver/sevenzip_api.h"
#include "archiver/staged_move.h"
#include "archiver/stream_extraction.h"

namespace corvane::archiver {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kWaitSliceMs = 30;
constexpr int kMaxDepth = 256;

std::string Normalised(const std::string& path) {
    std::string text = fs::absolute(fs::path(path)).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool StagesInto(const StreamSession& session, const std::string& targetDir) {
    const std::string staging = Normalised(session.stagingDir());
    return Normalised(fs::path(staging).parent_path().string()) == Normalised(targetDir);
}

std::vector<std::string> Names(int dir) {
    std::vector<std::string> names;
    const int copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = copy >= 0 ? fdopendir(copy) : nullptr;
    if (stream == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return names;
    }
    while (const dirent* e = readdir(stream)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A target holding more than this is not walked to check its own links; the move is refused.
constexpr std::uint64_t kMaxTargetEntries = 1'000'000;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string ReadLink(int dir, const std::string& name) {
    std::string target(4097, '\0');
    const ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
    target.resize(n > 0 && static_cast<std::size_t>(n) < target.size() ? static_cast<std::size_t>(n)
                                                                       : 0);
    return target;
}

// Moves one staged tree into the target by renaming, as a normal extraction would write it:
// directories of the target are opened relative to each other and never through a link. The
// whole tree is checked first (Check), so that a move that could not finish never starts.
class Mover {
  public:
    Mover(OverwriteMode overwrite, std::string stagingName, std::uint64_t totalBytes,
          ExtractionEvents* events, ExtractionOutcome& outcome, LinkTree tree)
        : overwrite_(overwrite),
          stagingName_(std::move(stagingName)),
          totalBytes_(totalBytes),
          events_(events),
          outcome_(outcome),
          tree_(std::move(tree)) {}

    // Everything the move would meet, with nothing changed; `to` is -1 below a directory the
    // target does not have yet.
    bool Check(int from, int to, const std::string& prefix, int depth) {
        if (depth > kMaxDepth) {
            return Fail("too deep : " + prefix);
        }
        for (const std::string& name : Names(from)) {
            const std::string path = prefix + name;
            // The staging directory lies in the target: an entry of that name would be itself.
            if (prefix.empty() && name == stagingName_) {
                return Fail("entry named as the staging directory : " + path);
            }
            struct stat staged {};
            if (fstatat(from, name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0) {
                return Fail("Cannot read the staged " + path);
            }
            struct stat there {};
            const bool exists =
                to >= 0 && fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
            if (S_ISDIR(staged.st_mode)) {
                if (exists && !S_ISDIR(there.st_mode)) {
                    return Fail("path through a symbolic link or a file refused : " + path);
                }
                const Descriptor childFrom(openat(from, name.c_str(), kDirectoryFlags));
                const Descriptor childTo(exists ? openat(to, name.c_str(), kDirectoryFlags) : -1);
                if (childFrom.get() < 0 || (exists && childTo.get() < 0)) {
                    return Fail("path through a symbolic link or a file refused : " + path);
                }
                if (!Check(childFrom.get(), childTo.get(), path + "/", depth + 1)) {
                    return false;
                }
                continue;
            }
            if (exists && S_ISDIR(there.st_mode)) {
                return Fail("a directory of that name exists : " + path);
            }
            if (S_ISLNK(staged.st_mode)) {
                const std::string why =
                    CheckLinkResolution(tree_, path, ReadLink(from, name.c_str()));
                if (!why.empty()) {
                    return Fail(why + " : " + path);
                }
            }
            // A link of the target that goes (replaced, or renamed away) changes how the
            // target's other links resolve.
            const bool kept = S_ISREG(staged.st_mode) && (overwrite_ == OverwriteMode::Skip ||
                                                          overwrite_ == OverwriteMode::RenameNew);
            replacesLink_ = replacesLink_ || (exists && S_ISLNK(there.st_mode) && !kept);
        }
        return true;
    }

    // Once a link of the target is to be replaced: every other link the target holds, judged
    // in the joined trees. `from` is -1 below a directory the staged tree does not have.
    bool CheckTargetLinks(int from, int to, const std::string& prefix, int depth) {
        if (!replacesLink_) {
            return true;
        }
        if (depth > kMaxDepth) {
            return Fail("too deep : " + prefix);
        }
        for (const std::string& name : Names(to)) {
            if (prefix.empty() && name == stagingName_) {
                continue;
            }
            if (++targetEntries_ > kMaxTargetEntries) {
                return Fail("too many entries in the target to check its links");
            }
            const std::string path = prefix + name;
            struct stat there {};
            if (fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            struct stat staged {};
            const bool shadowed =
                from >= 0 && fstatat(from, name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) == 0;
            if (S_ISDIR(there.st_mode)) {
                const Descriptor childTo(openat(to, name.c_str(), kDirectoryFlags));
                const Descriptor childFrom(shadowed && S_ISDIR(staged.st_mode)
                                               ? openat(from, name.c_str(), kDirectoryFlags)
                                               : -1);
                if (childTo.get() >= 0 &&
                    !CheckTargetLinks(childFrom.get(), childTo.get(), path + "/", depth + 1)) {
                    return false;
                }
            } else if (S_ISLNK(there.st_mode) && !shadowed) {
                const std::string why = CheckLinkResolution(tree_, path, ReadLink(to, name));
                if (!why.empty()) {
                    return Fail(why + " : " + path);
                }
            }
        }
        return true;
    }

    bool Move(int from, int to, const std::string& prefix, int depth) {
        if (depth > kMaxDepth) {
            return Fail("too deep : " + prefix);
        }
        for (const std::string& name : Names(from)) {
            const std::string path = prefix + name;
            struct stat staged {};
            if (fstatat(from, name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0) {
                return Fail("Cannot read the staged " + path);
            }
            struct stat there {};
            const bool exists = fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
            if (S_ISDIR(staged.st_mode)) {
                if (exists && !S_ISDIR(there.st_mode)) {
                    return Fail("path through a symbolic link or a file refused : " + path);
                }
                if (!exists && mkdirat(to, name.c_str(), 0777) != 0) {
                    return Fail("Cannot create directory " + path + ": " + std::strerror(errno));
                }
                const Descriptor childFrom(openat(from, name.c_str(), kDirectoryFlags));
                const Descriptor childTo(openat(to, name.c_str(), kDirectoryFlags));
                if (childFrom.get() < 0 || childTo.get() < 0) {
                    return Fail("path through a symbolic link or a file refused : " + path);
                }
                if (!Move(childFrom.get(), childTo.get(), path + "/", depth + 1)) {
                    return false;
                }
                continue;
            }
            if (exists && S_ISDIR(there.st_mode)) {
                return Fail("a directory of that name exists : " + path);
            }
            if (S_ISREG(staged.st_mode)) {
                if (!MoveFile(from, to, name, path, staged, exists)) {
                    return false;
                }
            } else if (renameat(from, name.c_str(), to, name.c_str()) != 0) {
                // A link is placed whatever is there, as SafeWriter places it.
                return Fail("Cannot move " + path + ": " + std::strerror(errno));
            }
        }
        return true;
    }

  private:
    bool MoveFile(int from, int to, const std::string& name, const std::string& path,
                  const struct stat& staged, bool exists) {
        if (exists && overwrite_ == OverwriteMode::Skip) {
            return true;
        }
        const auto size = static_cast<std::uint64_t>(staged.st_size);
        if (events_ != nullptr && !events_->FileBegins(path, path, size)) {
            outcome_.cancelled = true;
            return false;
        }
        std::string placed = name;
        const bool renames = exists && (overwrite_ == OverwriteMode::RenameNew ||
                                        overwrite_ == OverwriteMode::RenameExisting);
        if (renames) {
            const std::string free = FreeNumberedName(to, name);
            if (free.empty()) {
                return Fail("no free name to rename to : " + path);
            }
            if (overwrite_ == OverwriteMode::RenameNew) {
                placed = free;
            } else if (renameat(to, name.c_str(), to, free.c_str()) != 0) {
                return Fail("Cannot rename existing file " + path + ": " + std::strerror(errno));
            }
        }
        if (renameat(from, name.c_str(), to, placed.c_str()) != 0) {
            return Fail("Cannot move " + path + ": " + std::strerror(errno));
        }
        ++outcome_.files;
        outcome_.bytes += size;
        if (events_ != nullptr &&
            !events_->Progress(size, outcome_.bytes, std::max(totalBytes_, outcome_.bytes))) {
            outcome_.cancelled = true;
            return false;
        }
        return true;
    }

    bool Fail(const std::string& error) {
        outcome_.errors.push_back(error);
        return false;
    }

    OverwriteMode overwrite_;
    std::string stagingName_;
    std::uint64_t totalBytes_;
    ExtractionEvents* events_;
    ExtractionOutcome& outcome_;
    LinkTree tree_;
    bool replacesLink_ = false;
    std::uint64_t targetEntries_ = 0;
};

}  // namespace

bool MoveStagedTree(const std::string& stagingDir, const std::string& targetDir,
                    OverwriteMode overwrite, std::uint64_t totalBytes, ExtractionEvents* events,
                    ExtractionOutcome& outcome) {
    const Descriptor from(open(stagingDir.c_str(), kDirectoryFlags));
    // The target is the user's choice and may be reached through links, as SafeWriter has it.
    const Descriptor to(open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0 || to.get() < 0) {
        outcome.errors.push_back("Cannot open the staged files of " + targetDir);
        return false;
    }
    Mover mover(overwrite, fs::path(Normalised(stagingDir)).filename().string(), totalBytes, events,
                outcome, LinkTree{{from.get(), to.get()}});
    return mover.Check(from.get(), to.get(), "", 0) &&
           mover.CheckTargetLinks(from.get(), to.get(), "", 0) &&
           mover.Move(from.get(), to.get(), "", 0);
}

void ExtractThroughStaging(const ExtractRequest& request, const StagedEngine& engine,
                           ExtractionOutcome& outcome) {
    const fs::path target(request.targetDir);
    const std::string staging = (target / SEVENZIP_STAGING_DIR_NAME).string();
    // The staging directory is emptied first and removed last: the package must not be in it.
    if (Normalised(request.archivePath).starts_with(Normalised(staging) + "/")) {
        outcome.errors.push_back("the archive lies in the staging directory : " +
                                 request.archivePath);
        return;
    }
    std::error_code error;
    const bool existed = fs::exists(target, error);
    fs::create_directories(target, error);
    if (!RemoveTree(staging)) {
        outcome.errors.push_back("Cannot empty the staging directory : " + staging);
        return;
    }
    ExtractRequest staged = request;
    staged.targetDir = staging;
    engine(staged, outcome);
    if (outcome.errors.empty() && !outcome.cancelled) {
        ExtractionOutcome moved;
        if (!MoveStagedTree(staging, request.targetDir, request.overwrite, 0, nullptr, moved)) {
            outcome.errors.insert(outcome.errors.end(), moved.errors.begin(), moved.errors.end());
        }
    }
    RemoveTree(staging);
    // A folder made for an installation that did not happen goes again (only when empty).
    if (!existed && (!outcome.errors.empty() || outcome.cancelled)) {
        rmdir(target.c_str());
    }
}

namespace {

// Shows the session's progress through `events` until it ends; false when the events said
// stop first.
bool WaitForSession(const StreamSession& session, ExtractionEvents& events) {
    unsigned reportedSerial = 0;
    for (;;) {
        // The session ends when the program's read routine completes the package or gives up.
        const bool ended = session.WaitEnd(kWaitSliceMs);
        const StreamProgress p = session.progress();
        bool go = true;
        if (p.fileSerial != reportedSerial) {
            reportedSerial = p.fileSerial;
            go = events.FileBegins(p.name, p.written, p.fileSize);
        }
        go = go && events.Progress(p.fileWritten, p.done, p.total);
        if (!go) {
            return false;
        }
        if (ended) {
            return true;
        }
    }
}

}  // namespace

bool FinishFromSession(const ExtractRequest& request, ExtractionEvents& events,
                       ExtractionOutcome& outcome) {
    const std::shared_ptr<StreamSession> session = FindSession(request.archivePath);
    if (!session || !StagesInto(*session, request.targetDir)) {
        return false;
    }
    if (!WaitForSession(*session, events)) {
        // The staged files are of no use now: the extraction stops at its next read and
        // removes them itself.
        session->RequestStop();
        ForgetSession(request.archivePath, session.get());
        outcome.cancelled = true;
        return true;
    }
    const bool movable =
        session->state() == StreamSession::State::Succeeded && request.includes.empty() &&
        (request.overwrite == OverwriteMode::All || request.overwrite == OverwriteMode::Skip);
    ExtractionOutcome moved;
    const bool ok =
        movable && MoveStagedTree(session->stagingDir(), request.targetDir, request.overwrite,
                                  session->progress().bytes, &events, moved);
    RemoveTree(session->stagingDir());
    ForgetSession(request.archivePath, session.get());
    if (ok || moved.cancelled) {
        outcome = moved;
        return true;
    }
    return false;
}

}  // namespace corvane::archiver
