#pragma once

// The program's whole vocabulary towards the download engine: JSON-RPC 2.0 over HTTP on the
// loopback address, one synchronous POST per call. The engine's port and secret are read from
// the endpoint at every call; nothing is kept between calls.
//
// Every request carries the secret, so none is sent before the listening socket on the port
// is found to be the engine process's own; when it is not (the engine has ended and someone
// else took its port), the call fails as if nothing answered. The exchanges are our own
// engine's on loopback: a connection takes at most kEngineConnectSeconds, a reply may stall
// for at most kEngineStallSeconds, and no exchange lasts longer than kEngineExchangeSeconds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/http_session.h"
#include "core/http/local_request.h"
#include "core/resolvers/resolved_link.h"
#include "core/text/text.h"

namespace corvane {

inline constexpr long kEngineConnectSeconds = 2;
inline constexpr long kEngineStallSeconds = 5;
inline constexpr long kEngineExchangeSeconds = kEngineConnectSeconds + kEngineStallSeconds;

// Where the engine we started listens, and what it must be told to listen to us.
struct EngineEndpoint {
    Text rpcPort = "7022";
    Text rpcSecret;
    long pid = 0;  // the engine's process, once launched; 0: none, and no request goes out
    // The BitTorrent and DHT ports it was started with.
    Text listenPort;
    Text dhtPort;
    // A longer reply stops the exchange and reads as no answer (setting limit.engineReplyMiB).
    std::size_t maxReplyBytes = kLocalRequestMaxBodyBytes;
};

// Whether the socket listening on 127.0.0.1:rpcPort belongs to the engine's process.
bool EngineOwnsItsPort(const EngineEndpoint& engine);

// What the engine says a task is doing.
enum class TaskState { None, Active, Waiting, Paused, Complete, Error, Removed, Other };

// One task query: the engine's numbers, read once as integers, and the display texts made
// from them.
struct StatusSnapshot {
    bool answered = false;              // the engine replied, with the task's state or an error
    Text gid;                           // the task actually queried (after a follow-up)
    TaskState state = TaskState::None;  // None: the reply named no task state
    Text statusText;  // "下载", "暂停", "开始中", "完成", "error", "无项目" or as received
    int errorCode = 0;  // for "error": the engine's error code (0: none given)
    Text errorText;     // for "error": the meaning of the engine's error code
    // For "error": the engine's own message (GBK, as received) and the HTTP status it names
    // ("… status=403"); 0 when it names none. One error code covers several causes (a refused
    // connection and an expired address both read 1): the status tells them apart.
    Text errorMessage;
    int httpStatus = 0;
    // The engine's counts. A count that is not a decimal integer the type holds reads as 0.
    std::uint64_t totalLength = 0;      // bytes; 0 while unknown
    std::uint64_t completedLength = 0;  // bytes
    std::uint64_t downloadSpeed = 0;    // bytes per second
    std::uint64_t connections = 0;      // peers or servers connected
    std::uint64_t pieceLength = 0;      // bytes
    int percent = 0;     // completed × 100 / total (whole part, held within int); 0 without total
    Text completedText;  // FormatSize of the completed length
    Text downloadSpeedText;  // FormatSize of bytes per second
    Text uploadSpeedText;
    Text percentText;    // `percent` as text
    Text remainingText;  // FormatDuration of the time left at the current speed
    Text speedSummary;   // "下载速度;" … CR LF "上传速度;" …
    // "线程数;" …, or for a follow-up task and any other torrent "连接数;" … "供种数;" …
    Text connectionSummary;
    Bytes taskName;  // UTF-16LE: the torrent's name or the first file's name
    // A magnet link's task: the engine still fetches the torrent from the swarm, and the
    // package's size is not known yet.
    bool fetchingMetadata = false;
    bool torrent = false;       // the task is a torrent's (its metadata's, or its files')
    bool severalFiles = false;  // a torrent of several files
    Text bitfield;              // the finished pieces, hexadecimal, as received ("" before any)
};

// The HTTP status an engine error message names ("status=" and three digits); 0 for none.
int HttpStatusOf(std::string_view errorMessage);

// A count as the engine sends it (a decimal text); 0 when it is not a whole number that
// std::uint64_t holds.
std::uint64_t EngineCount(std::string_view decimal);

// The bytes from the file's start that complete pieces cover: the leading run of set bits of
// `bitfieldHex` (the first piece is the highest bit of the first digit), times `pieceLength`,
// never more than `totalLength` (the last piece may be short). 0 for an empty text, a zero
// piece length or any character that is not a hexadecimal digit. The engine writes a piece
// to the file before it reports it finished, so these bytes can be read from the file.
std::uint64_t ContiguousBytes(std::string_view bitfieldHex, std::uint64_t pieceLength,
                              std::uint64_t totalLength);

// Every run of complete pieces as a [from, to) byte range of the file, in order, under the same
// rules: the engine downloads several parts of the file at once, and each part's bytes can be
// read as soon as its pieces are finished. Empty for what ContiguousBytes answers 0 for.
std::vector<std::pair<std::uint64_t, std::uint64_t>> PiecesOnDisk(std::string_view bitfieldHex,
                                                                  std::uint64_t pieceLength,
                                                                  std::uint64_t totalLength);

// "http://127.0.0.1:" + port + "/jsonrpc?tm=" + LocalTimestampMs(): the timestamp only makes
// each address unique.
Text RpcUrl(const EngineEndpoint& engine);

// The meaning of the engine's error code 1 to 32; "" for any other code.
Text ErrorCodeText(int code);

// The request bodies (GBK; the caller converts to UTF-8 where it sends them).
Text GetVersionBody(const Text& secret);
Text ShutdownBody(const Text& secret);
Text AddUriBody(const Text& secret, const ResolvedLink& link);
Text TellStatusBody(const Text& secret, const Text& gid);
Text ForceRemoveBody(const Text& secret, const Text& gid);
Text RemoveResultBody(const Text& secret, const Text& gid);
Text PauseBody(const Text& secret, const Text& gid);
Text UnpauseBody(const Text& secret, const Text& gid);
// The addUri body with the engine told to hold the task paused from the start.
Text AddPausedUriBody(const Text& secret, const ResolvedLink& link);

// The snapshot of one tellStatus reply (already GBK). `raw` is the reply as it arrived, from
// which a torrent's name is taken unconverted.
StatusSnapshot SnapshotFromReply(const Text& reply, const Bytes& raw, const Text& gid,
                                 bool followUp);

// The calls. `session` is the calling thread's own handle, kept from call to call (the engine
// worker's); null: each exchange on a handle of its own.

// True when the engine answers with its version.
bool ProbeVersion(const EngineEndpoint& engine, HttpSession* session = nullptr);
void ShutdownEngine(const EngineEndpoint& engine, HttpSession* session = nullptr);
// The new task's GID, or "" when the engine refused it or did not answer.
Text AddDownload(const EngineEndpoint& engine, const ResolvedLink& link,
                 HttpSession* session = nullptr);
// Queries `gid`; when the engine reports that the task was followed by another one, `gid`
// becomes that task's and the snapshot describes it.
StatusSnapshot QueryStatus(const EngineEndpoint& engine, Text& gid, HttpSession* session = nullptr);
// Stops and forgets the task (after following a follow-up task).
void RemoveTask(const EngineEndpoint& engine, Text& gid, HttpSession* session = nullptr);

// Pausing: the engine keeps a paused task with its partial file and control file, sends no
// request for it, and takes it up again where it stopped. Each call is true when the engine
// accepted it; it refuses a task that cannot be paused or resumed now (complete, in error,
// already in that state).
bool PauseTask(const EngineEndpoint& engine, const Text& gid, HttpSession* session = nullptr);
bool ResumeTask(const EngineEndpoint& engine, const Text& gid, HttpSession* session = nullptr);
// As AddDownload, the task held paused from the start: not a byte is fetched until it is
// resumed. Until then the engine has not opened the file and reports no sizes.
Text AddPausedDownload(const EngineEndpoint& engine, const ResolvedLink& link,
                       HttpSession* session = nullptr);

}  // namespace corvane
