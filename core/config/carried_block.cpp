/*
 * Converts UTF-8 lines of the form key<value>key into one GBK block, and reads fields back out of
 * such a block by the same delimiters. The address is encoded on the way in and read back without
 * decoding.
 */
#include "core/config/carried_block.h"

#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {

Text ReadCarriedValue(std::string_view block, std::string_view key) {
    Text k(key);
    return TextBetween(block, k + "<", ">" + k);
}

CarriedConfig ReadCarriedConfig(std::string_view block) {
    CarriedConfig config;
    config.documentKind = ReadCarriedValue(block, "文档名称"_gbk);
    config.storedAddress = ReadCarriedValue(block, "下载地址"_gbk);
    config.title = ReadCarriedValue(block, "下载器标题"_gbk);
    config.packageFileName = ReadCarriedValue(block, "下载器文件名"_gbk);
    config.webPageAddress = ReadCarriedValue(block, "网页地址"_gbk);
    return config;
}

std::optional<Text> MakeCarriedBlock(std::string_view source, const DocumentIdKey& key,
                                     std::string* error) {
    // A byte order mark left in place would stick to the first key, which would then differ from
    // its closing copy.
    if (source.starts_with("\xEF\xBB\xBF")) {
        source.remove_prefix(3);
    }
    const Text addressKey = "下载地址"_gbk;
    Text block;
    int number = 0;
    for (Text line : SplitText(Utf8ToGbk(source), "\n")) {
        // Blank lines count too, so the reported number matches the source.
        ++number;
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        Text entryKey = TextLeftOf(line, "<");
        Text value = TextBetween(line, "<", ">" + entryKey);
        // Rebuilding the line catches stray text and mismatched keys: a<b>c fails because the
        // rebuilt line ends in >a.
        if (entryKey.empty() || line != entryKey + "<" + value + ">" + entryKey) {
            *error = "line " + std::to_string(number) + ": expected key<value>key";
            return std::nullopt;
        }
        if (entryKey == addressKey) {
            value = EncodeDocumentAddress(value, key);
        }
        block += entryKey + "<" + value + ">" + entryKey + "\r\n";
    }
    return block;
}

}  // namespace corvane
