/*
 * Plays one track at a time through SDL_mixer. PlayLooped drops the current track, opens the audio
 * device if it is not open yet, then loads and starts the new one; the device stays open between
 * tracks until the destructor. music_ is set only after playback has started, so a non-null value
 * means there is a track to pause, resume, query or free.
 */
#include "core/platform/music_player.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include "core/platform/paths.h"

namespace corvane {
namespace {

// When the mixer cannot open, the audio subsystem is released again, so OpenAudio can call this a
// second time with another driver hint.
bool OpenDevice() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }
    if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

Mix_Music* AsMusic(void* music) {
    return static_cast<Mix_Music*>(music);
}

}  // namespace

MusicPlayer::~MusicPlayer() {
    Stop();
    if (audioOpen_) {
        Mix_CloseAudio();
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool MusicPlayer::OpenAudio() {
    if (audioOpen_) {
        return true;
    }
    Mix_Init(MIX_INIT_MP3);
    if (!OpenDevice()) {
        // No usable sound device: the silent driver keeps the player's states working.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (!OpenDevice()) {
            return false;
        }
    }
    audioOpen_ = true;
    return true;
}

bool MusicPlayer::PlayLooped(std::string_view path) {
    Stop();
    if (!OpenAudio()) {
        return false;
    }
    // The kind of music is read from the file's first bytes, not from its name: the file is
    // always called Bgm.mp3, whatever the address delivered.
    SDL_RWops* file = SDL_RWFromFile(FsPath(path).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // The 1 hands `file` over to the mixer, which closes it even when loading fails.
    Mix_Music* music = Mix_LoadMUS_RW(file, 1);
    if (music == nullptr) {
        return false;
    }
    // -1 repeats without end. Stop cannot free this track yet, as music_ is still null, so a
    // failed start frees it here.
    if (Mix_PlayMusic(music, -1) != 0) {
        Mix_FreeMusic(music);
        return false;
    }
    music_ = music;
    return true;
}

void MusicPlayer::Pause() {
    if (music_ != nullptr) {
        Mix_PauseMusic();
    }
}

void MusicPlayer::Resume() {
    if (music_ != nullptr) {
        Mix_ResumeMusic();
    }
}

void MusicPlayer::Stop() {
    if (music_ == nullptr) {
        return;
    }
    Mix_HaltMusic();
    Mix_FreeMusic(AsMusic(music_));
    music_ = nullptr;
}

bool MusicPlayer::IsPlaying() const {
    // Mix_PlayingMusic also counts a paused track as playing, hence the second test.
    return music_ != nullptr && Mix_PlayingMusic() != 0 && Mix_PausedMusic() == 0;
}

bool MusicPlayer::IsPaused() const {
    return music_ != nullptr && Mix_PausedMusic() != 0;
}

std::string MusicPlayer::DriverName() const {
    const char* name = audioOpen_ ? SDL_GetCurrentAudioDriver() : nullptr;
    return name != nullptr ? name : "";
}

}  // namespace corvane
