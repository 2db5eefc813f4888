#include "core/engine/engine_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/http/http_session.h"
#include "core/platform/clock.h"
#include "core/platform/loopback_ports.h"
#include "core/resolvers/magnet_link.h"
#include "core/script/json_document.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/json_escape.h"

namespace corvane {
namespace {

// A JSON string literal with the standard escapes; the two bytes of a Chinese character stay
// whole even when the second one reads as a backslash.
Text JsonString(const Text& text) {
    return "\"" + JsonEscape(text) + "\"";
}

Text Token(const Text& secret) {
    return JsonString("token:" + secret);
}

Text CompactBody(const char* method, const Text& params) {
    return std::string(R"({"jsonrpc":"2.0","method":")") + method + R"(","id":1,"params":[)" +
           params + "]}";
}

Text OrDefault(const Text& value, const char* fallback) {
    return value.empty() ? Text(fallback) : value;
}

// The integer part of `value`, kept within what the result type holds (NaN gives 0): the
// engine's numbers arrive as texts, and a text may say 1e300 or nan.
std::int64_t WholePart(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The largest doubles below 2^63 in magnitude, so the conversion is always defined.
    constexpr double kLimit = 9223372036854774784.0;
    return static_cast<std::int64_t>(std::clamp(std::floor(value), -kLimit, kLimit));
}

struct StatusRow {
    const char* engine;
    TaskState state;
    Text display;
};

const StatusRow* FindStatus(const Text& status) {
    static const StatusRow kTable[] = {
        {"active", TaskState::Active, "下载"_gbk},
        {"paused", TaskState::Paused, "暂停"_gbk},
        {"waiting", TaskState::Waiting, "开始中"_gbk},
        {"complete", TaskState::Complete, "完成"_gbk},
        {"removed", TaskState::Removed, "无项目"_gbk},
        {"error", TaskState::Error, "error"},
    };
    for (const StatusRow& row : kTable) {
        if (status == row.engine) {
            return &row;
        }
    }
    return nullptr;
}

// The bytes between two ASCII markers of a UTF-8 text. A plain byte search is right here: in
// UTF-8 an ASCII byte never stands inside another character, while the GBK-aware search would
// pair the bytes of UTF-8 characters wrongly and miss the marker.
Bytes Utf8Between(const Bytes& utf8, std::string_view left, std::string_view right) {
    std::size_t from = utf8.find(left);
    if (from == Bytes::npos) {
        return {};
    }
    from += left.size();
    std::size_t to = utf8.find(right, from);
    return to == Bytes::npos ? Bytes() : utf8.substr(from, to - from);
}

// One call to our own engine: a POST of the body and nothing else the engine does not read (no
// agent, no cookies, no browser's default lines), so a call costs the engine's answer and little
// more.
Bytes Rpc(const EngineEndpoint& engine, const Text& body, HttpSession* session) {
    if (!EngineOwnsItsPort(engine)) {
        return {};
    }
    std::optional<HttpSession> own;
    if (session != nullptr) {
        // Keeps the handle's open connection, nothing of the last exchange's options.
        session->Reset(false);
    } else {
        own.emplace();
    }
    HttpSession& http = session != nullptr ? *session : *own;
    if (http.Handle() == nullptr) {
        return {};
    }
    const Bytes sent = GbkToUtf8(body);
    http.SetReceiveLimit(engine.maxReplyBytes);
    // An empty proxy text makes libcurl ignore the proxy variables of the environment.
    http.SetOptionText(CURLOPT_PROXY, Text());
    http.SetOptionText(CURLOPT_URL, RpcUrl(engine));
    http.SetFollowRedirects(false);
    http.SetOption(CURLOPT_CONNECTTIMEOUT, kEngineConnectSeconds);
    http.SetOption(CURLOPT_LOW_SPEED_LIMIT, 1L);
    http.SetOption(CURLOPT_LOW_SPEED_TIME, kEngineStallSeconds);
    http.SetOption(CURLOPT_TIMEOUT, kEngineExchangeSeconds);
    http.SetOptionLarge(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    http.SetOptionBytes(CURLOPT_COPYPOSTFIELDS, sent);
    // libcurl's own Accept line goes; the body is JSON, not a form.
    http.ApplyHeaderLines({"Accept:", "Content-Type: application/json"});
    if (http.Perform() != CURLE_OK || http.OverLimit()) {
        return {};
    }
    return http.ResponseBody();
}

Text ReplyText(const Bytes& reply) {
    return Utf8ToGbk(reply);
}

}  // namespace

Text RpcUrl(const EngineEndpoint& engine) {
    return "http://127.0.0.1:" + engine.rpcPort + "/jsonrpc?tm=" + LocalTimestampMs();
}

Text ErrorCodeText(int code) {
    static const Text kTable =
        "未知错误\r\n任务超时\r\n找不到资源\r\n指定数量的“资源未找到”错误\r\n"
        "下载失败，因为下载速度太慢\r\n网络问题\r\n还有未完成的下载\r\n"
        "当需要完成下载时，远程服务器不支持恢复\r\n磁盘空间不足\r\n块长度错误\r\n"
        "请勿下载相同文件\r\n请勿下载相同的信息散列的洪流\r\n文件已经存在\r\n重命名文件失败\r\n"
        "不能打开已有文件\r\n不能创建新的文件\r\n发生文件I/O错误\r\n无法创建目录\r\n"
        "名称解析失败\r\n无法解析该文档\r\nFTP命令失败\r\nHTTP响应超时或响应错误\r\n"
        "太多改变发生\r\nHTTP授权失败\r\n无法解析bencoded文件（通常是“种子”文件）\r\n"
        "“种子”文件被损坏或丢失的信息\r\n磁力链不正确\r\n不正确参数\r\n"
        "由于临时超载或维护，远程服务器无法处理请求\r\n无法解析RPC请求\r\n保留错误\r\n"
        "校验和失败"_gbk;
    static const std::vector<Text> kRows = SplitText(kTable, "\r\n");
    if (code < 1 || code > static_cast<int>(kRows.size())) {
        return {};
    }
    return kRows[static_cast<std::size_t>(code - 1)];
}

Text GetVersionBody(const Text& secret) {
    return CompactBody("aria2.getVersion", Token(secret));
}

Text ShutdownBody(const Text& secret) {
    return CompactBody("aria2.shutdown", Token(secret));
}

Text ForceRemoveBody(const Text& secret, const Text& gid) {
    return CompactBody("aria2.forceRemove", Token(secret) + "," + JsonString(gid));
}

Text RemoveResultBody(const Text& secret, const Text& gid) {
    return CompactBody("aria2.removeDownloadResult", Token(secret) + "," + JsonString(gid));
}

Text PauseBody(const Text& secret, const Text& gid) {
    return CompactBody("aria2.pause", Token(secret) + "," + JsonString(gid));
}

Text UnpauseBody(const Text& secret, const Text& gid) {
    return CompactBody("aria2.unpause", Token(secret) + "," + JsonString(gid));
}

Text AddPausedUriBody(const Text& secret, const ResolvedLink& link) {
    Text body = AddUriBody(secret, link);
    // The options are the body's last object, and the only one opened after two tabs: every
    // tab inside a value is escaped.
    const std::size_t options = body.rfind("\t\t{");
    body.insert(options + 3, "\r\n\t\t\t\"pause\": \"true\",");
    return body;
}

Text AddUriBody(const Text& secret, const ResolvedLink& link) {
    Text options;
    auto option = [&options](const char* key, const Text& value) {
        options += std::string("\r\n\t\t\t\"") + key + "\": " + JsonString(value) + ",";
    };
    const bool swarm = IsMagnetLink(link.url);
    if (swarm) {
        // The torrent names its files itself; its first file is the package, saved under our
        // name (its control file too) with nothing else kept beside it. The task ends as soon
        // as the package is complete: a seeding task keeps its control file, and the package
        // would not pass for complete at the next start.
        if (!link.fileName.empty()) {
            option("index-out", "1=" + link.fileName);
        }
        option("select-file", "1");
        option("bt-remove-unselected-file", "true");
        option("seed-time", "0");
    } else if (!link.fileName.empty()) {
        option("out", link.fileName);
    }
    option("dir", link.directory);
    option("referer", link.referer);
    option("header", link.header);
    option("user-agent", link.userAgent);
    option("split", OrDefault(link.split, "32"));
    option("continue", OrDefault(link.resume, "true"));
    // Pieces in file order, so the package can be unpacked from its start while it downloads.
    option("stream-piece-selector", "inorder");
    // The torrent's piece hashes check a swarm's bytes.
    if (!link.checksum.empty() && !swarm) {
        option("checksum", link.checksum);
    }
    // The last option ends without a comma; the retries are the configuration's.
    option("file-allocation", OrDefault(link.fileAllocation, "prealloc"));
    options.pop_back();
    return "{\r\n\t\"jsonrpc\": \"2.0\",\r\n\t\"method\": \"aria2.addUri\",\r\n\t\"id\": 1,"
           "\r\n\t\"params\": [\r\n\t\t" +
           Token(secret) + ",\r\n\t\t[\r\n\t\t\t" + JsonString(link.url) + "\r\n\t\t],\r\n\t\t{" +
           options + "\r\n\t\t}\r\n\t]\r\n}";
}

Text TellStatusBody(const Text& secret, const Text& gid) {
    static const char* const kKeys[] = {
        "gid",         "status",      "errorCode",     "totalLength", "completedLength",
        "connections", "numSeeders",  "downloadSpeed", "uploadSpeed", "followedBy",
        "dir",         "files",       "bittorrent",    "bitfield",    "pieceLength",
        "numPieces",   "errorMessage"};
    Text keys;
    for (const char* key : kKeys) {
        keys += std::string(keys.empty() ? "" : ",") + "\r\n\t\t\t\"" + key + "\"";
    }
    return "{\r\n\t\"jsonrpc\": \"2.0\",\r\n\t\"method\": \"aria2.tellStatus\",\r\n\t\"id\": 1,"
           "\r\n\t\"params\": [\r\n\t\t" +
           Token(secret) + ",\r\n\t\t" + JsonString(gid) + ",\r\n\t\t[" + keys +
           "\r\n\t\t]\r\n\t]\r\n}";
}

StatusSnapshot SnapshotFromReply(const Text& reply, const Bytes& raw, const Text& gid,
                                 bool followUp) {
    JsonDocument json(JsonEdition::First);
    json.Parse(reply);
    StatusSnapshot s;
    s.answered = !raw.empty();
    s.gid = gid;
    const Text status = json.GetText("result.status");
    const StatusRow* row = FindStatus(status);
    s.state = row ? row->state : status.empty() ? TaskState::None : TaskState::Other;
    s.statusText = row ? row->display : status;  // anything unknown stays as received
    if (s.state == TaskState::Error) {
        s.errorCode = static_cast<int>(
            std::min<std::uint64_t>(EngineCount(json.GetText("result.errorCode")), 1000));
        s.errorText = ErrorCodeText(s.errorCode);
        s.errorMessage = json.GetText("result.errorMessage");
        s.httpStatus = HttpStatusOf(s.errorMessage);
    }
    s.totalLength = EngineCount(json.GetText("result.totalLength"));
    s.completedLength = EngineCount(json.GetText("result.completedLength"));
    s.downloadSpeed = EngineCount(json.GetText("result.downloadSpeed"));
    s.connections = EngineCount(json.GetText("result.connections"));
    s.pieceLength = EngineCount(json.GetText("result.pieceLength"));
    s.bitfield = json.GetText("result.bitfield");
    const auto total = static_cast<double>(s.totalLength);
    const auto completed = static_cast<double>(s.completedLength);
    const auto download = static_cast<double>(s.downloadSpeed);
    // The summary shows the count as the engine sent it ("" when it sent none).
    const Text connections = json.GetText("result.connections");
    s.completedText = FormatSize(completed);
    s.downloadSpeedText = FormatSize(download);
    s.uploadSpeedText =
        FormatSize(static_cast<double>(EngineCount(json.GetText("result.uploadSpeed"))));
    const std::int64_t percent = total > 0 ? WholePart(completed * 100 / total) : 0;
    s.percent = static_cast<int>(std::min<std::int64_t>(percent, std::numeric_limits<int>::max()));
    s.percentText = std::to_string(percent);
    // Time cannot run backwards: more bytes than the announced total read as none left.
    const double left = total - completed;
    const std::int64_t seconds = download > 0 && left > 0 ? WholePart(left / download) : 0;
    s.remainingText = FormatDuration(seconds);
    s.speedSummary =
        "下载速度;"_gbk + s.downloadSpeedText + "\r\n" + "上传速度;"_gbk + s.uploadSpeedText;
    // The engine names the task of a magnet link's metadata after the hash it fetches it for.
    s.fetchingMetadata = json.GetText("result.files[0].path").starts_with("[METADATA]");
    s.torrent = raw.find(R"("bittorrent":{)") != Bytes::npos;
    s.severalFiles = json.GetText("result.bittorrent.mode") == "multi";
    s.connectionSummary = followUp || s.torrent
                              ? "连接数;"_gbk + connections + "\r\n" + "供种数;"_gbk +
                                    json.GetText("result.numSeeders")
                              : "线程数;"_gbk + connections;
    if (!json.GetText("result.bittorrent.info.name").empty()) {
        s.taskName = MultiByteToUtf16(Utf8Between(raw, R"("info":{"name":")", R"("},"mode")"),
                                      kCodePageUtf8);
    } else {
        const Text path = json.GetText("result.files[0].path");
        const Text name = TextRightOf(path, "/");
        s.taskName = GbkToUtf16(name.empty() && FindText(path, "/") < 0 ? path : name);
    }
    return s;
}

int HttpStatusOf(std::string_view errorMessage) {
    // The engine writes the server's answer into its message as "status=403".
    constexpr std::string_view kMarker = "status=";
    const std::size_t at = errorMessage.find(kMarker);
    if (at == std::string_view::npos) {
        return 0;
    }
    const std::string_view digits = errorMessage.substr(at + kMarker.size(), 3);
    int status = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), status);
    return error == std::errc() && stop == digits.data() + 3 && status >= 100 && status <= 599
               ? status
               : 0;
}

std::uint64_t EngineCount(std::string_view decimal) {
    std::uint64_t value = 0;
    const char* end = decimal.data() + decimal.size();
    const auto [stop, error] = std::from_chars(decimal.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> PiecesOnDisk(std::string_view bitfieldHex,
                                                                  std::uint64_t pieceLength,
                                                                  std::uint64_t totalLength) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (pieceLength == 0) {
        return ranges;
    }
    // Past the total a piece's offset could overflow into a small number: the pieces end there.
    const std::uint64_t pieces = totalLength / pieceLength + (totalLength % pieceLength ? 1 : 0);
    std::uint64_t piece = 0;
    for (const char c : bitfieldHex) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return {};  // a damaged text says nothing about what is on disk
        }
        for (int bit = 3; bit >= 0; --bit, ++piece) {
            if ((digit >> bit & 1) == 0 || piece >= pieces) {
                continue;
            }
            const std::uint64_t from = piece * pieceLength;
            const std::uint64_t to =
                pieceLength > totalLength - from ? totalLength : from + pieceLength;
            if (!ranges.empty() && ranges.back().second == from) {
                ranges.back().second = to;
            } else {
                ranges.emplace_back(from, to);
            }
        }
    }
    return ranges;
}

std::uint64_t ContiguousBytes(std::string_view bitfieldHex, std::uint64_t pieceLength,
                              std::uint64_t totalLength) {
    const auto ranges = PiecesOnDisk(bitfieldHex, pieceLength, totalLength);
    return !ranges.empty() && ranges.front().first == 0 ? ranges.front().second : 0;
}

bool EngineOwnsItsPort(const EngineEndpoint& engine) {
    const int port = std::atoi(engine.rpcPort.c_str());
    return engine.pid > 0 && port > 0 &&
           LoopbackListenerOwner(static_cast<pid_t>(engine.pid), port) == ListenerOwner::Process;
}

bool ProbeVersion(const EngineEndpoint& engine, HttpSession* session) {
    JsonDocument json(JsonEdition::First);
    json.Parse(ReplyText(Rpc(engine, GetVersionBody(engine.rpcSecret), session)));
    return !json.GetText("result.version").empty();
}

void ShutdownEngine(const EngineEndpoint& engine, HttpSession* session) {
    Rpc(engine, ShutdownBody(engine.rpcSecret), session);
}

Text AddDownload(const EngineEndpoint& engine, const ResolvedLink& link, HttpSession* session) {
    JsonDocument json(JsonEdition::First);
    json.Parse(ReplyText(Rpc(engine, AddUriBody(engine.rpcSecret, link), session)));
    return json.GetText("result");
}

StatusSnapshot QueryStatus(const EngineEndpoint& engine, Text& gid, HttpSession* session) {
    Bytes raw = Rpc(engine, TellStatusBody(engine.rpcSecret, gid), session);
    Text reply = ReplyText(raw);
    bool followUp = false;
    JsonDocument first(JsonEdition::First);
    first.Parse(reply);
    if (Text next = first.GetText("result.followedBy"); !next.empty()) {
        gid = next;
        raw = Rpc(engine, TellStatusBody(engine.rpcSecret, gid), session);
        reply = ReplyText(raw);
        followUp = true;
    }
    return SnapshotFromReply(reply, raw, gid, followUp);
}

void RemoveTask(const EngineEndpoint& engine, Text& gid, HttpSession* session) {
    QueryStatus(engine, gid, session);
    Rpc(engine, ForceRemoveBody(engine.rpcSecret, gid), session);
    Rpc(engine, RemoveResultBody(engine.rpcSecret, gid), session);
}

namespace {

// Whether the engine answered a call on `gid` with that GID, as it does when it accepts one.
bool Accepted(const Bytes& reply, const Text& gid) {
    JsonDocument json(JsonEdition::First);
    json.Parse(ReplyText(reply));
    return !gid.empty() && json.GetText("result") == gid;
}

}  // namespace

bool PauseTask(const EngineEndpoint& engine, const Text& gid, HttpSession* session) {
    return Accepted(Rpc(engine, PauseBody(engine.rpcSecret, gid), session), gid);
}

bool ResumeTask(const EngineEndpoint& engine, const Text& gid, HttpSession* session) {
    return Accepted(Rpc(engine, UnpauseBody(engine.rpcSecret, gid), session), gid);
}

Text AddPausedDownload(const EngineEndpoint& engine, const ResolvedLink& link,
                       HttpSession* session) {
    JsonDocument json(JsonEdition::First);
    json.Parse(ReplyText(Rpc(engine, AddPausedUriBody(engine.rpcSecret, link), session)));
    return json.GetText("result");
}

}  // namespace corvane
