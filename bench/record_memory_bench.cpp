// What the files an installation keeps cost to read back, whatever they hold: the peak memory
// and the time of `corvane verify` and of a start's look at the installation (an interrupted
// update finished from its journal, the record read, the files checked by size and time), on
// records and journals from a real game's size to the largest the program accepts and beyond.
// Each figure stands beside its peer measured in the same run: the same command on an install
// folder whose record lists one file (the floor of a process that reads a record at all).
//
// The start's look runs in a child of this program started fresh (this program with --look),
// so each case is measured in a process of its own, as `verify` is.
//
//   record_memory_bench --corvane build-rel/app/corvane [--work DIR] [--keep]

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/installer/install_record.h"
#include "core/installer/package_update.h"
#include "core/installer/update_journal.h"
#include "core/process/spawn.h"
#include "core/shell/download/local_ports.h"

namespace fs = std::filesystem;

namespace corvane::bench {
namespace {

struct Measure {
    double seconds = 0;
    double peakMiB = 0;
    int status = -1;
};

// Runs `argv` with its output thrown away; its peak resident size comes from wait4.
Measure Run(const std::vector<std::string>& argv) {
    Measure measure;
    const auto start = std::chrono::steady_clock::now();
    const SpawnedProcess child = SpawnProcess(argv);
    if (child.pid <= 0) {
        return measure;
    }
    int status = 0;
    struct rusage usage {};
    wait4(child.pid, &status, 0, &usage);
    measure.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return measure;
}

// A file's path of about `pathBytes` bytes: "data/", a padding folder when there is room, the
// index.
RecordedFile File(std::size_t index, std::size_t pathBytes) {
    const std::string number = std::to_string(index);
    const std::size_t used = number.size() + 6;
    std::string path = "data/";
    if (pathBytes > used + 1) {
        path += std::string(pathBytes - used, 'p') + "/";
    }
    path += number;
    return {std::move(path), 1234, 0x0A0B0C0D, 1734500000000000000};
}

InstallRecord Record(std::size_t files, std::size_t pathBytes) {
    InstallRecord record;
    record.package = {"sha-256=00", 1u << 30, "\"etag\"", ""};
    for (std::size_t i = 0; i < files; ++i) {
        record.files.push_back(File(i, pathBytes));
    }
    return record;
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file of `bytes` that begins a record and goes on listing entries.
void WriteHugeRecord(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << R"({"format": 1, "package": {"digest": "", "size": 5, "etag": "", "lastModified": ""},)"
        << "\n\"files\": [\n";
    std::size_t written = 0;
    for (std::size_t i = 0; written < bytes; ++i) {
        const std::string entry =
            R"({"path": "d/)" + std::to_string(i) + R"(", "size": 1, "crc32": "00000000"},)" + "\n";
        out << entry;
        written += entry.size();
    }
    out << R"({"path": "end", "size": 1, "crc32": "00000000"}]})"
        << "\n";
}

// The cases, in the order they are made and measured; the first is every figure's peer.
const std::vector<std::string>& CaseNames() {
    static const std::vector<std::string> names = {
        "floor: a record of 1 file",
        "a large game: 100,000 files",
        "the most files accepted: 500,000 short names",
        "the most bytes accepted: 200,000 long names",
        "hostile: a record of 200 MB of entries",
        "hostile: a record nested 1,000,000 deep",
        "a journal of 150,000 moves and 150,000 removals",
        "hostile: a journal of 200 MB",
    };
    return names;
}

// Makes the cases' install folders below `work`. It runs in a child of its own, so the
// measured children, started from this program, never begin with its memory.
int MakeCases(const fs::path& work) {
    std::string error;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < CaseNames().size(); ++i) {
        folders.push_back(work / std::to_string(i));
        fs::create_directories(folders.back());
    }
    bool ok = WriteInstallRecord(folders[0], Record(1, 20), error) &&
              WriteInstallRecord(folders[1], Record(100000, 40), error);
    InstallRecord most = Record(500000, 9);
    for (RecordedFile& file : most.files) {
        file.mtimeNs = 0;
    }
    ok = ok && WriteInstallRecord(folders[2], most, error) &&
         WriteInstallRecord(folders[3], Record(200000, 85), error);
    WriteHugeRecord(RecordPath(folders[4]), 200u << 20);
    WriteText(RecordPath(folders[5]), R"({"format": 1, "x": )" + std::string(1000000, '[') +
                                          std::string(1000000, ']') + "}");
    UpdateJournal journal;
    journal.record = Record(150000, 40);
    for (std::size_t i = 0; i < 150000; ++i) {
        journal.moves.push_back(File(i, 40).path);
        journal.removes.push_back("old/" + std::to_string(i));
    }
    ok = ok && WriteInstallRecord(folders[6], journal.record, error);
    WriteText(UpdateFolder(folders[6]) / "journal.json", UpdateJournalJson(journal));
    ok = ok && WriteInstallRecord(folders[7], Record(1, 20), error);
    WriteHugeRecord(UpdateFolder(folders[7]) / "journal.json", 200u << 20);
    if (!ok) {
        std::fprintf(stderr, "record_memory_bench: %s\n", error.c_str());
    }
    return ok ? 0 : 1;
}

int Main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--look") == 0) {
        const InstalledView view = LookAtInstallation(argv[2]);
        return view.state == RecordState::Loaded ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
        return MakeCases(argv[2]);
    }
    std::string corvane;
    fs::path work;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--corvane" && i + 1 < argc) {
            corvane = argv[++i];
        } else if (arg == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr,
                         "usage: record_memory_bench --corvane PROGRAM [--work DIR] "
                         "[--keep]\n");
            return 2;
        }
    }
    if (corvane.empty()) {
        std::fprintf(stderr, "record_memory_bench: --corvane PROGRAM is needed\n");
        return 2;
    }
    if (work.empty()) {
        work = fs::temp_directory_path() / ("corvane-record-bench-" + std::to_string(getpid()));
    }
    fs::remove_all(work);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (Run({self, "--make", work.string()}).status != 0) {
        std::fprintf(stderr, "record_memory_bench: the cases could not be made in %s\n",
                     work.c_str());
        return 1;
    }
    std::printf("load before: %s\n", LoadAverage().c_str());
    // Per command: peak MiB, seconds, the peak against the floor's, the exit status (verify:
    // 0 whole, 1 damage found, 2 record refused; the look: 0 a record loaded, 1 none).
    std::printf("%-48s %-24s %-24s\n", "case", "verify: MiB s xfloor exit",
                "start: MiB s xfloor exit");
    Measure floorVerify, floorLook;
    for (std::size_t i = 0; i < CaseNames().size(); ++i) {
        // A journal is followed and removed by the first look: the verify comes first, and a
        // journal case is measured once.
        const fs::path folder = work / std::to_string(i);
        const Measure verify = Run({corvane, "verify", "--install-dir", folder.string()});
        const Measure look = Run({self, "--look", folder.string()});
        if (i == 0) {
            floorVerify = verify;
            floorLook = look;
        }
        std::printf("%-48s %4.0f %5.2f %4.2fx %d %6.0f %5.2f %4.2fx %d\n", CaseNames()[i].c_str(),
                    verify.peakMiB, verify.seconds, verify.peakMiB / floorVerify.peakMiB,
                    verify.status, look.peakMiB, look.seconds, look.peakMiB / floorLook.peakMiB,
                    look.status);
    }
    std::printf("load after: %s\n", LoadAverage().c_str());
    if (!keep) {
        fs::remove_all(work);
    }
    return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    return corvane::bench::Main(argc, argv);
}
