// Sound for tests: the module started on an OpenAL loopback device, and what it is playing.
#pragma once

#include "audio/sound.h"

#include <vector>

// Starts the sound module afresh on a loopback device (mono float samples at 44.1 kHz) so that
// sounds really play without a sound card; the effects load from the working directory,
// which must hold the generated wav/ folder. False when the device cannot be opened.
bool sound_test_start_loopback();

// The channels now playing this effect.
std::vector<const SoundSource*> sound_test_playing(const Sound& sound);
