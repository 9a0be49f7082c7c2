// Sound for tests: the module started on an OpenAL loopback device, and what it is playing.
#pragma once

#include "audio/sound.h"

#include <AL/alc.h>

#include <vector>

// A new OpenAL loopback device: it plays without a sound card and renders only when asked.
// Null when the library has none.
ALCdevice* sound_test_open_loopback();

// Starts the sound module afresh on a loopback device (mono float samples at `rate` Hz) so
// that sounds really play without a sound card; the effects load from the working directory,
// which must hold the generated wav/ folder. False when the device cannot be opened.
bool sound_test_start_loopback(int rate = 44100);

// The channels now playing this effect.
std::vector<const SoundSource*> sound_test_playing(const Sound& sound);
