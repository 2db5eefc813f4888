// The installation's record, <install folder>/.corvane/installed.json, read at every start and
// by `verify`: anyone may have edited it. Whatever it holds, it is a record whose every path
// stays inside the folder, or an error; it never crashes the reader, however deep it nests.

#include "core/installer/install_record.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    InstallRecord record;
    std::string error;
    if (ParseInstallRecord(fuzz::AsText(data, size), record, error)) {
        for (const RecordedFile& file : record.files) {
            FUZZ_CHECK(RecordablePath(file.path));
        }
        // What the program writes of it, it reads back the same.
        InstallRecord again;
        FUZZ_CHECK(ParseInstallRecord(InstallRecordJson(record), again, error));
        FUZZ_CHECK(again.files.size() == record.files.size());
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(record.files.empty());
    }
    return 0;
}
