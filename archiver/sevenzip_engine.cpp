// The engine for 7z archives: 7-Zip's own program as a child process, which decodes archives
// made of several blocks (or LZMA2 streams of several chunks) on all cores. Its list is read
// and checked before anything is written.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "archiver/child_process.h"
#include "archiver/entry_guard.h"
#include "archiver/extraction.h"
#include "archiver/sevenzip_stream.h"

namespace corvane::archiver {

namespace {

constexpr const char* kProgram = "7zz";
// The list comes from the headers alone; extraction prints progress at least every few
// seconds. Silence beyond these limits means the program hangs.
constexpr std::chrono::minutes kListStall(2);
constexpr std::chrono::minutes kExtractStall(10);

bool IsSymlinkOnDisk(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Every entry of the list against the rules, and against links already in the target, so
// that 7-Zip never meets a path it could follow out of it.
void CheckList(const std::vector<ListedEntry>& entries, const std::string& targetDir,
               std::vector<std::string>& errors) {
    std::set<std::string> links;
    for (const ListedEntry& e : entries) {
        if (e.isLink && CheckEntryPath(e.path).empty()) {
            links.insert(CleanEntryPath(e.path));
        }
    }
    std::map<std::string, bool> checkedOnDisk;
    for (const ListedEntry& e : entries) {
        if (std::string why = CheckEntryPath(e.path); !why.empty()) {
            errors.push_back(why + " : " + e.path);
            continue;
        }
        const std::string path = CleanEntryPath(e.path);
        bool throughLink = false;
        for (std::size_t slash = path.find('/'); slash != std::string::npos && !throughLink;
             slash = path.find('/', slash + 1)) {
            const std::string prefix = path.substr(0, slash);
            auto [it, fresh] = checkedOnDisk.try_emplace(prefix, false);
            if (fresh) {
                it->second = IsSymlinkOnDisk(targetDir + "/" + prefix);
            }
            throughLink = links.contains(prefix) || it->second;
        }
        throughLink = throughLink || IsSymlinkOnDisk(targetDir + "/" + path);
        if (throughLink) {
            errors.push_back("path through a symbolic link refused : " + e.path);
        }
    }
}

// 7-Zip's error output: the lines that say what went wrong. Its own "Break signaled" means
// it wanted input we do not give (a password); it must not read as a cancellation here.
void CollectErrors(const std::string& text, std::vector<std::string>& errors) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.starts_with("ERROR: ")) {
            line.erase(0, 7);
        }
        if (line.empty() || line.find("Break signaled") != std::string::npos ||
            line.starts_with("WARNING")) {
            continue;
        }
        errors.push_back(line);
    }
}

// Progress output of -bsp1 -bb1: pieces separated by backspaces, CR and LF; "NN%" pieces
// carry the percentage and "- name" pieces the file being extracted.
class ProgressParser {
  public:
    ProgressParser(const std::map<std::string, std::uint64_t>& sizes, std::uint64_t total,
                   ExtractionEvents& events)
        : sizes_(sizes), total_(total), events_(events) {}

    bool Feed(std::string_view piece) {
        for (char c : piece) {
            if (c == '\b' || c == '\r' || c == '\n') {
                if (!Handle()) {
                    return false;
                }
                pending_.clear();
            } else {
                pending_ += c;
            }
        }
        return true;
    }

    // Called when nothing arrived, so a cancellation is seen while 7-Zip is quiet.
    bool Idle() { return events_.Progress(CurrentWritten(), done_, total_); }

  private:
    bool Handle() {
        std::size_t first = pending_.find_first_not_of(' ');
        if (first == std::string::npos) {
            return true;
        }
        std::string_view text(pending_);
        text.remove_prefix(first);
        if (text.starts_with("- ")) {
            const std::string name(text.substr(2));
            fileStartDone_ = done_;
            const auto found = sizes_.find(name);
            fileSize_ = found == sizes_.end() ? 0 : found->second;
            if (!name.ends_with('/')) {
                return events_.FileBegins(name, name, fileSize_);
            }
            return true;
        }
        const std::size_t percent = text.find('%');
        if (percent != std::string_view::npos && percent > 0 && percent <= 3) {
            const int value = std::atoi(std::string(text.substr(0, percent)).c_str());
            done_ = total_ / 100 * static_cast<std::uint64_t>(value);
            return events_.Progress(CurrentWritten(), done_, total_);
        }
        return true;
    }

    std::uint64_t CurrentWritten() const {
        const std::uint64_t written = done_ > fileStartDone_ ? done_ - fileStartDone_ : 0;
        return std::min(written, fileSize_);
    }

    const std::map<std::string, std::uint64_t>& sizes_;
    std::uint64_t total_;
    ExtractionEvents& events_;
    std::string pending_;
    std::uint64_t done_ = 0;
    std::uint64_t fileStartDone_ = 0;
    std::uint64_t fileSize_ = 0;
};

std::string PasswordInput(const ExtractRequest& request) {
    return request.hasPassword ? request.password + "\n" : std::string();
}

}  // namespace

bool Judge7zzRun(int code, bool stopped, bool stalled, const std::string& errorText,
                 const std::string& failure, ExtractionOutcome& outcome) {
    if (stopped) {
        outcome.cancelled = true;
        return true;
    }
    if (code == 0) {
        return false;
    }
    CollectErrors(errorText, outcome.errors);
    if (outcome.errors.empty()) {
        outcome.errors.push_back(stalled ? "7-Zip stopped answering" : failure);
    }
    return true;
}

bool Is7zArchive(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[6] = {};
    in.read(head, sizeof head);
    return in.gcount() == 6 &&
           std::string_view(head, 6) == std::string_view("7z\xBC\xAF\x27\x1C", 6);
}

bool ExtractWith7zz(const ExtractRequest& request, ExtractionEvents& events,
                    ExtractionOutcome& outcome) {
    std::string listing, listErrors;
    {
        ChildProcess lister;
        // Without a password, 7-Zip's question meets the end of its input and it gives up.
        if (!lister.Start({kProgram, "l", "-slt", "-ba", "-sccUTF-8", "--", request.archivePath},
                          PasswordInput(request))) {
            return false;
        }
        bool stalled = false;
        bool stopped = false;
        const int code = lister.Run(
            [&](bool out, std::string_view piece) {
                (out ? listing : listErrors) += piece;
                stopped = piece.empty() && !events.Progress(0, 0, 0);
                return !stopped;
            },
            kListStall, stalled);
        if (Judge7zzRun(code, stopped, stalled, listErrors,
                        "Cannot open the file as archive : " + request.archivePath, outcome)) {
            return true;
        }
    }
    const std::vector<ListedEntry> entries = ParseList(listing);
    CheckList(entries, request.targetDir, outcome.errors);
    if (!outcome.errors.empty()) {
        return true;
    }
    if (CanStream(request, entries)) {
        return StreamExtract(request, entries, events, outcome);
    }
    std::map<std::string, std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (const ListedEntry& e : entries) {
        sizes[e.path] = e.size;
        total += e.size;
    }

    std::vector<std::string> argv = {kProgram, "x",     "-bb1",      "-bsp1",
                                     "-bso1",  "-bse2", "-sccUTF-8", "-y"};
    switch (request.overwrite) {
        case OverwriteMode::Skip:
            argv.push_back("-aos");
            break;
        case OverwriteMode::RenameNew:
            argv.push_back("-aou");
            break;
        case OverwriteMode::RenameExisting:
            argv.push_back("-aot");
            break;
        default:
            argv.push_back("-aoa");
            break;
    }
    if (request.recurse) {
        argv.push_back("-r");
    }
    for (const std::string& pattern : request.includes) {
        argv.push_back("-i!" + pattern);
    }
    argv.push_back(request.multiThread ? "-mmt=on" : "-mmt=1");
    argv.push_back("-o" + request.targetDir);
    argv.push_back("--");
    argv.push_back(request.archivePath);

    ChildProcess extractor;
    if (!extractor.Start(argv, PasswordInput(request))) {
        return false;
    }
    ProgressParser parser(sizes, total, events);
    std::string errorText;
    bool stalled = false;
    bool stopped = false;
    const int code = extractor.Run(
        [&](bool out, std::string_view piece) {
            if (!out) {
                errorText += piece;
                return true;
            }
            stopped = !(piece.empty() ? parser.Idle() : parser.Feed(piece));
            return !stopped;
        },
        kExtractStall, stalled);
    if (Judge7zzRun(code, stopped, stalled, errorText,
                    "7-Zip failed with code " + std::to_string(code), outcome)) {
        return true;
    }
    for (const ListedEntry& e : entries) {
        if (IsIncluded(request, CleanEntryPath(e.path))) {
            ++outcome.files;
            outcome.bytes += e.size;
        }
    }
    return true;
}

}  // namespace corvane::archiver
