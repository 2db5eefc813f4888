// Base64 as the 123pan reply carries it: any text decodes to some bytes.

#include "core/text/base64.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view input = fuzz::AsText(data, size);

    // Four characters give at most three bytes.
    FUZZ_CHECK(Base64Decode(input).size() <= (input.size() + 3) / 4 * 3);
    // What the encoder makes decodes to the bytes it was given.
    FUZZ_CHECK(Base64Decode(Base64Encode(Bytes(input))) == input);
    return 0;
}
