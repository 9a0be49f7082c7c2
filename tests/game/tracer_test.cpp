// Tracers: start offset and the pool's limit, flight through open sky until they expire,
// the impact sound at a near wall, values that are not numbers, and the drawn bullet model.
#include "game/tracer.h"

#include "audio/sound.h"
#include "game/aabb.h"
#include "game/model.h"
#include "render/matrix.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "support/sound_test_util.h"
#include "world_fixture.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

constexpr float DT = 1.0f / 32; // a tracer moves by its direction in one such step

class TracerTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        tracer_init();
    }
    void TearDown() override {
        tracer_init();
        WorldTest::TearDown();
    }
};

TEST_F(TracerTest, StartsAQuarterStepAheadInTheFirstFreeRecord) {
    tracer_add(1, 10, 20, 30, 8, 0, -4, 2.0f);
    ASSERT_EQ(tracer_count(), 1);
    const Tracer& t = tracers[0];
    EXPECT_EQ(t.type, 1);
    EXPECT_FLOAT_EQ(t.x, 12);
    EXPECT_FLOAT_EQ(t.y, 20);
    EXPECT_FLOAT_EQ(t.z, 29);
    EXPECT_EQ(t.dx, 8);
    EXPECT_EQ(t.dz, -4);
    EXPECT_EQ(t.created, 2.0f);

    for(int k = 1; k < TRACERS_MAX + 3; k++)
        tracer_add(0, 1, 1, 1, 1, 0, 0, 2.0f);
    EXPECT_EQ(tracer_count(), TRACERS_MAX); // the rest found no record
    tracers[700].active = 0;
    tracer_add(2, 1, 1, 1, 1, 0, 0, 3.0f);
    EXPECT_EQ(tracers[700].type, 2);
    EXPECT_EQ(tracers[700].created, 3.0f);
}

TEST_F(TracerTest, ShooterVelocityAddsToTheScaledDirection) {
    Player p{};
    p.velocity = {0.5f, -0.25f, 1};
    Vector3f d = {0.6f, 0, 0.8f};
    tracer_pvelocity(&d, &p);
    EXPECT_FLOAT_EQ(d.x, 5.3f);
    EXPECT_FLOAT_EQ(d.y, -0.25f);
    EXPECT_FLOAT_EQ(d.z, 7.4f);
}

TEST_F(TracerTest, NonNumbersStartNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    tracer_add(0, nan, 1, 1, 1, 0, 0, 1.0f);
    tracer_add(0, 1, 1, 1, 0, inf, 0, 1.0f);
    EXPECT_EQ(tracer_count(), 0);
    // A zero direction just waits out its time.
    tracer_add(0, 100, 40, 100, 0, 0, 0, 1.0f);
    tracer_update(DT, 1.1f);
    EXPECT_EQ(tracer_count(), 1);
    EXPECT_FLOAT_EQ(tracers[0].x, 100);
    tracer_update(DT, 1.6f);
    EXPECT_EQ(tracer_count(), 0);
}

// ---- with sound: a loopback device with the generated effects

class TracerSound : public TracerTest {
  protected:
    void SetUp() override {
        TracerTest::SetUp();
        ASSERT_TRUE(sound_test_start_loopback());
        sound_listener_place(100, 40, 100, 0, 1.57f);
    }
    void TearDown() override {
        sound_deinit();
        TracerTest::TearDown();
    }
    // Positions (world units) of the impact sounds now playing.
    static std::vector<Vector3f> impacts() {
        std::vector<Vector3f> out;
        for(int k = 0; k < SOUND_CHANNELS; k++) {
            if(sound_channel_free[k])
                continue;
            ALint buffer = 0;
            alGetSourcei(sound_channels[k].source, AL_BUFFER, &buffer);
            if(ALuint(buffer) != sound_impact.buffer)
                continue;
            Vector3f p;
            alGetSource3f(sound_channels[k].source, AL_POSITION, &p.x, &p.y, &p.z);
            out.push_back(p);
        }
        return out;
    }
    TempDir dir{true};
};

TEST_F(TracerSound, IntoTheSkyItFliesHalfASecondSilently) {
    tracer_add(0, 99.5f, 40.5f, 100.5f, 8, 0.5f, 0, 1.0f);
    float now = 1.0f;
    for(int k = 1; k <= 16; k++) {
        now += DT;
        tracer_update(DT, now);
        ASSERT_EQ(tracer_count(), 1);
        EXPECT_FLOAT_EQ(tracers[0].x, 101.5f + 8 * k);
        EXPECT_FLOAT_EQ(tracers[0].y, 40.625f + 0.5f * k);
    }
    tracer_update(DT, 1.51f);
    EXPECT_EQ(tracer_count(), 0);
    EXPECT_TRUE(impacts().empty());
}

TEST_F(TracerSound, NearWallStopsItWithAnImpactSound) {
    fill(102, 102, 30, 50, 95, 105); // a wall one block ahead
    fill(140, 140, 30, 50, 95, 105); // and one far beyond the first step
    tracer_add(0, 99.5f, 40.5f, 100.5f, 8, 0, 0, 1.0f);
    tracer_add(0, 109.5f, 40.5f, 101.5f, 8, 0, 0, 1.0f);
    tracer_update(DT, 1.0f + DT);
    EXPECT_EQ(tracers[0].active, 0);
    ASSERT_EQ(tracers[1].active, 1); // 28 blocks to go: it flies on
    EXPECT_FLOAT_EQ(tracers[1].x, 119.5f);
    std::vector<Vector3f> at = impacts();
    ASSERT_EQ(at.size(), 1u);
    // At the tracer, just in front of the wall (ratios: the sound module scales distances).
    EXPECT_NEAR(at[0].x / at[0].z, 101.5f / 100.5f, 1e-4f);
    EXPECT_NEAR(at[0].y / at[0].z, 40.5f / 100.5f, 1e-4f);
}

// ---- drawing

class TracerDraw : public TracerTest {
  protected:
    void SetUp() override {
        TracerTest::SetUp();
        ASSERT_NE(test_gl_window(), nullptr);
        kv6_init();
    }
    TempDir dir{true};
};

TEST_F(TracerDraw, BulletModelIsDrawnAlongItsDirection) {
    int w = 0, h = 0;
    render_2d_begin(&w, &h);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(-0.5f, 0.5f, -0.375f, 0.375f, -10, 10);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    tracer_add(0, -1, 0, 0, 4, 0, 0, 1.0f); // starts at the origin, flying along +x
    glEnable(GL_DEPTH_TEST);
    for(int pass = 0; pass < 2; pass++) { // the first draw builds the model
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        tracer_render();
    }
    glDisable(GL_DEPTH_TEST);
    Frame f = read_frame();
    save_frame(f, "tracer");
    // Ink in a strip along x around the centre, none far above or below it.
    int x_min = f.width, x_max = -1, y_min = f.height, y_max = -1;
    for(int y = 0; y < f.height; y++)
        for(int x = 0; x < f.width; x++)
            if(f.ink(x, y, 20)) {
                x_min = std::min(x_min, x), x_max = std::max(x_max, x);
                y_min = std::min(y_min, y), y_max = std::max(y_max, y);
            }
    ASSERT_GE(x_max, 0) << "nothing drawn";
    EXPECT_GT(x_max - x_min, 2 * (y_max - y_min)); // longer than it is tall
    EXPECT_LT(std::abs((y_min + y_max) / 2 - f.height / 2), f.height / 8);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
