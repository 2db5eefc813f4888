/*
 * Turns a list of byte ranges into libcurl transfers and moves the answers into a file or a
 * string. Each `Transfer` holds one range and the state its callbacks fill in: `OnHeader` collects
 * what the head says, `OnBody` has `CheckAnswer` judge it on the first body bytes, then stores
 * them. `TransferRun` opens the sessions, drives them from the calling thread and stops at the
 * first transfer that `Whole` rejects. The probe uses the same callbacks on a single session,
 * without a multi handle. Callbacks keep the address of their `Transfer`, so it must stay in place
 * while its session exists.
 */
#include "core/http/range_fetcher.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "core/http/header_text.h"
#include "core/http/http_session.h"
#include "core/process/write_all.h"

namespace corvane {
namespace {

// One request under way: the range it asks for and what its answer said so far.
struct Transfer {
    ByteRange range{};
    int fd = -1;
    std::string* memory = nullptr;  // the body goes here instead when set
    const RangeFetchOptions* options = nullptr;
    std::unique_ptr<HttpSession> session;
    long status = 0;
    std::uint64_t rangeFrom = 0;
    std::uint64_t rangeTo = 0;  // exclusive
    std::uint64_t total = 0;
    bool sawRange = false;
    bool totalKnown = false;
    std::string etag;
    std::string lastModified;
    // Counted over all answers of the request and not reset at a new status line, so a chain of
    // redirects shares one `maxHeaderBytes` allowance.
    std::size_t headerBytes = 0;
    // Bytes stored so far, and so also the offset within the range at which the next ones go.
    std::uint64_t written = 0;
    bool checked = false;
    // Set by the callbacks before they return 0, because libcurl itself would only report a failed
    // write.
    RangeFault fault = RangeFault::None;
    std::string error;
    std::atomic<std::uint64_t>* counter = nullptr;
};

std::string Trimmed(std::string_view text) {
    const std::size_t from = text.find_first_not_of(" \t");
    const std::size_t to = text.find_last_not_of(" \t\r\n");
    return from == std::string_view::npos ? std::string()
                                          : std::string(text.substr(from, to - from + 1));
}

// The value of a header line named `name` (lower case, colon included); nullopt for a line of
// another name.
std::optional<std::string> ValueOf(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
            return std::nullopt;
        }
    }
    return Trimmed(line.substr(name.size()));
}

// Reads a decimal number of at least one digit at `at`, moving past it.
bool ReadNumber(std::string_view text, std::size_t& at, std::uint64_t& number) {
    // Up to 19 digits are accepted, which always fit in 64 bits. A 20th digit ends the loop with a
    // count of 20, and the number is refused, so a wrapped value is never used.
    const std::size_t from = at;
    number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - from < 20) {
        number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
        ++at;
    }
    return at > from && at - from < 20;
}

// "bytes FIRST-LAST/TOTAL", TOTAL a number or "*".
void ReadContentRange(std::string_view value, Transfer& t) {
    // The tests run left to right, each moving `at` past what it read. "bytes 0-0/1234" gives
    // `rangeFrom` 0, `rangeTo` 1 (the header's last byte is inclusive, ours exclusive) and `total`
    // 1234. A value that does not parse leaves `t` as it was, so `sawRange` stays false and
    // `CheckAnswer` refuses a 206 that carries it.
    constexpr std::string_view kUnit = "bytes ";
    std::size_t at = kUnit.size();
    std::uint64_t first = 0, last = 0, total = 0;
    if (!value.starts_with(kUnit) || !ReadNumber(value, at, first) || at >= value.size() ||
        value[at++] != '-' || !ReadNumber(value, at, last) || at >= value.size() ||
        value[at++] != '/' || last < first) {
        return;
    }
    const bool unknown = value.substr(at) == "*";
    if (!unknown && (!ReadNumber(value, at, total) || at != value.size())) {
        return;
    }
    t.sawRange = true;
    t.totalKnown = !unknown;
    t.rangeFrom = first;
    t.rangeTo = last + 1;
    t.total = total;
}

// Called by libcurl for each header line. Returning anything but `size` makes libcurl end the
// transfer, which is how an overlong header stops it.
std::size_t OnHeader(void* user, char* data, std::size_t size) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size);
    t->headerBytes += size;
    if (t->headerBytes > t->options->maxHeaderBytes) {
        t->fault = RangeFault::Network;
        t->error = "the server sent too long a header";
        return 0;
    }
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect): what the earlier one said no longer counts.
        t->sawRange = false;
        t->totalKnown = false;
        t->etag.clear();
        t->lastModified.clear();
        t->status = StatusLineCode(line);
    } else if (const auto range = ValueOf(line, "content-range:")) {
        ReadContentRange(*range, *t);
    } else if (const auto etag = ValueOf(line, "etag:")) {
        t->etag = *etag;
    } else if (const auto modified = ValueOf(line, "last-modified:")) {
        t->lastModified = *modified;
    }
    return size;
}

// Judges the answer's head before its first byte is kept.
bool CheckAnswer(Transfer& t) {
    // A 200 is told apart first so that the caller can learn that ranges are not supported,
    // instead of getting a general network fault.
    if (t.status == 200) {
        t.fault = RangeFault::NoRanges;
        t.error = "the server answered a range with the whole package";
        return false;
    }
    if (t.status != 206 || !t.sawRange || (!t.totalKnown && !t.options->unknownTotalAllowed)) {
        t.fault = RangeFault::Network;
        t.error = "the server answered a range with status " + std::to_string(t.status);
        return false;
    }
    // An expected ETag must be matched exactly, so an answer without one counts as changed, while
    // a missing Last-Modified is let pass. This comes before the range test: if 0-99 is asked of a
    // file that shrank from 100 bytes to 50, an answer of "bytes 0-49/50" is reported as
    // `Changed`, not as a wrong range.
    const ResourceIdentity& expected = t.options->expected;
    const bool changed = (expected.size != 0 && t.total != expected.size) ||
                         (!expected.etag.empty() && t.etag != expected.etag) ||
                         (!expected.lastModified.empty() && !t.lastModified.empty() &&
                          t.lastModified != expected.lastModified);
    if (changed) {
        t.fault = RangeFault::Changed;
        t.error = "the package changed on the server while it was being read (ETag " +
                  expected.etag + " became " + t.etag + ")";
        return false;
    }
    if (t.rangeFrom != t.range.first || t.rangeTo != t.range.second) {
        t.fault = RangeFault::Network;
        t.error = "the server sent another range than the one asked for";
        return false;
    }
    return true;
}

// Returning 0 for a non-empty chunk makes libcurl abort the transfer. The head is judged here and
// not in `OnHeader` because only now are all its lines in. An answer without a body is therefore
// never judged: `checked` stays false and `Whole` refuses it.
std::size_t OnBody(void* user, char* data, std::size_t n) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->checked) {
        if (!CheckAnswer(*t)) {
            return 0;
        }
        t->checked = true;
    }
    // Tested before storing, so a chunk that would run past the range is dropped entirely and
    // cannot overwrite bytes belonging to a neighbouring piece.
    if (t->written + n > t->range.second - t->range.first) {
        t->fault = RangeFault::Network;
        t->error = "the server sent more than the range asked for";
        return 0;
    }
    if (t->memory != nullptr) {
        t->memory->append(data, n);
    } else if (!WriteAllAt(t->fd, t->range.first + t->written, std::string_view(data, n))) {
        t->fault = RangeFault::Network;
        t->error = std::string("cannot write the fetched bytes: ") + std::strerror(errno);
        return 0;
    }
    t->written += n;
    if (t->counter != nullptr) {
        *t->counter += n;
    }
    return n;
}

// The transfer's session, set up to ask for its range; false when libcurl yields no handle.
bool OpenSession(const RangeSource& source, Transfer& t) {
    const RangeFetchOptions& options = *t.options;
    t.session = std::make_unique<HttpSession>();
    HttpSession& session = *t.session;
    if (session.Handle() == nullptr) {
        return false;
    }
    session.SetOption(CURLOPT_MAXREDIRS, options.maxRedirects);
    session.SetOptionText(CURLOPT_URL, source.url);
    session.SetOption(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectLimit.count()));
    // Below one byte per second for `stallLimit` seconds, libcurl gives up with a time-out. With a
    // limit of 0 the options are not set at all.
    if (options.stallLimit.count() > 0) {
        session.SetOption(CURLOPT_LOW_SPEED_LIMIT, 1L);
        session.SetOption(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallLimit.count()));
    }
    if (options.requestLimit.count() > 0) {
        session.SetOption(CURLOPT_TIMEOUT, static_cast<long>(options.requestLimit.count()));
    }
    // The Range header names its last byte inclusively, so {0, 1} becomes "0-0". The range must
    // not be empty, or the subtraction would name a byte before its start.
    session.SetOptionText(CURLOPT_RANGE,
                          std::to_string(t.range.first) + "-" + std::to_string(t.range.second - 1));
    if (!source.userAgent.empty()) {
        session.SetOptionText(CURLOPT_USERAGENT, source.userAgent);
    }
    if (!source.referer.empty()) {
        session.SetOptionText(CURLOPT_REFERER, source.referer);
    }
    session.SetCaBundle(source.caBundle);
    session.ApplyHeaderLines(source.headerLines);
    session.SetHeaderCallback(OnHeader, &t);
    session.SetBodyCallback(OnBody, &t);
    return true;
}

// Whether a finished transfer brought its whole range; else the fault and the reason.
bool Whole(const Transfer& t, CURLcode result, RangeFault& fault, std::string& error) {
    // A clean end from libcurl is not enough: the head must have been judged and the byte count
    // must match, since a server may properly finish an answer shorter than its Content-Range
    // promised.
    if (result == CURLE_OK && t.checked && t.written == t.range.second - t.range.first) {
        return true;
    }
    // The callbacks' own reason wins, because a transfer they cut short reaches this point as a
    // plain write error.
    fault = t.fault != RangeFault::None ? t.fault : RangeFault::Network;
    error = !t.error.empty() ? t.error
            : result != CURLE_OK
                ? std::string("the range request failed: ") + curl_easy_strerror(result)
                : "the server ended a range early";
    return false;
}

struct MultiCloser {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs transfers on one multi handle, `connections` at a time, each session closed as soon
// as its transfer ends.
class TransferRun {
  public:
    // Keeps references only, so the source, the transfers and the options must outlive the run.
    TransferRun(const RangeSource& source, std::deque<Transfer>& transfers,
                const RangeFetchOptions& options)
        : source_(source), transfers_(transfers), options_(options) {}
    // After a failure or a cancel, other transfers may still be running. Their handles leave the
    // multi handle and are closed here, before the member `multi_` is cleaned up.
    ~TransferRun() {
        for (auto& [handle, t] : running_) {
            curl_multi_remove_handle(multi_.get(), handle);
            t->session.reset();
        }
    }
    // Started transfers point at this object's `counter_`, so a copy could not take them over.
    TransferRun(const TransferRun&) = delete;
    TransferRun& operator=(const TransferRun&) = delete;

    // Each turn moves data, collects what ended, refills the free places and reports progress.
    // With no transfers it succeeds at once. `error` is left alone on success.
    bool Run(RangeFault& fault, std::string& error) {
        if (!multi_ || !StartMore()) {
            return Fail(RangeFault::Network, "libcurl cannot start", fault, error);
        }
        std::uint64_t reported = 0;
        // Bounded: every transfer ends by its stall limit, its time-out or the cancel flag.
        while (!running_.empty()) {
            if (options_.cancel != nullptr && options_.cancel->load()) {
                return Fail(RangeFault::Cancelled, "stopped", fault, error);
            }
            int active = 0;
            curl_multi_perform(multi_.get(), &active);
            if (!CollectFinished(fault, error)) {
                return false;
            }
            if (!StartMore()) {
                return Fail(RangeFault::Network, "libcurl cannot start", fault, error);
            }
            // Done after collecting and before the loop can end, so a successful run also reports
            // its last bytes. The callback is skipped when the count has not changed.
            if (options_.progress && counter_.load() != reported) {
                reported = counter_.load();
                options_.progress(reported);
            }
            // Waits for socket activity, but at most 100 ms, so the cancel flag is looked at again
            // even on silent connections. Once nothing is running there is nothing to wait for.
            if (!running_.empty()) {
                curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
            }
        }
        fault = RangeFault::None;
        return true;
    }

  private:
    static bool Fail(RangeFault why, std::string text, RangeFault& fault, std::string& error) {
        fault = why;
        error = std::move(text);
        return false;
    }

    bool StartMore() {
        // A `connections` of 0 or less counts as 1; otherwise nothing would ever start and the run
        // would end as if it had succeeded.
        const std::size_t most = static_cast<std::size_t>(std::max(1, options_.connections));
        while (running_.size() < most && next_ < transfers_.size()) {
            Transfer& t = transfers_[next_++];
            t.options = &options_;
            t.counter = &counter_;
            if (!OpenSession(source_, t) ||
                curl_multi_add_handle(multi_.get(), t.session->Handle()) != CURLM_OK) {
                // This transfer is not in `running_` yet, so the destructor would not close its
                // session.
                t.session.reset();
                return false;
            }
            running_[t.session->Handle()] = &t;
        }
        return true;
    }

    // Takes the transfers that ended off the run; false with the fault and the reason when
    // one of them did not bring its whole range.
    bool CollectFinished(RangeFault& fault, std::string& error) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // Both fields are copied out now, because libcurl invalidates the message once the
            // handle is removed.
            CURL* handle = message->easy_handle;
            const CURLcode result = message->data.result;
            const auto found = running_.find(handle);
            if (found == running_.end()) {
                continue;
            }
            Transfer* t = found->second;
            // Erased first so that the destructor does not handle it again, then removed from the
            // multi handle before the session closes. `Whole` needs only the fields of the
            // `Transfer`, which outlive the session.
            running_.erase(found);
            curl_multi_remove_handle(multi_.get(), handle);
            t->session.reset();
            if (!Whole(*t, result, fault, error)) {
                return false;
            }
        }
        return true;
    }

    const RangeSource& source_;
    std::deque<Transfer>& transfers_;
    const RangeFetchOptions& options_;
    std::unique_ptr<CURLM, MultiCloser> multi_{curl_multi_init()};
    std::map<CURL*, Transfer*> running_;
    std::atomic<std::uint64_t> counter_{0};
    // Index of the first transfer not yet started. It only grows, so a transfer is never tried
    // twice.
    std::size_t next_ = 0;
};

}  // namespace

std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges) {
    // Pairs sort by start, then by end, so each range need only be compared with the last merged
    // one. {5,9}, {0,5}, {7,8} and {3,3} become {0,9}: {3,3} is empty, {5,9} touches {0,5}, and
    // for {7,8} the `max` keeps the end at 9.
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

// `expected` is left empty, so no identity is checked, and an unknown total is refused, so a
// successful probe always has the size from Content-Range.
RangeProbe ProbeRangeSource(const RangeSource& source, std::chrono::seconds timeout) {
    RangeProbe answer;
    RangeFetchOptions options;
    options.stallLimit = timeout;
    options.requestLimit = timeout;
    std::string body;
    Transfer t;
    t.range = {0, 1};
    t.memory = &body;
    t.options = &options;
    if (!OpenSession(source, t)) {
        answer.fault = RangeFault::Network;
        answer.error = "libcurl cannot start";
        return answer;
    }
    const CURLcode code = t.session->Perform();
    // Must be read before the session is closed. libcurl gives -1 when no length was sent, which
    // becomes a size of 0 below.
    curl_off_t length = -1;
    curl_easy_getinfo(t.session->Handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.session.reset();
    answer.identity.etag = t.etag;
    answer.identity.lastModified = t.lastModified;
    // Tested before `code`, because `OnBody` refuses the body of a 200 and the transfer then ends
    // with an error although the server answered properly.
    if (t.status == 200) {
        // Only the first byte was wanted: the transfer was cut on purpose.
        answer.fault = RangeFault::NoRanges;
        answer.error = "the server does not honour ranges";
        answer.identity.size = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        return answer;
    }
    if (code != CURLE_OK || !t.checked) {
        answer.fault = RangeFault::Network;
        answer.error = !t.error.empty() ? t.error
                                        : std::string("the package's server cannot be asked: ") +
                                              curl_easy_strerror(code);
        return answer;
    }
    answer.identity.size = t.total;
    return answer;
}

bool FetchRangesToFile(const RangeSource& source, const std::vector<ByteRange>& ranges, int fd,
                       const RangeFetchOptions& options, RangeFault& fault, std::string& error) {
    std::deque<Transfer> transfers;
    // At least 1, since a step of 0 would never leave the loop below.
    const std::uint64_t piece = std::max<std::uint64_t>(options.pieceBytes, 1);
    // Merging first means no two pieces overlap, so connections can write to `fd` in any order.
    // With 8 MiB pieces, a range of 20 MiB becomes three transfers of 8, 8 and 4 MiB.
    for (const ByteRange& range : MergeRanges(ranges)) {
        for (std::uint64_t from = range.first; from < range.second; from += piece) {
            Transfer& t = transfers.emplace_back();
            t.range = {from, std::min(range.second, from + piece)};
            t.fd = fd;
        }
    }
    return TransferRun(source, transfers, options).Run(fault, error);
}

bool FetchRangeToMemory(const RangeSource& source, ByteRange range,
                        const RangeFetchOptions& options, std::string& out, RangeFault& fault,
                        std::string& error) {
    // Cleared before the check, so old contents do not survive even a refused call.
    out.clear();
    if (range.first >= range.second) {
        fault = RangeFault::Network;
        error = "an empty range was asked for";
        return false;
    }
    std::deque<Transfer> transfers;
    Transfer& t = transfers.emplace_back();
    // The range goes in as one transfer whatever `pieceBytes` says: bytes are appended to `out` as
    // they arrive, so pieces on parallel connections would mix.
    t.range = range;
    t.memory = &out;
    RangeFetchOptions single = options;
    single.connections = 1;
    return TransferRun(source, transfers, single).Run(fault, error);
}

}  // namespace corvane
