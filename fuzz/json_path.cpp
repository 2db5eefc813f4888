// The member-access paths of JsonDocument on their own, and as a document resolves them.

#include "core/script/json_path.h"
#include "core/script/json_document.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view input = fuzz::AsText(data, size);

    if (const auto steps = json_path::Parse(input)) {
        // A path names at least its root.
        FUZZ_CHECK(!steps->empty() && !steps->front().empty());
        for (const std::string& step : *steps) {
            if (const auto index = json_path::ArrayIndex(step)) {
                FUZZ_CHECK(*index < 0xFFFFFFFFull);
                FUZZ_CHECK(std::to_string(*index) == step);
            }
        }
    }

    JsonDocument document;
    document.Parse(R"({"a":[{"b":1}],"result":{"status":"active"}})");
    Text path(input);
    document.ResolvePath(path);
    document.GetText(input);
    document.TypeOf(input);
    // Writes at the path change the document or leave it as it was; never more.
    document.SetValue(input, "x", false);
    document.SetValue(input, R"({"c":[1,2]})", true);
    document.PushItem("y", input, false);
    document.SetItem(3, input, "z", false);
    document.RemoveItem(0, input);
    document.DeleteMember(input);
    document.ToText();
    return 0;
}
