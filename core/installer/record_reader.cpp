/*
 * Builds an InstallRecord from a stream of JSON events, checking it on the way. A stack of frames
 * holds, for each open container, what it is and the last key read in it, and that pair decides
 * what the next value means. Bits collect the fields seen, FinishFile judges a file as its object
 * closes, and Finish judges the whole after the last event. Both entry points empty the record
 * first, feed the events in, and let Concluded turn the outcome into a result and a reason.
 */
#include "core/installer/record_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

#include "core/platform/regular_file.h"

namespace corvane {
namespace {

constexpr int kRecordFormat = 1;
// A record is a list of names: a hundred thousand files take about 10 MiB.
constexpr std::size_t kRecordByteLimit = 32u << 20;

// One bit per field, so a required set is compared as a mask: kAllPackage is 1 + 2 + 4 + 8 = 15.
enum : unsigned { kDigest = 1, kSize = 2, kEtag = 4, kLastModified = 8, kAllPackage = 15 };
enum : unsigned { kPath = 1, kFileSize = 2, kCrc = 4, kTime = 8 };

// The length and digit checks come first because stoul alone would take spaces, a sign or a 0x
// prefix, and throws when there are no digits. Eight hexadecimal digits fit 32 bits, so the cast
// loses nothing: "000000ff" gives 255.
bool ParseCrc32(const std::string& text, std::uint32_t& crc) {
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    crc = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

bool IsString(const JsonScalar& value) {
    return value.kind == JsonScalar::Kind::String;
}

bool IsUnsigned(const JsonScalar& value) {
    return value.kind == JsonScalar::Kind::Unsigned;
}

const char* const kPackageFault = "\"package\" lacks its digest, size, etag or lastModified";
const char* const kFileFault = "a file lacks its path, size or crc32";

// The reading's end: the record whole, or emptied with the reason in `error`.
bool Concluded(JsonRead read, RecordEvents& events, InstallRecord& record, std::string& error) {
    switch (read) {
        case JsonRead::Read:
            // Valid JSON can still lack a required part, so the record stands only if Finish
            // agrees.
            if (events.Finish()) {
                return true;
            }
            error = events.refusal;
            break;
        case JsonRead::Malformed:
            error = "the record is not valid JSON";
            break;
        case JsonRead::TooDeep:
            error = "the record is not valid JSON (nested too deep)";
            break;
        case JsonRead::TooLarge:
            error = "the record is not a regular file of a sensible size (it grew while read)";
            break;
        case JsonRead::Unreadable:
            error = "cannot read the record";
            break;
        case JsonRead::Refused:
            error = events.refusal;
            break;
    }
    // A syntax or read error never passes through Fail, so files appended before it are dropped
    // here.
    record = {};
    return false;
}

}  // namespace

// Returns false so that a handler can refuse an event and give the reason in one statement.
bool RecordEvents::Fail(std::string why) {
    refusal = "the record is not of the expected form: " + why;
    record_ = {};
    return false;
}

// Names the new container by its parent's frame and key. An accepted one gets exactly one frame,
// which its Close pops. Under an unknown key that frame is Other, and whatever lies below it is
// accepted and ignored.
bool RecordEvents::Open(bool object) {
    if (frames_.empty()) {
        if (!object || closed_) {
            return Fail("no \"format\": 1");
        }
        frames_.push_back({Where::Root, {}});
        return true;
    }
    // A reference into the vector: the push_back at the end may move the frames, so `top` must not
    // be used after it.
    const Frame& top = frames_.back();
    Where child = Where::Other;
    switch (top.where) {
        case Where::Root:
            if (top.key == "format") {
                return Fail("no \"format\": 1");
            }
            if (top.key == "package") {
                if (!object) {
                    return Fail(kPackageFault);
                }
                child = Where::Package;
            } else if (top.key == "files") {
                // A second list would be appended to the first, so it is refused like an object in
                // the list's place.
                if (object || filesSeen_) {
                    return Fail("no \"files\" list");
                }
                filesSeen_ = true;
                child = Where::Files;
            }
            break;
        case Where::Package:
            if (top.key == "digest" || top.key == "size" || top.key == "etag" ||
                top.key == "lastModified") {
                return Fail(kPackageFault);
            }
            break;
        case Where::Files:
            if (!object) {
                return Fail(kFileFault);
            }
            // Checked as an entry opens, so the list never grows past the limit.
            if (record_.files.size() >= kRecordFileLimit) {
                return Fail("more than " + std::to_string(kRecordFileLimit) + " files");
            }
            // Both are reset together: a bit left from the previous file would let this one pass
            // without that field.
            file_ = {};
            fileFields_ = 0;
            child = Where::File;
            break;
        case Where::File:
            if (top.key == "path" || top.key == "size" || top.key == "crc32") {
                return Fail(kFileFault);
            }
            if (top.key == "mtimeNs") {
                return Fail("the time of a file is not a number");
            }
            break;
        case Where::Other:
            break;
    }
    frames_.push_back({child, {}});
    return true;
}

bool RecordEvents::Key(std::string& key) {
    // The key stays in the object's frame until the next one replaces it, so it is still there
    // when a nested container closes.
    frames_.back().key = std::move(key);
    return true;
}

bool RecordEvents::Close() {
    const Where where = frames_.back().where;
    frames_.pop_back();
    if (where == Where::File) {
        return FinishFile();
    }
    if (where == Where::Root) {
        // An empty stack alone cannot tell a finished record from one not yet begun.
        closed_ = true;
    }
    return true;
}

bool RecordEvents::Scalar(const JsonScalar& value) {
    if (frames_.empty()) {
        return Fail("no \"format\": 1");
    }
    const Frame& top = frames_.back();
    switch (top.where) {
        case Where::Root:
            if (top.key == "format") {
                if (!IsUnsigned(value) || value.unsigned_ != kRecordFormat) {
                    return Fail("no \"format\": 1");
                }
                // Keys may come in any order, so a missing format is only noticed in Finish.
                formatSeen_ = true;
            } else if (top.key == "package") {
                return Fail(kPackageFault);
            } else if (top.key == "files") {
                return Fail("no \"files\" list");
            }
            return true;
        case Where::Package:
            return PackageValue(top.key, value);
        case Where::Files:
            return Fail(kFileFault);
        case Where::File:
            return FileValue(top.key, value);
        case Where::Other:
            return true;
    }
    return true;
}

bool RecordEvents::PackageValue(const std::string& key, const JsonScalar& value) {
    PackageIdentity& package = record_.package;
    if (key == "size") {
        if (!IsUnsigned(value)) {
            return Fail(kPackageFault);
        }
        package.size = value.unsigned_;
        packageFields_ |= kSize;
        return true;
    }
    std::string* field = key == "digest"         ? &package.digest
                         : key == "etag"         ? &package.etag
                         : key == "lastModified" ? &package.lastModified
                                                 : nullptr;
    // An unknown key is skipped, so extra fields do not refuse the record.
    if (field == nullptr) {
        return true;
    }
    if (!IsString(value)) {
        return Fail(kPackageFault);
    }
    *field = std::move(*value.text);
    packageFields_ |= key == "digest" ? kDigest : key == "etag" ? kEtag : kLastModified;
    return true;
}

bool RecordEvents::FileValue(const std::string& key, const JsonScalar& value) {
    if (key == "path" || key == "crc32") {
        if (!IsString(value)) {
            return Fail(kFileFault);
        }
        if (key == "path") {
            file_.path = std::move(*value.text);
            fileFields_ |= kPath;
        } else if (!ParseCrc32(*value.text, file_.crc32)) {
            // At most 64 characters are quoted, which keeps a very long value out of the message.
            return Fail("the crc32 of a file is not 8 hexadecimal digits (\"" +
                        value.text->substr(0, 64) + "\")");
        } else {
            fileFields_ |= kCrc;
        }
    } else if (key == "size") {
        if (!IsUnsigned(value)) {
            return Fail(kFileFault);
        }
        file_.size = value.unsigned_;
        fileFields_ |= kFileSize;
    } else if (key == "mtimeNs") {
        // A number may arrive as either kind. An unsigned one is taken only up to
        // 9223372036854775807, so the cast to a signed value cannot change it.
        if (value.kind == JsonScalar::Kind::Integer) {
            file_.mtimeNs = value.integer;
        } else if (IsUnsigned(value) &&
                   value.unsigned_ <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            file_.mtimeNs = static_cast<std::int64_t>(value.unsigned_);
        } else {
            return Fail("the time of a file is not a number");
        }
        fileFields_ |= kTime;
    }
    return true;
}

bool RecordEvents::FinishFile() {
    // The mask is 1 + 2 + 4 = 7 and leaves kTime out, since the time is optional. A file with
    // path, crc32 and time has 1 + 4 + 8 = 13; 13 & 7 is 5, so it is refused for its missing size.
    if ((fileFields_ & (kPath | kFileSize | kCrc)) != (kPath | kFileSize | kCrc)) {
        return Fail(kFileFault);
    }
    if (!RecordablePath(file_.path)) {
        // Set directly rather than through Fail, whose prefix about the form does not suit this
        // message; the record is therefore emptied here as well.
        refusal = "the record names \"" + file_.path +
                  "\", which is not a plain path inside the install folder (edited by hand?)";
        record_ = {};
        return false;
    }
    record_.files.push_back(std::move(file_));
    return true;
}

bool RecordEvents::Finish() {
    if (!closed_ || !formatSeen_) {
        return Fail("no \"format\": 1");
    }
    // PackageValue sets no bits but these four, so plain equality is enough.
    if (packageFields_ != kAllPackage) {
        return Fail(kPackageFault);
    }
    if (!filesSeen_) {
        return Fail("no \"files\" list");
    }
    // A path listed twice, found by sorting positions rather than copying every name.
    std::vector<std::uint32_t> order(record_.files.size());
    // Sorting brings equal paths next to each other: for files b, a, b the positions 0, 1, 2
    // become 1 followed by 0 and 2 in either order, and that last pair matches. The file limit
    // keeps positions well within 32 bits.
    std::iota(order.begin(), order.end(), 0u);
    const std::vector<RecordedFile>& files = record_.files;
    std::sort(order.begin(), order.end(),
              [&files](std::uint32_t a, std::uint32_t b) { return files[a].path < files[b].path; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (files[order[i]].path == files[order[i - 1]].path) {
            return Fail("\"" + files[order[i]].path + "\" is listed twice");
        }
    }
    return true;
}

bool ReadInstallRecordText(std::string_view text, InstallRecord& record, std::string& error) {
    record = {};
    error.clear();
    RecordEvents events(record);
    return Concluded(ReadJsonEvents(text, events, kRecordNesting), events, record, error);
}

bool ReadInstallRecordFile(const std::string& path, InstallRecord& record, std::string& error) {
    record = {};
    error.clear();
    std::string why;
    bool missing = false;
    const int fd = OpenBoundedFile(path, kRecordByteLimit, why, missing, false);
    if (fd < 0) {
        error = missing ? "cannot read the record: " + why
                        : "the record is not a regular file of a sensible size (" + why + ")";
        return false;
    }
    RecordEvents events(record);
    // The limit is given again because the file can grow after it was opened.
    const JsonRead read = ReadJsonEvents(fd, kRecordByteLimit, events, kRecordNesting);
    // Closed before the outcome is judged, so no result leaves the descriptor open.
    close(fd);
    return Concluded(read, events, record, error);
}

}  // namespace corvane
