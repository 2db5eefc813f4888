/*
 * Turns calls on a session into libcurl options on one handle and into operations on one cookie
 * jar. Most setters reach the handle at once, but request header lines gather in headerLines_ and
 * are applied by SendBytes, so they can still be added or replaced after Open. SendText ends in
 * SendBytes, which applies headers, body and cookies, runs Perform and then merges the reply's
 * cookies into the jar. Open comes before the send and, with clearHeaders set, discards the lines
 * gathered until then.
 */
#include <utility>

#include "core/http/http_session.h"
#include "core/text/encoding.h"

// The session's side that scripts drive: an exchange prepared (address, method, header lines,
// proxy, time-outs), sent, and the cookies that travel with it. The handle, its buffers and
// callbacks are set up in http_session.cpp.

namespace corvane {

Text HttpSession::Cookies() const {
    return jar_.All();
}

// An empty text is not the same as nullopt: it is still passed on to the jar.
Text HttpSession::CookiesAccess(const std::optional<Text>& text) {
    return text.has_value() ? jar_.All(*text) : jar_.All();
}

void HttpSession::MergeResponseCookies(const Text& headerText) {
    jar_.MergeSetCookies(headerText);
}

void HttpSession::SetCookies(const Text& text) {
    jar_.SetFromText(text);
}

Text HttpSession::CookieValue(const Text& name, bool withName) const {
    return jar_.Value(name, withName);
}

void HttpSession::AddCookies(const Text& text) {
    jar_.SetFromText(text);
}

bool HttpSession::DeleteCookies(const Text& names) {
    return jar_.Delete(names);
}

void HttpSession::SetAutoCookies(bool on) {
    autoCookies = on;
}

// A method other than GET or POST, matched in upper case, changes no method option and counts as
// success, so "PUT" returns true once the URL is accepted.
bool HttpSession::Open(const std::optional<Text>& method, const Text& url, bool clearHeaders) {
    if (clearHeaders) {
        headerLines_.clear();
        ApplyHeaderLines(headerLines_);
    }
    Reset(true);
    CURLcode methodCode = CURLE_OK;
    if (!method.has_value() || *method == "GET") {
        methodCode = curl_easy_setopt(handle_, CURLOPT_POST, 0L);
    } else if (*method == "POST") {
        methodCode = curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    }
    const CURLcode urlCode = SetOptionText(CURLOPT_URL, url);
    return urlCode == CURLE_OK && methodCode == CURLE_OK;
}

void HttpSession::AddHeader(const Text& name, const Text& value) {
    headerLines_.push_back(name + ": " + value);
}

void HttpSession::SetHeaders(const Text& text) {
    Text collapsed;
    collapsed.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Dropping each LF CR pair folds blank lines away: "A: 1", CR LF CR LF, "B: 2" loses the
        // middle LF CR and keeps one CR LF between the two lines.
        if (text[k] == '\n' && k + 1 < text.size() && text[k + 1] == '\r') {
            ++k;
            continue;
        }
        collapsed += text[k];
    }
    headerLines_.clear();
    for (Text& line : SplitText(TrimText(collapsed), "\r\n")) {
        if (!line.empty()) {
            headerLines_.push_back(std::move(line));
        }
    }
}

bool HttpSession::SetProxy(const Text& address, int type, const Text& user, const Text& password) {
    static constexpr const char* kSchemes[] = {"Http://", "Socks4://", "Socks5://", "Socks4a://",
                                               "Socks5h://"};
    if (type < 1 || type > 5) {
        return curl_easy_setopt(handle_, CURLOPT_PROXY, nullptr) == CURLE_OK;
    }
    Text proxy = kSchemes[type - 1];
    // Without credentials the address goes alone, so no empty authorisation is offered.
    if (!user.empty() || !password.empty()) {
        proxy += user + ":" + password + "@";
    }
    proxy += address;
    return curl_easy_setopt(handle_, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
}

bool HttpSession::SendText(const Text& body) {
    // The text ends at its first zero byte; without one, find gives npos and the whole body is
    // sent.
    return SendBytes(body.substr(0, body.find('\0')));
}

bool HttpSession::SendBytes(const Bytes& body) {
    ApplyHeaderLines(headerLines_);
    if (!body.empty()) {
        // The size must be set before the copy: libcurl copies the body during the next call and
        // would otherwise measure it up to the first zero byte. Setting post fields also makes the
        // request a POST, even after Open with GET.
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, body.data());
    }
    if (autoCookies) {
        const Text cookies = Cookies();
        if (!cookies.empty()) {
            curl_easy_setopt(handle_, CURLOPT_COOKIE, cookies.c_str());
        }
    }
    const CURLcode code = Perform();
    if (autoCookies) {
        // Merged even when Perform failed, so cookies from replies that did arrive, such as a
        // redirect before a time-out, are kept.
        MergeResponseCookies(HeaderText());
    }
    return code == CURLE_OK;
}

void HttpSession::SetFollowRedirects(bool on) {
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, on ? 1L : 0L);
}

// Writes the same libcurl settings as SetTimeouts, in milliseconds, so whichever of the two is
// called last wins. A total of 0 means no limit.
bool HttpSession::SetTimeoutsMs(long connectMs, long totalMs) {
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    return curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, totalMs) == CURLE_OK;
}

bool HttpSession::SetTimeouts(long connectSeconds, long totalSeconds) {
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    return curl_easy_setopt(handle_, CURLOPT_TIMEOUT, totalSeconds) == CURLE_OK;
}

bool HttpSession::SetHttpVersion(int version) {
    long value = 0;
    switch (version) {
        case 1:
            value = CURL_HTTP_VERSION_1_0;
            break;
        case 2:
            value = CURL_HTTP_VERSION_1_1;
            break;
        case 3:
            value = CURL_HTTP_VERSION_2_0;
            break;
        default:
            // Any other number leaves the version already set on the handle and still reports
            // success.
            return true;
    }
    return curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, value) == CURLE_OK;
}

void HttpSession::SetNoBody(bool on) {
    curl_easy_setopt(handle_, CURLOPT_NOBODY, on ? 1L : 0L);
}

Text HttpSession::ResponseText() const {
    return Utf8ToGbk(BodyBytes());
}

}  // namespace corvane
