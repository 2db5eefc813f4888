/*
 * Plays a small WAV built in memory through MusicPlayer where no sound driver can be opened, and
 * follows the player's state through play, pause, resume and stop. PutLe writes the little-endian
 * fields, ToneWav joins them into a complete file image, and the first test stores that image in a
 * temporary folder for the player to load. The second test hands over input that cannot be played
 * and expects a plain false.
 */
#include "core/platform/music_player.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Appends the lowest `bytes` bytes of value, least significant first, as RIFF fields want: 22050
// in 4 bytes becomes 22 56 00 00 in hex.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// Half a second of a quiet 16-bit mono tone as a WAV file.
std::string ToneWav() {
    const std::uint32_t rate = 22050;
    std::string samples;
    for (std::uint32_t i = 0; i < rate / 2; ++i) {
        // The sign flips after 25 samples, so a wave takes 50 and sounds at 22050 / 50 = 441 Hz.
        PutLe(samples, (i / 25) % 2 == 0 ? 800 : static_cast<std::uint16_t>(-800), 2);
    }
    std::string wav = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 36 of header plus 22050 of samples gives
    // 22086.
    PutLe(wav, static_cast<std::uint32_t>(36 + samples.size()), 4);
    wav += "WAVEfmt ";
    PutLe(wav, 16, 4);
    PutLe(wav, 1, 2);  // PCM
    PutLe(wav, 1, 2);  // mono
    PutLe(wav, rate, 4);
    PutLe(wav, rate * 2, 4);
    PutLe(wav, 2, 2);
    PutLe(wav, 16, 2);
    wav += "data";
    PutLe(wav, static_cast<std::uint32_t>(samples.size()), 4);
    return wav + samples;
}

TEST(MusicPlayer, WithoutASoundDevicePlaysSilentlyAndStillPausesAndResumes) {
    // A driver that does not exist stands for a machine without sound.
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    TempDir dir;
    // The name says mp3 but the bytes are WAV, so loading must go by content.
    std::string file = dir.Write("Bgm.mp3", ToneWav());

    MusicPlayer player;
    EXPECT_EQ(player.DriverName(), "");
    ASSERT_TRUE(player.PlayLooped(file));
    EXPECT_EQ(player.DriverName(), "dummy");
    EXPECT_TRUE(player.IsPlaying());

    player.Pause();
    EXPECT_TRUE(player.IsPaused());
    EXPECT_FALSE(player.IsPlaying());
    player.Resume();
    EXPECT_TRUE(player.IsPlaying());

    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(player.IsPaused());
    // Pause and resume without music do nothing.
    player.Pause();
    player.Resume();
    EXPECT_FALSE(player.IsPlaying());
}

TEST(MusicPlayer, AFileThatIsNoMusicIsRefusedQuietly) {
    TempDir dir;
    MusicPlayer player;
    EXPECT_FALSE(player.PlayLooped(dir.File("missing.mp3")));
    EXPECT_FALSE(player.PlayLooped(dir.Write("Bgm.mp3", "not music at all")));
    EXPECT_FALSE(player.IsPlaying());
}

}  // namespace
}  // namespace corvane
