// The 40 sound effects, synthesised from noise bursts, damped tones, sweeps and filters,
// each normalised to a peak level by its loudness class and written as mono 16-bit WAV.
#include "assetgen/assetgen.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Each effect is built by a function that mixes layers into a Sound, a buffer of float samples at
// this rate. The layers add up without clipping, so within one effect only their relative gains
// matter. finish then scales the result to its class's peak and converts it to 16 bits, and
// write_wav encodes it in memory before passing it to write_asset. Times are in seconds and filter
// cutoffs in Hz, both converted through this rate, so a partial above half of it (11025 Hz) would
// alias.
constexpr int RATE = 22050;

// Small deterministic generator; each sound seeds its own.
struct Noise {
    // Xorshift state, which must not be zero because zero would repeat forever. The + 1u makes
    // seed 0 start at 1, and the odd multiplier spreads neighbouring seeds far apart, so seeds
    // such as 10 and 11 give unrelated noise.
    uint32_t s;
    explicit Noise(uint32_t seed) : s(seed * 2654435761u + 1u) {}
    float next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // Dividing by 2^31 maps the 32-bit state onto -1..1. Rounding to float lets both ends
        // occur, so uniform() can return exactly 0 or 1.
        return float(s) / 2147483648.0f - 1.0f;
    }
    float uniform() { return 0.5f * (next() + 1.0f); }
};

// One-pole smoothing filter: y moves towards the input by the fraction a each sample. A 900 Hz
// cutoff gives a of about 0.23, a higher cutoff brings a closer to 1. high() is the input minus
// the low-pass output and advances the same y, so an instance should serve either low() or high(),
// once per sample.
struct OnePole {
    float a = 1, y = 0;
    explicit OnePole(float cutoff) : a(1.0f - std::exp(-2.0f * float(M_PI) * cutoff / RATE)) {}
    float low(float x) { return y += a * (x - y); }
    float high(float x) { return x - low(x); }
};

// Chamberlin state-variable filter: band-pass with a centre that may move per sample.
struct BandPass {
    float low = 0, band = 0, damp;
    explicit BandPass(float q) : damp(1.0f / q) {}
    float run(float x, float centre) {
        // The centre is capped at a fifth of the rate, 4410 Hz, which holds f below about 1.18;
        // this filter form becomes unstable when f grows too large.
        float f = 2.0f * std::sin(float(M_PI) * std::min(centre, RATE * 0.2f) / RATE);
        // The update order is part of the filter: low uses the band value of the previous sample,
        // high uses the new low, and band then takes in the new high.
        low += f * band;
        float high = x - low - damp * band;
        band += f * high;
        return band;
    }
};

struct Sound {
    std::vector<float> s;
    explicit Sound(double seconds) : s(size_t(seconds * RATE), 0.0f) {}
    // Converts a time to a sample index, clamped to the buffer. Layers that start or run past the
    // end are cut off silently instead of writing out of range, so an effect's length must cover
    // its last layer if that is to be heard in full.
    size_t at(double t) const { return std::min(s.size(), size_t(std::max(0.0, t) * RATE)); }

    // Noise burst: attack in seconds, exponential decay constant tau, filtered between hp
    // and lp (Hz, 0 = no filter), two poles each.
    void burst(double t0, double dur, double attack, double tau, float lp, float hp, float gain,
               uint32_t seed) {
        Noise n(seed);
        // Two filters in series give each side its two poles. With lp at 0 the low-pass pair is
        // built with RATE only as a placeholder, as the test in the loop skips it.
        OnePole l1(lp > 0 ? lp : RATE), l2(lp > 0 ? lp : RATE), h1(hp), h2(hp);
        for(size_t i = at(t0); i < at(t0 + dur); i++) {
            double t = double(i) / RATE - t0;
            // Linear rise during the attack, multiplied by a decay that runs from t0 and not from
            // the end of the attack. The level is down to about 37% after tau and 5% after three
            // tau.
            float env = float((t < attack ? t / attack : 1.0) * std::exp(-t / tau));
            float x = n.next();
            if(lp > 0)
                x = l2.low(l1.low(x));
            if(hp > 0)
                x = h2.high(h1.high(x));
            s[i] += gain * env * x;
        }
    }
    // Tone sweeping exponentially from f0 to f1; wave 0 sine, 1 square, 2 saw.
    void tone(double t0, double dur, double f0, double f1, int wave, double attack, double tau,
              float gain) {
        double phase = 0;
        for(size_t i = at(t0); i < at(t0 + dur); i++) {
            double t = double(i) / RATE - t0;
            // Equal times give equal frequency ratios, so both ends must be above zero. A sweep
            // from 110 to 60 Hz passes about 81 Hz halfway, the geometric mean.
            double f = f0 * std::pow(f1 / f0, t / dur);
            // Phase is accumulated in cycles per sample instead of being computed as f times t,
            // which keeps the wave continuous while f changes.
            phase += f / RATE;
            double p = phase - std::floor(phase);
            double v = wave == 0   ? std::sin(2 * M_PI * p)
                       : wave == 1 ? (p < 0.5 ? 1 : -1)
                                   : 2 * p - 1;
            double env = (t < attack ? t / attack : 1.0) * std::exp(-t / tau);
            // Release over the last 10 ms so cut tones do not click.
            double left = dur - t;
            // The release is measured from dur, not from the end of the buffer. A tone that the
            // buffer cuts short never reaches it and relies on the fade in finish.
            if(left < 0.01)
                env *= left / 0.01;
            s[i] += gain * float(env * v);
        }
    }
    // Struck metal or wood: a few damped partials.
    void ring(double t0, std::initializer_list<std::pair<double, double>> partials, double tau,
              float gain) {
        // Counts partials so that later ones die sooner: with tau 0.04 the first three decay at
        // 0.04, 0.029 and 0.022 s. List them from the longest sounding to the shortest. Each lasts
        // six tau, when the first is down to about 0.25%, with a limit of 2 s.
        int k = 0;
        for(auto [freq, level] : partials)
            tone(t0, std::min(tau * 6, 2.0), freq, freq, 0, 0.0005, tau / (1 + 0.4 * k++),
                 gain * float(level));
    }
    // A mechanical click: a very short bright burst plus a small ring.
    void click(double t0, float gain, float bright, uint32_t seed) {
        // bright sets both the high-pass cutoff of the burst and the pitch of the ring: 1500 gives
        // partials at 1950 and 3150 Hz. The ring lasts 0.072 s, so a click needs about that much
        // room before the end of the sound.
        burst(t0, 0.02, 0.0003, 0.003, 0, bright, gain, seed);
        ring(t0, {{bright * 1.3, 0.5}, {bright * 2.1, 0.3}}, 0.012, gain * 0.6f);
    }
    // Band-passed noise whose centre sweeps from c0 through c1 and back to c2.
    void swish(double t0, double dur, float c0, float c1, float c2, float q, float gain,
               uint32_t seed) {
        Noise n(seed);
        BandPass bp(q);
        for(size_t i = at(t0); i < at(t0 + dur); i++) {
            // Here t is the fraction of the duration, 0 to 1, unlike the seconds used in burst and
            // tone. With centres 300, 1600 and 350 the filter sits at 950 Hz a quarter of the way
            // in.
            double t = (double(i) / RATE - t0) / dur;
            float centre =
                t < 0.5 ? c0 + (c1 - c0) * float(t * 2) : c1 + (c2 - c1) * float(t * 2 - 1);
            // Squared below, so the level is zero at both ends, half at the quarter points and
            // full in the middle, where the centre reaches c1.
            float env = float(std::sin(M_PI * t));
            s[i] += gain * env * env * bp.run(n.next(), centre);
        }
    }
    // Filters everything mixed so far, in place. Layers added after the call keep their full
    // brightness, so its position in a recipe matters.
    void lowpass(float cutoff) {
        OnePole a(cutoff), b(cutoff);
        for(float& v : s)
            v = b.low(a.low(v));
    }
};

// Scales to the peak level (fraction of full scale) and converts to 16 bits.
std::vector<short> finish(const Sound& snd, double peak) {
    float max = 0;
    for(float v : snd.s)
        max = std::max(max, std::fabs(v));
    // A silent buffer gets scale 0, which avoids dividing by zero and writes silence. peak must
    // not exceed 1, or the samples would no longer fit in a short.
    double scale = max > 0 ? peak * 32767.0 / max : 0;
    std::vector<short> out(snd.s.size());
    for(size_t i = 0; i < out.size(); i++) {
        // Short fades at both ends keep the edges silent.
        double fade = std::min({1.0, double(i) / 32.0, double(out.size() - 1 - i) / 64.0});
        // The first and last samples become zero, with ramps of 32 samples (about 1.5 ms) in and
        // 64 (about 2.9 ms) out. The peak was measured before these ramps, so a sound that is
        // loudest in its first samples ends up somewhat below its target.
        out[i] = short(std::lround(snd.s[i] * scale * fade));
    }
    return out;
}

// libsndfile writes into memory so the file lands through the generator's atomic write.
struct Memory {
    // The file image so far, with pos as the read and write offset that the callbacks below share.
    // libsndfile hands the object back to them as the user pointer.
    std::vector<uint8_t> bytes;
    sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) {
    return sf_count_t(static_cast<Memory*>(user)->bytes.size());
}
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    Memory* m = static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? m->pos
                                           : sf_count_t(m->bytes.size());
    // Only the lower end is clamped. A position past the end is kept, and a later write there
    // fills the gap with zeros.
    m->pos = std::max<sf_count_t>(0, base + offset);
    return m->pos;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
    Memory* m = static_cast<Memory*>(user);
    // Limits the read to what remains, so at or past the end it returns 0 bytes.
    sf_count_t n = std::max<sf_count_t>(0, std::min(count, sf_count_t(m->bytes.size()) - m->pos));
    memcpy(ptr, m->bytes.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t mem_write(const void* ptr, sf_count_t count, void* user) {
    Memory* m = static_cast<Memory*>(user);
    // Grows the buffer only when the write passes its end. A write after seeking back replaces
    // bytes in place, which libsndfile needs to update the WAV header once the length is known.
    if(size_t(m->pos + count) > m->bytes.size())
        m->bytes.resize(size_t(m->pos + count));
    memcpy(m->bytes.data() + m->pos, ptr, size_t(count));
    m->pos += count;
    return count;
}
sf_count_t mem_tell(void* user) {
    return static_cast<Memory*>(user)->pos;
}

void write_wav(const std::string& root, const std::string& name, const std::vector<short>& pcm) {
    SF_VIRTUAL_IO io = {mem_length, mem_seek, mem_read, mem_write, mem_tell};
    Memory mem;
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // io and mem are locals that the handle uses through pointers, so both must outlive sf_close.
    // After a failed open there is no handle to ask, hence the null argument to sf_strerror for
    // the error text.
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
    if(!f)
        assetgen_fail("libsndfile: " + std::string(sf_strerror(nullptr)));
    // The count is in frames, which equals the number of samples only because the file is mono.
    if(sf_writef_short(f, pcm.data(), sf_count_t(pcm.size())) != sf_count_t(pcm.size()))
        assetgen_fail("libsndfile could not write " + name);
    // Closing must come before mem.bytes is used, as libsndfile completes the header with the
    // final sizes here.
    sf_close(f);
    write_asset(root, name, mem.bytes);
}

// Loudness classes: peak as a fraction of full scale.
constexpr double LOUD = 0.97, MEDIUM = 0.72, SOFT = 0.5, QUIET = 0.38;

// Variants 0 to 3 make each step slightly longer, brighter and lower than the one before: the
// decay goes from 25 to 37 ms, the low-pass from 900 to 1350 Hz and the thud starts at 110 down to
// 86 Hz. The grit also lags by 4 ms more per variant.
Sound footstep(int variant) {
    Sound s(0.16);
    s.burst(0, 0.14, 0.002, 0.025 + 0.004 * variant, 900 + 150 * variant, 60, 1.0f, 10 + variant);
    s.burst(0.004 * variant, 0.05, 0.001, 0.01, 0, 2500, 0.25f, 20 + variant); // grit
    s.tone(0, 0.1, 110 - 8 * variant, 60, 0, 0.002, 0.03, 0.6f);
    return s;
}

Sound wade(int variant) {
    Sound s(0.42);
    s.swish(0, 0.38, 500 + 60 * variant, 1600 + 100 * variant, 700, 2.0f, 1.0f, 30 + variant);
    Noise n(40 + variant);
    for(int i = 0; i < 6; i++) { // bubbles: short rising blips
        // Starts fall between 0.05 and 0.35 s, so the last blip ends by 0.39 s, inside the 0.42 s
        // buffer. Time and pitch come from one generator in this order, and swapping the draws
        // would change the sound.
        double t = 0.05 + 0.3 * n.uniform();
        double f = 500 + 700 * n.uniform();
        s.tone(t, 0.04, f, f * 1.8, 0, 0.002, 0.015, 0.25f);
    }
    return s;
}

// The noise decay scales with length, while weight raises only the swish and the low thump against
// that noise. Two seeds are used, seed and seed + 1, so callers should leave a gap between theirs.
Sound splash(double length, float weight, uint32_t seed) {
    Sound s(length);
    s.burst(0, length, 0.004, length * 0.3, 0, 0, 0.5f, seed);
    s.swish(0, length * 0.9, 300, 2200, 500, 1.5f, 1.2f * weight, seed + 1);
    s.tone(0, 0.2, 90, 50, 0, 0.003, 0.06, 0.6f * weight);
    s.lowpass(5000);
    return s;
}

Sound explosion(bool water) {
    Sound s(water ? 1.9 : 1.7);
    s.burst(0, 1.7, 0.003, water ? 0.35 : 0.45, water ? 600 : 1800, 25, 1.0f, 50);
    s.burst(0, 0.25, 0.0005, 0.05, 0, 800, 0.6f, 51); // initial crack
    s.tone(0, 1.2, 70, 28, 0, 0.004, 0.35, 0.9f);
    if(water)
        s.swish(0.15, 1.6, 400, 3000, 600, 1.2f, 0.6f, 52);
    else
        for(int i = 0; i < 30; i++) { // crackle of debris
            // A new generator for each grain, used for one draw that places it between 0.1 and 1.0
            // s.
            Noise n(53 + i);
            s.burst(0.1 + 0.9 * n.uniform(), 0.03, 0.0005, 0.006, 0, 1500, 0.15f, 60 + i);
        }
    return s;
}

Sound gunshot(double tail, float body_lp, float crack_hp, double thump, uint32_t seed) {
    // tail is the decay constant of the body. Five of them bring it below 1%, and 0.1 s is spare:
    // a tail of 0.07 gives a 0.45 s sound. The thump drops one octave over three tails.
    Sound s(tail * 5 + 0.1);
    s.burst(0, 0.03, 0.0002, 0.006, 0, crack_hp, 1.0f, seed); // muzzle crack
    s.burst(0, tail * 5, 0.0008, tail, body_lp, 40, 1.2f, seed + 1);
    s.tone(0, tail * 3, thump, thump * 0.5, 0, 0.001, tail * 0.7, 0.8f);
    return s;
}

Sound reload(std::initializer_list<std::pair<double, float>> clicks, double length, uint32_t seed) {
    Sound s(length);
    int k = 0;
    for(auto [t, bright] : clicks) {
        // k goes up between the two calls, so with seed 110 the first click uses 110 and its
        // moving part 161, the next pair 111 and 162.
        s.click(t, 1.0f, bright, seed + k++);
        s.burst(t, 0.05, 0.001, 0.012, 1200, 100, 0.3f, seed + 50 + k); // the part moving
    }
    return s;
}

Sound beep(double freq, double length) {
    Sound s(length);
    // A 10 s decay is practically flat over such short lengths, about 4% down after 0.4 s, so the
    // attack and release alone shape the beep.
    s.tone(0, length, freq, freq, 0, 0.005, 10.0, 1.0f);
    s.tone(0, length, freq * 2, freq * 2, 0, 0.005, 10.0, 0.15f);
    return s;
}

Sound intro() {
    // A short rising fanfare: four notes and a held chord.
    Sound s(2.4);
    const double notes[] = {392.0, 523.25, 659.25, 783.99};
    for(int i = 0; i < 4; i++) {
        // Notes start every 0.16 s but last 0.3 s, so they overlap, and the fourth still sounds
        // when the chord enters at 0.66 s.
        double t = i * 0.16;
        s.tone(t, 0.3, notes[i], notes[i], 1, 0.005, 0.12, 0.18f);
        s.tone(t, 0.3, notes[i], notes[i], 0, 0.005, 0.15, 0.5f);
    }
    for(double f : {523.25, 659.25, 783.99, 1046.5}) {
        s.tone(0.66, 1.7, f, f, 0, 0.02, 0.7, 0.3f);
        s.tone(0.66, 1.7, f * 0.5, f * 0.5, 1, 0.02, 0.6, 0.05f);
    }
    s.burst(0.66, 0.5, 0.001, 0.12, 0, 3000, 0.2f, 70); // cymbal
    s.lowpass(6000);
    return s;
}

// peak is one of the loudness classes above. std::function lets a recipe be either a lambda or a
// plain function such as intro.
struct Effect {
    const char* name;
    double peak;
    std::function<Sound()> make;
};

} // namespace

void generate_sounds(const std::string& root) {
    const Effect effects[] = {
        {"wav/footstep1.wav", SOFT, [] { return footstep(0); }},
        {"wav/footstep2.wav", SOFT, [] { return footstep(1); }},
        {"wav/footstep3.wav", SOFT, [] { return footstep(2); }},
        {"wav/footstep4.wav", SOFT, [] { return footstep(3); }},
        {"wav/wade1.wav", SOFT, [] { return wade(0); }},
        {"wav/wade2.wav", SOFT, [] { return wade(1); }},
        {"wav/wade3.wav", SOFT, [] { return wade(2); }},
        {"wav/wade4.wav", SOFT, [] { return wade(3); }},
        {"wav/jump.wav", QUIET,
         [] {
             Sound s(0.2);
             s.swish(0, 0.16, 400, 1800, 900, 1.5f, 1.0f, 80);
             s.tone(0, 0.08, 140, 90, 0, 0.002, 0.03, 0.4f);
             return s;
         }},
        {"wav/land.wav", MEDIUM,
         [] {
             Sound s(0.3);
             s.burst(0, 0.25, 0.001, 0.045, 700, 40, 1.0f, 81);
             s.tone(0, 0.25, 85, 45, 0, 0.002, 0.07, 0.9f);
             return s;
         }},
        {"wav/waterjump.wav", SOFT, [] { return splash(0.35, 0.8f, 82); }},
        {"wav/waterland.wav", MEDIUM, [] { return splash(0.6, 1.0f, 84); }},
        {"wav/explode.wav", LOUD, [] { return explosion(false); }},
        {"wav/waterexplode.wav", LOUD, [] { return explosion(true); }},
        {"wav/grenadebounce.wav", SOFT,
         [] {
             Sound s(0.25);
             s.click(0, 0.6f, 3000, 90);
             s.ring(0, {{1750, 1.0}, {2690, 0.6}, {4100, 0.3}}, 0.04, 0.8f);
             s.tone(0, 0.06, 180, 120, 0, 0.001, 0.015, 0.5f);
             return s;
         }},
        {"wav/pin.wav", SOFT,
         [] {
             Sound s(0.35);
             s.click(0, 0.7f, 4000, 91);
             // The ring would last 0.42 s but the buffer ends at 0.35 s. By then it has decayed
             // below 1%, and the fade in finish closes it.
             s.ring(0.005, {{3150, 1.0}, {4870, 0.5}, {7200, 0.2}}, 0.07, 0.7f);
             return s;
         }},
        {"wav/fallhurt.wav", MEDIUM,
         [] {
             Sound s(0.45);
             s.burst(0, 0.2, 0.001, 0.04, 600, 40, 1.0f, 92);
             s.tone(0.03, 0.35, 150, 95, 2, 0.02, 0.15, 0.35f);
             s.lowpass(1400);
             return s;
         }},
        {"wav/pickup.wav", MEDIUM,
         [] {
             Sound s(0.8);
             const double f[] = {1046.5, 1318.5, 1568.0};
             // Each later note is shorter by its own delay, so all three end together at 0.7 s.
             for(int i = 0; i < 3; i++)
                 s.tone(i * 0.07, 0.7 - i * 0.07, f[i], f[i], 0, 0.003, 0.2, 0.5f);
             return s;
         }},
        {"wav/horn.wav", LOUD,
         [] {
             Sound s(1.6);
             // The slow 6 s decay leaves about 77% of the level at the end, so the horn holds its
             // note. The low-pass below softens the saw and square harmonics.
             s.tone(0, 1.55, 220, 224, 2, 0.15, 6.0, 0.5f);
             s.tone(0, 1.55, 277.2, 281, 2, 0.15, 6.0, 0.4f);
             s.tone(0, 1.55, 110, 112, 1, 0.15, 6.0, 0.15f);
             s.lowpass(1800);
             return s;
         }},
        {"wav/semishoot.wav", LOUD, [] { return gunshot(0.07, 2600, 1800, 95, 100); }},
        {"wav/semireload.wav", SOFT,
         [] {
             return reload({{0.05, 1500}, {0.45, 1200}, {0.9, 2200}, {1.05, 1800}}, 1.3, 110);
         }},
        {"wav/smgshoot.wav", LOUD, [] { return gunshot(0.035, 3600, 2600, 140, 120); }},
        {"wav/smgreload.wav", SOFT,
         [] {
             return reload({{0.05, 1300}, {0.5, 1100}, {0.62, 1600}, {0.95, 2400}}, 1.2, 130);
         }},
        {"wav/shotgunshoot.wav", LOUD, [] { return gunshot(0.13, 1500, 1200, 70, 140); }},
        {"wav/shotgunreload.wav", SOFT,
         [] {
             return reload({{0.04, 900}, {0.16, 1400}}, 0.45, 150);
         }},
        {"wav/cock.wav", MEDIUM,
         [] {
             return reload({{0.02, 1000}, {0.2, 1500}}, 0.4, 160);
         }},
        {"wav/hitground.wav", SOFT,
         [] {
             Sound s(0.15);
             s.burst(0, 0.12, 0.0005, 0.02, 3000, 300, 1.0f, 170);
             s.click(0, 0.4f, 2500, 171);
             return s;
         }},
        {"wav/hitplayer.wav", MEDIUM,
         [] {
             Sound s(0.25);
             s.burst(0, 0.2, 0.001, 0.035, 900, 60, 1.0f, 180);
             s.tone(0, 0.15, 180, 70, 0, 0.001, 0.04, 0.8f);
             return s;
         }},
        {"wav/build.wav", MEDIUM,
         [] {
             Sound s(0.2);
             s.ring(0, {{620, 1.0}, {1480, 0.45}, {2300, 0.2}}, 0.03, 1.0f);
             s.burst(0, 0.03, 0.0005, 0.005, 0, 1500, 0.4f, 190);
             return s;
         }},
        {"wav/woosh.wav", SOFT,
         [] {
             Sound s(0.32);
             s.swish(0, 0.3, 300, 1600, 350, 2.5f, 1.0f, 200);
             return s;
         }},
        {"wav/whack.wav", MEDIUM,
         [] {
             Sound s(0.35);
             s.burst(0, 0.2, 0.0005, 0.03, 1200, 50, 1.0f, 210);
             s.ring(0, {{420, 1.0}, {1130, 0.5}, {1960, 0.3}}, 0.05, 0.6f);
             return s;
         }},
        {"wav/death.wav", MEDIUM,
         [] {
             Sound s(0.8);
             s.tone(0, 0.7, 190, 75, 2, 0.03, 0.3, 0.6f);
             s.tone(0, 0.7, 380, 150, 2, 0.03, 0.2, 0.2f);
             s.lowpass(1100);
             // Added after the low-pass so that it keeps its own 600 Hz filtering and is not
             // dulled a second time.
             s.burst(0.45, 0.3, 0.001, 0.05, 600, 40, 0.7f, 220);
             return s;
         }},
        {"wav/beep1.wav", MEDIUM, [] { return beep(1320, 0.4); }},
        {"wav/beep2.wav", MEDIUM, [] { return beep(880, 0.15); }},
        {"wav/switch.wav", SOFT,
         [] {
             return reload({{0.0, 1800}, {0.05, 2400}}, 0.12, 230);
         }},
        {"wav/empty.wav", SOFT,
         [] {
             return reload({{0.0, 2600}}, 0.08, 240);
         }},
        {"wav/intro.wav", MEDIUM, intro},
        {"wav/debris.wav", MEDIUM,
         [] {
             Sound s(1.1);
             Noise n(250);
             for(int i = 0; i < 60; i++) {
                 // The power crowds the grains towards the start: a draw of 0.5 lands at about
                 // 0.33 s. The latest begins at 1.0 s and ends at 1.06 s, inside the buffer, and
                 // later grains are quieter, down to a gain of 0.2.
                 double t = 1.0 * std::pow(n.uniform(), 1.6);
                 s.burst(t, 0.06, 0.0005, 0.01 + 0.02 * n.uniform(), 1500 + 2000 * n.uniform(), 80,
                         1.0f - float(t) * 0.8f, 260 + i);
             }
             s.burst(0, 0.5, 0.002, 0.15, 300, 30, 1.5f, 251);
             return s;
         }},
        {"wav/bounce.wav", MEDIUM,
         [] {
             Sound s(0.35);
             s.burst(0, 0.3, 0.001, 0.05, 500, 30, 1.0f, 270);
             s.tone(0, 0.3, 75, 40, 0, 0.002, 0.08, 1.0f);
             return s;
         }},
        {"wav/impact.wav", LOUD,
         [] {
             Sound s(0.5);
             s.burst(0, 0.45, 0.0008, 0.08, 900, 30, 1.0f, 280);
             s.burst(0, 0.1, 0.0005, 0.02, 0, 1200, 0.5f, 281);
             s.tone(0, 0.4, 65, 35, 0, 0.002, 0.1, 0.9f);
             return s;
         }},
    };
    // Catches an entry dropped or added by accident at build time; the number has to change
    // together with the table.
    static_assert(sizeof(effects) / sizeof(effects[0]) == 40, "one entry per sound record");
    for(const Effect& e : effects)
        write_wav(root, e.name, finish(e.make(), e.peak));
}
