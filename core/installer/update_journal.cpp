/*
 * Writes an update's journal as JSON, reads it back and carries it out. Both readers empty the
 * journal, let JournalEvents fill it in place as the JSON is parsed, and end in Finished, which
 * empties it again when anything was refused. Applying goes through the moves, then the removes,
 * then the record; a failed move returns before the later steps, so another run with the same
 * journal takes up the moves still left in the stage.
 */
#include "core/installer/update_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/installer/inside_path.h"
#include "core/installer/record_reader.h"
#include "core/platform/regular_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A journal holds two lists of paths beside the next record: a few times a record's size.
constexpr std::size_t kJournalByteLimit = 64u << 20;

void AppendPaths(std::string& out, const std::vector<std::string>& paths) {
    out += "[";
    const char* separator = "";
    for (const std::string& path : paths) {
        out += separator;
        separator = ",\n";
        // Invalid UTF-8 in a path is written as the replacement character; with its default
        // handler dump would throw instead.
        out += nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += "]";
}

// Follows the nesting in depth_: 0 outside the journal's object, 1 among its keys, 2 in a list of
// paths. Two modes come before that and leave depth_ untouched: inside the record each event goes
// to record_, and inside an unknown key's value the opens and closes are only counted in skip_.
class JournalEvents : public JsonEvents {
  public:
    explicit JournalEvents(UpdateJournal& journal) : journal_(journal), record_(journal.record) {}

    bool Scalar(const JsonScalar& value) override {
        if (inRecord_) {
            return Forwarded(record_.Scalar(value));
        }
        if (skip_ > 0) {
            return true;
        }
        if (list_ != nullptr && depth_ == 2) {
            // The kind is tested first, so the text is read only for a string.
            if (value.kind != JsonScalar::Kind::String || !RecordablePath(*value.text)) {
                return Fail("the update's journal names a path outside the install folder");
            }
            // Counted for each list on its own, before the path is added.
            if (list_->size() >= kRecordFileLimit) {
                return Fail("the update's journal names more files than any record holds");
            }
            list_->push_back(std::move(*value.text));
            return true;
        }
        if (depth_ == 1 && (key_ == "moves" || key_ == "removes" || key_ == "record")) {
            return Fail("the update's journal is damaged: \"" + key_ + "\" is of the wrong kind");
        }
        // A plain value under an unknown key is ignored; at depth 0 it means the whole text is no
        // object, such as 3, and is refused.
        return depth_ == 1 ? true : Fail("the update's journal is damaged");
    }

    bool Open(bool object) override {
        if (inRecord_) {
            return Forwarded(record_.Open(object));
        }
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (depth_ == 0) {
            if (!object || done_) {
                return Fail("the update's journal is damaged");
            }
            depth_ = 1;
            return true;
        }
        // A list may hold only strings, so an object or list nested in it is refused.
        if (depth_ == 2) {
            return Fail("the update's journal names a path outside the install folder");
        }
        if (key_ == "record") {
            if (recordSeen_) {
                return Fail("the update's journal is damaged: two records");
            }
            recordSeen_ = true;
            inRecord_ = true;
            // The record's own opening is forwarded too, so that record_ sees a complete value and
            // can tell when it closes.
            return Forwarded(record_.Open(object));
        }
        if (key_ == "moves" || key_ == "removes") {
            // A reference, so the same branch refuses a repeated list and marks the right flag.
            bool& seen = key_ == "moves" ? movesSeen_ : removesSeen_;
            if (object || seen) {
                return Fail("the update's journal is damaged: \"" + key_ + "\" is no list");
            }
            seen = true;
            list_ = key_ == "moves" ? &journal_.moves : &journal_.removes;
            depth_ = 2;
            return true;
        }
        // Counts the value just opened: for [[1]] skip_ goes to 1, then 2, and the two closes
        // bring it back to 0, where keys count again.
        skip_ = 1;
        return true;
    }

    bool Key(std::string& key) override {
        if (inRecord_) {
            return Forwarded(record_.Key(key));
        }
        if (skip_ == 0 && depth_ == 1) {
            key_ = std::move(key);
        }
        return true;
    }

    bool Close() override {
        if (inRecord_) {
            const bool ok = Forwarded(record_.Close());
            // Asked after the close was forwarded: the end of a list or object within the record
            // leaves it open, and the record's own end returns the events to the journal.
            inRecord_ = !record_.Closed();
            return ok;
        }
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (depth_ == 2) {
            list_ = nullptr;
        } else {
            done_ = true;
        }
        --depth_;
        return true;
    }

    // Catches what no single event can show: {} is valid JSON and meets no refusal, yet lacks all
    // three keys. The seen flags that refuse repeats serve here a second time.
    bool Finish() {
        if (!done_ || !movesSeen_ || !removesSeen_ || !recordSeen_) {
            return Fail("the update's journal is damaged: it lacks its moves, removes or record");
        }
        if (!record_.Finish()) {
            return Fail("the update's journal is damaged: " + record_.refusal);
        }
        return true;
    }

  private:
    bool Fail(std::string why) {
        refusal = std::move(why);
        return false;
    }
    bool Forwarded(bool ok) {
        return ok || Fail("the update's journal is damaged: " + record_.refusal);
    }

    UpdateJournal& journal_;
    RecordEvents record_;
    std::size_t depth_ = 0;
    std::size_t skip_ = 0;  // the depth inside a value of a key the journal does not know
    std::string key_;
    // The journal's list being filled; null outside a list.
    std::vector<std::string>* list_ = nullptr;
    bool inRecord_ = false;
    bool movesSeen_ = false, removesSeen_ = false, recordSeen_ = false, done_ = false;
};

bool Finished(JsonRead read, JournalEvents& events, UpdateJournal& journal, std::string& error) {
    bool ok = false;
    switch (read) {
        case JsonRead::Read:
            ok = events.Finish();
            error = ok ? std::string() : events.refusal;
            break;
        case JsonRead::Malformed:
            error = "the update's journal is damaged: not valid JSON";
            break;
        case JsonRead::TooDeep:
            error = "the update's journal is damaged: nested too deep";
            break;
        case JsonRead::TooLarge:
            error = "the update's journal is damaged: it grew while it was read";
            break;
        case JsonRead::Unreadable:
            error = "the update's journal cannot be read";
            break;
        case JsonRead::Refused:
            error = events.refusal;
            break;
    }
    // Paths read before a refusal are already in the journal; emptying it keeps a caller from
    // following half of one.
    if (!ok) {
        journal = {};
    }
    return ok;
}

}  // namespace

std::string UpdateJournalJson(const UpdateJournal& journal) {
    std::string out = "{\"moves\": ";
    AppendPaths(out, journal.moves);
    out += ",\n\"removes\": ";
    AppendPaths(out, journal.removes);
    out += ",\n\"record\": " + InstallRecordJson(journal.record) + "}\n";
    return out;
}

bool ParseUpdateJournal(std::string_view text, UpdateJournal& journal, std::string& error) {
    journal = {};
    JournalEvents events(journal);
    return Finished(ReadJsonEvents(text, events, kRecordNesting), events, journal, error);
}

bool ReadUpdateJournal(const fs::path& path, UpdateJournal& journal, std::string& error) {
    journal = {};
    std::string why;
    bool missing = false;
    // A missing file is refused like any other that cannot be opened, with the reason from `why`.
    const int fd = OpenBoundedFile(path.string(), kJournalByteLimit, why, missing, false);
    if (fd < 0) {
        error = "the update's journal is damaged: " + why;
        return false;
    }
    JournalEvents events(journal);
    // The limit is given again because the file may grow after it was opened.
    const JsonRead read = ReadJsonEvents(fd, kJournalByteLimit, events, kRecordNesting);
    close(fd);
    return Finished(read, events, journal, error);
}

bool ApplyUpdateJournal(const fs::path& installDir, const fs::path& stage, UpdateJournal& journal,
                        std::string& error) {
    for (const std::string& relative : journal.moves) {
        struct stat info {};
        // lstat looks at the staged name itself, so a staged link counts as present whatever it
        // leads to.
        if (lstat((stage / relative).c_str(), &info) != 0) {
            continue;  // moved before the stop
        }
        // Parents come first, since rename needs the target's folder to exist; it replaces an old
        // file at that path in one step.
        if (!MakeParentsInside(installDir, relative, error) ||
            rename((stage / relative).c_str(), (installDir / relative).c_str()) != 0) {
            if (error.empty()) {
                error = "cannot move \"" + relative + "\" into place: " + std::strerror(errno);
            }
            return false;
        }
    }
    for (const std::string& relative : journal.removes) {
        // Never through a folder that became a link: what it leads to is not the game's.
        RemoveInside(installDir, relative);
    }
    // Seconds and nanoseconds are joined in one number: 5 s and 7 ns give 5000000007. A file that
    // cannot be looked up keeps the time the journal gave it.
    for (RecordedFile& file : journal.record.files) {
        struct stat info {};
        if (StatInside(installDir, file.path, info)) {
            file.mtimeNs =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        }
    }
    return WriteInstallRecord(installDir, journal.record, error);
}

}  // namespace corvane
