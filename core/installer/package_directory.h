#pragma once

// An archive's directory read without unpacking: every entry's name, size and CRC32, and where
// its bytes lie in the package, so that an update can fetch only the entries that changed.
// The directory is read through a ByteSource: the package on disk, or ranged requests to its
// server. A zip's central directory is read here; a 7z's header by 7-Zip's own program from a
// sparse copy of the package that holds only the bytes fetched.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

// Bytes of a package, wherever it is.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // `length` bytes from `offset` into `out`; false with the reason in `error`.
    virtual bool Read(std::uint64_t offset, std::uint64_t length, std::string& out,
                      std::string& error) = 0;
};

// The package on disk.
class FileSource : public ByteSource {
  public:
    explicit FileSource(const std::filesystem::path& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    bool Open() const { return fd_ >= 0; }
    std::uint64_t Size() const override { return size_; }
    bool Read(std::uint64_t offset, std::uint64_t length, std::string& out,
              std::string& error) override;

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

enum class PackageFormat { Zip, SevenZip };

struct PackageEntry {
    std::string path;  // the name as the archive gives it (UTF-8)
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    bool directory = false;
    // A link, a device, an entry without a CRC: nothing an update writes itself.
    bool special = false;
    // Zip: the local header's offset and the end of the entry's bytes (the next entry's local
    // header, or the central directory); the method and whether it is enciphered.
    std::uint64_t localOffset = 0;
    std::uint64_t spanEnd = 0;
    std::uint64_t compressed = 0;
    int method = 0;
    bool encrypted = false;
    std::uint32_t mode = 0;  // Unix permission bits when the archive keeps them; 0: none
    // 7z: the block holding the entry; -1 for an entry without data.
    int block = -1;
};

// A 7z block: where its packed bytes lie.
struct PackageBlock {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct PackageDirectory {
    PackageFormat format = PackageFormat::Zip;
    std::vector<PackageEntry> entries;
    std::vector<PackageBlock> blocks;  // 7z only
    // The byte ranges read to learn the directory, as [offset, end) pairs.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> directoryRanges;
};

// Reads a zip's central directory (zip64 included). False with the reason in `error` for a
// package that is no zip, and for a directory that lies: entries beyond the file or inside the
// directory, entries whose bytes overlap, sizes a stored entry cannot have.
bool ReadZipDirectory(ByteSource& source, PackageDirectory& directory, std::string& error);

// Lists the 7z at `path` (complete, or a sparse copy holding its start and its header) with
// 7-Zip's program, and places each block from the packed sizes. False with the reason in
// `error`.
bool ListSevenZip(const std::filesystem::path& path, PackageDirectory& directory,
                  std::string& error);

// Whether the first bytes are a zip's signature.
bool LooksLikeZip(const std::string& firstBytes);

// The directory of a package on disk, zip or 7z by its signature; false for other packages.
bool ReadPackageDirectory(const std::filesystem::path& package, PackageDirectory& directory,
                          std::string& error);

}  // namespace corvane
