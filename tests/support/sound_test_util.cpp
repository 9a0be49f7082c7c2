// Sound for tests: a loopback device for the sound module and a look at its channels.
#include "support/sound_test_util.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

ALCdevice* sound_test_open_loopback() {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    return open ? open(nullptr) : nullptr;
}

bool sound_test_start_loopback(int rate) {
    sound_deinit(); // from whatever an earlier test left, sound switched off included
    ALCdevice* device = sound_test_open_loopback();
    if(!device)
        return false;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_MONO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY,
                                 rate,
                                 0};
    sound_init_device(device, attributes);
    return sound_enabled == 1;
}

std::vector<const SoundSource*> sound_test_playing(const Sound& sound) {
    std::vector<const SoundSource*> out;
    for(int k = 0; k < SOUND_CHANNELS; k++) {
        if(sound_channel_free[k])
            continue;
        ALint buffer = 0;
        alGetSourcei(sound_channels[k].source, AL_BUFFER, &buffer);
        if(static_cast<ALuint>(buffer) == sound.buffer)
            out.push_back(&sound_channels[k]);
    }
    return out;
}
