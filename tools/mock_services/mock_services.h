#pragma once

// The remote services the program talks to, imitated on 127.0.0.1 for the tests and the demo:
// the two online-document services, the cloud drives and plain files (the demo package). Each
// speaks the protocol the program expects of the real service; every request is recorded so tests
// can check exactly what the program sent.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace corvane::mock {

struct ApiDrives;

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // the raw query string, without "?"
    // Header names as the server library reports them (it folds their letter case).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header named `name` (any letter case), or "".
    std::string Header(const std::string& name) const;
};

class MockServices {
  public:
    // Files under `root`, when given: documents/<id>.txt (UTF-8 text of a document) and
    // files/<name> (served at /files/<name>, with ranges).
    explicit MockServices(std::string root = {});
    ~MockServices();
    MockServices(const MockServices&) = delete;
    MockServices& operator=(const MockServices&) = delete;

    // Listens on 127.0.0.1 at `port` (0: any free port). False when it cannot listen.
    bool Start(int port = 0);
    void Stop();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string Origin() const;

    // A document whose text (UTF-8) both document services serve under `id`.
    void SetDocument(const std::string& id, const std::string& text);
    // A file served at /files/<name>.
    void SetFile(const std::string& name, std::string bytes);
    // /files/<name> answers 403 Forbidden from now on, whether or not the file exists: a
    // share the drive has taken down still resolves, and its download is refused.
    void RefuseFile(const std::string& name);

    // A share of the file `fileName` (served at /files/<name>) under `key` on the imitated
    // drive `drive`: "chaoxing", "shareapi", "feishu", "ecpan", "pixeldrain", "yifangyun",
    // "123pan" (`token` is what the drive checks beside the key; chaoxing: the encrypted id),
    // or "taipan" (key: what the address ends with), "feijipan", "ilanzou" (key: the shareId
    // after "/s/"). False for another drive name.
    bool AddShare(const std::string& drive, const std::string& key, const std::string& fileName,
                  const std::string& token = {});
    // The share address a publisher configures for that share ("" for an unknown drive).
    std::string ShareAddress(const std::string& drive, const std::string& key) const;
    // The 钛盘 challenge as written inside its JSON string (escapes allowed).
    void SetTaipanChallenge(const std::string& jsonText);
    void SetFeijipanAccount(const std::string& name, const std::string& password);
    // The 小飞机 and 蓝奏云优享版 service keys (by default the program's own defaults).
    void SetServiceKeys(const std::string& feijipan, const std::string& ilanzou);
    // The Date line of the clock at "/clock"; empty: the current time.
    void SetClockDate(const std::string& httpDate);

    // The BitTorrent tracker at /announce: peers announce themselves over HTTP and get the
    // others of the same torrent as a compact list; "stopped" takes a peer off.
    std::string TrackerAddress() const;  // Origin() + "/announce"
    // How many peers the tracker knows for the torrent of `infoHashHex` (40 hex digits, either
    // letter case).
    int TrackerPeers(const std::string& infoHashHex) const;

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

  private:
    void Record(const void* key, const RecordedRequest& request);
    void RecordBody(const void* key, const std::string& body);
    bool FindDocument(const std::string& id, std::string* text) const;
    bool FindFile(const std::string& name, std::string* bytes) const;
    void AddDocumentRoutes();
    void AddFileRoutes();
    void AddTaipanRoutes();
    void AddFeijipanRoutes();
    void AddIlanzouRoutes();
    bool AddApiShare(const std::string& drive, const std::string& key, const std::string& fileName);

    struct Share {
        std::string fileName;
        std::string token;
    };
    bool FindShare(const std::string& drive, const std::string& key, Share* share) const;
    // Where the engine fetches a shared file: Origin() + "/files/" + the escaped name.
    std::string FileAddress(const std::string& fileName) const;
    void AddChaoxingRoutes();
    void AddShareApiRoutes();
    void AddFeishuRoutes();
    void AddEcpanRoutes();
    void AddPixeldrainRoutes();
    void AddYifangyunRoutes();
    void Add123panRoutes();
    void AddTrackerRoutes();

    std::string root_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::map<std::string, std::string> documents_;
    std::map<std::string, std::string> files_;
    std::set<std::string> refusedFiles_;
    std::vector<RecordedRequest> requests_;
    // Where each request being served stands in requests_: its body is read after it is
    // recorded.
    std::map<const void*, std::size_t> recordIndex_;
    std::unique_ptr<ApiDrives> apiDrives_;
    std::map<std::pair<std::string, std::string>, Share> shares_;  // by drive and key
    // The tracker's peers (IPv4 address and port, in network order, 6 bytes), by the torrent's
    // 20-byte info hash.
    std::map<std::string, std::set<std::string>> swarms_;
};

}  // namespace corvane::mock
