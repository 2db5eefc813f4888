#pragma once

// Reading an installation's record from its JSON, one value at a time: the record is built as
// its files come, checked as it goes (every path a plain one inside the install folder, none
// twice), and refused whole at the first fault. A record inside another file (an update's
// journal) is read by handing this reader the events of its object.

#include <cstddef>
#include <string>
#include <vector>

#include "core/installer/install_record.h"
#include "core/installer/json_events.h"

namespace corvane {

// Far more files than any game ships (the largest hold about a hundred thousand); a record
// listing more is no record of ours.
inline constexpr std::size_t kRecordFileLimit = 500000;
// A record nests three levels (the record, its files, a file); a journal holding it, four.
inline constexpr std::size_t kRecordNesting = 16;

class RecordEvents : public JsonEvents {
  public:
    explicit RecordEvents(InstallRecord& record) : record_(record) {}

    bool Scalar(const JsonScalar& value) override;
    bool Open(bool object) override;
    bool Key(std::string& key) override;
    bool Close() override;

    // Whether the record's object has been closed.
    bool Closed() const { return closed_; }
    // After the last event: whether the record is whole (its format, its package and its list
    // of files were there, no path twice). False with the reason in `refusal`, the record
    // emptied.
    bool Finish();

  private:
    enum class Where { Root, Package, Files, File, Other };
    struct Frame {
        Where where;
        std::string key;
    };

    bool Fail(std::string why);
    // A value inside the package's object, and inside a file's, under `key`.
    bool PackageValue(const std::string& key, const JsonScalar& value);
    bool FileValue(const std::string& key, const JsonScalar& value);
    bool FinishFile();

    InstallRecord& record_;
    std::vector<Frame> frames_;
    bool closed_ = false;
    bool formatSeen_ = false;
    unsigned packageFields_ = 0;  // a bit per field of the package seen
    bool filesSeen_ = false;
    RecordedFile file_;
    unsigned fileFields_ = 0;  // a bit per field of the current file seen
};

// Parses the record's JSON text; false with the reason in `error`, the record emptied.
bool ReadInstallRecordText(std::string_view text, InstallRecord& record, std::string& error);
// Reads the record from the file at `path`, never waiting on it (a FIFO or a device under its
// name is refused) and never past the size a record can have.
bool ReadInstallRecordFile(const std::string& path, InstallRecord& record, std::string& error);

}  // namespace corvane
