// Fuzz target: a WAV effect file loaded into an OpenAL buffer (silent null device). A file
// the decoder cannot open at all ends the client by design, so those are skipped here.
#include "audio/sound.h"
#include "core/log.h"
#include "input_file.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL);
    // A silent device and context of our own: sound_init would load the game's effects.
    setenv("ALSOFT_DRIVERS", "null", 1);
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* context = device ? alcCreateContext(device, nullptr) : nullptr;
    if(!context || !alcMakeContextCurrent(context))
        abort();
    sound_enabled = 1;
    path = fuzz_input_path(".wav");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input(path, data, size);
    SF_INFO info = {};
    SNDFILE* probe = sf_open(path.c_str(), SFM_READ, &info);
    bool opens = probe && info.channels >= 1 && info.samplerate >= 1 && info.frames >= 0;
    if(probe)
        sf_close(probe);
    if(opens) {
        Sound sound{};
        sound_load(&sound, path.c_str(), 1.0f, 10.0f);
        alDeleteBuffers(1, &sound.buffer);
    }
    unlink(path.c_str());
    return 0;
}
