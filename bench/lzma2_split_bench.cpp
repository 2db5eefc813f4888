// Whether one solid LZMA2 block decodes faster in segments side by side than in one piece.
//
// 7-Zip's multi-threaded LZMA2 encoder cuts its stream into parts that each start with a chunk
// that resets the dictionary (control byte 0x01, or 0xE0..0xFF) and carries new properties, so
// every part decodes on its own. The chunk headers give each chunk's packed and unpacked size,
// so the parts are found by walking the headers without decoding anything. This program walks
// them (the stream is read as hostile: every header is bounds-checked, the walk ends at the
// end marker and refuses anything else), then times, in interleaved rounds:
//   - whole:      the stream on one thread through liblzma's raw LZMA2 decoder;
//   - split N:    the parts on N threads (1, 2 and the core count), each with its own raw
//                 decoder, from a shared queue in stream order;
//   - ... file:   the same two writing their output at its place in one file (page cache, no
//                 sync) instead of only taking its CRC-32;
//   - 7zz mmt=1 / 7zz mmt=on: `7zz x -so` into /dev/null, 7-Zip's own decoder on one thread and
//                 on all (it splits the same way);
//   - with an x86 filter in front of LZMA2 (7-Zip's BCJ), also the whole chain on one thread and
//     the parts decoded side by side into memory followed by the filter over the joined output
//     on one thread, since the filter's state runs through the whole stream.
// Every variant's output is checked against the one-thread decode part by part (CRC-32), and
// the joined CRC against what `7zz x -so` writes: any difference ends the program with an error.
// It prints medians of wall and CPU time and the ratios that answer the question, with the
// machine's load at start and end.
//
//   lzma2_split_bench ARCHIVE [--runs N] [--threads N] [--out FILE]
//       ARCHIVE is a 7z of one block (LZMA2, or x86 + LZMA2); 5 rounds by default. FILE
//       (default /tmp/lzma-split-bench/out.bin) takes the file variants' output.
//   lzma2_split_bench --layout ARCHIVE
//       Only lists the dictionary resets of every block (any number of LZMA2 blocks).
//   lzma2_split_bench --make TREE MiB ARCHIVE [7ZZ_SWITCH...]
//       Writes a game-like tree of about MiB MiB under TREE (if TREE is not there yet; the same
//       for the same size) and packs it with `7zz a -t7z -mx=5 -ms=on -mmt=2 SWITCH...`, so
//       `-mmt=4`, `-mx=9` or `-mf=off` given after it win.

#include <fcntl.h>
#include <lzma.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/wholejob/game_tree.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::LoadAverage;
using corvane::bench::Median;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1 << 20;
// A 7z archive's first packed stream follows its 32-byte signature header.
constexpr std::uint64_t kFirstPackOffset = 32;
// Size of the pipe buffer in RunChild and of each Decoder's scratch buffer, so a split decode
// without an image holds one such buffer per thread.
constexpr std::size_t kScratch = 1 << 20;

// Ends the whole process with status 1 from whichever thread calls it; TakeOutput does so from
// decoding threads. Nothing is unwound, so callers need no cleanup path and may treat the code
// after a call as unreachable. Bad arguments to the timing mode return 2 from Main instead.
[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "lzma2_split_bench: %s\n", why.c_str());
    std::exit(1);
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF covers all threads of the process, including those already joined, so a split decode
// is charged for its workers. Child processes are not in it; Bench reads RUSAGE_CHILDREN for
// those.
double SelfCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// ---------------------------------------------------------------------------------------------
// Child processes

struct ChildRun {
    // Wall time runs from just before the fork until the child has been waited for, so starting
    // the program is part of it.
    double wall = 0, cpu = 0;
    bool ok = false;
    std::string output;  // when captured
    // Filled only in Crc mode. The byte count below is kept in Capture and Crc mode and stays 0
    // for Discard.
    std::uint32_t crc = 0;
    std::uint64_t bytes = 0;
};

// Discard connects the child straight to /dev/null, so no copying through this process enters its
// timing. Crc reads the output through a pipe but keeps only the checksum, which suits output too
// large to hold.
enum class ChildOut { Discard, Capture, Crc };

// Runs `args` (args[0] found on PATH) in `dir` (empty: here), stderr to /dev/null.
ChildRun RunChild(const std::vector<std::string>& args, ChildOut out, const fs::path& dir = {}) {
    // Both ends close themselves on exec. The copy that dup2 makes on the child's stdout does not
    // inherit that flag, so it is the one end the new program keeps.
    int pipeFds[2] = {-1, -1};
    if (out != ChildOut::Discard && pipe2(pipeFds, O_CLOEXEC) != 0) {
        Fail("cannot make a pipe");
    }
    // The pointers borrow from `args`, which outlives the exec. The list is built before the fork
    // so that the child has nothing to allocate between fork and exec.
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));  // execvp does not write them
    }
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        Fail("cannot fork");
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(out == ChildOut::Discard ? null : pipeFds[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (!dir.empty() && chdir(dir.c_str()) != 0) {
            // _exit, not exit: the child holds a copy of this process's stdio buffers, and exit
            // would flush them a second time. 126 and 127 follow the shell's convention, and
            // either one leaves `ok` false.
            _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (out != ChildOut::Discard) {
        // The parent's copy of the write end has to go first. While it is open, read never reports
        // end of file and the loop below would wait forever.
        close(pipeFds[1]);
        std::vector<std::uint8_t> buffer(kScratch);
        for (;;) {
            const ssize_t n = read(pipeFds[0], buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            const auto size = static_cast<std::size_t>(n);
            if (out == ChildOut::Capture) {
                run.output.append(reinterpret_cast<const char*>(buffer.data()), size);
            } else {
                // The previous value is passed back in, so the pieces chain into one CRC-32
                // however the pipe splits them. The start value 0 is the CRC of no bytes.
                run.crc = lzma_crc32(buffer.data(), size, run.crc);
            }
            run.bytes += size;
        }
        close(pipeFds[0]);
    }
    // The child is waited for only after its output has been drained. In the other order a child
    // with more output than the pipe holds would block on writing while this process blocks on
    // waiting.
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid, because it also returns the CPU time of this one child. An
    // interrupting signal only restarts the wait.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = CpuSeconds(usage);
    // A child killed by a signal has not exited in this sense, so it counts as failed just like a
    // nonzero status.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// ---------------------------------------------------------------------------------------------
// What 7-Zip says about the archive

struct Block {
    std::string method;  // as listed, e.g. "BCJ LZMA2:24"
    std::uint32_t dictionary = 0;
    bool x86 = false;
    // Taken from 7zz's listing, as is the unpacked size below, which is the sum of the block's
    // file sizes. The offset after them is not listed: ListArchive works it out, counted from the
    // start of the archive.
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    std::uint64_t packedOffset = 0;
};

// "24" is a power of two, "1536k" / "3m" a size.
std::optional<std::uint32_t> ParseDictionary(const std::string& text) {
    std::size_t digits = 0;
    // At most ten digits are taken, which keeps stoull and the shifts below within 64 bits. An
    // eleventh digit lands in the suffix, matches no unit and is refused.
    while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(text.substr(0, digits));
    const std::string suffix = text.substr(digits);
    std::uint64_t bytes = 0;
    if (suffix.empty()) {
        // "24" becomes 1 << 24, which is 16 MiB. An exponent above 31 becomes 0 and fails the
        // range check below instead of shifting too far.
        bytes = value <= 31 ? std::uint64_t{1} << value : 0;
    } else if (suffix == "k") {
        bytes = value << 10;
    } else if (suffix == "m") {
        bytes = value << 20;
    } else if (suffix == "b") {
        bytes = value;
    }
    // An unknown suffix has left `bytes` at 0, so it is refused here too. The upper limit is 1.5
    // GiB: "1536m" gives exactly 3 << 29 and passes, "31" gives 2 GiB and does not. The limit also
    // makes the narrowing to 32 bits lossless.
    if (bytes < LZMA_DICT_SIZE_MIN || bytes > (std::uint64_t{3} << 29)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(bytes);
}

// Fills method, dictionary and x86; false for any coder chain other than [x86 +] LZMA2.
bool ParseMethod(Block& block) {
    std::istringstream words(block.method);
    std::optional<std::uint32_t> dictionary;
    int count = 0;
    for (std::string word; words >> word; ++count) {
        if (word == "BCJ") {
            block.x86 = true;
        } else if (word.rfind("LZMA2:", 0) == 0) {
            // A size that cannot be parsed leaves the optional empty, and the check after the loop
            // then refuses the block.
            dictionary = ParseDictionary(word.substr(6));
        } else {
            return false;
        }
    }
    // The count catches repeated coders: "BCJ LZMA2:24" has the two words expected with x86, while
    // "LZMA2:24 LZMA2:24" has two where one is allowed. An empty method, left by a block number
    // that no file named, fails for want of a dictionary.
    if (!dictionary || count != (block.x86 ? 2 : 1)) {
        return false;
    }
    block.dictionary = *dictionary;
    return true;
}

struct Listing {
    // The archive's size as 7zz reports it; the blocks laid end to end must fit within it. The
    // blocks below are indexed by 7zz's own block number.
    std::uint64_t physicalSize = 0;
    std::vector<Block> blocks;
};

// One pack stream per block, laid end to end from offset 32: true of LZMA2 and x86 + LZMA2
// blocks, which are all this program reads.
Listing ListArchive(const std::string& archive) {
    // With -slt each property is printed as its own "Key = value" line, with a blank line between
    // entries, and the parser below relies on that.
    const ChildRun run = RunChild({"7zz", "l", "-slt", archive}, ChildOut::Capture);
    if (!run.ok) {
        Fail("7zz cannot list " + archive);
    }
    Listing listing;
    std::istringstream lines(run.output);
    std::map<std::string, std::string> entry;
    std::optional<std::uint64_t> blockCount;
    bool inFiles = false;
    std::string archiveMethod;
    // Called at a blank line, at the dashed separator and at the end of the output. Entries before
    // the separator describe the archive, those after it describe one file each. The entry is
    // cleared each time, so no property leaks into the next one.
    auto finishEntry = [&] {
        if (!inFiles) {
            if (entry.count("Physical Size")) {
                listing.physicalSize = std::stoull(entry["Physical Size"]);
            }
            if (entry.count("Blocks")) {
                blockCount = std::stoull(entry["Blocks"]);
            }
        } else if (entry.count("Block") && !entry["Block"].empty()) {
            const std::uint64_t index = std::stoull(entry["Block"]);
            // The bound comes before the resize, so a corrupt number cannot make the vector grow
            // without limit.
            if (index > 100000) {
                Fail("7zz lists an unlikely block number");
            }
            // Block numbers may skip ahead, so the vector grows to fit. A skipped number keeps a
            // default Block, whose empty method ParseMethod refuses later.
            if (listing.blocks.size() <= index) {
                listing.blocks.resize(index + 1);
            }
            Block& block = listing.blocks[index];
            // Each file adds its size to its block, whereas the packed size is taken only from an
            // entry that has one. Files of 10, 20 and 30 bytes with a packed size on the first
            // give 60 unpacked bytes and that one packed size.
            block.unpackedSize += std::stoull(entry["Size"]);
            if (!entry["Packed Size"].empty()) {
                block.packedSize = std::stoull(entry["Packed Size"]);
                block.method = entry["Method"];
            }
        }
        entry.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        // The line of dashes closes the archive's own properties; from here on, entries are files.
        if (line == "----------") {
            finishEntry();
            inFiles = true;
            continue;
        }
        if (line.empty()) {
            finishEntry();
            continue;
        }
        // The first " = " splits the line, so a file name that itself contains " = " stays whole
        // in the value.
        const auto eq = line.find(" = ");
        if (eq != std::string::npos) {
            entry[line.substr(0, eq)] = line.substr(eq + 3);
        } else if (!line.empty() && line.back() == '=' && line.size() >= 2) {
            // A property without a value can end in " =" with nothing after it. Dropping those two
            // characters leaves the key, stored with an empty value, which finishEntry tests for.
            entry[line.substr(0, line.size() - 2)] = "";
        }
    }
    // The output need not end with a blank line, so the last entry is finished here. After a blank
    // line the entry is empty and this call changes nothing.
    finishEntry();
    // The block count in the archive's header must match the highest block number seen among the
    // files, so a listing that was cut short or misread stops here.
    if (!blockCount || *blockCount != listing.blocks.size()) {
        Fail("7zz's listing of " + archive + " names no blocks or not all of them");
    }
    std::uint64_t offset = kFirstPackOffset;
    for (auto& block : listing.blocks) {
        if (!ParseMethod(block)) {
            Fail("a block of " + archive + " is packed with \"" + block.method +
                 "\"; this program reads only LZMA2 and BCJ + LZMA2");
        }
        // Each block starts where the one before it ends: packed sizes of 1000 and 500 give
        // offsets 32 and 1032, and an end at 1532 that must not pass the physical size.
        block.packedOffset = offset;
        offset += block.packedSize;
    }
    if (offset > listing.physicalSize) {
        Fail("the blocks of " + archive + " are larger than the archive");
    }
    return listing;
}

// ---------------------------------------------------------------------------------------------
// The LZMA2 chunk walk

struct Segment {
    // Segments follow one another without gaps on both sides, packed and unpacked. The stream's
    // end marker belongs to none of them.
    std::uint64_t packedOffset = 0;  // from the start of the packed stream
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedOffset = 0;
    std::uint64_t unpackedSize = 0;
};

struct Layout {
    std::vector<Segment> segments;
    // Counts of all chunks and of those stored without compression, for the report. `unpacked` is
    // the sum of the segments' unpacked sizes.
    std::uint64_t chunks = 0;
    std::uint64_t storedChunks = 0;
    std::uint64_t unpacked = 0;
};

// The parts of the LZMA2 stream `data` that start with a dictionary reset. "" or why the
// stream is refused. Every check a decoder makes on the chunk sequence is made here too, so a
// part that passes starts in a state a fresh decoder accepts.
std::string WalkChunks(const std::uint8_t* data, std::uint64_t size, Layout& layout) {
    // A Layout used before starts afresh. When the walk fails it holds what was found up to that
    // point, so callers go by the returned text first.
    layout = {};
    std::uint64_t pos = 0;
    // The first chunk must reset the dictionary. Each dictionary reset also demands new properties
    // before the next compressed chunk; a stored chunk needs none and leaves that demand standing.
    bool needReset = true, needProperties = true;
    while (true) {
        if (pos >= size) {
            return "the stream ends without its end marker at " + std::to_string(pos);
        }
        const std::uint8_t control = data[pos];
        // The marker must be the very last byte. DecodeParts depends on this when it hands the
        // last part one byte more than its chunks take.
        if (control == 0x00) {
            if (pos + 1 != size) {
                return std::to_string(size - pos - 1) + " bytes follow the end marker";
            }
            break;
        }
        // Among the control bytes below 0x80 only 0x00 (end), 0x01 (stored, with dictionary reset)
        // and 0x02 (stored, without) have a meaning.
        if (control >= 0x03 && control <= 0x7F) {
            return "invalid chunk control byte " + std::to_string(control) + " at " +
                   std::to_string(pos);
        }
        const bool resets = control == 0x01 || control >= 0xE0;
        if (resets) {
            needProperties = true;
        } else if (needReset) {
            return "the chunk at " + std::to_string(pos) + " does not reset the dictionary";
        }
        std::uint64_t header = 0, unpacked = 0, packed = 0;
        // A stored chunk has a control byte and a 16-bit big-endian size less one, then the bytes
        // themselves. Size bytes FF FF therefore mean 65536, and a size of zero cannot be written.
        if (control < 0x80) {
            header = 3;
            // Compared by subtraction because `pos` is below `size` here, so the difference cannot
            // wrap. The header's bytes may be read only after this check.
            if (size - pos < header) {
                return "a chunk header runs past the end at " + std::to_string(pos);
            }
            unpacked = ((std::uint64_t{data[pos + 1]} << 8) | data[pos + 2]) + 1;
            packed = unpacked;
        } else {
            // From 0xC0 up the header has a sixth byte with the properties.
            const bool properties = control >= 0xC0;
            header = properties ? 6 : 5;
            if (size - pos < header) {
                return "a chunk header runs past the end at " + std::to_string(pos);
            }
            // The low five bits of the control byte are the top bits of the unpacked size, again
            // stored less one. Control 0xE1 followed by 00 00 gives 65536 + 0 + 1 = 65537 bytes;
            // the largest value is 2 MiB. The packed size has only 16 bits, so it ends at 64 KiB.
            unpacked = ((std::uint64_t{control & 0x1Fu} << 16) |
                        (std::uint64_t{data[pos + 1]} << 8) | data[pos + 2]) +
                       1;
            packed = ((std::uint64_t{data[pos + 3]} << 8) | data[pos + 4]) + 1;
            if (properties) {
                const unsigned props = data[pos + 5];
                // The byte packs three values as (pb * 5 + lp) * 9 + lc, and LZMA2 requires lc +
                // lp to be at most 4. For 93, lc is 93 % 9 = 3 and lp is 10 % 5 = 0, which passes;
                // 225 and above encode nothing.
                if (props >= 9 * 5 * 5 || props % 9 + props / 9 % 5 > 4) {
                    return "invalid LZMA properties at " + std::to_string(pos);
                }
                needProperties = false;
            } else if (needProperties) {
                return "the chunk at " + std::to_string(pos) + " lacks its properties";
            }
        }
        // The header is known to fit, so this subtraction cannot wrap either. Passing it means the
        // whole chunk lies inside the stream.
        if (size - pos - header < packed) {
            return "the chunk at " + std::to_string(pos) + " runs past the end";
        }
        // A segment opens only once its first chunk has passed all checks. The first chunk of the
        // stream is bound to be a reset, so back() below has an element.
        if (resets) {
            layout.segments.push_back({pos, 0, layout.unpacked, 0});
        }
        needReset = false;
        Segment& segment = layout.segments.back();
        // Headers count as packed bytes, so a segment can be handed to a decoder as it stands,
        // from its first control byte on.
        segment.packedSize += header + packed;
        segment.unpackedSize += unpacked;
        layout.unpacked += unpacked;
        layout.chunks++;
        layout.storedChunks += control < 0x80 ? 1 : 0;
        pos += header + packed;
    }
    // A stream of nothing but the end marker gets this far. Refusing it lets callers rely on at
    // least one segment, for the last-part test in DecodeParts and the minimum and maximum in
    // PrintLayout.
    if (layout.segments.empty()) {
        return "the stream holds no chunk";
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// Decoding

struct Mapped {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

// The mapping is kept until the process ends, so pointers into it need no owner and all decoding
// threads can read it at once.
Mapped MapFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // An empty file is refused here because mmap does not accept a length of zero.
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size <= 0) {
        Fail("cannot open " + path);
    }
    void* address =
        mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (address == MAP_FAILED) {
        Fail("cannot map " + path);
    }
    return {static_cast<const std::uint8_t*>(address), static_cast<std::uint64_t>(info.st_size)};
}

// Where decoded bytes go: their CRC-32 per part always; the file (at their offset) or the
// in-memory image (decoded straight into it) when set.
struct Output {
    // All pointers are borrowed. `crcs` needs one entry per segment, each starting at 0. In a
    // split decode the threads share the vector without a lock, which works because each entry is
    // touched only by the thread that decodes that part.
    const Layout* layout = nullptr;
    std::vector<std::uint32_t>* crcs = nullptr;
    int fd = -1;
    // Must have room for all of the layout's unpacked bytes; each part writes at its own unpacked
    // offset.
    std::uint8_t* image = nullptr;
};

struct Decoder {
    // liblzma requires a new stream to be zeroed before its first use. After that the same object
    // can be set up again for the next part, and lzma_end in the destructor frees it once.
    lzma_stream stream{};
    std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(kScratch);
    ~Decoder() { lzma_end(&stream); }
};

// Passes one decoded piece on: first to the file, when there is one, then into the checksums of
// the parts it covers. `part` is the caller's cursor and only moves forward, so pieces must come
// in ascending order.
void TakeOutput(const Output& out, std::size_t& part, std::uint64_t offset,
                const std::uint8_t* data, std::size_t size) {
    if (out.fd >= 0) {
        std::size_t done = 0;
        while (done < size) {
            // pwrite takes its own offset and leaves the descriptor's position alone, so several
            // threads can write their parts through one descriptor. The loop continues after a
            // short write.
            const ssize_t n =
                pwrite(out.fd, data + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0) {
                Fail("cannot write the output file");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    const auto& segments = out.layout->segments;
    while (size > 0) {
        // Moves to the part that holds `offset`. It stops inside the vector because Decode has
        // already checked that the piece stays within the size the chunk headers give.
        while (offset >= segments[part].unpackedOffset + segments[part].unpackedSize) {
            ++part;
        }
        const std::uint64_t end = segments[part].unpackedOffset + segments[part].unpackedSize;
        // A piece may cross a border between parts and is cut there. With parts of 100 and 50
        // bytes, 80 bytes at offset 40 put 60 into the first CRC and 20 into the second.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
        (*out.crcs)[part] = lzma_crc32(data, n, (*out.crcs)[part]);
        data += n;
        size -= n;
        offset += n;
    }
}

// Decodes `packed` (an end marker is fed after it when `addEnd`) with `filters` into exactly
// `unpackedSize` bytes starting at `unpackedOffset`. "" or what went wrong.
std::string Decode(Decoder& decoder, const lzma_filter* filters, const std::uint8_t* packed,
                   std::uint64_t packedSize, bool addEnd, std::uint64_t unpackedOffset,
                   std::uint64_t unpackedSize, const Output& out) {
    static const std::uint8_t kEndMarker = 0x00;
    lzma_stream& stream = decoder.stream;
    // Sets up a new stream or restarts a used one, so nothing of an earlier part carries over.
    // `filters` must end with the LZMA_VLI_UNKNOWN entry.
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
        return "liblzma refuses the filter chain";
    }
    stream.next_in = packed;
    stream.avail_in = packedSize;
    // Counts as fed from the start when the packed bytes already include the stream's own end
    // marker.
    bool endFed = !addEnd;
    std::uint64_t produced = 0;
    std::size_t part = 0;
    // Finds the part where the output begins. The comparison includes equality: for parts of 100
    // and 50 bytes, an offset of 100 belongs to the second.
    while (out.layout->segments[part].unpackedOffset + out.layout->segments[part].unpackedSize <=
           unpackedOffset) {
        ++part;
    }
    for (;;) {
        // The marker waits until the real input is used up, because the mapped bytes after this
        // part are the next part's first chunk and cannot be changed.
        if (stream.avail_in == 0 && !endFed) {
            stream.next_in = &kEndMarker;
            stream.avail_in = 1;
            endFed = true;
        }
        std::uint8_t* target =
            out.image != nullptr ? out.image + unpackedOffset + produced : decoder.scratch.data();
        // For the image the room never passes the end of this part, so one thread cannot write
        // into another's range. It reaches 0 once all bytes are out, and the decoder can still
        // take the end marker then. The scratch buffer is offered whole, which lets surplus output
        // show up in the check below.
        const std::size_t room = out.image != nullptr
                                     ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                           unpackedSize - produced, 1 << 24))
                                     : decoder.scratch.size();
        stream.next_out = target;
        stream.avail_out = room;
        const lzma_ret ret = lzma_code(&stream, LZMA_RUN);
        const std::size_t n = room - stream.avail_out;
        // Checked before the bytes are passed on, so a part that decodes to too much cannot
        // overwrite its neighbour in the file.
        if (n > unpackedSize - produced) {
            return "a part decodes to more than its chunk headers say";
        }
        // Output is taken before the return code is looked at, since the call that reports the end
        // of the stream may also deliver the last bytes.
        if (n > 0) {
            TakeOutput(out, part, unpackedOffset + produced, target, n);
            produced += n;
        }
        if (ret == LZMA_STREAM_END) {
            break;
        }
        if (ret != LZMA_OK) {
            return "liblzma reports error " + std::to_string(static_cast<int>(ret)) + " after " +
                   std::to_string(produced) + " bytes";
        }
        if (n == 0 && stream.avail_in == 0 && endFed) {
            return "the stream ends early";
        }
    }
    // Reaching the end is not enough: the size must match the chunk headers, the input must be
    // used up, and the end must have come from the marker, not from a zero control byte earlier
    // on.
    if (produced != unpackedSize || stream.avail_in != 0 || !endFed) {
        return "a part decodes to " + std::to_string(produced) + " bytes instead of " +
               std::to_string(unpackedSize);
    }
    return "";
}

// The filter chains for liblzma. They point at this object's own `lzma` member, so it is passed by
// reference and has to outlive the decoders' setup; a copy would still point into the original.
struct Filters {
    lzma_options_lzma lzma{};
    lzma_filter lzma2Only[2]{};
    lzma_filter x86Chain[3]{};
    explicit Filters(std::uint32_t dictionary) {
        // The dictionary size is the one option raw LZMA2 decoding needs from outside; the other
        // LZMA properties come in the chunk headers.
        lzma.dict_size = dictionary;
        lzma2Only[0] = {LZMA_FILTER_LZMA2, &lzma};
        lzma2Only[1] = {LZMA_VLI_UNKNOWN, nullptr};
        // Chains are listed in encoding order, x86 before LZMA2, and the decoder undoes them from
        // the back. Null options mean the filter's default start offset.
        x86Chain[0] = {LZMA_FILTER_X86, nullptr};
        x86Chain[1] = {LZMA_FILTER_LZMA2, &lzma};
        x86Chain[2] = {LZMA_VLI_UNKNOWN, nullptr};
    }
};

// The parts on `threads` threads, each taking the next undecoded part in stream order.
std::string DecodeParts(const Filters& filters, const std::uint8_t* stream, const Layout& layout,
                        unsigned threads, const Output& out) {
    // Each fetch-and-increment hands out one index once. Parts can differ much in size, so taking
    // the next one when free spreads the work better than a fixed share; a thread that finds none
    // left just ends.
    std::atomic<std::size_t> next{0};
    // One slot per thread, so errors need no lock. The slots are read only after the joins.
    std::vector<std::string> errors(threads);
    auto work = [&](unsigned index) {
        // One decoder per thread, reused for all the parts that thread takes.
        Decoder decoder;
        for (std::size_t i = next++; i < layout.segments.size(); i = next++) {
            const Segment& segment = layout.segments[i];
            const bool last = i + 1 == layout.segments.size();
            // The last part carries the stream's own end marker; the others get one fed.
            std::string error = Decode(decoder, filters.lzma2Only, stream + segment.packedOffset,
                                       segment.packedSize + (last ? 1 : 0), !last,
                                       segment.unpackedOffset, segment.unpackedSize, out);
            if (!error.empty()) {
                errors[index] = "part " + std::to_string(i) + ": " + error;
                // Only this thread stops; the others go on with the remaining parts, and the error
                // is reported once all have ended.
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread is worker 0. With one thread no std::thread
    // is created, which keeps thread start-up out of that timing.
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(work, t);
    }
    work(0);
    for (auto& thread : pool) {
        thread.join();
    }
    for (const auto& error : errors) {
        if (!error.empty()) {
            return error;
        }
    }
    return "";
}

// The x86 filter's decoding over the already joined LZMA2 output `image`, on one thread: the
// bytes go through liblzma as stored LZMA2 chunks behind the x86 filter (the stored chunks cost
// one copy each). CRC-32 of the result into `crc`.
std::string X86Pass(const std::uint8_t* image, std::uint64_t size, std::uint32_t& crc) {
    Decoder decoder;
    lzma_options_lzma lzma{};
    // Stored chunks never refer back to earlier bytes, so the smallest dictionary is enough.
    lzma.dict_size = LZMA_DICT_SIZE_MIN;
    const lzma_filter chain[3] = {
        {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&decoder.stream, chain) != LZMA_OK) {
        return "liblzma refuses the x86 chain";
    }
    lzma_stream& stream = decoder.stream;
    crc = 0;
    std::uint64_t produced = 0;
    // Feeds one piece of input and drains what comes out. All pieces go through the same decoder,
    // so the filter's state runs on from chunk to chunk.
    auto pump = [&](const std::uint8_t* in, std::size_t n) -> std::string {
        stream.next_in = in;
        stream.avail_in = n;
        do {
            stream.next_out = decoder.scratch.data();
            stream.avail_out = decoder.scratch.size();
            const lzma_ret ret = lzma_code(&stream, LZMA_RUN);
            const std::size_t got = decoder.scratch.size() - stream.avail_out;
            crc = lzma_crc32(decoder.scratch.data(), got, crc);
            produced += got;
            if (ret != LZMA_OK && ret != LZMA_STREAM_END) {
                return "the x86 pass fails with " + std::to_string(static_cast<int>(ret));
            }
            if (ret == LZMA_STREAM_END) {
                break;
            }
        } while (stream.avail_in > 0 || stream.avail_out == 0);
        return "";
    };
    for (std::uint64_t at = 0; at < size;) {
        // 65536 bytes is the most a stored chunk's 16-bit size can describe. 100000 bytes become
        // chunks of 65536 and 34464; the first header is 01 FF FF and the second 02 86 9F. Only
        // the first resets the dictionary, as the start of an LZMA2 stream must.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 1 << 16));
        const std::uint8_t header[3] = {static_cast<std::uint8_t>(at == 0 ? 0x01 : 0x02),
                                        static_cast<std::uint8_t>((n - 1) >> 8),
                                        static_cast<std::uint8_t>((n - 1) & 0xFF)};
        std::string error = pump(header, 3);
        if (error.empty()) {
            error = pump(image + at, n);
        }
        if (!error.empty()) {
            return error;
        }
        at += n;
    }
    static const std::uint8_t kEndMarker = 0x00;
    // The x86 filter holds back the last few bytes while more input could follow, so the marker is
    // also what releases them. The total can be compared only after it.
    std::string error = pump(&kEndMarker, 1);
    if (error.empty() && produced != size) {
        error = "the x86 pass gives " + std::to_string(produced) + " bytes instead of " +
                std::to_string(size);
    }
    return error;
}

// Works out the CRC-32 of the joined output from the parts' CRCs and lengths, without reading the
// bytes again. The parts must be given in stream order. zlib and liblzma compute the same CRC-32,
// so their values mix freely.
std::uint32_t JoinCrcs(const Layout& layout, const std::vector<std::uint32_t>& crcs) {
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t i = 0; i < crcs.size(); ++i) {
        crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(layout.segments[i].unpackedSize));
    }
    return static_cast<std::uint32_t>(crc);
}

// ---------------------------------------------------------------------------------------------
// Reports

std::string Mib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kMiB);
    return text;
}

// Walks the chunk headers of each block and prints what it finds; nothing is decoded.
void PrintLayout(const std::string& archive) {
    const Listing listing = ListArchive(archive);
    const Mapped file = MapFile(archive);
    for (std::size_t b = 0; b < listing.blocks.size(); ++b) {
        const Block& block = listing.blocks[b];
        Layout layout;
        const std::string error =
            WalkChunks(file.data + block.packedOffset, block.packedSize, layout);
        if (!error.empty()) {
            Fail("block " + std::to_string(b) + ": " + error);
        }
        std::vector<double> parts;
        for (const auto& segment : layout.segments) {
            parts.push_back(static_cast<double>(segment.unpackedSize) / kMiB);
        }
        std::printf(
            "block %zu: %s, %s MiB -> %s MiB packed, %zu parts (dictionary resets), "
            "%" PRIu64 " chunks of which %" PRIu64
            " stored; parts in MiB: min %.1f median %.1f max %.1f\n",
            b, block.method.c_str(), Mib(layout.unpacked).c_str(), Mib(block.packedSize).c_str(),
            layout.segments.size(), layout.chunks, layout.storedChunks,
            *std::min_element(parts.begin(), parts.end()), Median(parts),
            *std::max_element(parts.begin(), parts.end()));
        // Holds for blocks with the x86 filter as well, since that filter changes bytes but not
        // their number. The line above is printed first, so the layout can still be read when the
        // sums disagree.
        if (layout.unpacked != block.unpackedSize) {
            Fail("the chunk headers add up to " + std::to_string(layout.unpacked) +
                 " bytes but 7zz lists " + std::to_string(block.unpackedSize));
        }
    }
}

int Make(const fs::path& tree, std::uint64_t mib, const fs::path& archive,
         const std::vector<std::string>& switches) {
    // An existing tree is used as it is, whatever size is asked for now.
    if (!fs::exists(tree)) {
        std::printf("writing a game-like tree of %" PRIu64 " MiB under %s\n", mib, tree.c_str());
        if (!corvane::bench::MakeGameTree(tree, mib * kMiB, 7, "bin/game.sh")) {
            // A half-written tree is removed, or the next run would find the directory and pack it
            // as if it were complete.
            fs::remove_all(tree);
            Fail("cannot write the tree under " + tree.string());
        }
    }
    // Made absolute because 7zz runs inside the tree, where a relative path would lead elsewhere.
    const fs::path target = fs::absolute(archive);
    // `7zz a` adds to an archive that already exists, so an old one is deleted first.
    fs::remove(target);
    std::vector<std::string> args = {"7zz", "a", "-t7z", "-mx=5", "-ms=on", "-mmt=2"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(target.string());
    // Packing "." from inside the tree stores paths relative to it, so the tree's own location
    // does not enter the archive.
    args.push_back(".");
    const ChildRun run = RunChild(args, ChildOut::Discard, tree);
    if (!run.ok) {
        Fail("7zz cannot make " + target.string());
    }
    std::printf("made %s in %.1f s (%.1f s CPU)\n", target.c_str(), run.wall, run.cpu);
    PrintLayout(target.string());
    return 0;
}

struct Variant {
    // More than a label: the medians are looked up by it for the ratios, and a name that starts
    // with "7zz" has its CPU time read from child processes. Names must therefore be unique.
    std::string name;
    std::function<void()> run;  // fails loudly itself
    std::vector<double> wall, cpu;
};

int Bench(const std::string& archive, int runs, unsigned cores, const fs::path& outPath) {
    // Read before any work, so that the benchmark's own load is not in it.
    const std::string loadBefore = LoadAverage();
    const Listing listing = ListArchive(archive);
    if (listing.blocks.size() != 1) {
        Fail(archive + " has " + std::to_string(listing.blocks.size()) +
             " blocks; this program times archives of one");
    }
    const Block& block = listing.blocks[0];
    const Mapped file = MapFile(archive);
    // The listing was checked against the size 7zz reported; this checks it against the bytes
    // actually mapped, before the walk reads them.
    if (block.packedOffset + block.packedSize > file.size) {
        Fail("the packed stream runs past the end of " + archive);
    }
    const std::uint8_t* stream = file.data + block.packedOffset;
    Layout layout;
    if (const std::string error = WalkChunks(stream, block.packedSize, layout); !error.empty()) {
        Fail("the LZMA2 stream is refused: " + error);
    }
    if (layout.unpacked != block.unpackedSize) {
        Fail("the chunk headers add up to " + std::to_string(layout.unpacked) +
             " bytes but 7zz lists " + std::to_string(block.unpackedSize));
    }
    std::printf(
        "archive: %s\nmethod %s, %s MiB -> %s MiB packed, %zu parts (dictionary "
        "resets), %" PRIu64 " chunks (%" PRIu64 " stored)\n",
        archive.c_str(), block.method.c_str(), Mib(layout.unpacked).c_str(),
        Mib(block.packedSize).c_str(), layout.segments.size(), layout.chunks, layout.storedChunks);
    for (std::size_t i = 0; i < layout.segments.size(); ++i) {
        const Segment& s = layout.segments[i];
        std::printf("  part %zu: packed %" PRIu64 " +%" PRIu64 ", unpacked %" PRIu64 " +%" PRIu64
                    "\n",
                    i, s.packedOffset, s.packedSize, s.unpackedOffset, s.unpackedSize);
    }
    // Shows the layout before the long part starts, even when stdout is a pipe or a file and
    // therefore buffered.
    std::fflush(stdout);

    const Filters filters(block.dictionary);
    const std::size_t parts = layout.segments.size();
    // The reference: the whole stream on one thread, LZMA2 alone, parts' CRCs.
    std::vector<std::uint32_t> reference(parts, 0);
    {
        Decoder decoder;
        const Output out{&layout, &reference, -1, nullptr};
        // No marker is added, because the whole packed stream includes its own.
        if (const std::string error = Decode(decoder, filters.lzma2Only, stream, block.packedSize,
                                             false, 0, layout.unpacked, out);
            !error.empty()) {
            Fail("whole decode: " + error);
        }
    }
    // Gives an independent checksum of the extracted bytes. Only its CRC and length are kept; its
    // time is not used.
    const ChildRun sevenZip = RunChild({"7zz", "x", "-so", archive}, ChildOut::Crc);
    if (!sevenZip.ok || sevenZip.bytes != layout.unpacked) {
        Fail("7zz x -so fails or writes " + std::to_string(sevenZip.bytes) + " bytes");
    }
    std::vector<std::uint8_t> image;
    if (block.x86) {
        if (layout.unpacked > (std::uint64_t{8} << 30)) {
            Fail("the x86 variants hold the whole output in memory; this one is too large");
        }
        // Filling the image here touches its pages once, so the first timed decode into memory
        // does not pay for that.
        image.assign(static_cast<std::size_t>(layout.unpacked), 0);
    } else if (JoinCrcs(layout, reference) != sevenZip.crc) {
        // Compared here only without the x86 filter. With it, the reference holds bytes the filter
        // has not yet undone, and the x86 variants compare their own final output with 7zz's.
        Fail("liblzma's output differs from what 7zz x -so writes");
    }

    // Comparing part by part catches parts that were swapped or written with the wrong contents.
    auto checkParts = [&](const std::vector<std::uint32_t>& crcs, const std::string& what) {
        if (crcs != reference) {
            Fail(what + ": the output differs from the one-thread decode");
        }
    };
    auto runWhole = [&](int fd) {
        std::vector<std::uint32_t> crcs(parts, 0);
        // Created inside the timed run, as the split variants do in each thread, so both sides pay
        // for their decoder's memory.
        Decoder decoder;
        const Output out{&layout, &crcs, fd, nullptr};
        if (const std::string error = Decode(decoder, filters.lzma2Only, stream, block.packedSize,
                                             false, 0, layout.unpacked, out);
            !error.empty()) {
            Fail("whole decode: " + error);
        }
        checkParts(crcs, "whole decode");
    };
    auto runSplit = [&](unsigned threads, int fd) {
        std::vector<std::uint32_t> crcs(parts, 0);
        const Output out{&layout, &crcs, fd, nullptr};
        if (const std::string error = DecodeParts(filters, stream, layout, threads, out);
            !error.empty()) {
            Fail("split decode on " + std::to_string(threads) + " threads: " + error);
        }
        checkParts(crcs, "split decode on " + std::to_string(threads) + " threads");
    };
    auto openOut = [&] {
        // Truncating makes each file run start from an empty file. Only the file is created; its
        // directory has to exist.
        const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            Fail("cannot write " + outPath.string());
        }
        return fd;
    };

    std::vector<Variant> variants;
    variants.push_back({"whole, 1 thread", [&] { runWhole(-1); }, {}, {}});
    std::vector<unsigned> threadCounts = {1, 2};
    // With two cores the list already has that count. A second entry of the same name would take
    // the first one's place when the ratios are looked up.
    if (cores > 2) {
        threadCounts.push_back(cores);
    }
    for (unsigned threads : threadCounts) {
        variants.push_back(
            {"split, " + std::to_string(threads) + " thread" + (threads == 1 ? "" : "s"),
             [&, threads] { runSplit(threads, -1); },
             {},
             {}});
    }
    variants.push_back({"whole, 1 thread, file",
                        [&] {
                            const int fd = openOut();
                            runWhole(fd);
                            close(fd);
                        },
                        {},
                        {}});
    variants.push_back({"split, 2 threads, file",
                        [&] {
                            const int fd = openOut();
                            runSplit(2, fd);
                            close(fd);
                        },
                        {},
                        {}});
    if (block.x86) {
        variants.push_back({"whole x86+LZMA2, 1 thread",
                            [&] {
                                std::vector<std::uint32_t> crcs(parts, 0);
                                Decoder decoder;
                                const Output out{&layout, &crcs, -1, nullptr};
                                if (const std::string error =
                                        Decode(decoder, filters.x86Chain, stream, block.packedSize,
                                               false, 0, layout.unpacked, out);
                                    !error.empty()) {
                                    Fail("whole x86 decode: " + error);
                                }
                                // These CRCs are of filtered output cut at the same offsets, so
                                // they cannot match the LZMA2-only reference. Joined, they must
                                // equal the CRC of what 7zz wrote.
                                if (JoinCrcs(layout, crcs) != sevenZip.crc) {
                                    Fail("liblzma's x86 + LZMA2 output differs from 7zz's");
                                }
                            },
                            {},
                            {}});
        variants.push_back(
            {"split 2 threads into memory + x86 pass",
             [&] {
                 std::vector<std::uint32_t> crcs(parts, 0);
                 // Both threads decode straight into the shared image, each part at its own
                 // offset, so joining needs no copy.
                 const Output out{&layout, &crcs, -1, image.data()};
                 if (const std::string error = DecodeParts(filters, stream, layout, 2, out);
                     !error.empty()) {
                     Fail("split decode into memory: " + error);
                 }
                 // Checked before the filter runs, so a mismatch can be traced to the decoding or
                 // to the x86 pass.
                 checkParts(crcs, "split decode into memory");
                 std::uint32_t crc = 0;
                 if (const std::string error = X86Pass(image.data(), image.size(), crc);
                     !error.empty()) {
                     Fail(error);
                 }
                 if (crc != sevenZip.crc) {
                     Fail(
                         "the x86 pass over the joined parts differs from 7zz's "
                         "output");
                 }
             },
             {},
             {}});
        // Works on the image the variant above has filled. Round 0 runs the variants in the order
        // listed, so the image is ready by then, and X86Pass only reads it.
        variants.push_back({"x86 pass alone, 1 thread",
                            [&] {
                                std::uint32_t crc = 0;
                                if (const std::string error =
                                        X86Pass(image.data(), image.size(), crc);
                                    !error.empty()) {
                                    Fail(error);
                                }
                            },
                            {},
                            {}});
    }
    for (const std::string sw : {"-mmt=1", "-mmt=on"}) {
        variants.push_back(
            {"7zz x -so " + sw + " > /dev/null",
             [&archive, sw] {
                 if (!RunChild({"7zz", "x", "-so", sw, archive}, ChildOut::Discard).ok) {
                     Fail("7zz x -so " + sw + " fails");
                 }
             },
             {},
             {}});
    }

    // Rounds, each variant once per round, the order turned by one each round.
    for (int round = 0; round < runs; ++round) {
        for (std::size_t k = 0; k < variants.size(); ++k) {
            // With 8 variants, round 0 runs 0 to 7 and round 1 runs 1 to 7 and then 0, so no
            // variant always has the same place in the round.
            Variant& variant = variants[(k + static_cast<std::size_t>(round)) % variants.size()];
            const bool child = variant.name.rfind("7zz", 0) == 0;
            rusage childBefore{};
            // RUSAGE_CHILDREN adds up all children waited for so far, so one run's share is the
            // difference between two readings. It can be taken right after the run because
            // RunChild has waited by then.
            getrusage(RUSAGE_CHILDREN, &childBefore);
            const double cpuBefore = SelfCpu();
            const auto start = Clock::now();
            variant.run();
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            rusage childAfter{};
            getrusage(RUSAGE_CHILDREN, &childAfter);
            variant.wall.push_back(wall);
            variant.cpu.push_back(child ? CpuSeconds(childAfter) - CpuSeconds(childBefore)
                                        : SelfCpu() - cpuBefore);
        }
        // Progress goes to stderr, which leaves the report on stdout clean when it is redirected.
        std::fprintf(stderr, "round %d of %d done\n", round + 1, runs);
    }
    fs::remove(outPath);

    // Speeds are in decimal megabytes, unlike the MiB sizes above: 100 MiB in one second prints as
    // 104.9 MB/s.
    const double mb = static_cast<double>(layout.unpacked) / 1e6;
    std::printf("\nmedian of %d rounds (variants interleaved), output checked every run:\n", runs);
    std::map<std::string, double> wall;
    for (const auto& variant : variants) {
        const double w = Median(variant.wall), c = Median(variant.cpu);
        wall[variant.name] = w;
        std::printf("  %-42s wall %7.3f s  cpu %7.3f s  %7.1f MB/s\n", variant.name.c_str(), w, c,
                    mb / w);
    }
    // Below 1 the first variant is the faster one: 2 s against 4 s prints 0.500. The names must
    // match those in `variants` to the letter, since a name not found counts as 0 s.
    auto ratio = [&](const std::string& a, const std::string& b) {
        std::printf("  %-42s / %-32s = %.3f\n", a.c_str(), b.c_str(), wall[a] / wall[b]);
    };
    std::printf("ratios of wall time:\n");
    ratio("split, 2 threads", "whole, 1 thread");
    ratio("split, 1 thread", "whole, 1 thread");
    // The same condition under which that variant was added.
    if (cores > 2) {
        ratio("split, " + std::to_string(cores) + " threads", "whole, 1 thread");
    }
    ratio("split, 2 threads, file", "whole, 1 thread, file");
    ratio("7zz x -so -mmt=on > /dev/null", "7zz x -so -mmt=1 > /dev/null");
    ratio("whole, 1 thread", "7zz x -so -mmt=1 > /dev/null");
    ratio("split, 2 threads", "7zz x -so -mmt=on > /dev/null");
    if (block.x86) {
        ratio("whole x86+LZMA2, 1 thread", "whole, 1 thread");
        ratio("x86 pass alone, 1 thread", "whole, 1 thread");
        ratio("split 2 threads into memory + x86 pass", "whole x86+LZMA2, 1 thread");
    }
    // LoadAverage is called again here, so the two values show whether other work disturbed the
    // rounds.
    std::printf("load (1, 5, 15 min): %s at start, %s at end; %u cores\n", loadBefore.c_str(),
                LoadAverage().c_str(), cores);
    return 0;
}

int Main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "--make") {
        const std::uint64_t mib = std::strtoull(args[2].c_str(), nullptr, 10);
        // Text that is not a number parses as 0 and is refused. The upper limit is 64 GiB, far
        // from overflowing once Make multiplies by kMiB.
        if (args.size() < 4 || mib == 0 || mib > 65536) {
            Fail("usage: --make TREE MiB ARCHIVE [7ZZ_SWITCH...]");
        }
        // Everything after the archive goes to 7zz unchanged.
        return Make(args[1], mib, args[3], {args.begin() + 4, args.end()});
    }
    if (args.size() == 2 && args[0] == "--layout") {
        PrintLayout(args[1]);
        return 0;
    }
    std::string archive;
    int runs = 5;
    // hardware_concurrency may return 0 when the count is unknown; one thread is assumed then.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    fs::path out = "/tmp/lzma-split-bench/out.bin";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = std::atoi(args[++i].c_str());
        } else if (args[i] == "--threads" && i + 1 < args.size()) {
            // A negative number turns into a very large unsigned one and text into 0, so the range
            // check below refuses both.
            cores = static_cast<unsigned>(std::atoi(args[++i].c_str()));
        } else if (args[i] == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if (archive.empty() && args[i].rfind("--", 0) != 0) {
            archive = args[i];
        } else {
            // Reached by an unknown option, an option without its value, or a second archive.
            // Clearing the name makes the check below print the usage.
            archive.clear();
            break;
        }
    }
    if (archive.empty() || runs < 1 || runs > 21 || cores < 1 || cores > 64) {
        std::fprintf(stderr,
                     "usage: %s ARCHIVE [--runs 1..21] [--threads N] [--out FILE]\n"
                     "       %s --layout ARCHIVE\n"
                     "       %s --make TREE MiB ARCHIVE [7ZZ_SWITCH...]\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    return Bench(archive, runs, cores, out);
}
}  // namespace

int main(int argc, char** argv) {
    // Catches what the calling thread throws, such as std::stoull on a listing field that is not a
    // number or a file system error, and turns it into the same one-line message and status 1.
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        Fail(std::string("unexpected input: ") + error.what());
    }
}
