/*
 * Works out an update by matching two indexes keyed by path: the new version's entries and the
 * files on record. The whole directory is checked before anything is planned; then each entry that
 * differs adds its bytes and its path to the plan, and recorded files without an entry become
 * removals. The plan is added to, not cleared, and may be partly filled when planning fails.
 */
#include "core/installer/update_plan.h"

#include <map>
#include <set>

#include "archiver/entry_guard.h"

namespace corvane {
namespace {

// The new version's files by their cleaned path; false with the reason for an entry the
// update must not write.
bool WantedFiles(const PackageDirectory& directory,
                 std::map<std::string, const PackageEntry*>& wanted, std::string& error) {
    for (const PackageEntry& entry : directory.entries) {
        if (entry.directory) {
            continue;
        }
        // The path is checked as the package spells it, before cleaning could hide what was wrong
        // with it.
        if (const std::string refused = archiver::CheckEntryPath(entry.path); !refused.empty()) {
            error = "the new version names \"" + entry.path + "\" (" + refused + ")";
            return false;
        }
        if (entry.special) {
            error = "the new version holds links or enciphered entries (\"" + entry.path + "\")";
            return false;
        }
        const std::string clean = archiver::CleanEntryPath(entry.path);
        if (!RecordablePath(clean)) {
            error = "the new version names \"" + entry.path + "\", the program's own folder";
            return false;
        }
        // Two entries that clean to the same path leave one file, held by the later entry.
        wanted[clean] = &entry;
    }
    return true;
}

// Adds the bytes that hold a changed entry to the plan: a zip entry's own span, a 7z's block
// once however many changed files it holds.
bool AddEntryBytes(const PackageDirectory& directory, std::uint64_t headerOffset,
                   const std::string& path, const PackageEntry& entry, std::set<int>& blocks,
                   UpdatePlan& plan, std::string& error) {
    if (directory.format == PackageFormat::Zip) {
        if ((entry.method != 0 && entry.method != 8) || entry.encrypted) {
            error = "\"" + path + "\" is packed with a method the update does not read";
            return false;
        }
        // The span starts at the local header, not at the data, because extraction reads that
        // header to find where the data begins.
        plan.ranges.emplace_back(entry.localOffset, entry.spanEnd);
        plan.changedCompressed += entry.compressed;
    } else if (entry.block >= 0) {
        // An entry with a negative block adds no bytes, though its file still joins the changed
        // ones.
        const PackageBlock& block = directory.blocks[static_cast<std::size_t>(entry.block)];
        // A block may end just where the header begins: with the header at 1000, offset 900 and
        // length 100 pass, length 101 does not.
        if (block.offset + block.length > headerOffset) {
            error = "the new version's 7z blocks lie";
            return false;
        }
        // insert reports true only the first time, so three changed files in one block add its
        // range and length once.
        if (blocks.insert(entry.block).second) {
            plan.ranges.emplace_back(block.offset, block.offset + block.length);
            plan.changedCompressed += block.length;
        }
    }
    return true;
}

}  // namespace

bool PlanUpdate(const PackageDirectory& directory, std::uint64_t headerOffset,
                const InstallRecord& record, const std::vector<FileDamage>& damage,
                UpdatePlan& plan, std::string& error) {
    std::map<std::string, const RecordedFile*> recorded;
    for (const RecordedFile& file : record.files) {
        recorded[file.path] = &file;
    }
    std::set<std::string> damaged;
    for (const FileDamage& file : damage) {
        damaged.insert(file.path);
    }
    std::map<std::string, const PackageEntry*> wanted;
    if (!WantedFiles(directory, wanted, error)) {
        return false;
    }
    std::set<int> blocks;
    for (const auto& [path, entry] : wanted) {
        auto found = recorded.find(path);
        // A file is left alone only when size and CRC32 both match the record and the damage list
        // does not name it; the record alone cannot tell that a file was harmed since.
        if (found != recorded.end() && found->second->size == entry->size &&
            found->second->crc32 == entry->crc32 && !damaged.contains(path)) {
            continue;
        }
        if (!AddEntryBytes(directory, headerOffset, path, *entry, blocks, plan, error)) {
            return false;
        }
        plan.changed.emplace_back(path, entry);
    }
    for (const RecordedFile& file : record.files) {
        if (!wanted.contains(file.path)) {
            plan.removes.push_back(file.path);
        }
    }
    return true;
}

}  // namespace corvane
