/*
 * Holds transfer bytes in a zero-filled store whose size is the capacity, while length_ marks how
 * much is content and readPosition_ how much of that was read.
 */
#include "core/http/transfer_buffer.h"

#include <algorithm>
#include <cstring>

namespace corvane {

TransferBuffer::TransferBuffer() : data_(kInitialCapacity, '\0') {}

bool TransferBuffer::Append(const char* data, std::size_t size) {
    if (size == 0) {
        return true;
    }
    // Testing size first keeps limit - size from wrapping below zero. With limit 10 and length 8,
    // 3 more bytes are refused because 8 > 7.
    if (size > limit || length_ > limit - size) {
        overflowed_ = true;
        return false;
    }
    const std::size_t needed = length_ + size;
    if (needed > data_.size()) {
        // Doubling stops at the limit: a buffer never holds room it may not fill.
        data_.resize(std::max(needed, std::min(2 * needed, limit)), '\0');
    }
    std::memcpy(data_.data() + length_, data, size);
    length_ += size;
    return true;
}

void TransferBuffer::Clear() {
    std::fill(data_.begin(), data_.end(), '\0');
    length_ = 0;
    readPosition_ = 0;
    overflowed_ = false;
}

std::size_t TransferBuffer::Read(char* destination, std::size_t room) {
    const std::size_t count = std::min(room, length_ - readPosition_);
    if (count > 0) {
        std::memcpy(destination, data_.data() + readPosition_, count);
        readPosition_ += count;
    }
    return count;
}

}  // namespace corvane
