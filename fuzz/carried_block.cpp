// The configuration block a build carries, and the document identifier enciphered in it.
// The block is ours, but a publisher writes its source, and the identifier decoder reads hex
// of any shape.

#include <string>

#include "core/config/carried_block.h"
#include "core/config/document_id.h"
#include "core/text/hex.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view input = fuzz::AsText(data, size);
    const DocumentIdKey key = BuildDocumentIdKey();

    const CarriedConfig config = ReadCarriedConfig(input);
    DecodeDocumentAddress(config.storedAddress, key);
    DecodeDocumentAddress(input, key);

    // Two hexadecimal characters make a byte, and a single last one a byte of its own.
    FUZZ_CHECK(HexToBytes(input).size() == (input.size() + 1) / 2);

    // What the encoder makes of any identifier decodes to it, up to its first zero byte.
    const Text identifier(input.substr(0, input.find('\0')));
    FUZZ_CHECK(DecodeDocumentAddress(EncodeDocumentAddress(identifier, key), key) == identifier);

    // A publisher's block source: refused with a reason, or made into a block the program reads.
    std::string error;
    if (const auto block = MakeCarriedBlock(input, key, &error)) {
        ReadCarriedConfig(*block);
    } else {
        FUZZ_CHECK(!error.empty());
    }
    return 0;
}
