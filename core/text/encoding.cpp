/*
 * Converts text through iconv with UTF-16LE as the pivot, so GBK to UTF-8 and UTF-8 to GBK each
 * take two passes. Each pass opens a Converter of its own, and nothing is kept between calls. The
 * first pass closes its result with two zero bytes, and the second cuts them off before it
 * converts. Characters that fail are replaced and stepped over inside the loop of Run, while a
 * code page iconv cannot open gives an empty result.
 */
#include "core/text/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace corvane {
namespace {

constexpr const char* kUtf16 = "UTF-16LE";

std::string CodePageName(unsigned codePage) {
    switch (codePage) {
        case kCodePageUtf8:
            return "UTF-8";
        case 1200:
            return kUtf16;
        default:
            return "CP" + std::to_string(codePage);
    }
}

std::string_view UpToZero(std::string_view bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

std::string_view UpToZeroUnit(std::string_view utf16) {
    // The division drops an odd last byte: 5 bytes count as 2 units, so index 2 * i + 1 stays in
    // range.
    std::size_t units = utf16.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        // Both bytes of one unit must be zero. "A" is 41 00, and its zero half must not end the
        // text.
        if (utf16[2 * i] == '\0' && utf16[2 * i + 1] == '\0') {
            return utf16.substr(0, 2 * i);
        }
    }
    return utf16.substr(0, 2 * units);
}

bool IsHighSurrogate(std::string_view utf16, std::size_t at) {
    // In little-endian order the second byte of a unit is the high one, so `at + 1` must lie
    // inside the text.
    auto hi = static_cast<unsigned char>(utf16[at + 1]);
    return hi >= 0xD8 && hi <= 0xDB;
}

bool IsLowSurrogate(std::string_view utf16, std::size_t at) {
    auto hi = static_cast<unsigned char>(utf16[at + 1]);
    return hi >= 0xDC && hi <= 0xDF;
}

class Converter {
  public:
    Converter(const std::string& from, const std::string& to)
        : handle_(iconv_open(to.c_str(), from.c_str())), fromUtf16_(from == kUtf16) {
        if (to == kUtf16) {
            // Run appends the replacement straight to the output, so it has to be in the target
            // encoding already: FD FF is U+FFFD in little-endian order.
            replacement_ = std::string("\xFD\xFF", 2);
        } else if (to == "UTF-8") {
            replacement_ = "\xEF\xBF\xBD";
        } else {
            replacement_ = "?";
        }
    }
    ~Converter() {
        if (valid()) {
            iconv_close(handle_);
        }
    }
    // A copy would close the same handle a second time in its destructor.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    std::string Run(std::string_view input) {
        std::string out;
        out.reserve(input.size() * 2 + 8);
        std::size_t at = 0;
        char buffer[4096];
        while (at < input.size()) {
            char* in = const_cast<char*>(input.data() + at);
            std::size_t inLeft = input.size() - at;
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            std::size_t result = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
            // Saved at once, because the append below may allocate and change errno.
            int error = errno;
            // iconv may have converted a good stretch before it stopped, so its output is kept
            // whatever the result was.
            out.append(buffer, sizeof buffer - outLeft);
            at = input.size() - inLeft;
            // E2BIG only means that the buffer is full; the next round goes on from `at` with an
            // empty buffer.
            if (result != static_cast<std::size_t>(-1) || error == E2BIG) {
                continue;
            }
            // An invalid or unmappable character: put the replacement and step over it.
            out += replacement_;
            at += SkipWidth(input, at);
            // Leaving here gives one replacement for the whole fragment: UTF-8 ending in E4 BD
            // yields a single U+FFFD, not one for each byte.
            if (error == EINVAL) {
                break;  // a character cut off at the end of the input
            }
        }
        return out;
    }

  private:
    std::size_t SkipWidth(std::string_view input, std::size_t at) const {
        if (!fromUtf16_) {
            return 1;
        }
        if (at + 4 <= input.size() && IsHighSurrogate(input, at) && IsLowSurrogate(input, at + 2)) {
            return 4;
        }
        return 2;
    }

    iconv_t handle_;
    bool fromUtf16_;
    std::string replacement_;
};

std::string Convert(std::string_view input, const std::string& from, const std::string& to) {
    if (input.empty()) {
        return {};
    }
    Converter converter(from, to);
    if (!converter.valid()) {
        return {};
    }
    return converter.Run(input);
}

}  // namespace

Bytes MultiByteToUtf16(std::string_view bytes, unsigned codePage) {
    std::string_view input = UpToZero(bytes);
    if (input.empty()) {
        return {};
    }
    Bytes out = Convert(input, CodePageName(codePage), kUtf16);
    // Without this check a failed conversion would come back as a lone terminator instead of
    // empty.
    if (out.empty()) {
        return {};
    }
    out.append(2, '\0');
    return out;
}

Bytes Utf16ToMultiByte(std::string_view utf16, unsigned codePage) {
    return Convert(UpToZeroUnit(utf16), kUtf16, CodePageName(codePage));
}

Text Utf16ToGbk(std::string_view utf16) {
    Bytes bytes = Utf16ToMultiByte(utf16, kCodePageGbk);
    return Text(UpToZero(bytes));
}

Text Utf8ToGbk(std::string_view utf8) {
    return Utf16ToGbk(MultiByteToUtf16(utf8, kCodePageUtf8));
}

Bytes GbkToUtf16(std::string_view text) {
    return MultiByteToUtf16(text, kCodePageGbk);
}

Bytes GbkToUtf8(std::string_view text) {
    return Utf16ToMultiByte(GbkToUtf16(text), kCodePageUtf8);
}

Text operator""_gbk(const char* utf8, std::size_t length) {
    return Utf8ToGbk(std::string_view(utf8, length));
}

}  // namespace corvane
