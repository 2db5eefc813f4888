#pragma once

// The socket between the program and a decoder child: messages of a type byte, a 32-bit length
// and that many bytes, built from little-endian numbers and length-prefixed texts. The parent's
// answer to a read is an int64 count followed by the bytes themselves.

#include <cstdint>
#include <string>

namespace corvane::archiver {

enum MessageType : unsigned char { kRead = 1, kProgress = 2, kDone = 3, kTask = 4 };

inline constexpr std::size_t kHeaderSize = 5;

class MessageWriter {
  public:
    explicit MessageWriter(MessageType type) : bytes_(kHeaderSize, '\0') {
        bytes_[0] = static_cast<char>(type);
    }
    void Number(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            bytes_.push_back(static_cast<char>(value >> (8 * i)));
        }
    }
    void Text(const std::string& text) {
        Number(text.size());
        bytes_ += text;
    }
    // The whole message, its length filled in.
    const std::string& Finish();

  private:
    std::string bytes_;
};

class MessageReader {
  public:
    explicit MessageReader(const std::string& bytes) : bytes_(bytes) {}
    std::uint64_t Number();
    std::string Text();
    // Every field so far was there.
    bool good() const { return ok_; }
    // Every field was there and nothing more.
    bool ok() const { return ok_ && at_ == bytes_.size(); }

  private:
    const std::string& bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Writes everything; a closed peer answers an error, never SIGPIPE. When `limitMs` is not
// negative, false once that much time passed without the peer taking it all.
bool SendAll(int fd, const void* data, std::size_t size, int limitMs);

// Reads exactly `size` bytes; false on end, error or, when `limitMs` is not negative, once
// that much time passed without them.
bool ReceiveAll(int fd, void* data, std::size_t size, int limitMs);

// Reads one message of at most `maxBytes`: its type and body. False on end, error, time-out
// (as ReceiveAll) or a longer message.
bool ReceiveMessage(int fd, unsigned char& type, std::string& body, std::uint32_t maxBytes,
                    int limitMs);

}  // namespace corvane::archiver
