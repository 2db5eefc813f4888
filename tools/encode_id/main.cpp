// corvane-encode-id ID: prints the carried form of a document identifier, as this build's
// program decodes it. The identifier is read as UTF-8 (a terminal's encoding) and carried as
// GBK.

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config/document_id.h"
#include "core/text/encoding.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "Usage: corvane-encode-id ID\n"
                     "Prints the carried form of the online document identifier ID.\n");
        return argc == 2 ? 0 : 2;
    }
    const std::string id = corvane::Utf8ToGbk(argv[1]);
    if (id.empty()) {
        std::fprintf(stderr, "corvane-encode-id: the identifier is empty\n");
        return 2;
    }
    const std::string carried = corvane::EncodeDocumentAddress(id, corvane::BuildDocumentIdKey());
    std::printf("%s\n", carried.c_str());
    return 0;
}
