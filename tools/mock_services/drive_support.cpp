// The shares the imitated drives know, the addresses a publisher would configure for them, and
// the small pieces the drives share.

#include <cinttypes>
#include <cstdio>

#include "tools/mock_services/drive_support.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {

std::uint64_t StableNumber(const std::string& text) {
    // FNV-1a, 64 bits.
    std::uint64_t hash = 14695981039346656037ULL;
    // Reading bytes as unsigned keeps values above 127 from being sign-extended, which would
    // change the hash on platforms where char is signed. The multiplication is meant to wrap
    // modulo 2^64.
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

// The buffer holds 16 digits and the closing zero. Padding keeps the length fixed: the number 255
// would give "00000000000000ff".
std::string StableHex(const std::string& text) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, StableNumber(text));
    return digits;
}

std::string EscapeSegment(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters for the table lookups below: a negative char would give a negative
    // index.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Each byte is escaped by itself, so a space (0x20) becomes "%20" and a three-byte
            // UTF-8 character becomes three such groups.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string Base64Lines(const std::string& bytes, std::size_t lineLength) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Three bytes make four characters, and missing bytes count as zero bits. For the single byte
    // "M" (0x4D) value is 0x4D0000, whose first two six-bit groups are 19 and 16, so the result is
    // "TQ==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            value |= static_cast<unsigned char>(bytes[i + 2]);
        }
        text += kAlphabet[(value >> 18) & 63];
        text += kAlphabet[(value >> 12) & 63];
        text += i + 1 < bytes.size() ? kAlphabet[(value >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[value & 63] : '=';
    }
    if (lineLength == 0) {
        return text;
    }
    // The break goes before every line but the first, so the text never ends in CR LF. With
    // lineLength 4, "TWFuTWFu" becomes "TWFu", CR LF, "TWFu".
    std::string wrapped;
    for (std::size_t i = 0; i < text.size(); i += lineLength) {
        wrapped += (i == 0 ? "" : "\r\n") + text.substr(i, lineLength);
    }
    return wrapped;
}

bool MockServices::AddShare(const std::string& drive, const std::string& key,
                            const std::string& fileName, const std::string& token) {
    // These drives keep their shares in ApiDrives under its own mutex, and token is not used for
    // them. Returning here, before mutex_ is taken, means the two locks are not nested.
    if (drive == "taipan" || drive == "feijipan" || drive == "ilanzou") {
        return AddApiShare(drive, key, fileName);
    }
    static const char* const kDrives[] = {"chaoxing",   "shareapi",  "feishu", "ecpan",
                                          "pixeldrain", "yifangyun", "123pan"};
    for (const char* known : kDrives) {
        if (drive == known) {
            std::lock_guard lock(mutex_);
            // Adding the same drive and key again replaces the earlier share.
            shares_[{drive, key}] = Share{fileName, token};
            return true;
        }
    }
    return false;
}

// Copies the share out under the lock, so the caller can use it after the lock is released. On a
// miss the caller's object is left unchanged. Drive and key are looked up together, so two drives
// may use the same key.
bool MockServices::FindShare(const std::string& drive, const std::string& key, Share* share) const {
    std::lock_guard lock(mutex_);
    auto it = shares_.find({drive, key});
    if (it == shares_.end()) {
        return false;
    }
    *share = it->second;
    return true;
}

// The port is part of the address, so this is useful only once Start has succeeded. "my file.zip"
// gives a path ending in "/files/my%20file.zip".
std::string MockServices::FileAddress(const std::string& fileName) const {
    return Origin() + "/files/" + EscapeSegment(fileName);
}

// Builds the address from the names alone and does not check that the share was added. The port
// must be known, so call it after Start.
std::string MockServices::ShareAddress(const std::string& drive, const std::string& key) const {
    const std::string origin = Origin();
    if (drive == "chaoxing") {
        return key;  // the drive's file identifier stands where an address would
    }
    if (drive == "shareapi" || drive == "123pan") {
        return origin + "/s/" + key;
    }
    if (drive == "feishu") {
        return origin + "/file/" + key;
    }
    if (drive == "ecpan") {
        // The web client's own query stays out: the server library refuses a request target
        // with a second "?", which the unencoded template would otherwise bring.
        return origin + "/web/#/yunpanProxy&data=" + key + "&isShare=1";
    }
    if (drive == "pixeldrain") {
        return origin + "/u/" + key;
    }
    if (drive == "yifangyun") {
        return origin + "/share/" + key;
    }
    // Reached for the drives handled by AddApiShare as well as for unknown names; the caller gets
    // an empty string, not an error.
    return {};
}

}  // namespace corvane::mock
