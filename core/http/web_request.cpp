#include "core/http/web_request.h"

#include <optional>

#include "core/http/header_text.h"
#include "core/http/http_session.h"

namespace corvane {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:88.0) Gecko/20100101 Firefox/88.0";

void AddDefaultHeaders(Text& headers, const Text& url, bool post) {
    AppendMissingHeader(headers, "Accept:", "Accept: */*");
    AppendMissingHeader(headers, "Referer:", "Referer: " + url);
    AppendMissingHeader(headers, "Accept-Language:", "Accept-Language: zh-cn");
    AppendMissingHeader(headers, "User-Agent:", Text("User-Agent: ") + Text(kUserAgent));
    if (post) {
        AppendMissingHeader(headers,
                            "Content-Type:", "Content-Type: application/x-www-form-urlencoded");
    }
}

}  // namespace

WebResponse WebRequest(const Text& url, const WebRequestOptions& options) {
    Text localHeaders;
    Text& lines = options.headers != nullptr ? *options.headers : localHeaders;
    const int method = options.method;

    HttpSession session;
    session.SetCaBundle(options.caBundle);
    session.SetReceiveLimit(options.maxBodyBytes);
    session.SetReplyProvider(options.replies);
    session.SetGzip(true);
    session.autoCookies = true;
    session.SetFollowRedirects(true);
    session.SetTimeouts(options.timeoutSeconds, options.timeoutSeconds);

    // A method text other than "GET" and "POST" leaves the handle's method alone: the upload
    // mode of a PUT stays in force, and any other number keeps the fresh handle's GET.
    std::optional<Text> methodText;
    switch (method) {
        case 0:
            methodText = "GET";
            break;
        case 1:
            methodText = "POST";
            break;
        case 3:
            // The upload buffer is empty, so the PUT carries an empty body.
            session.SetOption(CURLOPT_UPLOAD, 1L);
            session.SetOptionLarge(CURLOPT_INFILESIZE_LARGE, 0);
            methodText = "PUT";
            break;
        default:
            methodText = "";
            break;
    }
    if (options.noRedirect) {
        session.SetFollowRedirects(false);
    }
    if (options.addDefaultHeaders) {
        AddDefaultHeaders(lines, url, method == 1);
    }
    session.AddCookies(options.cookies);
    const Text givenCookies = session.Cookies();
    session.Open(methodText, url, true);
    session.SetHeaders(lines);
    session.SendText(options.body);

    if (session.OverLimit()) {
        // What came before the limit is a part of something too large, and no reply.
        return WebResponse{{}, givenCookies, {}, true};
    }
    return WebResponse{session.ResponseBody(), session.Cookies(), session.ResponseHeaders()};
}

}  // namespace corvane
