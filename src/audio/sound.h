// Positional sound effects through OpenAL: the effect records, the channel pool, the
// listener that follows the camera, and volume.
#pragma once

#include <AL/alc.h>

#include <array>
#include <cstddef>
#include <cstdint>

// One loaded effect. Distances are in world units (blocks).
struct Sound {
    uint32_t buffer; // OpenAL buffer name; 0 until loaded
    float min;       // reference distance: full gain within it
    float max;       // silent from here on (linear, clamped)
};

// One playing channel.
struct SoundSource {
    uint32_t source; // OpenAL source name while active
    uint8_t active;  // 1 while the channel holds a sound
    uint8_t local;   // 1 for a sound played at the listener
    int32_t player;  // id of the player the sound follows, -1 for none
};

// Placed in the world (fades with distance, Doppler against the listener), or played at
// the listener at full gain.
constexpr int SOUND_WORLD = 0;
constexpr int SOUND_LOCAL = 1;

constexpr int SOUND_CHANNELS = 256;

// World sounds further than this (horizontally, world units) from the listener are not
// started at all.
constexpr float SOUND_HEARING_RANGE = 128.0f;

struct SoundVector {
    float x, y, z;
};

// Cleared for good when no device or context could be set up, and for the moment of a demo
// seek's replay; everything below is a no-op then.
extern uint8_t sound_enabled;
// Sound off (0) or on again (1) for a while: a demo seek's replay is not heard.
void sound_set_enabled(uint8_t enabled);

// The listener's velocity in world units per second; the camera sets it every frame.
extern SoundVector listener_velocity;
void sound_set_listener_velocity(float x, float y, float z);

// The channel pool (lives for the process), scanned lowest index first.
extern std::array<SoundSource, SOUND_CHANNELS> sound_channels;
extern std::array<uint8_t, SOUND_CHANNELS> sound_channel_free; // 1 = free

// The effects, one per WAV file, loaded by sound_init. Callers pass their address.
extern Sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
extern Sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
extern Sound sound_jump, sound_land, sound_waterjump, sound_waterland;
extern Sound sound_explode, sound_waterexplode, sound_grenadebounce, sound_pin;
extern Sound sound_fallhurt, sound_pickup, sound_horn;
extern Sound sound_semishoot, sound_semireload, sound_smgshoot, sound_smgreload;
extern Sound sound_shotgunshoot, sound_shotgunreload, sound_cock;
extern Sound sound_hitground, sound_hitplayer, sound_build, sound_woosh, sound_whack;
extern Sound sound_death, sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
extern Sound sound_debris, sound_bounce, sound_impact;

// The effect files in loading order with their maximum distance (world units).
struct SoundFile {
    Sound* sound;
    const char* path; // relative to the working directory
    float max;
};
constexpr int SOUND_FILE_COUNT = 40;
extern const std::array<SoundFile, SOUND_FILE_COUNT> sound_files;

// Opens the default device, sets up the listener with the volume setting and loads every
// effect. Without a device sound is switched off (WARN) and the game runs silently.
void sound_init();
// The same on a device the caller opened (null: no device), with the attributes handed to
// the context (null: none); whatever an earlier start left open is closed first. Tests
// render through a loopback device this way.
void sound_init_device(ALCdevice* device, const ALCint* attributes);
// Deletes every source and buffer, closes the context and device, and returns the module
// to its state before sound_init. The game does this once, at exit (tests to start again).
void sound_deinit();

// Decodes one WAV file into the record's buffer (mono 16-bit) and stores min and max.
// A file that cannot be read ends the process. Does nothing while sound is off.
void sound_load(Sound* sound, const char* path, float min, float max);

// Mixes interleaved 16-bit frames of `channels` channels to mono: each output sample is the
// frame's sum divided by the channel count, truncated towards zero.
void sound_mix_mono(const int16_t* in, size_t frames, int channels, int16_t* out);

// Starts one effect at world position (x, y, z) (ignored for SOUND_LOCAL). Returns the
// channel now playing it, or a spare record when nothing is played (sound off, a world
// sound out of hearing range, or a position that is not finite). Callers may always set
// the returned record's `player` so the sound follows that player.
SoundSource* sound_create(int kind, Sound* sound, float x, float y, float z);
// The same with the source moving at (vx, vy, vz) world units per second (world sounds);
// a velocity that is not finite counts as zero.
SoundSource* sound_create_velocity(int kind, Sound* sound, float x, float y, float z, float vx,
                                   float vy, float vz);

// The camera's eye position (world units) and angles (radians: rot_x yaw, rot_y angle from
// straight up), set by the camera every frame. The hearing range of sound_create is measured
// from here, and sound_update moves the OpenAL listener here.
void sound_listener_place(float x, float y, float z, float rot_x, float rot_y);

// Answers where player `id` is for sounds that follow it: position (world units) and
// velocity (world units per second); false when no such player is connected, which cuts
// its sounds off. The player module installs it; without one, following sounds stay where
// they started.
using SoundPlayerQuery = bool (*)(int id, SoundVector* pos, SoundVector* velocity);
void sound_set_player_query(SoundPlayerQuery query);

// Once per frame: moves the listener, moves sounds with their players and frees channels
// whose sound has ended or whose player has left.
void sound_update();

// Listener gain, 0 … 1 (volume setting / 10).
void sound_volume(float gain);
