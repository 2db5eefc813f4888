#include "core/installer/range_fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "core/http/extra_certificates.h"
#include "core/process/write_all.h"

namespace corvane {
namespace {

// One request under way: the range it asks for and what its answer said so far.
struct Transfer {
    ByteRange range{};
    int fd = -1;
    std::string* memory = nullptr;  // the body goes here instead when set
    const PackageIdentity* expected = nullptr;
    long status = 0;
    std::uint64_t rangeFrom = 0;
    std::uint64_t rangeTo = 0;  // exclusive
    std::uint64_t total = 0;
    bool sawRange = false;
    std::string etag;
    std::string lastModified;
    std::uint64_t written = 0;
    bool checked = false;
    FetchFault fault = FetchFault::None;
    std::string error;
    std::atomic<std::uint64_t>* counter = nullptr;
    curl_slist* headers = nullptr;
};

std::string Trimmed(std::string_view text) {
    const std::size_t from = text.find_first_not_of(" \t");
    const std::size_t to = text.find_last_not_of(" \t\r\n");
    return from == std::string_view::npos ? std::string()
                                          : std::string(text.substr(from, to - from + 1));
}

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect): what the earlier one said no longer counts.
        t->sawRange = false;
        t->etag.clear();
        t->lastModified.clear();
        const std::size_t space = line.find(' ');
        t->status = space == std::string_view::npos
                        ? 0
                        : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (StartsWithNoCase(line, "content-range:")) {
        unsigned long long from = 0, to = 0, total = 0;
        const std::string value = Trimmed(line.substr(14));
        if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu", &from, &to, &total) == 3) {
            t->sawRange = true;
            t->rangeFrom = from;
            t->rangeTo = to + 1;
            t->total = total;
        }
    } else if (StartsWithNoCase(line, "etag:")) {
        t->etag = Trimmed(line.substr(5));
    } else if (StartsWithNoCase(line, "last-modified:")) {
        t->lastModified = Trimmed(line.substr(14));
    }
    return size * count;
}

// Judges the answer's head before its first byte is kept.
bool CheckAnswer(Transfer& t) {
    if (t.status == 200) {
        t.fault = FetchFault::NoRanges;
        t.error = "the server answered a range with the whole package";
        return false;
    }
    if (t.status != 206 || !t.sawRange) {
        t.fault = FetchFault::Network;
        t.error = "the server answered a range with status " + std::to_string(t.status);
        return false;
    }
    const PackageIdentity& expected = *t.expected;
    const bool changed = (expected.size != 0 && t.total != expected.size) ||
                         (!expected.etag.empty() && !t.etag.empty() && t.etag != expected.etag) ||
                         (!expected.etag.empty() && t.etag.empty()) ||
                         (!expected.lastModified.empty() && !t.lastModified.empty() &&
                          t.lastModified != expected.lastModified);
    if (changed) {
        t.fault = FetchFault::Changed;
        t.error = "the package changed on the server while it was being read (ETag " +
                  expected.etag + " became " + t.etag + ")";
        return false;
    }
    if (t.rangeFrom != t.range.first || t.rangeTo != t.range.second) {
        t.fault = FetchFault::Network;
        t.error = "the server sent another range than the one asked for";
        return false;
    }
    return true;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->checked) {
        if (!CheckAnswer(*t)) {
            return 0;
        }
        t->checked = true;
    }
    if (t->written + n > t->range.second - t->range.first) {
        t->fault = FetchFault::Network;
        t->error = "the server sent more than the range asked for";
        return 0;
    }
    if (t->memory != nullptr) {
        t->memory->append(data, n);
    } else {
        if (!WriteAllAt(t->fd, t->range.first + t->written, std::string_view(data, n))) {
            t->fault = FetchFault::Network;
            t->error = std::string("cannot write the fetched bytes: ") + std::strerror(errno);
            return 0;
        }
    }
    t->written += n;
    if (t->counter != nullptr) {
        *t->counter += n;
    }
    return n;
}

CURL* NewHandle(const RemotePackage& package, Transfer& t, std::chrono::seconds stallLimit) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        return nullptr;
    }
    curl_easy_setopt(handle, CURLOPT_URL, package.url.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallLimit.count()));
    const std::string range =
        std::to_string(t.range.first) + "-" + std::to_string(t.range.second - 1);
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    if (!package.userAgent.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, package.userAgent.c_str());
    }
    if (!package.referer.empty()) {
        curl_easy_setopt(handle, CURLOPT_REFERER, package.referer.c_str());
    }
    TrustExtraCertificates(handle, &package.caBundle);
    for (const std::string& line : package.headerLines) {
        t.headers = curl_slist_append(t.headers, line.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, &t);
    return handle;
}

struct MultiCloser {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Takes the transfers that ended off `running`; false with the fault and the reason when one
// of them did not bring its whole range.
bool CollectFinished(CURLM* multi, int& running, FetchFault& fault, std::string& error) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        Transfer* t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        --running;
        const bool whole = message->data.result == CURLE_OK && t->checked &&
                           t->written == t->range.second - t->range.first;
        if (!whole) {
            fault = t->fault != FetchFault::None ? t->fault : FetchFault::Network;
            error = !t->error.empty() ? t->error
                    : message->data.result != CURLE_OK
                        ? std::string("the range request failed: ") +
                              curl_easy_strerror(message->data.result)
                        : "the server ended a range early";
            return false;
        }
    }
    return true;
}

// Runs the transfers, `connections` at a time. Each writes into fd or its memory.
bool RunTransfers(const RemotePackage& package, std::deque<Transfer>& transfers,
                  const FetchOptions& options, FetchFault& fault, std::string& error) {
    std::unique_ptr<CURLM, MultiCloser> multi(curl_multi_init());
    if (!multi) {
        fault = FetchFault::Network;
        error = "libcurl cannot start";
        return false;
    }
    std::atomic<std::uint64_t> counter{0};
    std::size_t next = 0;
    int running = 0;
    std::vector<CURL*> handles;
    auto cleanup = [&] {
        for (CURL* handle : handles) {
            curl_multi_remove_handle(multi.get(), handle);
            curl_easy_cleanup(handle);
        }
        for (Transfer& t : transfers) {
            curl_slist_free_all(t.headers);
            t.headers = nullptr;
        }
    };
    auto startMore = [&]() -> bool {
        while (running < std::max(1, options.connections) && next < transfers.size()) {
            Transfer& t = transfers[next++];
            t.counter = &counter;
            CURL* handle = NewHandle(package, t, options.stallLimit);
            if (handle == nullptr) {
                return false;
            }
            handles.push_back(handle);
            curl_multi_add_handle(multi.get(), handle);
            ++running;
        }
        return true;
    };
    auto fail = [&](FetchFault why, std::string text) {
        cleanup();
        fault = why;
        error = std::move(text);
        return false;
    };
    if (!startMore()) {
        return fail(FetchFault::Network, "libcurl cannot start");
    }
    std::uint64_t reported = 0;
    while (running > 0) {
        if (options.cancel != nullptr && options.cancel->load()) {
            return fail(FetchFault::Cancelled, "stopped");
        }
        int active = 0;
        curl_multi_perform(multi.get(), &active);
        FetchFault why = FetchFault::None;
        std::string text;
        if (!CollectFinished(multi.get(), running, why, text)) {
            return fail(why, std::move(text));
        }
        if (!startMore()) {
            return fail(FetchFault::Network, "libcurl cannot start");
        }
        if (options.progress && counter.load() != reported) {
            reported = counter.load();
            options.progress(reported);
        }
        if (running > 0) {
            curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        }
    }
    cleanup();
    fault = FetchFault::None;
    return true;
}

}  // namespace

std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<ByteRange> merged;
    for (const ByteRange& range : ranges) {
        if (range.first >= range.second) {
            continue;
        }
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

ServerAnswer ProbePackage(const RemotePackage& package, std::chrono::seconds timeout) {
    ServerAnswer answer;
    std::string body;
    Transfer t;
    t.range = {0, 1};
    t.memory = &body;
    PackageIdentity anything;
    t.expected = &anything;
    CURL* handle = NewHandle(package, t, timeout);
    if (handle == nullptr) {
        answer.fault = FetchFault::Network;
        answer.error = "libcurl cannot start";
        return answer;
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    const CURLcode code = curl_easy_perform(handle);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_cleanup(handle);
    curl_slist_free_all(t.headers);
    answer.identity.etag = t.etag;
    answer.identity.lastModified = t.lastModified;
    if (t.status == 200) {
        // Only the first byte was wanted: the transfer was cut on purpose.
        answer.fault = FetchFault::NoRanges;
        answer.error = "the server does not honour ranges";
        answer.identity.size = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        return answer;
    }
    if (code != CURLE_OK || !t.checked) {
        answer.fault = FetchFault::Network;
        answer.error = !t.error.empty() ? t.error
                                        : std::string("the package's server cannot be asked: ") +
                                              curl_easy_strerror(code);
        return answer;
    }
    answer.identity.size = t.total;
    return answer;
}

bool FetchRanges(const RemotePackage& package, const std::vector<ByteRange>& ranges, int fd,
                 const FetchOptions& options, FetchFault& fault, std::string& error) {
    std::deque<Transfer> transfers;
    const std::uint64_t piece = std::max<std::uint64_t>(options.pieceBytes, 1);
    for (const ByteRange& range : MergeRanges(ranges)) {
        for (std::uint64_t from = range.first; from < range.second; from += piece) {
            Transfer& t = transfers.emplace_back();
            t.range = {from, std::min(range.second, from + piece)};
            t.fd = fd;
            t.expected = &options.expected;
        }
    }
    return RunTransfers(package, transfers, options, fault, error);
}

bool RemoteSource::Read(std::uint64_t offset, std::uint64_t length, std::string& out,
                        std::string& error) {
    out.clear();
    if (length == 0) {
        return true;
    }
    std::deque<Transfer> transfers;
    Transfer& t = transfers.emplace_back();
    t.range = {offset, offset + length};
    t.memory = &out;
    t.expected = &options_.expected;
    FetchOptions single = options_;
    single.connections = 1;
    single.progress = {};
    if (!RunTransfers(package_, transfers, single, fault_, error)) {
        return false;
    }
    fetched_ += length;
    if (options_.progress) {
        options_.progress(fetched_);
    }
    // Kept in the sparse copy too, where 7-Zip reads the header.
    if (fd_ >= 0 && !WriteAllAt(fd_, offset, out)) {
        error = std::string("cannot keep the fetched bytes: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace corvane
