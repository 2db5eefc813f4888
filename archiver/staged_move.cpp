// The "x" command after an extraction that ran during the download: wait for it, then move
// its staged tree into the target instead of extracting again.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "archiver/safe_writer.h"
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

// Moves one staged tree into the target by renaming, as a normal extraction would write it:
// directories of the target are opened relative to each other and never through a link, a
// directory where a staged one goes is entered, anything else there is refused, as SafeWriter
// refuses it; a file replaces what is there (-aoa) or is dropped when something is (-aos).
class Mover {
  public:
    Mover(OverwriteMode overwrite, std::string stagingName, std::uint64_t totalBytes,
          ExtractionEvents& events, ExtractionOutcome& outcome)
        : overwrite_(overwrite),
          stagingName_(std::move(stagingName)),
          totalBytes_(totalBytes),
          events_(events),
          outcome_(outcome) {}

    bool MoveDirectory(int from, int to, const std::string& prefix, int depth) {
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
            const bool exists = fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
            if (S_ISDIR(staged.st_mode)) {
                if (exists && !S_ISDIR(there.st_mode)) {
                    return Fail("path through a symbolic link or a file refused : " + path);
                }
                if (!exists && mkdirat(to, name.c_str(), 0777) != 0) {
                    return Fail("Cannot create directory " + path + ": " + std::strerror(errno));
                }
                if (!MoveChild(from, to, name, path, depth)) {
                    return false;
                }
                continue;
            }
            if (exists && S_ISDIR(there.st_mode)) {
                return Fail("a directory of that name exists : " + path);
            }
            if (S_ISREG(staged.st_mode) && !MoveFile(from, to, name, path, staged, exists)) {
                return false;
            }
            // A link is placed whatever is there, as SafeWriter places it.
            if (!S_ISREG(staged.st_mode) && renameat(from, name.c_str(), to, name.c_str()) != 0) {
                return Fail("Cannot move " + path + ": " + std::strerror(errno));
            }
        }
        return true;
    }

  private:
    bool MoveChild(int from, int to, const std::string& name, const std::string& path, int depth) {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int childFrom = openat(from, name.c_str(), flags);
        const int childTo = openat(to, name.c_str(), flags);
        bool ok = childFrom >= 0 && childTo >= 0;
        if (!ok) {
            Fail("path through a symbolic link or a file refused : " + path);
        } else {
            ok = MoveDirectory(childFrom, childTo, path + "/", depth + 1);
        }
        if (childFrom >= 0) {
            close(childFrom);
        }
        if (childTo >= 0) {
            close(childTo);
        }
        return ok;
    }

    bool MoveFile(int from, int to, const std::string& name, const std::string& path,
                  const struct stat& staged, bool exists) {
        if (exists && overwrite_ == OverwriteMode::Skip) {
            return true;
        }
        const auto size = static_cast<std::uint64_t>(staged.st_size);
        if (!events_.FileBegins(path, path, size)) {
            outcome_.cancelled = true;
            return false;
        }
        if (renameat(from, name.c_str(), to, name.c_str()) != 0) {
            return Fail("Cannot move " + path + ": " + std::strerror(errno));
        }
        ++outcome_.files;
        outcome_.bytes += size;
        if (!events_.Progress(size, outcome_.bytes, std::max(totalBytes_, outcome_.bytes))) {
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
    ExtractionEvents& events_;
    ExtractionOutcome& outcome_;
};

bool MoveStagedTree(const std::string& stagingDir, const std::string& targetDir,
                    OverwriteMode overwrite, std::uint64_t totalBytes, ExtractionEvents& events,
                    ExtractionOutcome& outcome) {
    const int from = open(stagingDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The target is the user's choice and may be reached through links, as SafeWriter has it.
    const int to = open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = from >= 0 && to >= 0;
    if (ok) {
        Mover mover(overwrite, fs::path(Normalised(stagingDir)).filename().string(), totalBytes,
                    events, outcome);
        ok = mover.MoveDirectory(from, to, "", 0);
    }
    if (from >= 0) {
        close(from);
    }
    if (to >= 0) {
        close(to);
    }
    return ok;
}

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
                                  session->progress().bytes, events, moved);
    RemoveTree(session->stagingDir());
    ForgetSession(request.archivePath, session.get());
    if (ok || moved.cancelled) {
        outcome = moved;
        return true;
    }
    return false;
}

}  // namespace corvane::archiver
