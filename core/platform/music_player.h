#pragma once

// Background music: one file played in an endless loop, with pause, resume and stop. A machine
// without a sound device gets silence and no error: playback then runs on the audio library's
// silent driver, so pause and resume still behave.

#include <string>
#include <string_view>

namespace corvane {

class MusicPlayer {
  public:
    MusicPlayer() = default;
    ~MusicPlayer();
    MusicPlayer(const MusicPlayer&) = delete;
    MusicPlayer& operator=(const MusicPlayer&) = delete;

    // Starts the file at `path` (GBK) from its beginning, looping; whatever played before
    // stops. False when the file cannot be read or decoded.
    bool PlayLooped(std::string_view path);
    void Pause();
    void Resume();
    // Stops and lets go of the file.
    void Stop();

    bool IsPlaying() const;
    bool IsPaused() const;
    // The audio driver in use ("dummy" for silence), or "" before anything played.
    std::string DriverName() const;

  private:
    bool OpenAudio();

    bool audioOpen_ = false;
    void* music_ = nullptr;
};

}  // namespace corvane
