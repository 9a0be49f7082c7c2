// Positional sound effects: WAV loading, the 256-channel pool, listener and volume on OpenAL.
#include "audio/sound.h"

#include "core/paths.h"
#include "core/config.h"
#include "core/log.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <type_traits>

static_assert(std::is_same_v<ALuint, uint32_t>, "OpenAL names are stored as uint32_t");

// One block is this many OpenAL units. The linear fading does not care; it sets how strong
// the Doppler shift is against OpenAL's speed of sound.
constexpr float SOUND_SCALE = 0.6f;
// Every effect is at full gain within this many world units.
constexpr float SOUND_MIN = 0.1f;

// Camera start-up values, so the hearing range is measured from the right place before the
// camera's first frame.
constexpr SoundVector LISTENER_START = {256.0f, 60.0f, 256.0f};
constexpr float LISTENER_START_ROT_X = 2.04f;
constexpr float LISTENER_START_ROT_Y = 1.79f;

// Lives for the process (until sound_deinit).
uint8_t sound_enabled = 1;
SoundVector listener_velocity = {0.0f, 0.0f, 0.0f};
std::array<SoundSource, SOUND_CHANNELS> sound_channels = [] {
    std::array<SoundSource, SOUND_CHANNELS> all;
    all.fill({0, 0, 0, -1});
    return all;
}();
std::array<uint8_t, SOUND_CHANNELS> sound_channel_free = [] {
    std::array<uint8_t, SOUND_CHANNELS> all;
    all.fill(1);
    return all;
}();

Sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
Sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
Sound sound_jump, sound_land, sound_waterjump, sound_waterland;
Sound sound_explode, sound_waterexplode, sound_grenadebounce, sound_pin;
Sound sound_fallhurt, sound_pickup, sound_horn;
Sound sound_semishoot, sound_semireload, sound_smgshoot, sound_smgreload;
Sound sound_shotgunshoot, sound_shotgunreload, sound_cock;
Sound sound_hitground, sound_hitplayer, sound_build, sound_woosh, sound_whack;
Sound sound_death, sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
Sound sound_debris, sound_bounce, sound_impact;

const std::array<SoundFile, SOUND_FILE_COUNT> sound_files = {{
    {&sound_footstep1, "wav/footstep1.wav", 32},
    {&sound_footstep2, "wav/footstep2.wav", 32},
    {&sound_footstep3, "wav/footstep3.wav", 32},
    {&sound_footstep4, "wav/footstep4.wav", 32},
    {&sound_wade1, "wav/wade1.wav", 32},
    {&sound_wade2, "wav/wade2.wav", 32},
    {&sound_wade3, "wav/wade3.wav", 32},
    {&sound_wade4, "wav/wade4.wav", 32},
    {&sound_jump, "wav/jump.wav", 32},
    {&sound_land, "wav/land.wav", 32},
    {&sound_waterjump, "wav/waterjump.wav", 32},
    {&sound_waterland, "wav/waterland.wav", 32},
    {&sound_explode, "wav/explode.wav", 53},
    {&sound_waterexplode, "wav/waterexplode.wav", 53},
    {&sound_grenadebounce, "wav/grenadebounce.wav", 48},
    {&sound_pin, "wav/pin.wav", 48},
    {&sound_fallhurt, "wav/fallhurt.wav", 32},
    {&sound_pickup, "wav/pickup.wav", 1024},
    {&sound_horn, "wav/horn.wav", 1024},
    {&sound_semishoot, "wav/semishoot.wav", 96},
    {&sound_semireload, "wav/semireload.wav", 16},
    {&sound_smgshoot, "wav/smgshoot.wav", 96},
    {&sound_smgreload, "wav/smgreload.wav", 16},
    {&sound_shotgunshoot, "wav/shotgunshoot.wav", 96},
    {&sound_shotgunreload, "wav/shotgunreload.wav", 16},
    {&sound_cock, "wav/cock.wav", 16},
    {&sound_hitground, "wav/hitground.wav", 32},
    {&sound_hitplayer, "wav/hitplayer.wav", 32},
    {&sound_build, "wav/build.wav", 32},
    {&sound_woosh, "wav/woosh.wav", 32},
    {&sound_whack, "wav/whack.wav", 32},
    {&sound_death, "wav/death.wav", 24},
    {&sound_beep1, "wav/beep1.wav", 1024},
    {&sound_beep2, "wav/beep2.wav", 1024},
    {&sound_switch, "wav/switch.wav", 1024},
    {&sound_empty, "wav/empty.wav", 1024},
    {&sound_intro, "wav/intro.wav", 1024},
    {&sound_debris, "wav/debris.wav", 53},
    {&sound_bounce, "wav/bounce.wav", 32},
    {&sound_impact, "wav/impact.wav", 53},
}};

namespace {

ALCdevice* device = nullptr;
ALCcontext* context = nullptr;

// Handed out when nothing is played so callers can always write its `player`; never read.
SoundSource spare = {0, 0, 0, -1};

// Written by the camera every frame.
SoundVector listener_pos = LISTENER_START;
float listener_rot_x = LISTENER_START_ROT_X;
float listener_rot_y = LISTENER_START_ROT_Y;

SoundPlayerQuery player_query = nullptr;

bool finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

void release_channel(int k) {
    SoundSource& ch = sound_channels[k];
    ch.active = 0;
    alSourceStop(ch.source);
    alDeleteSources(1, &ch.source);
    ch.source = 0;
    sound_channel_free[k] = 1;
}

void reset_state() {
    sound_enabled = 1;
    device = nullptr;
    context = nullptr;
    listener_velocity = {0.0f, 0.0f, 0.0f};
    listener_pos = LISTENER_START;
    listener_rot_x = LISTENER_START_ROT_X;
    listener_rot_y = LISTENER_START_ROT_Y;
    spare = {0, 0, 0, -1};
    for(int k = 0; k < SOUND_CHANNELS; k++) {
        sound_channels[k] = {0, 0, 0, -1};
        sound_channel_free[k] = 1;
    }
    for(const SoundFile& f : sound_files)
        *f.sound = {0, 0.0f, 0.0f};
}

} // namespace

void sound_init() {
    sound_init_device(alcOpenDevice(nullptr), nullptr);
}

void sound_init_device(ALCdevice* dev, const ALCint* attributes) {
    sound_deinit(); // starts afresh, whatever an earlier start left open or switched off
    if(!dev) {
        sound_enabled = 0;
        log_warn("Could not open sound device!");
        return;
    }
    device = dev;
    // A context that cannot even be created is as fatal for sound as one that cannot be
    // made current (making "no context" current would succeed).
    context = alcCreateContext(device, attributes);
    if(!context || !alcMakeContextCurrent(context)) {
        sound_enabled = 0;
        log_warn("Could not enter sound device context!");
        if(context)
            alcDestroyContext(context);
        alcCloseDevice(device);
        context = nullptr;
        device = nullptr;
        return;
    }
    log_debug("sound device: %s", alcGetString(device, ALC_DEVICE_SPECIFIER));

    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    alListenerf(AL_GAIN, static_cast<float>(settings.volume) * 0.1f);

    for(const SoundFile& f : sound_files)
        sound_load(f.sound, paths_asset(f.path).c_str(), SOUND_MIN, f.max);

    for(int k = 0; k < SOUND_CHANNELS; k++) {
        sound_channels[k] = {0, 0, 0, -1};
        sound_channel_free[k] = 1;
    }
}

void sound_deinit() {
    if(context) { // switched off by hand or not, an open device is closed
        for(int k = 0; k < SOUND_CHANNELS; k++) {
            if(!sound_channel_free[k])
                release_channel(k);
        }
        for(const SoundFile& f : sound_files) {
            if(f.sound->buffer)
                alDeleteBuffers(1, &f.sound->buffer);
        }
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alcCloseDevice(device);
    }
    reset_state();
}

void sound_mix_mono(const int16_t* in, size_t frames, int channels, int16_t* out) {
    for(size_t i = 0; i < frames; i++) {
        int sum = 0;
        for(int c = 0; c < channels; c++)
            sum += in[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        out[i] = static_cast<int16_t>(sum / channels);
    }
}

void sound_load(Sound* sound, const char* path, float min, float max) {
    if(!sound_enabled)
        return;
    SF_INFO info = {};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if(!file || info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        log_fatal("Could not load sound %s", path);
        exit(1);
    }
    size_t channels = static_cast<size_t>(info.channels);
    size_t frames = static_cast<size_t>(info.frames);
    auto* samples = static_cast<int16_t*>(malloc((frames ? frames : 1) * channels * 2));
    CHECK_ALLOC(samples);
    // Some encoders write a frame count the data does not reach; keep what was read.
    sf_count_t got = sf_readf_short(file, samples, info.frames);
    sf_close(file);
    frames = got > 0 ? static_cast<size_t>(got) : 0;

    // Several channels are averaged frame by frame; for stereo that is (left + right) / 2.
    int16_t* mono = samples;
    if(channels >= 2) {
        mono = static_cast<int16_t*>(malloc((frames ? frames : 1) * 2));
        if(!mono)
            fatal_out_of_memory("sound_load", __LINE__);
        sound_mix_mono(samples, frames, info.channels, mono);
    }

    alGenBuffers(1, &sound->buffer);
    uint64_t bytes = static_cast<uint64_t>(frames) * 2;
    alBufferData(sound->buffer, AL_FORMAT_MONO16, mono, static_cast<ALsizei>(bytes),
                 info.samplerate);
    // OpenAL keeps its own copy.
    if(mono != samples)
        free(mono);
    free(samples);

    sound->min = min;
    sound->max = max;
}

SoundSource* sound_create(int kind, Sound* sound, float x, float y, float z) {
    return sound_create_velocity(kind, sound, x, y, z, 0.0f, 0.0f, 0.0f);
}

SoundSource* sound_create_velocity(int kind, Sound* sound, float x, float y, float z, float vx,
                                   float vy, float vz) {
    if(!sound_enabled)
        return &spare;
    bool local = kind == SOUND_LOCAL;
    if(!local) {
        // Height does not count. Written so that a position or listener that is not a
        // number (a server may send one) fails the test and the sound is skipped.
        float dx = x - listener_pos.x, dz = z - listener_pos.z;
        float d2 = dx * dx + dz * dz;
        if(!(d2 <= SOUND_HEARING_RANGE * SOUND_HEARING_RANGE) || !std::isfinite(y))
            return &spare;
        if(!finite3(vx, vy, vz))
            vx = vy = vz = 0.0f;
    }

    int k = 0;
    while(k < SOUND_CHANNELS && !sound_channel_free[k])
        k++;
    if(k == SOUND_CHANNELS) {
        log_warn("Could not find free sound channel!");
        k = 0;
        // Channel 0 keeps one source: the sound it played is cut off.
        release_channel(0);
    }

    SoundSource& ch = sound_channels[k];
    sound_channel_free[k] = 0;
    ch.player = -1;
    ch.active = 1;
    ch.local = local ? 1 : 0;

    alGenSources(1, &ch.source);
    alSourcef(ch.source, AL_PITCH, 1.0f);
    alSourcef(ch.source, AL_GAIN, 1.0f);
    if(local) {
        alSourcef(ch.source, AL_REFERENCE_DISTANCE, 0.0f);
        alSourcef(ch.source, AL_MAX_DISTANCE, 2048.0f);
        alSource3f(ch.source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(ch.source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    } else {
        alSourcef(ch.source, AL_REFERENCE_DISTANCE, sound->min * SOUND_SCALE);
        alSourcef(ch.source, AL_MAX_DISTANCE, sound->max * SOUND_SCALE);
        alSource3f(ch.source, AL_POSITION, x * SOUND_SCALE, y * SOUND_SCALE, z * SOUND_SCALE);
        alSource3f(ch.source, AL_VELOCITY, vx * SOUND_SCALE, vy * SOUND_SCALE, vz * SOUND_SCALE);
    }
    alSourcei(ch.source, AL_SOURCE_RELATIVE, local ? AL_TRUE : AL_FALSE);
    alSourcei(ch.source, AL_LOOPING, AL_FALSE);
    alSourcei(ch.source, AL_BUFFER, static_cast<ALint>(sound->buffer));
    alSourcePlay(ch.source);
    return &ch;
}

void sound_listener_place(float x, float y, float z, float rot_x, float rot_y) {
    listener_pos = {x, y, z};
    listener_rot_x = rot_x;
    listener_rot_y = rot_y;
}

void sound_set_enabled(uint8_t enabled) {
    sound_enabled = enabled;
}

void sound_set_listener_velocity(float x, float y, float z) {
    listener_velocity = {x, y, z};
}

void sound_set_player_query(SoundPlayerQuery query) {
    player_query = query;
}

void sound_update() {
    if(!sound_enabled)
        return;

    // OpenAL refuses values that are not finite; the listener then stays where it last was.
    const SoundVector& p = listener_pos;
    if(finite3(p.x, p.y, p.z))
        alListener3f(AL_POSITION, p.x * SOUND_SCALE, p.y * SOUND_SCALE, p.z * SOUND_SCALE);
    const SoundVector& v = listener_velocity;
    if(finite3(v.x, v.y, v.z))
        alListener3f(AL_VELOCITY, v.x * SOUND_SCALE, v.y * SOUND_SCALE, v.z * SOUND_SCALE);
    else
        alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    float orientation[6] = {
        std::sin(listener_rot_x) * std::sin(listener_rot_y),
        std::cos(listener_rot_y),
        std::cos(listener_rot_x) * std::sin(listener_rot_y),
        0.0f,
        1.0f,
        0.0f,
    };
    if(finite3(orientation[0], orientation[1], orientation[2]))
        alListenerfv(AL_ORIENTATION, orientation);

    for(int k = 0; k < SOUND_CHANNELS; k++) {
        if(sound_channel_free[k])
            continue;
        SoundSource& ch = sound_channels[k];
        // A source that was never made reads as ended rather than holding its channel.
        ALint state = AL_STOPPED;
        alGetSourcei(ch.source, AL_SOURCE_STATE, &state);
        if(state == AL_STOPPED) {
            release_channel(k);
            continue;
        }
        if(ch.player < 0 || !player_query)
            continue;
        SoundVector pos = {0.0f, 0.0f, 0.0f}, vel = {0.0f, 0.0f, 0.0f};
        if(!player_query(ch.player, &pos, &vel)) {
            release_channel(k);
            continue;
        }
        if(ch.local)
            continue;
        if(finite3(pos.x, pos.y, pos.z))
            alSource3f(ch.source, AL_POSITION, pos.x * SOUND_SCALE, pos.y * SOUND_SCALE,
                       pos.z * SOUND_SCALE);
        if(!finite3(vel.x, vel.y, vel.z))
            vel = {0.0f, 0.0f, 0.0f};
        alSource3f(ch.source, AL_VELOCITY, vel.x * SOUND_SCALE, vel.y * SOUND_SCALE,
                   vel.z * SOUND_SCALE);
    }
}

void sound_volume(float gain) {
    if(!sound_enabled)
        return;
    alListenerf(AL_GAIN, gain);
}
