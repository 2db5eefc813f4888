/*
 * Digests a regular file through OpenSSL's EVP interface, one block at a time, so memory use does
 * not grow with the file. Compute opens the file, reads and updates until end of file, then turns
 * the binary digest into hex. The cancel flag is the state another thread may change meanwhile,
 * and it is polled before each read. A result starts as Failed, so an early return reports failure
 * unless it sets another outcome first.
 */
#include "core/platform/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/platform/paths.h"
#include "core/text/hex.h"

namespace corvane {
namespace {

// The returned descriptions belong to OpenSSL and are not freed here.
const EVP_MD* Method(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5:
            return EVP_md5();
        case DigestAlgorithm::Sha1:
            return EVP_sha1();
        case DigestAlgorithm::Sha256:
            return EVP_sha256();
        case DigestAlgorithm::Sha512:
            return EVP_sha512();
    }
    return nullptr;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Two digits for each digest byte: SHA-1's 20 bytes give 40.
std::size_t DigestHexLength(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5:
            return 32;
        case DigestAlgorithm::Sha1:
            return 40;
        case DigestAlgorithm::Sha256:
            return 64;
        case DigestAlgorithm::Sha512:
            return 128;
    }
    return 0;
}

FileDigest::Result FileDigest::Compute(std::string_view path, const Progress& progress) {
    Result result;
    // Nothing here clears the flag, so a cancelled object stays cancelled; a new computation needs
    // a new object.
    if (cancelled_.load()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    FdCloser file{::open(FsPath(path).c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    // Checking the open descriptor rather than the path means the file tested is the one read; a
    // directory can be opened but ends here as Failed.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return result;
    }
    // The kernel reads ahead further for a file read once from start to end.
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), Method(algorithm_), nullptr) != 1) {
        return result;
    }
    const auto total = static_cast<std::uint64_t>(info.st_size);
    std::vector<unsigned char> block(blockBytes_);
    std::uint64_t done = 0;
    for (;;) {
        if (cancelled_.load()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
        const ssize_t got = ::read(file.fd, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return result;
        }
        // An empty file gets here on the first read: progress is never called and the result is
        // Done with the digest of no input.
        if (got == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
            return result;
        }
        done += static_cast<std::uint64_t>(got);
        if (progress) {
            // A file that grows while it is read reports its bytes so far as its size.
            progress(done, std::max(total, done));
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return result;
    }
    result.outcome = Outcome::Done;
    result.hex = HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
    return result;
}

}  // namespace corvane
