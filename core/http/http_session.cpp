/*
 * Runs HTTP exchanges on one libcurl easy handle and owns what that handle merely points to: the
 * transfer buffers, the header list and the certificate path. SetUpHandle ties the handle to three
 * heap buffers; Perform then either runs libcurl, which calls ReceiveData and SendData, or has a
 * reply provider's answer fed into the same receiving buffers. Results are read from those buffers
 * and from the handle. Whatever replaces, moves or frees an object the handle points to must keep
 * the handle in step, so the order of steps matters in Release, Reset and AdoptHandleState.
 */
#include "core/http/http_session.h"

#include <algorithm>
#include <utility>

#include "core/http/extra_certificates.h"
#include "core/http/header_text.h"

namespace corvane {
namespace {

// Body and header callback. Nothing may unwind into libcurl: a buffer that cannot grow
// reports 0 bytes taken, which ends the transfer with a write error.
std::size_t ReceiveData(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* buffer = static_cast<TransferBuffer*>(userData);
    const std::size_t chunk = size * count;
    // A user callback takes the piece instead of the buffer, and its result goes straight to
    // libcurl, which ends the transfer when the count differs from the one offered.
    if (buffer->callback != nullptr) {
        return buffer->callback(buffer->userValue, data, chunk);
    }
    try {
        return buffer->Append(data, chunk) ? chunk : 0;
    } catch (...) {
        return 0;
    }
}

std::size_t SendData(char* destination, std::size_t size, std::size_t count, void* userData) {
    auto* buffer = static_cast<TransferBuffer*>(userData);
    const std::size_t room = size * count;
    if (buffer->callback != nullptr) {
        return buffer->callback(buffer->userValue, destination, room);
    }
    // libcurl takes a result of 0 as the end of the request body.
    return buffer->Read(destination, room);
}

Text UpToFirstZero(const Bytes& bytes) {
    // Without a zero byte, find gives npos and substr returns the whole text.
    return bytes.substr(0, bytes.find('\0'));
}

// Hands `bytes` to a receiving buffer in the pieces libcurl would; false when it refuses one.
bool Deliver(TransferBuffer* buffer, const Bytes& bytes) {
    // With a piece size of 16384, 40000 bytes go out as 16384, 16384 and 7232. Empty input makes
    // no call and counts as delivered.
    for (std::size_t at = 0; at < bytes.size(); at += CURL_MAX_WRITE_SIZE) {
        const std::size_t piece = std::min<std::size_t>(CURL_MAX_WRITE_SIZE, bytes.size() - at);
        // libcurl's callbacks take non-const data; the buffer only copies it.
        char* data = const_cast<char*>(bytes.data() + at);
        if (ReceiveData(data, 1, piece, buffer) != piece) {
            return false;
        }
    }
    return true;
}

}  // namespace

HttpSession::HttpSession() {
    Initialize();
}

HttpSession::~HttpSession() {
    Release();
}

void HttpSession::Initialize() {
    CreateHandle(true, true);
}

void HttpSession::Release() {
    // The handle goes before the list because it may still point to it. Clearing the pointer
    // afterwards lets the destructor follow an explicit Release.
    Cleanup();
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
}

void HttpSession::AdoptHandleState(CURL* handle) {
    char* registered = nullptr;
    // SetUpHandle stored the owning session as the private pointer; reading it back is how a bare
    // handle leads to its session.
    if (handle == nullptr || curl_easy_getinfo(handle, CURLINFO_PRIVATE, &registered) != CURLE_OK) {
        return;
    }
    auto* other = reinterpret_cast<HttpSession*>(registered);
    // Adopting from itself would release the very handle it is meant to take over.
    if (other == nullptr || other == this) {
        return;
    }
    // This session's own handle and list must go first, or the assignments below would overwrite
    // and leak them. The cookie jar is not part of the exchange.
    Release();
    handle_ = std::exchange(other->handle_, nullptr);
    progress_ = std::exchange(other->progress_, nullptr);
    progressUserValue_ = std::exchange(other->progressUserValue_, nullptr);
    body_ = std::move(other->body_);
    upload_ = std::move(other->upload_);
    header_ = std::move(other->header_);
    headerLines_ = std::exchange(other->headerLines_, {});
    headerList_ = std::exchange(other->headerList_, nullptr);
    caBundle_ = std::exchange(other->caBundle_, {});
    receiveLimit_ = other->receiveLimit_;
    replies_ = other->replies_;
    url_ = other->url_;
    // The handle still points at the other session; the buffers moved with their addresses.
    curl_easy_setopt(handle_, CURLOPT_PRIVATE, this);
    if (!caBundle_.empty()) {
        // The path text now lives in this object, so the TLS callback needs its new address; the
        // old one belongs to the other session.
        curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, &caBundle_);
    }
}

CURL* HttpSession::DuplicateHandle() const {
    // The copy carries the same callback data pointers, so its transfers use this session's
    // buffers and must not run once those are replaced or freed.
    return handle_ != nullptr ? curl_easy_duphandle(handle_) : nullptr;
}

CURLcode HttpSession::SetOption(CURLoption option, long value) {
    return curl_easy_setopt(handle_, option, value);
}

CURLcode HttpSession::SetOption(CURLoption option, void* value) {
    return curl_easy_setopt(handle_, option, value);
}

CURLcode HttpSession::SetOptionLarge(CURLoption option, curl_off_t value) {
    // curl_easy_setopt is variadic and reads a curl_off_t for these options; where long is 32
    // bits, passing a long would be misread.
    return curl_easy_setopt(handle_, option, value);
}

CURLcode HttpSession::SetOptionText(CURLoption option, const Text& value) {
    if (option == CURLOPT_URL) {
        // Kept because a reply provider is asked by address; a URL set through another setter does
        // not reach it.
        url_ = value;
    }
    return curl_easy_setopt(handle_, option, value.c_str());
}

CURLcode HttpSession::SetOptionBytes(CURLoption option, const Bytes& value) {
    // Only the address is passed, so an option that also needs a length must have it set
    // separately.
    return curl_easy_setopt(handle_, option, value.data());
}

CURLcode HttpSession::Perform() {
    if (handle_ == nullptr) {
        return CURLE_FAILED_INIT;
    }
    if (replies_ != nullptr) {
        return PerformFromProvider();
    }
    return curl_easy_perform(handle_);
}

CURLcode HttpSession::PerformFromProvider() {
    // Cleared first so that an exchange without an answer does not show the previous reply's
    // status.
    providedStatus_ = 0;
    const std::optional<ProvidedReply> reply = replies_->Answer(url_);
    if (!reply) {
        return CURLE_COULDNT_CONNECT;
    }
    providedStatus_ = StatusLineCode(reply->headers);
    // Headers go before the body, and a refused header piece stops the exchange before any body
    // byte is delivered.
    if (!Deliver(header_.get(), reply->headers) || !Deliver(body_.get(), reply->body)) {
        return CURLE_WRITE_ERROR;
    }
    return CURLE_OK;
}

long HttpSession::StatusCode() const {
    // A provided reply never passes through the handle, so libcurl has no response code for it.
    return replies_ != nullptr ? providedStatus_ : InfoLong(CURLINFO_RESPONSE_CODE);
}

void HttpSession::SetReceiveLimit(std::size_t bytes) {
    // Remembered as well as applied, because SetUpHandle gives the limit to the buffers it creates
    // later. The upload buffer gets none.
    receiveLimit_ = bytes;
    for (TransferBuffer* buffer : {body_.get(), header_.get()}) {
        if (buffer != nullptr) {
            buffer->limit = bytes;
        }
    }
}

bool HttpSession::OverLimit() const {
    return (body_ != nullptr && body_->Overflowed()) ||
           (header_ != nullptr && header_->Overflowed());
}

long HttpSession::InfoLong(CURLINFO info) const {
    long value = 0;
    if (handle_ == nullptr) {
        return 0;
    }
    return curl_easy_getinfo(handle_, info, &value) == CURLE_OK ? value : 0;
}

double HttpSession::InfoDouble(CURLINFO info) const {
    double value = 0.0;
    if (handle_ == nullptr) {
        return 0.0;
    }
    return curl_easy_getinfo(handle_, info, &value) == CURLE_OK ? value : 0.0;
}

Text HttpSession::InfoText(CURLINFO info) const {
    char* value = nullptr;
    // libcurl can succeed and still give a null pointer, for instance when there was no redirect,
    // and a text must not be built from null.
    if (handle_ == nullptr || curl_easy_getinfo(handle_, info, &value) != CURLE_OK ||
        value == nullptr) {
        return "";
    }
    return value;
}

CURLcode HttpSession::InfoList(CURLINFO info, std::vector<Text>& out) const {
    curl_slist* list = nullptr;
    if (handle_ == nullptr) {
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    const CURLcode code = curl_easy_getinfo(handle_, info, &list);
    for (const curl_slist* item = list; item != nullptr; item = item->next) {
        out.emplace_back(item->data != nullptr ? item->data : "");
    }
    // Correct only for lists the caller owns, such as CURLINFO_COOKIELIST. After a failed call the
    // list is still null, which the free function accepts.
    curl_slist_free_all(list);
    return code;
}

CURLcode HttpSession::InfoPointerArray(CURLINFO info, std::vector<std::intptr_t>& out) const {
    curl_certinfo* array = nullptr;
    if (handle_ == nullptr) {
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    const CURLcode code = curl_easy_getinfo(handle_, info, &array);
    if (code == CURLE_OK && array != nullptr) {
        for (int k = 0; k < array->num_of_certs; ++k) {
            // These pointers lead into memory libcurl owns: they must not be freed, nor used after
            // the handle is cleaned up.
            out.push_back(reinterpret_cast<std::intptr_t>(array->certinfo[k]));
        }
    }
    return code;
}

void HttpSession::Reset(bool buffersOnly) {
    if (buffersOnly) {
        for (TransferBuffer* buffer : {body_.get(), upload_.get(), header_.get()}) {
            if (buffer != nullptr) {
                buffer->Clear();
            }
        }
        return;
    }
    if (handle_ == nullptr) {
        CreateHandle(true, true);
        return;
    }
    // Makes the handle forget its pointers to the buffers and the certificate path before those
    // are replaced and cleared below. The receive limit, cookie jar and reply provider stay.
    curl_easy_reset(handle_);
    progress_ = nullptr;
    progressUserValue_ = nullptr;
    caBundle_.clear();
    SetUpHandle(true, true);
}

Text HttpSession::Escape(const Text& text) const {
    char* escaped = curl_easy_escape(handle_, text.c_str(), 0);
    if (escaped == nullptr) {
        return "";
    }
    Text result = escaped;
    curl_free(escaped);
    return result;
}

Text HttpSession::Unescape(const Text& text) const {
    int length = 0;
    char* unescaped = curl_easy_unescape(handle_, text.c_str(), 0, &length);
    if (unescaped == nullptr) {
        return "";
    }
    // The length is passed explicitly because decoding can yield zero bytes: "a%00b" becomes three
    // characters.
    Text result(unescaped, static_cast<std::size_t>(length));
    curl_free(unescaped);
    return result;
}

bool HttpSession::CreateHandle(bool followRedirects, bool noSignals) {
    if (handle_ != nullptr) {
        Cleanup();
    }
    handle_ = curl_easy_init();
    if (handle_ == nullptr) {
        return false;
    }
    SetUpHandle(followRedirects, noSignals);
    return true;
}

void HttpSession::SetUpHandle(bool followRedirects, bool noSignals) {
    curl_easy_setopt(handle_, CURLOPT_PRIVATE, this);
    if (noSignals) {
        // Keeps libcurl from using signals for time-outs, which is unsafe in a program with
        // several threads.
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    }
    if (followRedirects) {
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    }
    // Heap buffers keep their addresses when AdoptHandleState moves the owning pointers, so the
    // pointers given to libcurl here stay valid.
    body_ = std::make_unique<TransferBuffer>();
    body_->limit = receiveLimit_;
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, ReceiveData);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, body_.get());
    header_ = std::make_unique<TransferBuffer>();
    header_->limit = receiveLimit_;
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, ReceiveData);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, header_.get());
    upload_ = std::make_unique<TransferBuffer>();
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, SendData);
    curl_easy_setopt(handle_, CURLOPT_READDATA, upload_.get());
    // Addresses come from servers and documents: a reply must not lead the handle to a local
    // file or another protocol, nor round a redirect loop until the time-out.
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, kSessionMaxRedirects);
}

void HttpSession::Cleanup() {
    if (handle_ != nullptr) {
        // Comes before the buffers are freed, since the handle holds plain pointers to them. The
        // header list is left to Release.
        curl_easy_cleanup(handle_);
        handle_ = nullptr;
    }
    progress_ = nullptr;
    progressUserValue_ = nullptr;
    body_.reset();
    upload_.reset();
    header_.reset();
}

Bytes HttpSession::BodyBytes() const {
    return body_ != nullptr ? body_->Content() : Bytes();
}

Text HttpSession::BodyText() const {
    return UpToFirstZero(BodyBytes());
}

Bytes HttpSession::HeaderBytes() const {
    return header_ != nullptr ? header_->Content() : Bytes();
}

Text HttpSession::HeaderText() const {
    return UpToFirstZero(HeaderBytes());
}

bool HttpSession::SetUploadData(const Bytes& data) {
    if (upload_ == nullptr) {
        return false;
    }
    // Clearing first makes this a replacement; AppendUploadData skips that step and so extends the
    // body.
    upload_->Clear();
    upload_->Append(data.data(), data.size());
    return true;
}

bool HttpSession::AppendUploadData(const Bytes& data) {
    if (upload_ == nullptr) {
        return false;
    }
    upload_->Append(data.data(), data.size());
    return true;
}

void HttpSession::SetProgressCallback(ProgressFunction function, void* userValue) {
    progress_ = function;
    progressUserValue_ = userValue;
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, function);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, userValue);
    // libcurl leaves progress reporting off by default and would not call the function without
    // this.
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
}

void HttpSession::SetBodyCallback(TransferFunction function, void* userValue) {
    if (body_ != nullptr) {
        // Stored in the buffer, not the handle: ReceiveData checks it for each piece, a null
        // function restores buffering, and a full Reset drops it with the old buffer.
        body_->callback = function;
        body_->userValue = userValue;
    }
}

void HttpSession::SetUploadCallback(TransferFunction function, void* userValue) {
    if (upload_ != nullptr) {
        upload_->callback = function;
        upload_->userValue = userValue;
    }
}

void HttpSession::SetHeaderCallback(TransferFunction function, void* userValue) {
    if (header_ != nullptr) {
        header_->callback = function;
        header_->userValue = userValue;
    }
}

void HttpSession::SetGzip(bool on) {
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, on ? "gzip" : "");
}

void HttpSession::ApplyHeaderLines(const std::vector<Text>& lines) {
    curl_slist* list = nullptr;
    for (const Text& line : lines) {
        // A failed append returns null and leaves the old list intact, so the result is checked
        // before it replaces `list`.
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) {
            break;
        }
        list = longer;
    }
    // The handle keeps only the pointer, so it gets the new list before the old one is freed. No
    // lines give a null list, which removes the custom headers.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(headerList_);
    headerList_ = list;
}

CURLcode HttpSession::SetCaBundle(const std::string& path) {
    caBundle_ = path;
    // Passes the member's address, not that of `path`, because libcurl reads the text later, when
    // it sets up a TLS connection.
    return TrustExtraCertificates(handle_, &caBundle_);
}

}  // namespace corvane
