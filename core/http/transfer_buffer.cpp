#include "core/http/transfer_buffer.h"

#include <algorithm>
#include <cstring>

namespace corvane {

TransferBuffer::TransferBuffer() : data_(kInitialCapacity, '\0') {}

void TransferBuffer::Append(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (length_ + size > data_.size()) {
        data_.resize(2 * (length_ + size), '\0');
    }
    std::memcpy(data_.data() + length_, data, size);
    length_ += size;
}

void TransferBuffer::Clear() {
    std::fill(data_.begin(), data_.end(), '\0');
    length_ = 0;
    readPosition_ = 0;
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
