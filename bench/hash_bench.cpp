// The package check's digest against coreutils' sha256sum on the same large file, side by side
// in one run: each round runs both, starting with the other one each round, and the medians of
// their throughputs are compared. Ours is the FileDigest the completeness check uses (SHA-256,
// 1 MiB blocks, sequential read-ahead), called in this process; sha256sum is started as a child
// and its digest compared with ours.
//
// Two passes: "cached" (the file in the page cache, so the digest itself is measured) and
// "cold" (the file dropped from the page cache before every run, so the disk is read).
//
//   cmake --build BUILD --target hash_bench
//   BUILD/bench/hash_bench
//
// Environment: BENCH_FILE (default BUILD/bench/hash_bench.data, made once and kept for later
// runs), BENCH_SIZE_MIB (512), ROUNDS (5), BENCH_COLD (1; 0 skips the cold pass).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/platform/file_digest.h"
#include "core/text/encoding.h"
#include "tests/support/run_program.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Incompressible bytes, so no layer below can make the file cheaper to read.
bool MakeFile(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) == size) {
        return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(20261215);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t written = 0; out && written < size;) {
        for (auto& word : block) {
            word = random();
        }
        const std::uint64_t n = std::min<std::uint64_t>(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    return static_cast<bool>(out);
}

// Drops the file's pages from the cache (after writing back any dirty ones), so the next read
// comes from the disk.
void DropFromCache(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
    std::string hex;
};

Run Ours(const fs::path& file) {
    FileDigest digest(DigestAlgorithm::Sha256);
    const double cpu = ThreadCpuSeconds();
    const auto start = Clock::now();
    const FileDigest::Result result = digest.Compute(Utf8ToGbk(file.string()));
    Run run{Seconds(Clock::now() - start), ThreadCpuSeconds() - cpu, result.hex};
    if (result.outcome != FileDigest::Outcome::Done) {
        run.hex = "(failed)";
    }
    return run;
}

Run Theirs(const fs::path& file) {
    const double cpu = ChildrenCpuSeconds();
    const auto start = Clock::now();
    const test::ProgramResult result =
        test::RunProgram({"sha256sum", "-b", file.string()}, {}, std::chrono::minutes(5));
    Run run{Seconds(Clock::now() - start), ChildrenCpuSeconds() - cpu, "(failed)"};
    if (result.exitCode == 0) {
        run.hex = result.out.substr(0, result.out.find(' '));
    }
    return run;
}

// One pass of `rounds` rounds; false when the digests differ or a side failed.
bool Pass(const char* name, const fs::path& file, std::uint64_t size, int rounds, bool cold,
          double& ratio) {
    const double mib = static_cast<double>(size) / 1048576.0;
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    std::printf("\n%s pass, load average before: %s\n", name, LoadAverage().c_str());
    for (int round = 0; round < rounds; ++round) {
        Run a, b;
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn + round) % 2 == 0;
            if (cold) {
                DropFromCache(file);
            }
            (oursNow ? a : b) = oursNow ? Ours(file) : Theirs(file);
        }
        if (a.hex != b.hex || a.hex.size() != 64) {
            std::fprintf(stderr, "round %d: the digests differ: ours %s, sha256sum %s\n", round,
                         a.hex.c_str(), b.hex.c_str());
            return false;
        }
        ours.push_back(mib / a.seconds);
        theirs.push_back(mib / b.seconds);
        oursCpu.push_back(a.cpuSeconds);
        theirsCpu.push_back(b.cpuSeconds);
        std::printf(
            "round %d: ours %7.1f MiB/s (cpu %.2f s) | sha256sum %7.1f MiB/s (cpu %.2f s)\n", round,
            mib / a.seconds, a.cpuSeconds, mib / b.seconds, b.cpuSeconds);
    }
    ratio = Median(ours) / Median(theirs);
    std::printf(
        "%s medians: ours %.1f MiB/s, sha256sum %.1f MiB/s: ours at %.0f %% of "
        "sha256sum's throughput; cpu per run %.2f s against %.2f s\n",
        name, Median(ours), Median(theirs), 100 * ratio, Median(oursCpu), Median(theirsCpu));
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return true;
}

}  // namespace
}  // namespace corvane::bench

int main() {
    using namespace corvane::bench;
    const std::uint64_t size = EnvNumber("BENCH_SIZE_MIB", 512) << 20;
    const int rounds = static_cast<int>(EnvNumber("ROUNDS", 5));
    const bool cold = EnvNumber("BENCH_COLD", 1) != 0;
    const char* named = std::getenv("BENCH_FILE");
    const fs::path file = named != nullptr && *named != '\0'
                              ? fs::path(named)
                              : fs::path(CORVANE_BENCH_DIR) / "hash_bench.data";
    std::printf("load average %s; %u cores\n", LoadAverage().c_str(),
                static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
    const auto made = Clock::now();
    if (!MakeFile(file, size)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("file %s: %llu MiB (ready in %.1f s)\n", file.c_str(),
                static_cast<unsigned long long>(size >> 20), Seconds(Clock::now() - made));

    double cachedRatio = 0, coldRatio = 0;
    // The first reads bring the file into the cache for the cached pass.
    Ours(file);
    if (!Pass("cached", file, size, rounds, false, cachedRatio)) {
        return 1;
    }
    if (cold && !Pass("cold", file, size, rounds, true, coldRatio)) {
        return 1;
    }
    std::printf("\nours against sha256sum: cached %.0f %%", 100 * cachedRatio);
    if (cold) {
        std::printf(", cold %.0f %%", 100 * coldRatio);
    }
    std::printf(" (target: at least 90 %%)\n");
    return 0;
}
