/*
 * Converts a decoder task to a message and back. TaskMessage and ReadTask are mirror images: the
 * fields have no tags, so a field added, removed or moved in one needs the same change in the
 * other. ReadTask checks the fixed fields before it fills the entry list, and accepts the body
 * only if it ends exactly after the last entry.
 */
#include "archiver/decoder_task.h"

#include "archiver/decoder_channel.h"

namespace corvane::archiver {

std::string TaskMessage(const DecoderTask& task) {
    MessageWriter w(kTask);
    w.Text(task.staging);
    w.Number(task.packageSize);
    // Widened with its sign first, so kWholePackage (-2) travels as 2^64 - 2 and ReadTask's cast
    // to int64 gives -2 again.
    w.Number(static_cast<std::uint64_t>(static_cast<std::int64_t>(task.task)));
    // A task without a plan sends an empty one, so the reader meets the same fields in either
    // case.
    static const BlockPlan kNone;
    const BlockPlan& plan = task.plan != nullptr ? *task.plan : kNone;
    w.Number(static_cast<std::uint64_t>(plan.blocks));
    w.Number(plan.unpackedBytes);
    w.Number(plan.entries.size());
    for (const ListedEntry& e : plan.entries) {
        w.Text(e.path);
        w.Number(e.size);
        // One bit per flag: a directory with a time is 1 + 4 = 5. ReadTask tests the same bits.
        w.Number((e.isDir ? 1u : 0u) | (e.isLink ? 2u : 0u) | (e.hasTime ? 4u : 0u) |
                 (e.hasCrc ? 8u : 0u));
        w.Number(e.mode);
        w.Number(static_cast<std::uint64_t>(e.modified.tv_sec));
        w.Number(static_cast<std::uint64_t>(e.modified.tv_nsec));
        w.Number(e.crc);
        w.Number(static_cast<std::uint64_t>(static_cast<std::int64_t>(e.block)));
    }
    return w.Finish();
}

bool ReadTask(const std::string& body, ReceivedTask& task) {
    MessageReader r(body);
    task.staging = r.Text();
    task.packageSize = r.Number();
    const auto number = static_cast<std::int64_t>(r.Number());
    const std::uint64_t blocks = r.Number();
    task.plan.unpackedBytes = r.Number();
    const std::uint64_t count = r.Number();
    // Each entry takes at least 72 bytes of the message: a count beyond that is a lie.
    if (!r.good() || number < kWholePackage || blocks > (1u << 30) ||
        (number >= 0 && number >= static_cast<std::int64_t>(blocks)) || count > body.size() / 72) {
        return false;
    }
    // The checks above keep the number between -2 and blocks - 1, with blocks at most 2^30, so
    // neither cast to int loses anything.
    task.task = static_cast<int>(number);
    task.plan.blocks = static_cast<int>(blocks);
    task.plan.entries.clear();
    task.plan.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count && r.good(); ++i) {
        ListedEntry e;
        e.path = r.Text();
        e.size = r.Number();
        const std::uint64_t flags = r.Number();
        e.isDir = (flags & 1u) != 0;
        e.isLink = (flags & 2u) != 0;
        e.hasTime = (flags & 4u) != 0;
        e.hasCrc = (flags & 8u) != 0;
        e.mode = static_cast<mode_t>(r.Number());
        e.modified.tv_sec = static_cast<time_t>(r.Number());
        e.modified.tv_nsec = static_cast<long>(r.Number());
        e.crc = static_cast<std::uint32_t>(r.Number());
        e.block = static_cast<int>(static_cast<std::int64_t>(r.Number()));
        task.plan.entries.push_back(std::move(e));
    }
    // Bytes left over count as damage just like missing ones. On false the task may be partly
    // filled and must not be used.
    return r.ok() && !task.staging.empty();
}

}  // namespace corvane::archiver
