#include "core/http/local_request.h"

#include <array>
#include <memory>
#include <string_view>

#include "core/http/header_text.h"
#include "core/http/http_session.h"
#include "core/http/url_parts.h"
#include "core/text/cutters.h"

namespace corvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr std::array<const char*, 8> kVerbs = {"GET",     "POST",   "HEAD",  "PUT",
                                               "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr int kGet = kMethodGet;
constexpr int kPost = kMethodPost;
constexpr int kHead = kMethodHead;

// The agent named by a "User-Agent:" line of `headers`, else the fixed one.
Text ChooseAgent(const Text& headers) {
    if (!HasHeader(headers, "User-Agent:")) {
        return Text(kDefaultAgent);
    }
    Text agent = TrimText(TextBetween(headers + Text(kLineEnd), "User-Agent:", kLineEnd));
    if (agent.empty()) {
        agent = TrimText(TextRightOf(headers, ":", -1));
    }
    // libcurl writes the agent as one header line of its own.
    return agent.substr(0, agent.find_first_of("\r\n"));
}

// Whether one of the CR LF separated lines starts with `name` (with its colon), in any
// letter case: the test libcurl makes before adding a line of its own.
bool HasLineNamed(const Text& headers, std::string_view name) {
    for (const Text& line : SplitText(headers, kLineEnd)) {
        if (FindText(line, name, 1, true) == 1) {
            return true;
        }
    }
    return false;
}

// The request lines for libcurl: the caller's lines, then an empty "Name:" for each line
// libcurl would otherwise add of its own accord, which removes it.
std::vector<Text> LinesToSend(const Text& headers) {
    std::vector<Text> lines;
    for (Text& line : SplitText(headers, kLineEnd)) {
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    for (const char* own : {"Accept:", "Content-Type:", "Expect:", "Proxy-Connection:"}) {
        if (!HasLineNamed(headers, own)) {
            lines.emplace_back(own);
        }
    }
    return lines;
}

// The address libcurl connects to, made of the parts a connection takes; empty when libcurl
// cannot read it (the request cannot be opened).
Text ConnectionAddress(const Text& url, bool secure) {
    int port = UrlPort(url);
    if (port == 0) {
        // No usable port number: the scheme's own, as for an address without one.
        port = secure ? 443 : 80;
    }
    Text address = Text(secure ? "https://" : "http://") + UrlHost(url) + ":" +
                   std::to_string(port) + UrlPath(url);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (parsed == nullptr ||
        curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return "";
    }
    return address;
}

void AddDefaultLines(Text& headers, const Text& url, int method) {
    if (headers.empty()) {
        headers = "Accept: */*";
    }
    AppendMissingHeader(headers, "Accept:", "Accept: */*");
    AppendMissingHeader(headers, "Referer:", "Referer: " + url);
    AppendMissingHeader(headers, "Accept-Language:", "Accept-Language: zh-cn");
    if (method == kPost) {
        AppendMissingHeader(headers,
                            "Content-Type:", "Content-Type: application/x-www-form-urlencoded");
    }
}

// Where the request goes, through what, and how long it may take.
void ConfigureSession(HttpSession& session, const LocalRequestOptions& options, const Text& address,
                      const Text& agent) {
    session.SetCaBundle(options.caBundle);
    session.SetReceiveLimit(options.maxBodyBytes);
    session.SetReplyProvider(options.replies);
    // An empty proxy text makes libcurl ignore the proxy variables of the environment.
    session.SetOptionText(CURLOPT_PROXY,
                          options.proxy.empty() ? Text() : "http://" + options.proxy);
    session.SetOptionText(CURLOPT_URL, address);
    session.SetOptionText(CURLOPT_USERAGENT, agent);
    session.SetFollowRedirects(!options.noRedirect);
    session.SetHttpVersion(2);
    session.SetOption(CURLOPT_CONNECTTIMEOUT, options.connectSeconds);
    session.SetOption(CURLOPT_LOW_SPEED_LIMIT, 1L);
    session.SetOption(CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    session.SetOption(CURLOPT_TIMEOUT, options.totalSeconds);
}

// The verb, and for all but GET and HEAD the body: `sentBody`, or when that is empty, the
// caller's body text up to its first NUL (which `sentBody` then holds).
void SetMethod(HttpSession& session, int method, const Text& body, Bytes& sentBody) {
    if (method == kHead) {
        // A HEAD reply has no body to wait for, and the request has none to send.
        session.SetNoBody(true);
    } else if (method != kGet) {
        if (sentBody.empty()) {
            sentBody = body.substr(0, body.find('\0'));
        }
        session.SetOptionLarge(CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(sentBody.size()));
        session.SetOptionBytes(CURLOPT_COPYPOSTFIELDS, sentBody);
        if (method != kPost) {
            session.SetOptionText(CURLOPT_CUSTOMREQUEST, MethodVerb(method));
        }
    }
}

}  // namespace

int ClampMethod(int method) {
    return method >= 0 && method < static_cast<int>(kVerbs.size()) ? method : kGet;
}

const char* MethodVerb(int method) {
    return kVerbs[static_cast<std::size_t>(ClampMethod(method))];
}

Bytes LocalRequest(const Text& url, const LocalRequestOptions& options) {
    Text localHeaders;
    Text& lines = options.headers != nullptr ? *options.headers : localHeaders;
    Bytes localBody;
    Bytes& sentBody = options.bodyBytes != nullptr ? *options.bodyBytes : localBody;
    const std::optional<Text>& cookies = options.cookies;

    if (options.normaliseHeaderNames) {
        lines = NormaliseHeaderNames(lines);
    }
    const int method = ClampMethod(options.method);
    const bool secure = FindText(TextLeft(url, 8), "https://", 1, true) == 1;
    const Text agent = ChooseAgent(lines);

    std::optional<HttpSession> own;
    if (options.session != nullptr) {
        options.session->Reset(false);
    } else {
        own.emplace();
    }
    HttpSession& session = options.session != nullptr ? *options.session : *own;
    if (session.Handle() == nullptr) {
        return {};
    }
    const Text address = ConnectionAddress(url, secure);
    if (address.empty()) {
        return {};
    }
    ConfigureSession(session, options, address, agent);

    if (options.addDefaultHeaders) {
        AddDefaultLines(lines, url, method);
    }
    if (cookies.has_value() && !cookies->empty()) {
        lines += kLineEnd;
        lines += FindText(*cookies, "Cookie:") >= 1 ? *cookies : "Cookie: " + *cookies;
    }

    SetMethod(session, method, options.body, sentBody);
    session.ApplyHeaderLines(LinesToSend(lines));
    session.Perform();
    if (session.OverLimit()) {
        return {};
    }

    const Bytes received = session.ResponseBody();
    const Text block = LastHeaderBlock(session.HeaderText());
    Text setCookies = CookiesFromHeaders(block);
    if (options.mergeCookies && cookies.has_value()) {
        setCookies = MergeCookieTexts(*cookies, setCookies);
    }
    if (options.responseHeaders != nullptr) {
        *options.responseHeaders = block;
    }
    if (options.cookiesOut != nullptr) {
        *options.cookiesOut = setCookies;
    }
    return received;
}

}  // namespace corvane
