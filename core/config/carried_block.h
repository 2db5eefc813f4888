#pragma once

// The configuration block built into the program: GBK text, one entry a line (CR LF), each
// entry the key, "<", the value, ">" and the key again.

#include <optional>
#include <string>
#include <string_view>

#include "core/config/document_id.h"
#include "core/text/text.h"

namespace corvane {

// The block this build carries (made by the build from the publisher's block file; defined in
// the corvane_carried_block library).
std::string_view BuiltInCarriedBlock();

// The value of `key` in `block`, or "" when the entry is missing or broken.
Text ReadCarriedValue(std::string_view block, std::string_view key);

// The values the startup reads from the block, in the order it reads them.
struct CarriedConfig {
    Text documentKind;     // "文档名称"
    Text storedAddress;    // "下载地址", enciphered
    Text title;            // "下载器标题"
    Text packageFileName;  // "下载器文件名"
    Text webPageAddress;   // "网页地址"
};

CarriedConfig ReadCarriedConfig(std::string_view block);

// The block as the program carries it, made from a publisher's block file: UTF-8 in, one
// key<value>key entry a line (blank lines ignored), the document identifier ("下载地址") in
// plain text; GBK out, CR LF after every entry, the identifier enciphered with `key`.
// nullopt, with `error` naming the line, when an entry is malformed.
std::optional<Text> MakeCarriedBlock(std::string_view source, const DocumentIdKey& key,
                                     std::string* error);

}  // namespace corvane
