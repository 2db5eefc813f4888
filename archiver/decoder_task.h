#pragma once

// What a decoder child is asked to do, sent to it as its first message: the staging directory,
// the package's size, and which part to decode (the whole package, or one task of a 7z's block
// plan, whose list travels along). The child is a fresh program, so everything it needs is in
// here.

#include <cstdint>
#include <string>

#include "archiver/block_plan.h"

namespace corvane::archiver {

// The task that decodes the package in one piece.
inline constexpr int kWholePackage = -2;

struct DecoderTask {
    std::string staging;
    std::uint64_t packageSize = 0;
    // kWholePackage, -1 for a block plan's entries without data, or a block's number.
    int task = kWholePackage;
    // For a block task, the plan it is part of (the sender's; the receiver's own copy).
    const BlockPlan* plan = nullptr;
};

struct ReceivedTask {
    std::string staging;
    std::uint64_t packageSize = 0;
    int task = kWholePackage;
    BlockPlan plan;
};

// The task message's largest size: a list of a few hundred thousand entries with long names.
inline constexpr std::uint32_t kTaskMessageLimit = 256u << 20;

// The task as its message.
std::string TaskMessage(const DecoderTask& task);

// The task of a message body; false when the body is damaged or names no usable task.
bool ReadTask(const std::string& body, ReceivedTask& task);

}  // namespace corvane::archiver
