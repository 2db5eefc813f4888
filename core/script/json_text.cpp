#include "core/script/json_text.h"

#include <cctype>
#include <charconv>

#include "core/text/encoding.h"

namespace corvane::json_text {

namespace {

// GBK and UTF-8 agree on ASCII, and paths and replies are mostly ASCII: such texts skip the
// converter. Like the converter, both read up to the first zero byte.
bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ToUtf8(std::string_view gbk) {
    gbk = gbk.substr(0, gbk.find('\0'));
    return IsAscii(gbk) ? std::string(gbk) : GbkToUtf8(gbk);
}

Text ToGbk(std::string_view utf8) {
    utf8 = utf8.substr(0, utf8.find('\0'));
    return IsAscii(utf8) ? Text(utf8) : Utf8ToGbk(utf8);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0;;) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
}

// Every text leaving the document passes here.
Text Outgoing(std::string_view utf8) {
    return ToGbk(ReplaceAll(utf8, kBackslashMarker, "\\"));
}

// Hands a list over as one joined text split again, as the lists crossed the boundary of
// the script engine: a piece holding the separator arrives as several.
int HandOver(const std::vector<std::string>& utf8, std::string_view separatorUtf8,
             std::vector<Text>& out) {
    std::string joined;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (i > 0) {
            joined += separatorUtf8;
        }
        joined += utf8[i];
    }
    out = SplitText(Outgoing(joined), ToGbk(separatorUtf8));
    return static_cast<int>(out.size());
}

std::optional<double> ReadDecimal(std::string_view text) {
    while (!text.empty() &&
           (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return 0.0;
    }
    bool plus = text.front() == '+';
    std::string_view digits = plus ? text.substr(1) : text;
    std::string_view unsignedPart = digits.substr(!digits.empty() && digits.front() == '-');
    // from_chars also reads "inf" and "nan"; a decimal begins with a digit or a point.
    if (unsignedPart.empty() ||
        !(std::isdigit(static_cast<unsigned char>(unsignedPart[0])) || unsignedPart[0] == '.') ||
        (plus && digits.front() == '-')) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace corvane::json_text
