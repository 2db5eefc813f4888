#pragma once

// A BitTorrent peer on 127.0.0.1 that has nothing but a torrent's metadata, and hands it to
// whoever asks (the extension protocol's metadata exchange): it lets a test give an engine a
// torrent through a magnet link that no engine would seed, such as one whose names climb out of
// the download directory.
//
//     test::MetadataPeer peer(infoDictionary, infoHashRaw);
//     peer.Announce(tracker.TrackerAddress());   // the engine finds it through the tracker
//     ... the engine is given the magnet link ...
//     peer.MetadataSent()

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

class MetadataPeer {
  public:
    // `info` is the bencoded info dictionary, `infoHash` its SHA-1 (20 bytes). Throws
    // std::runtime_error when it cannot listen.
    MetadataPeer(std::string info, std::string infoHash);
    ~MetadataPeer();
    MetadataPeer(const MetadataPeer&) = delete;
    MetadataPeer& operator=(const MetadataPeer&) = delete;

    int Port() const { return port_; }
    // Tells the tracker at `announceAddress` (http) that this peer has the torrent; true when
    // it answered.
    bool Announce(const std::string& announceAddress) const;
    // How many times the whole metadata went out.
    int MetadataSent() const { return sent_.load(); }

  private:
    void AcceptLoop();
    void Serve(int fd);

    const std::string info_;
    const std::string infoHash_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> sent_{0};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> connections_;
};

// The bencoded info dictionary of a .torrent file's bytes: the value of its "info" key, which
// the torrents made for tests hold last. Empty when there is none.
std::string InfoDictionaryOf(const std::string& torrentBytes);

}  // namespace corvane::test
