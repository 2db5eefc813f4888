/*
 * Reads an archive's directory into a PackageDirectory, choosing the way by the package's first
 * bytes. For a zip, the end record is found in the file's tail, the central directory it points to
 * is parsed entry by entry, and the entries' spans are then laid out by offset, which needs all of
 * them known. For a 7z, the 7zz program lists the archive and the blocks' places are summed from
 * their packed sizes. Each step returns false with a reason in the shared error string, and the
 * directory may then be partly filled.
 */
#include "core/installer/package_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "archiver/sevenzip_header.h"
#include "archiver/sevenzip_listing.h"
#include "core/installer/child_run.h"
#include "core/text/byte_order.h"

namespace corvane {
namespace {

// The signatures as little-endian numbers: 0x06054b50 stands in the file as the bytes 50 4B 05 06.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
// The fixed parts of the zip records; names, extra fields and comments come on top of these sizes.
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kLocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kMaxComment = 65535;
// A directory past this is no game's: the reader refuses rather than fetching it.
constexpr std::uint64_t kMaxDirectory = 512u << 20;
constexpr auto kListLimit = std::chrono::minutes(2);

// Where the central directory lies and how many entries it has. The values come from the end
// record and are replaced by those of the zip64 record when a locator stands before it.
struct ZipEnd {
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t endOffset = 0;  // where the (zip64) end record starts: the directory ends there
};

bool FindZipEnd(ByteSource& source, PackageDirectory& directory, ZipEnd& end, std::string& error) {
    const std::uint64_t size = source.Size();
    if (size < kEndSize) {
        error = "the package is too short to be a zip";
        return false;
    }
    // The end record sits before a comment of up to 65535 bytes, and a zip64 locator before the
    // record, so at most 22 + 65535 + 20 = 65577 bytes are needed. A package of 100000 bytes is
    // read from offset 34423.
    const std::uint64_t tailLength = std::min(size, kEndSize + kMaxComment + kLocatorSize);
    const std::uint64_t tailOffset = size - tailLength;
    std::string tail;
    if (!source.Read(tailOffset, tailLength, tail, error)) {
        return false;
    }
    directory.directoryRanges.emplace_back(tailOffset, size);
    std::size_t at = std::string::npos;
    // Searches backwards from the last place a whole record fits. The comment length must lead
    // exactly to the end of the file, so signature bytes that merely occur in a comment or in data
    // are passed over when their length does not fit.
    for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (LittleEndian(tail, i, 4) == kEndSignature &&
            i + kEndSize + LittleEndian(tail, i + 20, 2) == tail.size()) {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) {
        error = "no end of central directory: the package is no zip";
        return false;
    }
    if (LittleEndian(tail, at + 4, 2) != 0 || LittleEndian(tail, at + 6, 2) != 0) {
        error = "a zip split over several disks";
        return false;
    }
    end.entries = LittleEndian(tail, at + 10, 2);
    end.directorySize = LittleEndian(tail, at + 12, 4);
    end.directoryOffset = LittleEndian(tail, at + 16, 4);
    end.endOffset = tailOffset + at;
    // The locator, if there is one, stands directly before the end record and holds the zip64
    // record's offset in the file.
    if (at >= kLocatorSize && LittleEndian(tail, at - kLocatorSize, 4) == kZip64LocatorSignature) {
        const std::uint64_t zip64At = LittleEndian(tail, at - kLocatorSize + 8, 8);
        if (zip64At + kZip64EndSize > end.endOffset - kLocatorSize) {
            error = "the zip64 end record lies beyond its locator";
            return false;
        }
        std::string record;
        // A record within the tail is cut from the bytes already read; one before it costs another
        // read, which is added to the ranges.
        if (zip64At >= tailOffset) {
            record = tail.substr(zip64At - tailOffset, kZip64EndSize);
        } else {
            if (!source.Read(zip64At, kZip64EndSize, record, error)) {
                return false;
            }
            directory.directoryRanges.emplace_back(zip64At, zip64At + kZip64EndSize);
        }
        if (LittleEndian(record, 0, 4) != kZip64EndSignature) {
            error = "the zip64 end record is missing";
            return false;
        }
        end.entries = LittleEndian(record, 32, 8);
        end.directorySize = LittleEndian(record, 40, 8);
        end.directoryOffset = LittleEndian(record, 48, 8);
        // In a zip64 package the directory ends at the zip64 record, so the check below has to
        // measure from there.
        end.endOffset = zip64At;
    }
    // A directory of 200 bytes at offset 1000 needs its end record at 1200. With 50 bytes put in
    // front of the zip, the record stands at 1250 and the sizes differ. The first comparison keeps
    // the subtraction from wrapping.
    if (end.directoryOffset > end.endOffset ||
        end.directorySize != end.endOffset - end.directoryOffset) {
        error = "the central directory does not end where the end record starts (data prepended?)";
        return false;
    }
    if (end.directorySize > kMaxDirectory) {
        error = "the central directory is implausibly large";
        return false;
    }
    // The part of the directory before the tail is a range of its own. With the tail at 34423 and
    // the directory at 30000, the ranges [34423, size) and [30000, 34423) cover it without a gap.
    if (end.directoryOffset < tailOffset) {
        std::string central;
        if (!source.Read(end.directoryOffset, tailOffset - end.directoryOffset, central, error)) {
            return false;
        }
        directory.directoryRanges.emplace_back(end.directoryOffset, tailOffset);
    }
    return true;
}

// The zip64 extra field's values for the fields the header marks with all ones.
bool ApplyZip64Extra(const std::string& extra, PackageEntry& entry, std::uint64_t& compressed,
                     bool wantSize, bool wantCompressed, bool wantOffset) {
    // The extra data is a row of fields, each with a two-byte id, a two-byte length and its
    // content. A field that claims more than is left ends the walk with false, even if no value is
    // wanted.
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint64_t id = LittleEndian(extra, at, 2);
        const std::uint64_t length = LittleEndian(extra, at + 2, 2);
        if (at + 4 + length > extra.size()) {
            return false;
        }
        if (id == 1) {
            std::size_t field = at + 4;
            const std::size_t fieldEnd = field + length;
            // Takes the next eight bytes of the field, or fails when the field is used up.
            auto take = [&](std::uint64_t& value) {
                if (field + 8 > fieldEnd) {
                    return false;
                }
                value = LittleEndian(extra, field, 8);
                field += 8;
                return true;
            };
            // The field holds only the values that are wanted, in this fixed order, so the order
            // of the calls matters. With size and offset wanted, the first eight bytes are the
            // size and the next eight the offset.
            return (!wantSize || take(entry.size)) && (!wantCompressed || take(compressed)) &&
                   (!wantOffset || take(entry.localOffset));
        }
        at += 4 + length;
    }
    // Without a zip64 field the entry is good only if its header marked nothing as moved there.
    return !wantSize && !wantCompressed && !wantOffset;
}

// The central directory's entry at `at`, which moves past it; `minimalEnd` is where the
// entry's bytes end at the least (its local header with the name, and its data). False with
// the reason for an entry that is cut short or lies.
bool ReadCentralEntry(const std::string& central, std::size_t& at, std::uint64_t directoryOffset,
                      PackageEntry& entry, std::uint64_t& minimalEnd, std::string& error) {
    if (at + kCentralHeaderSize > central.size() ||
        LittleEndian(central, at, 4) != kCentralSignature) {
        error = "the central directory holds fewer entries than its end record says";
        return false;
    }
    // The high byte names the system the entry was made on, which decides how the external
    // attributes are read below.
    const std::uint64_t madeBy = LittleEndian(central, at + 4, 2) >> 8;
    const std::uint64_t flags = LittleEndian(central, at + 8, 2);
    entry.method = static_cast<int>(LittleEndian(central, at + 10, 2));
    entry.crc32 = static_cast<std::uint32_t>(LittleEndian(central, at + 16, 4));
    std::uint64_t compressed = LittleEndian(central, at + 20, 4);
    entry.size = LittleEndian(central, at + 24, 4);
    const std::uint64_t nameLength = LittleEndian(central, at + 28, 2);
    const std::uint64_t extraLength = LittleEndian(central, at + 30, 2);
    const std::uint64_t commentLength = LittleEndian(central, at + 32, 2);
    const std::uint64_t external = LittleEndian(central, at + 38, 4);
    entry.localOffset = LittleEndian(central, at + 42, 4);
    // The three lengths are checked together before anything is cut out, so the name and the extra
    // data are whole.
    if (at + kCentralHeaderSize + nameLength + extraLength + commentLength > central.size()) {
        error = "an entry of the central directory runs past its end";
        return false;
    }
    entry.path = central.substr(at + kCentralHeaderSize, nameLength);
    const std::string extra = central.substr(at + kCentralHeaderSize + nameLength, extraLength);
    // The three flags are worked out from the 32-bit values before the call replaces those values
    // through its references.
    if (!ApplyZip64Extra(extra, entry, compressed, entry.size == 0xFFFFFFFF,
                         compressed == 0xFFFFFFFF, entry.localOffset == 0xFFFFFFFF)) {
        error = "the zip64 sizes of \"" + entry.path + "\" are missing";
        return false;
    }
    at += kCentralHeaderSize + nameLength + extraLength + commentLength;
    entry.encrypted = (flags & 1) != 0;
    entry.directory = !entry.path.empty() && entry.path.back() == '/';
    // 3 stands for Unix, where the upper half of the attributes is the file mode. 0x81A40000 gives
    // 0100644: a regular file with permissions 0644. A type of 0 counts as plain, while a symbolic
    // link becomes special.
    if (madeBy == 3) {
        const auto mode = static_cast<std::uint32_t>(external >> 16);
        entry.mode = mode & 07777;
        const std::uint32_t type = mode & S_IFMT;
        entry.directory = entry.directory || type == S_IFDIR;
        entry.special = type != 0 && type != S_IFREG && type != S_IFDIR;
    }
    // The offset is tested first, so the subtraction cannot wrap. Header and name are not counted
    // yet: with the directory at 1000, an entry at 900 with 100 packed bytes passes here and is
    // refused by PlaceSpans.
    if (entry.localOffset >= directoryOffset || compressed > directoryOffset - entry.localOffset) {
        error = "the entry \"" + entry.path + "\" lies beyond the package's data";
        return false;
    }
    // Stored data is kept as it is, so both sizes must agree. An enciphered entry is exempt
    // because encryption adds bytes of its own.
    if (entry.method == 0 && !entry.encrypted && compressed != entry.size) {
        error = "the stored entry \"" + entry.path + "\" has two different sizes";
        return false;
    }
    entry.compressed = compressed;
    // The local header may carry an extra field whose length only that header tells, so this is a
    // lower bound.
    minimalEnd = entry.localOffset + kLocalHeaderSize + nameLength + compressed;
    return true;
}

// Every entry's bytes end before the next entry begins; the last before the directory. Each
// entry's span runs to the next one's start, which is what an update fetches for it.
bool PlaceSpans(PackageDirectory& directory, const std::vector<std::uint64_t>& minimalEnds,
                std::uint64_t directoryOffset, std::string& error) {
    // Indices are sorted instead of entries, so the entries keep the directory's order and stay in
    // step with minimalEnds.
    std::vector<std::size_t> order(directory.entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return directory.entries[a].localOffset < directory.entries[b].localOffset;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
        PackageEntry& entry = directory.entries[order[k]];
        entry.spanEnd =
            k + 1 < order.size() ? directory.entries[order[k + 1]].localOffset : directoryOffset;
        // With entries at 0 and 200 and the directory at 500, the spans end at 200 and 500, and a
        // first entry that needs 210 bytes is refused. Two entries at the same offset fail too, as
        // the first one's span is empty.
        if (minimalEnds[order[k]] > entry.spanEnd) {
            error = "the entries \"" + entry.path + "\" and the one after it overlap";
            return false;
        }
    }
    return true;
}

}  // namespace

// Anything but a regular file is closed again, leaving the descriptor at -1 and the size at 0,
// which Open() reports as false. The size is taken once and bounds the later reads.
FileSource::FileSource(const std::filesystem::path& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        size_ = static_cast<std::uint64_t>(info.st_size);
    } else if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

FileSource::~FileSource() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Fills `out` with exactly `length` bytes or fails; after a failed read its content is not usable.
// A read of zero bytes at the very end succeeds. The bounds are compared by subtraction so that a
// huge length cannot wrap past them.
bool FileSource::Read(std::uint64_t offset, std::uint64_t length, std::string& out,
                      std::string& error) {
    if (fd_ < 0 || offset > size_ || length > size_ - offset) {
        error = "a read beyond the package's end";
        return false;
    }
    out.resize(length);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n =
            pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file has become shorter than the size taken at opening; going on would
        // loop for ever.
        if (n <= 0) {
            error = std::string("cannot read the package: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Fills the directory anew from any ByteSource. `entries` and `minimalEnds` grow together, so one
// index serves both in PlaceSpans.
bool ReadZipDirectory(ByteSource& source, PackageDirectory& directory, std::string& error) {
    directory = {};
    directory.format = PackageFormat::Zip;
    ZipEnd end;
    if (!FindZipEnd(source, directory, end, error)) {
        return false;
    }
    std::string central;
    if (!source.Read(end.directoryOffset, end.directorySize, central, error)) {
        return false;
    }
    std::size_t at = 0;
    std::vector<std::uint64_t> minimalEnds;
    // Each turn uses up at least 46 bytes of the directory, so an inflated entry count ends in an
    // error at its end. Nothing is reserved by that count.
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        PackageEntry entry;
        std::uint64_t minimalEnd = 0;
        if (!ReadCentralEntry(central, at, end.directoryOffset, entry, minimalEnd, error)) {
            return false;
        }
        minimalEnds.push_back(minimalEnd);
        directory.entries.push_back(std::move(entry));
    }
    return PlaceSpans(directory, minimalEnds, end.directoryOffset, error);
}

// Matches the signature of a local header. An archive without entries starts with its end record
// instead and gives false.
bool LooksLikeZip(const std::string& firstBytes) {
    return firstBytes.size() >= 4 && firstBytes.compare(0, 4, "PK\x03\x04") == 0;
}

bool ListSevenZip(const std::filesystem::path& path, PackageDirectory& directory,
                  std::string& error) {
    directory = {};
    directory.format = PackageFormat::SevenZip;
    // The "--" ends the options, so a path that begins with a dash is still taken as a file name.
    const ChildRun run = RunChild(
        {"7zz", "l", "-slt", "-ba", "-bd", "-sccUTF-8", "-t7z", "--", path.string()}, kListLimit);
    if (!run.started) {
        error = "7-Zip's program (7zz) cannot be started";
        return false;
    }
    if (run.exitCode != 0) {
        error = "7-Zip cannot read the archive's header";
        return false;
    }
    std::map<int, std::uint64_t> packed;
    for (const archiver::ListedEntry& listed : archiver::ParseList(run.output)) {
        PackageEntry entry;
        entry.path = listed.path;
        // -1 marks an entry without data, so only numbers below it are refused.
        if (listed.unreadable || listed.block < -1) {
            error = "7-Zip's listing of \"" + entry.path + "\" cannot be read";
            return false;
        }
        entry.directory = listed.isDir;
        // Anything but a plain file or folder (a link, a device), and enciphered data, is
        // nothing an update writes itself.
        entry.special =
            (listed.unixType != 0 && listed.unixType != '-' && listed.unixType != 'd') ||
            listed.encrypted;
        entry.size = listed.size;
        if (listed.hasCrc) {
            entry.crc32 = listed.crc;
        } else if (entry.size > 0) {
            entry.special = true;
        }
        entry.block = listed.block;
        // Entries of one block need not all carry its packed size; those without it leave the
        // recorded one alone.
        if (entry.block >= 0 && listed.hasPackedSize) {
            packed[entry.block] = listed.packedSize;
        }
        directory.entries.push_back(std::move(entry));
    }
    // The listing gives no offsets, so they are summed up: blocks of 100 and 50 bytes lie at
    // kSevenZipStart and 100 bytes after it.
    std::uint64_t offset = kSevenZipStart;
    for (int block = 0; block < static_cast<int>(packed.size()); ++block) {
        // Block numbers must run from 0 without a gap: sizes for blocks 0 and 2 alone fail at 1.
        // The test also comes before operator[], which would insert a missing block with size 0.
        if (!packed.contains(block)) {
            error = "7-Zip's listing names blocks out of order";
            return false;
        }
        directory.blocks.push_back({offset, packed[block]});
        offset += packed[block];
    }
    for (const PackageEntry& entry : directory.entries) {
        // Catches a block for which no entry gave a packed size, such as block 1 when only block 0
        // has one. Past this point, every block number of 0 or more is a valid index into
        // `blocks`.
        if (entry.block >= static_cast<int>(directory.blocks.size())) {
            error = "the entry \"" + entry.path + "\" names a block the archive lacks";
            return false;
        }
    }
    return true;
}

bool ReadPackageDirectory(const std::filesystem::path& package, PackageDirectory& directory,
                          std::string& error) {
    FileSource source(package);
    std::string first;
    // A package under 32 bytes is read as far as it goes, and an empty one gives an empty string.
    if (!source.Open() ||
        !source.Read(0, std::min<std::uint64_t>(32, source.Size()), first, error)) {
        error = "cannot read the package";
        return false;
    }
    if (LooksLikeSevenZip(first)) {
        // The 7z branch hands on the path because the child process opens the file itself; the zip
        // branch goes on with the open source.
        return ListSevenZip(package, directory, error);
    }
    if (LooksLikeZip(first)) {
        return ReadZipDirectory(source, directory, error);
    }
    error = "the package is neither zip nor 7z";
    return false;
}

}  // namespace corvane
