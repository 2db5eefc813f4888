#pragma once

// Header and cookie texts as the request routines build and read them: header lines
// separated by CR LF, cookies as name=value items separated by "; ".

#include <string_view>
#include <vector>

#include "core/text/text.h"

namespace corvane {

// Whether `name`, written with its colon ("Accept:"), occurs anywhere in `headers`, in any
// letter case.
bool HasHeader(std::string_view headers, std::string_view name);

// Appends CR LF + `line` to `headers` unless `name` (with its colon) already occurs.
void AppendMissingHeader(Text& headers, std::string_view name, std::string_view line);

// Capitalises the first letter of every "-"-separated piece of each line's name
// (x-REQUESTED-with: y becomes X-REQUESTED-With: y), drops lines without a colon and joins
// the lines with CR LF.
Text NormaliseHeaderNames(std::string_view text);

// The cookies of `newText` followed by those of `oldText` whose names it lacks, without
// cookies whose value is "deleted" and without repeated items.
Text MergeCookieTexts(std::string_view oldText, std::string_view newText);

// The items of `text` (split on `separator`) each kept the first time it occurs.
Text DedupeItems(std::string_view text, std::string_view separator);

// `text` without any occurrence of `needle`, matched in any letter case.
Text RemoveTextAnyCase(Text text, std::string_view needle);

// The name=value of every "Set-Cookie" line (exactly that letter case) of a response header
// block, joined by "; ".
Text CookiesFromHeaders(const Text& responseHeaders);

// The header block of the final response among the blocks of an exchange (one per redirect
// hop, each ending with an empty line).
Text LastHeaderBlock(const Text& headerText);

// The status number of a header block's status line ("HTTP/1.1 206 Partial Content"): the up
// to three digits after its first space; 0 when the block does not start with "HTTP/" or a
// non-digit comes among them. A single status line may be given as well as a whole block.
long StatusLineCode(std::string_view block);

// Joins `items` with `separator` between them.
Text JoinText(const std::vector<Text>& items, std::string_view separator);

}  // namespace corvane
