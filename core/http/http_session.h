#pragma once

// One libcurl easy handle with its transfer buffers, request header lines and cookie jar.
//
// A session is made for one task: configure it with the setters, `Open` an address, send
// with `SendText` or `SendBytes`, read the results, destroy it. The response body and every
// response header block of the exchange (redirect hops included) collect in memory buffers;
// the upload buffer feeds a request body through libcurl's read callback. With `autoCookies`
// the jar's cookies go out with each request and the Set-Cookie lines of every response come
// back into the jar.
//
// Every handle speaks only HTTP and HTTPS (redirects included), follows at most 30 redirects
// and verifies TLS peers and host names; `SetCaBundle` adds trusted certificates to the
// system's store. The process must have called curl_global_init before the first session.
// A session belongs to one thread at a time and never raises.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/cookie_jar.h"
#include "core/http/reply_provider.h"
#include "core/http/transfer_buffer.h"
#include "core/text/text.h"

namespace corvane {

// The redirects a session follows at most: libcurl's current default (older releases follow
// redirects without limit).
inline constexpr long kSessionMaxRedirects = 30;

// Receives (user value, download total, downloaded, upload total, uploaded); a non-zero
// result aborts the transfer.
using ProgressFunction = int (*)(void* userValue, curl_off_t downloadTotal, curl_off_t downloaded,
                                 curl_off_t uploadTotal, curl_off_t uploaded);

class HttpSession {
  public:
    // Runs `Initialize`.
    HttpSession();
    // Runs `Release`.
    ~HttpSession();
    // libcurl holds pointers to the session and its buffers, so a session never moves.
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // A handle that follows redirects and never uses signals.
    void Initialize();
    // Cleans up the handle and frees the libcurl header list.
    void Release();
    CURL* Handle() const { return handle_; }
    // Releases this session's handle, then takes over the handle, callbacks, buffers and
    // header lines of the session registered as `handle`'s private pointer; that session is
    // left without them. Nothing happens to this session when `handle` carries no session.
    void AdoptHandleState(CURL* handle);
    // A copy of the handle with its options; the caller owns it (curl_easy_cleanup).
    CURL* DuplicateHandle() const;

    // curl_easy_setopt with a long, a pointer, a 64-bit value, a text or the address of
    // bytes. For `SetOptionBytes` the bytes must outlive the transfer.
    CURLcode SetOption(CURLoption option, long value);
    CURLcode SetOption(CURLoption option, int value) {
        return SetOption(option, static_cast<long>(value));
    }
    CURLcode SetOption(CURLoption option, void* value);
    CURLcode SetOptionLarge(CURLoption option, curl_off_t value);
    CURLcode SetOptionText(CURLoption option, const Text& value);
    CURLcode SetOptionBytes(CURLoption option, const Bytes& value);
    CURLcode Perform();

    // curl_easy_getinfo of a long, a double or a text (0, 0.0 or "" when unavailable).
    long InfoLong(CURLINFO info) const;
    double InfoDouble(CURLINFO info) const;
    Text InfoText(CURLINFO info) const;
    // A string-list information (such as CURLINFO_COOKIELIST) copied into `out`.
    CURLcode InfoList(CURLINFO info, std::vector<Text>& out) const;
    // A count-and-pointer-array information (CURLINFO_CERTINFO): the pointers into `out`.
    CURLcode InfoPointerArray(CURLINFO info, std::vector<std::intptr_t>& out) const;

    // With `buffersOnly`: zero the three buffers. Otherwise curl_easy_reset and the set-up
    // of a new handle (redirects followed, no signals) with new buffers.
    void Reset(bool buffersOnly);
    // curl_easy_escape / curl_easy_unescape; "" when they fail.
    Text Escape(const Text& text) const;
    Text Unescape(const Text& text) const;
    // A new handle (after cleaning up any old one) with the buffers and callbacks installed;
    // false when libcurl yields no handle.
    bool CreateHandle(bool followRedirects, bool noSignals);
    // Cleans up the handle and drops the callback registrations and the three buffers.
    void Cleanup();

    Bytes BodyBytes() const;
    // The body up to its first zero byte.
    Text BodyText() const;
    Bytes HeaderBytes() const;
    Text HeaderText() const;
    // Replace or extend the request body fed by the upload buffer; false without a handle.
    bool SetUploadData(const Bytes& data);
    bool AppendUploadData(const Bytes& data);
    // The upload buffer; nullptr before `CreateHandle`.
    TransferBuffer* UploadBuffer() const { return upload_.get(); }

    void SetProgressCallback(ProgressFunction function, void* userValue);
    // A user callback replaces that buffer's own buffering.
    void SetBodyCallback(TransferFunction function, void* userValue);
    void SetUploadCallback(TransferFunction function, void* userValue);
    void SetHeaderCallback(TransferFunction function, void* userValue);

    // Offer gzip only (on), or every encoding libcurl decodes (off).
    void SetGzip(bool on);
    // Makes `lines` the handle's request header list (none when empty).
    void ApplyHeaderLines(const std::vector<Text>& lines);
    // Adds the certificates of the PEM file `path` to the trusted store of every TLS
    // connection; an empty path trusts the system's store alone. A file that cannot be read
    // fails TLS connections instead of silently trusting less.
    CURLcode SetCaBundle(const std::string& path);
    // Refuses response data beyond `bytes` in the body, and as much again in the header
    // blocks, counted after decoding: the transfer stops at once with a write error, and
    // `OverLimit` tells why.
    void SetReceiveLimit(std::size_t bytes);
    bool OverLimit() const;
    // Takes the replies of `provider` instead of the network's (null: the network again).
    void SetReplyProvider(ReplyProvider* provider) { replies_ = provider; }

    // The jar, read and written through the session.
    Text Cookies() const;
    Text CookiesAccess(const std::optional<Text>& text = std::nullopt);
    void MergeResponseCookies(const Text& headerText);
    void SetCookies(const Text& text);
    Text CookieValue(const Text& name, bool withName = false) const;
    void AddCookies(const Text& text);
    bool DeleteCookies(const Text& names);
    void SetAutoCookies(bool on = true);

    // Prepares the next exchange: clears the buffers (and the header lines unless
    // `clearHeaders` is false), sets the address and, for "GET" or an omitted method, a GET,
    // for "POST" a POST. Any other method text leaves the method options as they are (so an
    // upload set with CURLOPT_UPLOAD stays a PUT). True when libcurl took the options.
    bool Open(const std::optional<Text>& method, const Text& url, bool clearHeaders = true);
    bool Open(const Text& url) { return Open(std::nullopt, url); }
    void AddHeader(const Text& name, const Text& value);
    // Header lines from a CR LF separated text; blank lines are dropped.
    void SetHeaders(const Text& text);
    const std::vector<Text>& HeaderLines() const { return headerLines_; }
    // Proxy by type: 1 HTTP, 2 SOCKS4, 3 SOCKS5, 4 SOCKS4a, 5 SOCKS5h; any other type gives
    // libcurl's default proxy handling. True when libcurl took the option.
    bool SetProxy(const Text& address, int type = 1, const Text& user = "",
                  const Text& password = "");

    // Applies the header lines, sends a non-empty body as post fields (which makes the
    // request a POST unless a method was set), sends the jar's cookies with `autoCookies`,
    // performs the transfer and merges the Set-Cookie lines of every response into the jar.
    // True when the transfer succeeded; whatever arrived before a failure stays readable.
    bool SendText(const Text& body);
    bool SendBytes(const Bytes& body);

    void SetFollowRedirects(bool on);
    // Connect and total time-outs in milliseconds (defaults 15000 and 120000) or in seconds
    // (same default numbers, read as seconds). True when the total time-out was taken.
    bool SetTimeoutsMs(long connectMs = 15000, long totalMs = 120000);
    bool SetTimeouts(long connectSeconds = 15000, long totalSeconds = 120000);
    // 1 HTTP/1.0, 2 HTTP/1.1, 3 HTTP/2; any other value changes nothing and gives true.
    bool SetHttpVersion(int version = 2);

    Text ResponseHeaders() const { return HeaderText(); }
    long StatusCode() const;
    Bytes ResponseBody() const { return BodyBytes(); }
    void SetNoBody(bool on);
    // The body read as UTF-8, in GBK.
    Text ResponseText() const;
    Text RedirectUrl() const { return InfoText(CURLINFO_REDIRECT_URL); }
    double TotalTime() const { return InfoDouble(CURLINFO_TOTAL_TIME); }
    Text EffectiveUrl() const { return InfoText(CURLINFO_EFFECTIVE_URL); }
    Text PrimaryIp() const { return InfoText(CURLINFO_PRIMARY_IP); }
    long PrimaryPort() const { return InfoLong(CURLINFO_PRIMARY_PORT); }
    Text LocalIp() const { return InfoText(CURLINFO_LOCAL_IP); }
    long LocalPort() const { return InfoLong(CURLINFO_LOCAL_PORT); }

    // Send the jar's cookies and take in the responses' cookies on every exchange.
    bool autoCookies = false;

  private:
    // Registers the session, sets the signal and redirect options, installs new buffers and
    // restricts protocols and redirects.
    void SetUpHandle(bool followRedirects, bool noSignals);
    // An exchange answered by `replies_`, its bytes going through the transfer callbacks.
    CURLcode PerformFromProvider();

    CURL* handle_ = nullptr;
    ProgressFunction progress_ = nullptr;
    void* progressUserValue_ = nullptr;
    std::unique_ptr<TransferBuffer> body_;
    std::unique_ptr<TransferBuffer> upload_;
    std::unique_ptr<TransferBuffer> header_;
    std::vector<Text> headerLines_;
    CookieJar jar_;
    curl_slist* headerList_ = nullptr;
    // libcurl keeps the pointer to this text for the TLS set-up of each connection.
    std::string caBundle_;
    std::size_t receiveLimit_ = TransferBuffer::kNoLimit;
    ReplyProvider* replies_ = nullptr;
    // The address of the next exchange and, for a provided reply, its status.
    Text url_;
    long providedStatus_ = 0;
};

}  // namespace corvane
