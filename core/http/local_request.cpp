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
constexpr int kGet = 0;
constexpr int kPost = 1;
constexpr int kHead = 2;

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

// The header block of the final response: the last of the blocks libcurl received.
Text LastHeaderBlock(const Text& headerText) {
    constexpr std::string_view kBlockEnd = "\r\n\r\n";
    std::size_t searchEnd = headerText.size();
    if (headerText.ends_with(kBlockEnd)) {
        searchEnd -= kBlockEnd.size();
    }
    const std::size_t previous = headerText.rfind(kBlockEnd, searchEnd == 0 ? 0 : searchEnd - 1);
    if (previous == Text::npos || previous >= searchEnd) {
        return headerText;
    }
    return headerText.substr(previous + kBlockEnd.size());
}

Text RemoveAllCaseInsensitive(Text text, std::string_view needle) {
    for (int guard = 0; guard < 1000; ++guard) {
        const std::int64_t found = FindText(text, needle, 1, true);
        if (found < 1) {
            break;
        }
        text.erase(static_cast<std::size_t>(found - 1), needle.size());
    }
    return text;
}

// The name=value of every "Set-Cookie" line (exactly that letter case), joined by "; ".
Text CookiesFromHeaders(const Text& responseHeaders) {
    std::vector<Text> cookies;
    for (const Text& line : SplitText(responseHeaders, kLineEnd)) {
        if (TextLeftOf(line, ": ") != "Set-Cookie") {
            continue;
        }
        if (line.find(';') == Text::npos) {
            cookies.push_back(TrimText(RemoveAllCaseInsensitive(line, "Set-Cookie:")));
        } else {
            cookies.push_back(TrimText(TextBetween(line, "Set-Cookie:", ";")));
        }
    }
    return JoinText(cookies, "; ");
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

}  // namespace

Bytes LocalRequest(const Text& url, int method, const Text& body,
                   const std::optional<Text>& cookies, Text* cookiesOut, Text* headers,
                   Text* responseHeaders, bool noRedirect, Bytes* bodyBytes, const Text& proxy,
                   bool mergeCookies, bool addDefaultHeaders, bool normaliseHeaderNames,
                   const std::string& caBundle) {
    Text localHeaders;
    Text& lines = headers != nullptr ? *headers : localHeaders;
    Bytes localBody;
    Bytes& sentBody = bodyBytes != nullptr ? *bodyBytes : localBody;

    if (normaliseHeaderNames) {
        lines = NormaliseHeaderNames(lines);
    }
    if (method < 0 || method >= static_cast<int>(kVerbs.size())) {
        method = kGet;
    }
    const bool secure = FindText(TextLeft(url, 8), "https://", 1, true) == 1;
    const Text agent = ChooseAgent(lines);

    HttpSession session;
    if (session.Handle() == nullptr) {
        return {};
    }
    const Text address = ConnectionAddress(url, secure);
    if (address.empty()) {
        return {};
    }
    session.SetCaBundle(caBundle);
    // An empty proxy text makes libcurl ignore the proxy variables of the environment.
    session.SetOptionText(CURLOPT_PROXY, proxy.empty() ? Text() : "http://" + proxy);
    session.SetOptionText(CURLOPT_URL, address);
    session.SetOptionText(CURLOPT_USERAGENT, agent);
    session.SetFollowRedirects(!noRedirect);
    session.SetHttpVersion(2);
    session.SetOption(CURLOPT_CONNECTTIMEOUT, kLocalRequestConnectSeconds);
    session.SetOption(CURLOPT_LOW_SPEED_LIMIT, 1L);
    session.SetOption(CURLOPT_LOW_SPEED_TIME, kLocalRequestStallSeconds);

    if (addDefaultHeaders) {
        AddDefaultLines(lines, url, method);
    }
    if (cookies.has_value() && !cookies->empty()) {
        lines += kLineEnd;
        lines += FindText(*cookies, "Cookie:") >= 1 ? *cookies : "Cookie: " + *cookies;
    }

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
            session.SetOptionText(CURLOPT_CUSTOMREQUEST, kVerbs[static_cast<std::size_t>(method)]);
        }
    }
    session.ApplyHeaderLines(LinesToSend(lines));
    session.Perform();

    const Bytes received = session.ResponseBody();
    const Text block = LastHeaderBlock(session.HeaderText());
    Text setCookies = CookiesFromHeaders(block);
    if (mergeCookies && cookies.has_value()) {
        setCookies = MergeCookieTexts(*cookies, setCookies);
    }
    if (responseHeaders != nullptr) {
        *responseHeaders = block;
    }
    if (cookiesOut != nullptr) {
        *cookiesOut = setCookies;
    }
    return received;
}

}  // namespace corvane
