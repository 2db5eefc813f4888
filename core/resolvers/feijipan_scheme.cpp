#include "core/resolvers/feijipan_scheme.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <random>

#include "core/resolvers/drive_request.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

constexpr std::size_t kAesKeyBytes = 16;
constexpr std::size_t kAesBlockBytes = 16;

Text Hex(const unsigned char* bytes, std::size_t length, HexCase hexCase) {
    const char* digits = hexCase == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    Text hex;
    hex.reserve(length * 2);
    for (std::size_t k = 0; k < length; ++k) {
        hex += digits[bytes[k] >> 4];
        hex += digits[bytes[k] & 0x0F];
    }
    return hex;
}

// The cipher, looked up in the provider once for the process.
const EVP_CIPHER* Aes128Ecb() {
    static const std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr), EVP_CIPHER_free);
    return cipher != nullptr ? cipher.get() : EVP_aes_128_ecb();
}

std::string CharactersOf(unsigned classes) {
    if ((classes & (kRandomDigits | kRandomLower | kRandomUpper | kRandomPunctuation)) == 0) {
        classes = kRandomDigits;
    }
    std::string pool;
    if (classes & kRandomDigits) {
        pool += "0123456789";
    }
    if (classes & kRandomLower) {
        pool += "abcdefghijklmnopqrstuvwxyz";
    }
    if (classes & kRandomUpper) {
        pool += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    }
    if (classes & kRandomPunctuation) {
        pool += " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    }
    return pool;
}

}  // namespace

Text EncryptionFailedText() {
    return "JS代码运行失败"_gbk;
}

Text AesEncryptText(std::string_view key, const Text& plaintext, HexCase hexCase) {
    if (key.size() != kAesKeyBytes) {
        return EncryptionFailedText();
    }
    // Timestamps and identifiers are ASCII, the same in both encodings.
    const bool ascii = std::all_of(plaintext.begin(), plaintext.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const Bytes input = ascii ? plaintext : GbkToUtf8(plaintext);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    Bytes output(input.size() + kAesBlockBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int last = 0;
    if (context == nullptr ||
        EVP_EncryptInit_ex(context.get(), Aes128Ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(input.data()),
                          static_cast<int>(input.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1) {
        return EncryptionFailedText();
    }
    return Hex(out, static_cast<std::size_t>(written + last), hexCase);
}

Text RandomText(int count, unsigned classes) {
    if (count <= 0) {
        return "";
    }
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const std::string pool = CharactersOf(classes);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    Text text;
    text.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        text += pool[pick(generator)];
    }
    return text;
}

Text ResponseHeaderValue(const Text& headers, std::string_view name) {
    for (const Text& line : SplitText(headers, "\r\n")) {
        if (line.starts_with(name)) {
            return TextRightOf(line, Text(name) + ": ");
        }
    }
    return "";
}

Text LocalTimestampMs(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto whole = floor<seconds>(now);
    const std::time_t unixSeconds = system_clock::to_time_t(whole);
    std::tm local{};
    if (localtime_r(&unixSeconds, &local) == nullptr) {
        return "";
    }
    // The local calendar value read as if it were Greenwich time, less 8 hours.
    const long long seconds = static_cast<long long>(timegm(&local)) - 8 * 3600;
    const auto millis = duration_cast<milliseconds>(now - whole).count();
    Text text = std::to_string(seconds);
    text += static_cast<char>('0' + millis / 100);
    text += static_cast<char>('0' + millis / 10 % 10);
    text += static_cast<char>('0' + millis % 10);
    if (text.size() < 13) {
        text.append(13 - text.size(), '0');
    }
    return text;
}

Text LocalTimestampMs() {
    return LocalTimestampMs(std::chrono::system_clock::now());
}

void GetJsonReply(JsonDocument& reply, const Text& url, Text* headers,
                  const ResolverContext& context) {
    reply.Parse(Utf8ToGbk(DriveRequest(context, url, {.headers = headers}).body));
}

Text RequestFileRedirect(const Text& redirectUrl, const ServiceCipher& cipher, const Text& fileIds,
                         const Text& userId, const Text& uuid, const Text& ts2, const Text& shareId,
                         const ResolverContext& context) {
    const Text downloadId = cipher.Encrypt(fileIds + "|" + userId);
    const Text auth = cipher.Encrypt(fileIds + "|" + ts2);
    const Text encTs2 = cipher.Encrypt(ts2);
    const Text url = redirectUrl + "?downloadId=" + downloadId +
                     "&enable=1&devType=6&uuid=" + uuid + "&timestamp=" + encTs2 + "&auth=" + auth +
                     "&shareId=" + shareId;
    const WebResponse answer = DriveRequest(context, url, {.noRedirect = true});
    return ResponseHeaderValue(answer.responseHeaders, "Location");
}

}  // namespace corvane
