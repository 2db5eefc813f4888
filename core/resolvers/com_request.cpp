#include "core/resolvers/com_request.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "core/http/header_text.h"
#include "core/http/local_request.h"
#include "core/text/base64.h"
#include "core/text/cutters.h"

namespace corvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// One request line for libcurl's list; an empty value needs the "Name;" form, since "Name:"
// would remove the line.
Text RequestLine(const Text& name, const Text& value) {
    return value.empty() ? name + ";" : name + ": " + value;
}

bool HoldsLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The name and value of every line of `headers` that is set on the request, in order.
std::vector<Text> LinesFromHeaders(const Text& headers) {
    std::vector<Text> pieces;
    if (headers.find(kLineEnd) == Text::npos) {
        if (!headers.empty()) {
            pieces.push_back(headers);
        }
    } else {
        pieces = SplitText(headers, kLineEnd);
    }
    std::vector<Text> lines;
    for (const Text& piece : pieces) {
        const std::size_t colon = piece.find(':');
        if (piece.empty() || colon == Text::npos) {
            continue;
        }
        const Text name = TrimText(piece.substr(0, colon));
        const Text value = TrimText(piece.substr(colon + 1));
        // The connection is kept alive anyway; a stray line end would start a line of its own.
        if ((name == "Connection" && value == "keep-alive") || name.empty() || HoldsLineEnd(name) ||
            HoldsLineEnd(value)) {
            continue;
        }
        lines.push_back(RequestLine(name, value));
    }
    return lines;
}

// Whether one of the lines is named `name` (with its colon or semicolon), in any letter case.
bool SetsLine(const std::vector<Text>& lines, std::string_view name) {
    for (const Text& line : lines) {
        if (line.size() > name.size() && FindText(line, name, 1, true) == 1 &&
            (line[name.size()] == ':' || line[name.size()] == ';')) {
            return true;
        }
    }
    return false;
}

void AddDefaultLines(Text& headers, const Text& url, int method) {
    AppendMissingHeader(headers, "Accept:", "Accept: */*");
    AppendMissingHeader(headers, "Referer:", "Referer: " + url);
    AppendMissingHeader(headers, "Accept-Language:", "Accept-Language: zh-cn");
    AppendMissingHeader(
        headers, "User-Agent:", "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    if (method == kMethodPost) {
        AppendMissingHeader(headers,
                            "Content-Type:", "Content-Type: application/x-www-form-urlencoded");
    }
}

void SetTimeouts(HttpSession& session, const ComRequestOptions& options) {
    const std::optional<long> each = ComRequestTimeoutMs(options.timeoutSeconds);
    const long connectMs = each.value_or(options.ownConnectMs);
    const long stallMs = each.value_or(options.ownStallMs);
    session.SetOption(CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    // A transfer (sending or receiving) that moves no byte for the whole period is given up.
    session.SetOption(CURLOPT_LOW_SPEED_LIMIT, 1L);
    session.SetOption(CURLOPT_LOW_SPEED_TIME, std::max(1L, stallMs / 1000));
}

void SetCredentials(HttpSession& session, const Text& user, const Text& password, int target) {
    if (target == kCredentialsForProxy) {
        session.SetOptionText(CURLOPT_PROXYUSERNAME, user);
        session.SetOptionText(CURLOPT_PROXYPASSWORD, password);
        session.SetOption(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    } else if (target == kCredentialsForServer) {
        // Offered when the server asks for them, never sent ahead.
        session.SetOptionText(CURLOPT_USERNAME, user);
        session.SetOptionText(CURLOPT_PASSWORD, password);
        session.SetOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
}

// The caller's cookies without a leading "Cookie:" name.
std::optional<Text> CookieText(const std::optional<Text>& cookies) {
    std::optional<Text> cookieText = cookies;
    if (cookieText.has_value() && HasHeader(*cookieText, "Cookie:")) {
        cookieText = TrimText(RemoveTextAnyCase(*cookieText, "Cookie:"));
    }
    return cookieText;
}

// After the lines already in `lines`: the cookies, the caller's header lines, and the lines
// that keep libcurl's own out.
void AddRequestLines(std::vector<Text>& lines, const std::optional<Text>& cookieText,
                     const Text& headers) {
    if (cookieText.has_value() && !HoldsLineEnd(*cookieText)) {
        lines.push_back(RequestLine("Cookie", TrimText(*cookieText)));
    }
    for (Text& line : LinesFromHeaders(headers)) {
        lines.push_back(std::move(line));
    }
    // libcurl adds these lines of its own accord unless the request names them; an empty
    // "Name:" line keeps them out.
    for (const char* own : {"Accept", "Content-Type", "Expect", "Proxy-Connection"}) {
        if (!SetsLine(lines, own)) {
            lines.push_back(Text(own) + ":");
        }
    }
}

// The verb and the body: `bodyBytes`, else the body text up to its first NUL. A GET that
// carries a body is sent with its verb named.
void SetMethod(HttpSession& session, int method, const ComRequestOptions& options) {
    const Bytes& bodyBytes = options.bodyBytes;
    const Bytes payload =
        bodyBytes.empty() ? options.body.substr(0, options.body.find('\0')) : bodyBytes;
    if (method == kMethodHead) {
        session.SetNoBody(true);
    } else if (method == kMethodPost || !payload.empty()) {
        session.SetOptionLarge(CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(payload.size()));
        session.SetOptionBytes(CURLOPT_COPYPOSTFIELDS, payload);
    }
    if (method != kMethodPost && method != kMethodHead &&
        (method != kMethodGet || !payload.empty())) {
        session.SetOptionText(CURLOPT_CUSTOMREQUEST, MethodVerb(method));
    }
}

// What the exchange gives the caller besides the body.
void HandBack(const ComRequestOptions& options, const Text& block, int status,
              const std::optional<Text>& cookieText) {
    Text setCookies = CookiesFromHeaders(block);
    if (options.mergeCookies && cookieText.has_value()) {
        setCookies = MergeCookieTexts(*cookieText, setCookies);
    }
    if (options.responseHeaders != nullptr) {
        *options.responseHeaders = block;
    }
    if (options.statusOut != nullptr) {
        *options.statusOut = status;
    }
    if (options.cookiesOut != nullptr) {
        *options.cookiesOut = setCookies;
    }
}

}  // namespace

std::optional<long> ComRequestTimeoutMs(int timeoutSeconds) {
    if (timeoutSeconds == -1) {
        return std::nullopt;
    }
    return timeoutSeconds >= 1 ? static_cast<long>(timeoutSeconds) * 1000 : 15000L;
}

Bytes ComRequest(const Text& url, const ComRequestOptions& options) {
    const int method = ClampMethod(options.method);
    const Text& proxy = options.proxy;
    const Text& proxyUser = options.proxyUser;
    const Text& proxyPassword = options.proxyPassword;
    std::unique_ptr<HttpSession> ownSession;
    HttpSession* session = options.requestObject;
    if (session == nullptr) {
        ownSession = std::make_unique<HttpSession>();
        session = ownSession.get();
    } else {
        // The handle keeps its connections; nothing of an earlier exchange's set-up stays.
        session->Reset(false);
    }
    if (session->Handle() == nullptr) {
        return {};
    }

    session->SetCaBundle(options.caBundle);
    session->SetReceiveLimit(options.maxBodyBytes);
    session->SetReplyProvider(options.replies);
    session->SetHttpVersion(2);
    SetTimeouts(*session, options);
    // An empty proxy text makes libcurl ignore the proxy variables of the environment.
    session->SetOptionText(CURLOPT_PROXY, proxy);
    session->SetOptionText(CURLOPT_URL, url);
    session->SetFollowRedirects(!options.noRedirect);

    Text h = options.headers;
    if (options.addDefaultHeaders) {
        AddDefaultLines(h, url, method);
    }
    if (options.normaliseHeaderNames) {
        h = NormaliseHeaderNames(h);
    }

    std::vector<Text> lines;
    if (!proxy.empty() && !proxyUser.empty()) {
        SetCredentials(*session, proxyUser, proxyPassword, options.proxyCredentialTarget);
        if (options.proxyCredentialTarget == kCredentialsForProxy) {
            lines.push_back("Proxy-Authorization: Basic " +
                            Base64Encode(proxyUser + ":" + proxyPassword));
        }
    }
    const std::optional<Text> cookieText = CookieText(options.cookies);
    AddRequestLines(lines, cookieText, h);
    session->ApplyHeaderLines(lines);
    SetMethod(*session, method, options);

    const bool sent = session->Perform() == CURLE_OK;
    const Bytes received = sent ? session->ResponseBody() : Bytes();
    const Text block = sent ? LastHeaderBlock(session->HeaderText()) : Text();
    const int status = sent ? static_cast<int>(session->StatusCode()) : 0;

    HandBack(options, block, status, cookieText);
    return received;
}

}  // namespace corvane
