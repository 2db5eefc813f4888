#pragma once

// The memory buffers an HttpSession moves transfer data through.

#include <cstddef>
#include <limits>

#include "core/text/text.h"

namespace corvane {

// Replaces a buffer's own buffering when set: receives (user value, data, size) and returns
// what libcurl expects of its write, header or read callback.
using TransferFunction = std::size_t (*)(void* userValue, char* data, std::size_t size);

// A growable byte buffer: a response body or header block being received, or a request body
// being sent from `readPosition` on. The capacity starts at 4096 zero bytes and, when an
// append does not fit, grows to twice the length it needs, so a large body costs few copies;
// never beyond `limit`, which no content may pass.
class TransferBuffer {
  public:
    static constexpr std::size_t kInitialCapacity = 4096;
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

    TransferBuffer();

    // False, with nothing appended, when the content would pass `limit`; `Overflowed` then
    // tells so until the next `Clear`.
    bool Append(const char* data, std::size_t size);
    // Zeroes the content; length and read position go back to 0, the capacity stays.
    void Clear();
    bool Overflowed() const { return overflowed_; }
    // Copies up to `room` bytes from the read position into `destination`, advancing it; 0 at
    // the end of the data.
    std::size_t Read(char* destination, std::size_t room);

    // The bytes in use (the first `Length()` bytes).
    Bytes Content() const { return data_.substr(0, length_); }
    std::size_t Length() const { return length_; }
    std::size_t Capacity() const { return data_.size(); }
    std::size_t ReadPosition() const { return readPosition_; }

    TransferFunction callback = nullptr;
    void* userValue = nullptr;
    std::size_t limit = kNoLimit;

  private:
    Bytes data_;
    bool overflowed_ = false;
    std::size_t length_ = 0;
    std::size_t readPosition_ = 0;
};

}  // namespace corvane
