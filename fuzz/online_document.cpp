// The online configuration document: the fields of a whole page, as the service sends it.

#include "core/config/online_document.h"
#include "core/config/file_checksum.h"
#include "core/text/encoding.h"
#include "core/text/text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const Text page = Utf8ToGbk(fuzz::AsText(data, size));
    const RemoteConfig remote = ReadRemoteConfig(page);

    // Every field is a piece of the page; the notice's full stops all became line ends.
    for (const Text* field : {&remote.driveName, &remote.driveToken, &remote.shareAddress}) {
        FUZZ_CHECK(page.find(*field) != Text::npos);
    }
    FUZZ_CHECK(FindText(remote.noticeText, "。"_gbk) < 0);
    // The backup sources: at most three, numbered 2 to 4 in order, each field a piece of the
    // page, none with all three fields empty.
    FUZZ_CHECK(remote.backupSources.size() <= 3);
    int last = 1;
    for (const BackupSource& backup : remote.backupSources) {
        FUZZ_CHECK(backup.number > last && backup.number <= 4);
        last = backup.number;
        for (const Text* field : {&backup.driveName, &backup.driveToken, &backup.shareAddress}) {
            FUZZ_CHECK(page.find(*field) != Text::npos);
        }
        FUZZ_CHECK(!backup.driveName.empty() || !backup.driveToken.empty() ||
                   !backup.shareAddress.empty());
    }

    // A checksum is either usable, with exactly its algorithm's lower-case digits, or named as
    // a problem; never both.
    FUZZ_CHECK(page.find(remote.fileChecksum) != Text::npos);
    const auto checksum = ParseFileChecksum(remote.fileChecksum);
    const std::string problem = FileChecksumProblem(remote.fileChecksum);
    FUZZ_CHECK(!(checksum && !problem.empty()));
    FUZZ_CHECK(checksum || remote.fileChecksum.empty() || !problem.empty());
    if (checksum) {
        FUZZ_CHECK(checksum->hex.size() == DigestHexLength(checksum->algorithm));
        FUZZ_CHECK(checksum->hex.find_first_not_of("0123456789abcdef") == Text::npos);
    }
    FUZZ_CHECK(problem.find('\n') == std::string::npos);
    return 0;
}
