// Sound module: start-up with and without a device, effect loading, the channel pool,
// placement and fading measured on samples rendered through a loopback device, volume,
// sounds following players, and positions that are not numbers.
#include "audio/sound.h"

#include "core/config.h"
#include "core/log.h"
#include "support/harness.h"
#include "support/sound_test_util.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 22050;
constexpr float PI = 3.14159265f;

// Collects log output while alive.
class LogCapture {
  public:
    LogCapture() {
        mem_ = open_memstream(&text_, &size_);
        log_set_console(mem_);
    }
    ~LogCapture() {
        log_set_console(nullptr);
        if(mem_)
            fclose(mem_);
        free(text_);
    }
    std::string text() {
        fflush(mem_);
        return std::string(text_, size_);
    }

  private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* mem_ = nullptr;
};

// Float samples at the effects' own rate, so nothing is resampled.
std::vector<ALCint> loopback_attributes(ALCint channels) {
    return {ALC_FORMAT_CHANNELS_SOFT,
            channels,
            ALC_FORMAT_TYPE_SOFT,
            ALC_FLOAT_SOFT,
            ALC_FREQUENCY,
            RATE,
            ALC_HRTF_SOFT,
            ALC_FALSE,
            0};
}

// Root of the summed squares (so trailing silence does not count) and the peak.
struct Level {
    double loudness = 0;
    double peak = 0;
};

bool in_pool(const SoundSource* s) {
    return s >= sound_channels.data() && s < sound_channels.data() + SOUND_CHANNELS;
}

int busy_channels() {
    int n = 0;
    for(uint8_t f : sound_channel_free)
        n += f ? 0 : 1;
    return n;
}

float source_f(const SoundSource* s, ALenum what) {
    ALfloat v = -1;
    alGetSourcef(s->source, what, &v);
    return v;
}

SoundVector source_3f(const SoundSource* s, ALenum what) {
    SoundVector v = {-1, -1, -1};
    alGetSource3f(s->source, what, &v.x, &v.y, &v.z);
    return v;
}

ALint source_i(const SoundSource* s, ALenum what) {
    ALint v = -1;
    alGetSourcei(s->source, what, &v);
    return v;
}

// Frames of a WAV file as libsndfile reads it.
sf_count_t wav_frames(const char* path, int* rate) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if(!f)
        return -1;
    sf_close(f);
    *rate = info.samplerate;
    return info.frames;
}

void write_wav(const std::string& path, int channels, const std::vector<int16_t>& samples) {
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

// Sound started on a loopback device in a temp folder holding the generated effects. The
// listener stands at (256, 32, 256) looking level along +z.
class SoundTest : public testing::Test {
  protected:
    void SetUp() override { start(ALC_MONO_SOFT); }
    void TearDown() override {
        sound_deinit();
        sound_set_player_query(nullptr);
        settings.volume = 10;
    }

    void start(ALCint channels, int volume = 10) {
        settings.volume = volume;
        channels_ = channels == ALC_STEREO_SOFT ? 2 : 1;
        ALCdevice* dev = sound_test_open_loopback();
        ASSERT_NE(dev, nullptr) << "ALC_SOFT_loopback missing";
        std::vector<ALCint> attrs = loopback_attributes(channels);
        sound_init_device(dev, attrs.data());
        ASSERT_EQ(sound_enabled, 1);
        device_ = dev;
        sound_listener_place(LX, LY, LZ, 0.0f, PI / 2);
        sound_update();
    }

    // Renders `seconds` of output; samples interleaved by output channel.
    std::vector<float> render(double seconds) {
        auto render_fn = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
            alcGetProcAddress(device_, "alcRenderSamplesSOFT"));
        int frames = static_cast<int>(seconds * RATE);
        std::vector<float> out(static_cast<size_t>(frames * channels_));
        if(render_fn)
            render_fn(device_, out.data(), frames);
        return out;
    }

    // Level of one output channel (or all when channel is -1).
    Level level(const std::vector<float>& s, int channel = -1) const {
        Level l;
        for(size_t i = 0; i < s.size(); i++) {
            if(channel >= 0 && static_cast<int>(i % static_cast<size_t>(channels_)) != channel)
                continue;
            l.loudness += double(s[i]) * s[i];
            l.peak = std::max(l.peak, double(std::fabs(s[i])));
        }
        l.loudness = std::sqrt(l.loudness);
        return l;
    }

    // Plays one effect to its end and returns the level of everything rendered meanwhile;
    // the channel is then reclaimed.
    Level play(int kind, Sound* s, float x, float y, float z) {
        sound_create(kind, s, x, y, z);
        Level l = level(render(seconds(s)));
        sound_update();
        EXPECT_EQ(busy_channels(), 0);
        return l;
    }

    // Length of an effect, and a little more.
    static double seconds(const Sound* s) {
        ALint size = 0, freq = 1;
        alGetBufferi(s->buffer, AL_SIZE, &size);
        alGetBufferi(s->buffer, AL_FREQUENCY, &freq);
        return size / 2.0 / freq + 0.05;
    }

    static constexpr float LX = 256, LY = 32, LZ = 256;
    TempDir dir{true};
    ALCdevice* device_ = nullptr;
    int channels_ = 1;
};

TEST(SoundInit, WithoutDeviceOrContextSoundIsOffAndEveryCallIsANoOp) {
    struct Case {
        const char* what;
        bool loopback; // a device that opens, but no context can be made on it
        const char* warning;
    };
    const Case cases[] = {
        {"no device", false, "Could not open sound device!"},
        {"no context", true, "Could not enter sound device context!"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir(true);
        LogCapture log;
        // A loopback device refuses a context without its output format.
        sound_init_device(c.loopback ? sound_test_open_loopback() : nullptr, nullptr);
        EXPECT_EQ(sound_enabled, 0);
        EXPECT_NE(log.text().find(c.warning), std::string::npos) << log.text();
        EXPECT_EQ(alcGetCurrentContext(), nullptr);
        // Nothing was loaded, and loading is skipped (a missing file is not fatal now).
        for(const SoundFile& f : sound_files)
            EXPECT_EQ(f.sound->buffer, 0u) << f.path;
        Sound missing = {0, 0, 0};
        sound_load(&missing, "wav/no_such_file.wav", 0.1f, 32);
        EXPECT_EQ(missing.buffer, 0u);

        SoundSource* a = sound_create(SOUND_WORLD, &sound_semishoot, 256, 32, 256);
        SoundSource* b = sound_create(SOUND_LOCAL, &sound_switch, 0, 0, 0);
        SoundSource* v = sound_create_velocity(SOUND_WORLD, &sound_explode, 256, 32, 256, 1, 2, 3);
        for(SoundSource* s : {a, b, v}) {
            EXPECT_FALSE(in_pool(s));
            s->player = 7; // callers may always do this
        }
        sound_set_player_query([](int, SoundVector*, SoundVector*) { return false; });
        sound_listener_place(1, 2, 3, 0, 1);
        sound_update();
        sound_volume(0.5f);
        EXPECT_EQ(busy_channels(), 0);
        EXPECT_EQ(sound_enabled, 0) << "never comes back on";
        sound_deinit();
        sound_set_player_query(nullptr);
        EXPECT_EQ(sound_enabled, 1);
    }
}

TEST(SoundInit, DefaultDeviceOpensUnderTheNullDriver) {
    // scripts/test runs with ALSOFT_DRIVERS=null: the real library without a sound card.
    TempDir dir(true);
    settings.volume = 7;
    // Reading config.ini sets the volume before the device is open: no effect, no harm.
    sound_volume(0.3f);
    sound_update();
    sound_init();
    ASSERT_EQ(sound_enabled, 1) << "is ALSOFT_DRIVERS=null set?";
    EXPECT_NE(alcGetCurrentContext(), nullptr);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);
    ALfloat gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.7f);
    SoundSource* s = sound_create(SOUND_LOCAL, &sound_switch, 0, 0, 0);
    ASSERT_TRUE(in_pool(s));
    EXPECT_EQ(source_i(s, AL_SOURCE_STATE), AL_PLAYING);
    sound_deinit();
    settings.volume = 10;
}

TEST_F(SoundTest, LoadsEveryGeneratedEffectAsMono16) {
    ASSERT_EQ(sound_files.size(), 40u);
    for(const SoundFile& f : sound_files) {
        SCOPED_TRACE(f.path);
        int rate = 0;
        sf_count_t frames = wav_frames(f.path, &rate);
        ASSERT_GT(frames, 0) << "not generated?";
        ASSERT_TRUE(alIsBuffer(f.sound->buffer));
        ALint size = 0, bits = 0, chans = 0, freq = 0;
        alGetBufferi(f.sound->buffer, AL_SIZE, &size);
        alGetBufferi(f.sound->buffer, AL_BITS, &bits);
        alGetBufferi(f.sound->buffer, AL_CHANNELS, &chans);
        alGetBufferi(f.sound->buffer, AL_FREQUENCY, &freq);
        EXPECT_EQ(size, frames * 2);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(chans, 1);
        EXPECT_EQ(freq, rate);
        EXPECT_FLOAT_EQ(f.sound->min, 0.1f);
    }
    // Distinct files and records, and the distances the game's balance depends on.
    for(size_t i = 0; i < sound_files.size(); i++)
        for(size_t j = i + 1; j < sound_files.size(); j++) {
            EXPECT_NE(sound_files[i].sound, sound_files[j].sound);
            EXPECT_STRNE(sound_files[i].path, sound_files[j].path);
        }
    struct Row {
        const Sound* s;
        float max;
    };
    for(Row r : {Row{&sound_footstep1, 32},
                 {&sound_explode, 53},
                 {&sound_pin, 48},
                 {&sound_pickup, 1024},
                 {&sound_semishoot, 96},
                 {&sound_cock, 16},
                 {&sound_death, 24},
                 {&sound_impact, 53}})
        EXPECT_FLOAT_EQ(r.s->max, r.max);
    EXPECT_EQ(busy_channels(), 0);
}

TEST(SoundMix, ChannelsAverageTruncatedTowardsZero) {
    struct Case {
        std::vector<int16_t> in;
        int channels;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {{3, -4, 3, 4, -3, -4}, 2, {0, 3, -3}},
        {{32767, 32767, -32768, -32768, 32767, -32768}, 2, {32767, -32768, 0}},
        {{5}, 1, {5}},
        // Four channels: one sample per frame, not two.
        {{4, 4, 4, 5, -1, -1, -1, -2}, 4, {4, -1}},
    };
    for(const Case& c : cases) {
        std::vector<int16_t> out(c.out.size(), 99);
        sound_mix_mono(c.in.data(), c.out.size(), c.channels, out.data());
        EXPECT_EQ(out, c.out) << c.channels << " channels";
    }
}

TEST_F(SoundTest, LoadMixesStereoAndWiderFilesToOneSamplePerFrame) {
    for(int channels : {1, 2, 4}) {
        SCOPED_TRACE(channels);
        std::vector<int16_t> s(1000 * static_cast<size_t>(channels));
        for(size_t i = 0; i < s.size(); i++)
            s[i] = static_cast<int16_t>((i % 2) ? -4000 : 3000);
        write_wav("fixture.wav", channels, s);
        Sound snd = {0, 0, 0};
        sound_load(&snd, "fixture.wav", 0.25f, 77);
        ASSERT_TRUE(alIsBuffer(snd.buffer));
        ALint size = 0, chans = 0, freq = 0;
        alGetBufferi(snd.buffer, AL_SIZE, &size);
        alGetBufferi(snd.buffer, AL_CHANNELS, &chans);
        alGetBufferi(snd.buffer, AL_FREQUENCY, &freq);
        EXPECT_EQ(size, 2000);
        EXPECT_EQ(chans, 1);
        EXPECT_EQ(freq, RATE);
        EXPECT_EQ(snd.min, 0.25f);
        EXPECT_EQ(snd.max, 77.0f);
        alDeleteBuffers(1, &snd.buffer);
    }
}

void load_into_scratch(const char* path) {
    Sound s = {0, 0, 0};
    sound_load(&s, path, 0.1f, 32);
}

TEST_F(SoundTest, UnreadableFileEndsTheProcess) {
    dir.write("broken.wav", "RIFF, but no wave data follows");
    EXPECT_EXIT(load_into_scratch("wav/no_such_file.wav"), testing::ExitedWithCode(1),
                "Could not load sound wav/no_such_file.wav");
    EXPECT_EXIT(load_into_scratch("broken.wav"), testing::ExitedWithCode(1),
                "Could not load sound broken.wav");
}

TEST_F(SoundTest, PoolFillsLowestFirstTakesOverChannelZeroAndIsReclaimedAfterTheEnd) {
    for(int k = 0; k < SOUND_CHANNELS; k++)
        ASSERT_EQ(sound_create(SOUND_LOCAL, &sound_switch, 0, 0, 0), &sound_channels[k]);
    EXPECT_EQ(busy_channels(), SOUND_CHANNELS);
    uint32_t old1 = sound_channels[1].source;
    sound_channels[0].player = 3;
    render(0.05);
    ALfloat old_offset = source_f(&sound_channels[0], AL_SEC_OFFSET);
    EXPECT_GT(old_offset, 0.04f);

    LogCapture log;
    SoundSource* s = sound_create(SOUND_WORLD, &sound_semishoot, LX, LY, LZ + 5);
    EXPECT_NE(log.text().find("Could not find free sound channel!"), std::string::npos);
    ASSERT_EQ(s, &sound_channels[0]);
    EXPECT_EQ(s->player, -1);
    EXPECT_EQ(s->local, 0);
    // The sound channel 0 played is cut off: its one source now plays the new sound from
    // the start (OpenAL holds no more than 256 sources, so the old one had to go first).
    EXPECT_EQ(source_i(s, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(static_cast<ALuint>(source_i(s, AL_BUFFER)), sound_semishoot.buffer);
    EXPECT_EQ(source_f(s, AL_SEC_OFFSET), 0.0f);
    EXPECT_EQ(source_i(s, AL_SOURCE_RELATIVE), AL_FALSE);
    for(int k = 0; k < SOUND_CHANNELS; k++)
        EXPECT_TRUE(alIsSource(sound_channels[k].source)) << k;
    EXPECT_EQ(source_i(&sound_channels[1], AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(sound_channels[1].source, old1);

    // Still playing: an update keeps every channel.
    sound_update();
    EXPECT_EQ(busy_channels(), SOUND_CHANNELS);
    // Once the sounds have ended, one update frees them all and deletes their sources.
    render(1.0);
    sound_update();
    EXPECT_EQ(busy_channels(), 0);
    EXPECT_FALSE(alIsSource(old1));
    for(const SoundSource& c : sound_channels)
        EXPECT_EQ(c.active, 0);
    EXPECT_EQ(sound_create(SOUND_LOCAL, &sound_switch, 0, 0, 0), &sound_channels[0]);
    // Freed channels are found again lowest first.
    EXPECT_EQ(sound_create(SOUND_LOCAL, &sound_switch, 0, 0, 0), &sound_channels[1]);
}

TEST_F(SoundTest, LocalAndWorldSoundsArePlacedDifferently) {
    SoundSource* l = sound_create(SOUND_LOCAL, &sound_switch, 100, 20, 100);
    ASSERT_TRUE(in_pool(l));
    EXPECT_EQ(l->local, 1);
    EXPECT_EQ(l->active, 1);
    EXPECT_EQ(source_i(l, AL_SOURCE_RELATIVE), AL_TRUE);
    EXPECT_FLOAT_EQ(source_f(l, AL_REFERENCE_DISTANCE), 0.0f);
    EXPECT_FLOAT_EQ(source_f(l, AL_MAX_DISTANCE), 2048.0f);
    SoundVector p = source_3f(l, AL_POSITION);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.0f);

    SoundSource* w =
        sound_create_velocity(SOUND_WORLD, &sound_grenadebounce, 250, 10, 260, 5, -10, 20);
    ASSERT_TRUE(in_pool(w));
    EXPECT_EQ(w->local, 0);
    EXPECT_EQ(w->player, -1);
    EXPECT_EQ(source_i(w, AL_SOURCE_RELATIVE), AL_FALSE);
    EXPECT_EQ(source_i(w, AL_LOOPING), AL_FALSE);
    EXPECT_EQ(static_cast<ALuint>(source_i(w, AL_BUFFER)), sound_grenadebounce.buffer);
    EXPECT_FLOAT_EQ(source_f(w, AL_REFERENCE_DISTANCE), 0.1f * 0.6f);
    EXPECT_FLOAT_EQ(source_f(w, AL_MAX_DISTANCE), 48.0f * 0.6f);
    p = source_3f(w, AL_POSITION);
    EXPECT_FLOAT_EQ(p.x, 150.0f);
    EXPECT_FLOAT_EQ(p.y, 6.0f);
    EXPECT_FLOAT_EQ(p.z, 156.0f);
    SoundVector v = source_3f(w, AL_VELOCITY);
    EXPECT_FLOAT_EQ(v.x, 3.0f);
    EXPECT_FLOAT_EQ(v.y, -6.0f);
    EXPECT_FLOAT_EQ(v.z, 12.0f);

    // The listener follows the camera, in the same units.
    listener_velocity = {10, 0, -5};
    sound_listener_place(100, 50, 200, PI / 2, PI / 2);
    sound_update();
    ALfloat lp[3], lv[3], lo[6];
    alGetListenerfv(AL_POSITION, lp);
    alGetListenerfv(AL_VELOCITY, lv);
    alGetListenerfv(AL_ORIENTATION, lo);
    EXPECT_FLOAT_EQ(lp[0], 60.0f);
    EXPECT_FLOAT_EQ(lp[1], 30.0f);
    EXPECT_FLOAT_EQ(lp[2], 120.0f);
    EXPECT_FLOAT_EQ(lv[0], 6.0f);
    EXPECT_FLOAT_EQ(lv[2], -3.0f);
    EXPECT_NEAR(lo[0], 1.0f, 1e-5); // yaw π/2 looks along +x
    EXPECT_NEAR(lo[1], 0.0f, 1e-5);
    EXPECT_NEAR(lo[2], 0.0f, 1e-5);
    EXPECT_EQ(lo[4], 1.0f);
}

TEST_F(SoundTest, WorldSoundsBeyondHearingRangeAreNotStarted) {
    struct Case {
        const char* what;
        int kind;
        Sound* s;
        float dx, dy, dz;
        bool plays;
    };
    const Case cases[] = {
        {"exactly 128 plays", SOUND_WORLD, &sound_semishoot, 128, 0, 0, true},
        {"exactly 128 the other way plays", SOUND_WORLD, &sound_semishoot, 0, 0, -128, true},
        {"128.01 does not", SOUND_WORLD, &sound_semishoot, 0, 0, -128.01f, false},
        {"height does not count", SOUND_WORLD, &sound_semishoot, 128, 5000, 0, true},
        {"nor does a long range", SOUND_WORLD, &sound_pickup, 100, 0, 100, false},
        {"local sounds always play", SOUND_LOCAL, &sound_pickup, 1000, 0, 1000, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundSource* s = sound_create(c.kind, c.s, LX + c.dx, LY + c.dy, LZ + c.dz);
        EXPECT_EQ(in_pool(s), c.plays);
        EXPECT_EQ(busy_channels(), c.plays ? 1 : 0);
        s->player = 5; // harmless either way
        render(seconds(c.s));
        sound_update();
        EXPECT_EQ(busy_channels(), 0);
    }
}

TEST_F(SoundTest, WorldSoundsFadeLinearlyToSilenceAtTheirMaximumDistance) {
    // The rifle shot reaches 96 blocks: full within 0.1, half at about 48, silent from 96.
    double full = play(SOUND_LOCAL, &sound_semishoot, 0, 0, 0).loudness;
    ASSERT_GT(full, 1.0) << "the effect itself is audible";
    struct Case {
        float distance;
        double ratio;
    };
    for(Case c : {Case{0.05f, 1.0},
                  {24.0f, 1 - 23.9 / 95.9},
                  {48.0f, 1 - 47.9 / 95.9},
                  {90.0f, 1 - 89.9 / 95.9},
                  {96.0f, 0.0},
                  {120.0f, 0.0}}) {
        SCOPED_TRACE(c.distance);
        // Straight ahead, and once above: only the distance counts, not the direction.
        Level ahead = play(SOUND_WORLD, &sound_semishoot, LX, LY, LZ + c.distance);
        EXPECT_NEAR(ahead.loudness / full, c.ratio, 0.01);
        if(c.ratio == 0.0) {
            EXPECT_EQ(ahead.peak, 0.0) << "silent, not just quiet";
        }
        Level above = play(SOUND_WORLD, &sound_semishoot, LX, LY + c.distance, LZ);
        EXPECT_NEAR(above.loudness / full, c.ratio, 0.01);
    }
    // A local sound plays at full gain wherever the listener is.
    sound_listener_place(10, 60, 500, 1.0f, 0.3f);
    sound_update();
    EXPECT_NEAR(play(SOUND_LOCAL, &sound_semishoot, 0, 0, 0).loudness / full, 1.0, 0.01);
}

TEST_F(SoundTest, OrientationMatchesTheViewRightIsRight) {
    sound_deinit();
    start(ALC_STEREO_SOFT);
    // Looking along +z with up +y, the screen's right is -x (as the view matrix has it).
    struct Case {
        float rot_x;
        float dx, dz;
        int loud; // output channel: 0 left, 1 right
    };
    for(Case c : {Case{0, -10, 0, 1}, {0, 10, 0, 0}, {PI / 2, 0, 10, 1}, {PI, 10, 0, 1}}) {
        SCOPED_TRACE(c.rot_x);
        sound_listener_place(LX, LY, LZ, c.rot_x, PI / 2);
        sound_update();
        sound_create(SOUND_WORLD, &sound_semishoot, LX + c.dx, LY, LZ + c.dz);
        std::vector<float> out = render(0.8);
        sound_update();
        double loud = level(out, c.loud).loudness, quiet = level(out, 1 - c.loud).loudness;
        EXPECT_GT(loud, 1.0);
        EXPECT_GT(loud, 2 * quiet);
    }
}

TEST_F(SoundTest, VolumeZeroSilencesAndTenIsFull) {
    double full = play(SOUND_LOCAL, &sound_horn, 0, 0, 0).loudness;
    ASSERT_GT(full, 1.0);
    struct Case {
        float gain;
        double ratio;
    };
    for(Case c : {Case{0.0f, 0.0}, {0.5f, 0.5}, {1.0f, 1.0}}) {
        SCOPED_TRACE(c.gain);
        sound_volume(c.gain);
        SoundSource* s = sound_create(SOUND_LOCAL, &sound_horn, 0, 0, 0);
        std::vector<float> first = render(0.1);
        // Silent sounds are still played and tracked.
        EXPECT_EQ(source_i(s, AL_SOURCE_STATE), AL_PLAYING);
        sound_update();
        EXPECT_EQ(busy_channels(), 1);
        std::vector<float> rest = render(seconds(&sound_horn));
        first.insert(first.end(), rest.begin(), rest.end());
        sound_update();
        EXPECT_EQ(busy_channels(), 0);
        Level l = level(first);
        EXPECT_NEAR(l.loudness / full, c.ratio, 0.01);
        if(c.gain == 0.0f) {
            EXPECT_EQ(l.peak, 0.0);
        }
    }
}

TEST_F(SoundTest, StartUpTakesTheVolumeSetting) {
    for(int volume : {0, 3, 10}) {
        sound_deinit();
        start(ALC_MONO_SOFT, volume);
        ALfloat gain = -1;
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, volume * 0.1f);
        Level l = play(SOUND_LOCAL, &sound_beep1, 0, 0, 0);
        EXPECT_EQ(l.peak == 0.0, volume == 0);
    }
}

// The players sounds may follow: id 4 walks, id 9 has left.
struct FakePlayer {
    SoundVector pos, velocity;
    bool connected;
};
FakePlayer fake_players[16];

bool fake_query(int id, SoundVector* pos, SoundVector* velocity) {
    if(id < 0 || id >= 16 || !fake_players[id].connected)
        return false;
    *pos = fake_players[id].pos;
    *velocity = fake_players[id].velocity;
    return true;
}

TEST_F(SoundTest, SoundsFollowTheirPlayerAndStopWhenItLeaves) {
    for(FakePlayer& p : fake_players)
        p = {{0, 0, 0}, {0, 0, 0}, false};
    fake_players[4] = {{260, 30, 250}, {1, 0, 2}, true};
    sound_set_player_query(fake_query);

    SoundSource* reload = sound_create(SOUND_WORLD, &sound_smgreload, 255, 30, 255);
    reload->player = 4;
    SoundSource* step = sound_create(SOUND_LOCAL, &sound_semireload, 0, 0, 0);
    step->player = 4;
    SoundSource* free_sound = sound_create(SOUND_WORLD, &sound_smgreload, 257, 31, 257);
    uint32_t reload_source = reload->source, step_source = step->source;

    sound_update();
    SoundVector p = source_3f(reload, AL_POSITION), v = source_3f(reload, AL_VELOCITY);
    EXPECT_FLOAT_EQ(p.x, 260 * 0.6f);
    EXPECT_FLOAT_EQ(p.y, 30 * 0.6f);
    EXPECT_FLOAT_EQ(p.z, 250 * 0.6f);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 1.2f);
    p = source_3f(step, AL_POSITION);
    EXPECT_EQ(p.x, 0.0f) << "a local sound stays at the listener";
    p = source_3f(free_sound, AL_POSITION);
    EXPECT_FLOAT_EQ(p.x, 257 * 0.6f);

    fake_players[4].pos = {200, 20, 210};
    sound_update();
    EXPECT_FLOAT_EQ(source_3f(reload, AL_POSITION).x, 200 * 0.6f);

    // The player leaves: both its sounds end at once; the other plays on.
    fake_players[4].connected = false;
    sound_update();
    EXPECT_EQ(reload->active, 0);
    EXPECT_EQ(step->active, 0);
    EXPECT_FALSE(alIsSource(reload_source));
    EXPECT_FALSE(alIsSource(step_source));
    EXPECT_EQ(busy_channels(), 1);
    EXPECT_EQ(source_i(free_sound, AL_SOURCE_STATE), AL_PLAYING);

    // A player that is not connected from the start.
    SoundSource* gone = sound_create(SOUND_WORLD, &sound_smgreload, 255, 30, 255);
    gone->player = 9;
    sound_update();
    EXPECT_EQ(gone->active, 0);
    EXPECT_EQ(busy_channels(), 1);
}

TEST_F(SoundTest, PositionsThatAreNotNumbersNeverPlayOrPoisonTheMixer) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* what;
        float x, y, z;
    };
    const Case cases[] = {
        {"NaN x", nan, LY, LZ},         {"NaN y", LX, nan, LZ},     {"NaN z", LX, LY, nan},
        {"+inf x", inf, LY, LZ},        {"-inf y", LX, -inf, LZ},   {"-inf z", LX, LY, -inf},
        {"overflowing", 3e38f, LY, LZ}, {"all NaN", nan, nan, nan},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(in_pool(sound_create(SOUND_WORLD, &sound_semishoot, c.x, c.y, c.z)));
        EXPECT_FALSE(
            in_pool(sound_create_velocity(SOUND_WORLD, &sound_explode, c.x, c.y, c.z, 0, 0, 0)));
        // Local sounds ignore the position.
        EXPECT_TRUE(in_pool(sound_create(SOUND_LOCAL, &sound_switch, c.x, c.y, c.z)));
    }
    EXPECT_EQ(busy_channels(), int(std::size(cases)));
    render(0.8);
    sound_update();
    ASSERT_EQ(busy_channels(), 0);

    // A velocity that is not a number: the sound plays without Doppler shift.
    SoundSource* v =
        sound_create_velocity(SOUND_WORLD, &sound_explode, LX, LY, LZ + 2, nan, inf, 1);
    ASSERT_TRUE(in_pool(v));
    SoundVector sv = source_3f(v, AL_VELOCITY);
    EXPECT_EQ(sv.x, 0.0f);
    EXPECT_EQ(sv.y, 0.0f);
    EXPECT_EQ(sv.z, 0.0f);

    // A listener that is not a number: world sounds cannot be placed against it and are
    // skipped, the OpenAL listener keeps its last place, local sounds still play.
    sound_listener_place(nan, LY, inf, nan, inf);
    listener_velocity = {nan, 0, 0};
    sound_update();
    EXPECT_FALSE(in_pool(sound_create(SOUND_WORLD, &sound_semishoot, LX, LY, LZ)));
    EXPECT_TRUE(in_pool(sound_create(SOUND_LOCAL, &sound_switch, 0, 0, 0)));
    ALfloat lp[3], lv[3];
    alGetListenerfv(AL_POSITION, lp);
    alGetListenerfv(AL_VELOCITY, lv);
    EXPECT_FLOAT_EQ(lp[0], LX * 0.6f);
    EXPECT_FLOAT_EQ(lp[2], LZ * 0.6f);
    EXPECT_EQ(lv[0], 0.0f);

    // A followed player whose position is not a number: its sound stays where it was.
    sound_listener_place(LX, LY, LZ, 0, PI / 2);
    listener_velocity = {0, 0, 0};
    sound_set_player_query([](int, SoundVector* pos, SoundVector* vel) {
        *pos = {std::nanf(""), 1, 1};
        *vel = {INFINITY, 0, 0};
        return true;
    });
    SoundSource* f = sound_create(SOUND_WORLD, &sound_smgreload, LX, LY, LZ + 3);
    f->player = 2;
    sound_update();
    EXPECT_FLOAT_EQ(source_3f(f, AL_POSITION).z, (LZ + 3) * 0.6f);
    EXPECT_EQ(source_3f(f, AL_VELOCITY).x, 0.0f);

    // What was mixed is all numbers, and audible.
    std::vector<float> out = render(seconds(&sound_explode));
    for(float s : out)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_GT(level(out).peak, 0.01);
    sound_update();
    EXPECT_EQ(busy_channels(), 0);
}

} // namespace
