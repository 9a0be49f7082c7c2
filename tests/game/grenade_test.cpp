// Grenades: flight and bounces against small block scenes, wrap-around at the map's edges,
// the pool's limit, the network frame, values that are not numbers, and the explosion's
// debris and sounds.
#include "game/grenade.h"

#include "audio/sound.h"
#include "core/shared.h"
#include "game/model.h"
#include "game/particle.h"
#include "render/matrix.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "support/sound_test_util.h"
#include "world_fixture.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float DT = 1.0f / 32; // one velocity unit of time: a grenade moves by v blocks

class GrenadeMove : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        grenades.fill(Grenade{});
    }
    void TearDown() override {
        grenades.fill(Grenade{});
        WorldTest::TearDown();
    }
    static Grenade at(float x, float y, float z, float vx, float vy, float vz) {
        Grenade g{};
        g.active = 1;
        g.fuse = 3;
        g.pos = {x, y, z};
        g.velocity = {vx, vy, vz};
        return g;
    }
};

TEST_F(GrenadeMove, FallsUnderGravityInFreeAir) {
    Grenade g = at(100.5f, 30.5f, 100.5f, 0.5f, 0, -0.25f);
    EXPECT_FALSE(grenade_move(&g, DT));
    // Gravity adds dt to the downward speed before the step.
    EXPECT_FLOAT_EQ(g.velocity.y, -DT);
    EXPECT_FLOAT_EQ(g.pos.y, 30.5f - DT);
    EXPECT_FLOAT_EQ(g.pos.x, 101.0f);
    EXPECT_FLOAT_EQ(g.pos.z, 100.25f);
    EXPECT_FLOAT_EQ(g.velocity.x, 0.5f);
    EXPECT_FLOAT_EQ(g.velocity.z, -0.25f);
}

TEST_F(GrenadeMove, BouncesFlipTheCrossedAxisAndKeepAThird) {
    struct Case {
        const char* name;
        int bx, by, bz;    // the block in the way
        float y;           // start height; x and z are 50.5
        Vector3f velocity; // before the step
        Vector3f expected; // after it
        bool loud;
    };
    // Gravity adds DT to the downward speed first; then one component flips and all three
    // keep 0.36. The flight runs in the depth frame (depth 63 - y, cells its floors), where
    // a point at height y lies in the cell of the block at height floor(y) + 1.
    constexpr float K = 0.36f;
    const Case cases[] = {
        {"floor", 50, 10, 50, 10.5f, {0, -1, 0}, {0, (1 + DT) * K, 0}, true},
        {"ceiling", 50, 12, 50, 10.5f, {0, 1, 0}, {0, -(1 - DT) * K, 0}, true},
        {"wall +x", 51, 11, 50, 10.5f, {1, 0, 0}, {-K, -DT * K, 0}, true},
        {"wall -z", 50, 11, 49, 10.5f, {0, 0, -1}, {0, -DT * K, K}, true},
        // Diagonally into a block's top edge: the cell above the block is free, so the
        // vertical speed flips and the sideways one is kept.
        {"edge", 51, 10, 50, 10.5f, {1, -1, 0}, {K, (1 + DT) * K, 0}, true},
        {"slow", 50, 10, 50, 10.03f, {0.05f, -0.05f, 0}, {0.05f * K, (0.05f + DT) * K, 0}, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map_set(c.bx, c.by, c.bz, 0x808080);
        Grenade g = at(50.5f, c.y, 50.5f, c.velocity.x, c.velocity.y, c.velocity.z);
        EXPECT_EQ(grenade_move(&g, DT), c.loud);
        // Back where it was.
        EXPECT_FLOAT_EQ(g.pos.x, 50.5f);
        EXPECT_FLOAT_EQ(g.pos.y, c.y);
        EXPECT_FLOAT_EQ(g.pos.z, 50.5f);
        EXPECT_NEAR(g.velocity.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(g.velocity.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(g.velocity.z, c.expected.z, 1e-6f);
        map_set(c.bx, c.by, c.bz, MAP_AIR);
    }
}

TEST_F(GrenadeMove, RestingInACornerBouncesQuietly) {
    // A one-block pit: floor at height 6 (grenades rest at heights 6 … 7 on it), walls
    // around it.
    fill(20, 22, 6, 8, 20, 22);
    map_set(21, 7, 21, MAP_AIR);
    map_set(21, 8, 21, MAP_AIR);
    Grenade g = at(21.5f, 7.5f, 21.5f, 0.8f, -0.5f, 0.6f);
    int loud = 0;
    for(int k = 0; k < 600; k++)
        loud += grenade_move(&g, 1.0f / 60);
    EXPECT_GT(loud, 0);
    // Settled: it stays in its cell above the floor and the last bounces make no sound.
    EXPECT_GT(g.pos.y, 6.0f);
    EXPECT_LE(g.pos.y, 6.5f);
    EXPECT_EQ(int(std::floor(g.pos.x)), 21);
    EXPECT_EQ(int(std::floor(g.pos.z)), 21);
    EXPECT_FALSE(grenade_move(&g, 1.0f / 60));
    EXPECT_LE(std::fabs(g.velocity.x), 0.1f);
    EXPECT_LE(std::fabs(g.velocity.y), 0.1f);
    EXPECT_LE(std::fabs(g.velocity.z), 0.1f);
}

TEST_F(GrenadeMove, CollisionWrapsAroundTheMapEdges) {
    // Physics cells: x and y (world z) wrap; depth 63 reads height 1; deeper is solid.
    map_set(511, 10, 5, 0x808080);
    map_set(5, 10, 511, 0x808080);
    map_set(7, 1, 7, 0x808080);
    map_set(511, 11, 5, 0x808080); // in the way of the flights below
    map_set(5, 11, 511, 0x808080);
    EXPECT_TRUE(grenade_clipbox(-1, 5, 53));
    EXPECT_TRUE(grenade_clipbox(511 + 512, 5, 53));
    EXPECT_TRUE(grenade_clipbox(5, -1, 53));
    EXPECT_FALSE(grenade_clipbox(5, 5, 53));
    EXPECT_TRUE(grenade_clipbox(7, 7, 63)); // tested as height 1
    EXPECT_TRUE(grenade_clipbox(7, 7, 62));
    EXPECT_FALSE(grenade_clipbox(8, 8, 63));
    EXPECT_TRUE(grenade_clipbox(8, 8, 64));
    EXPECT_FALSE(grenade_clipbox(511, 5, -1)); // above the map

    // Near x = 0, moving to negative x, it bounces off the block across the map.
    Grenade g = at(0.2f, 10.5f, 5.5f, -0.5f, 0, 0);
    EXPECT_TRUE(grenade_move(&g, DT));
    EXPECT_FLOAT_EQ(g.pos.x, 0.2f);
    EXPECT_FLOAT_EQ(g.velocity.x, 0.5f * 0.36f);
    g = at(5.5f, 10.5f, 0.2f, 0, 0, -0.5f);
    EXPECT_TRUE(grenade_move(&g, DT));
    EXPECT_FLOAT_EQ(g.velocity.z, 0.5f * 0.36f);
}

TEST_F(GrenadeMove, ThrowFuseAndSpeedFollowHowLongItWasHeld) {
    struct Case {
        const char* name;
        float held; // seconds since the button went down
        float fuse;
        bool moving;
    };
    const Case cases[] = {
        {"quick", 0.5f, 2.5f, true},
        {"long", 2.75f, 0.25f, true},
        {"exactly 3", 3.0f, 0, false},
        {"cooked", 4.0f, 0, false},
    };
    Player p{};
    p.pos = {100, 30, 200};
    p.orientation = {0.6f, 0, 0.8f};
    p.velocity = {0.1f, -0.2f, 0};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.primary_press_time = 10.0f;
        const PacketGrenade packet = grenade_throw_packet(&p, 4, 10.0f + c.held);
        EXPECT_EQ(packet.player_id, 4);
        EXPECT_NEAR(packet.fuse, c.fuse, 1e-5f);
        // Wire axes: x, z, 63 - y and the velocity as x, z, -y.
        EXPECT_FLOAT_EQ(packet.pos.x, 100);
        EXPECT_FLOAT_EQ(packet.pos.y, 200);
        EXPECT_FLOAT_EQ(packet.pos.z, 33);
        EXPECT_FLOAT_EQ(packet.velocity.x, c.moving ? 0.7f : 0);
        EXPECT_FLOAT_EQ(packet.velocity.y, c.moving ? 0.8f : 0);
        EXPECT_FLOAT_EQ(packet.velocity.z, c.moving ? 0.2f : 0);
        // The same grenade started locally stands where the thrower does.
        Grenade* g = grenade_add_packet(packet, 10.0f + c.held);
        ASSERT_NE(g, nullptr);
        EXPECT_FLOAT_EQ(g->pos.y, 30);
        EXPECT_FLOAT_EQ(g->velocity.y, c.moving ? -0.2f : 0);
    }
}

TEST_F(GrenadeMove, PoolHandsOutFreeRecordsThenTheLastOne) {
    for(int k = 0; k < GRENADES_MAX; k++) {
        Grenade* g = grenade_add(5.0f);
        ASSERT_EQ(g, &grenades[k]);
        EXPECT_EQ(g->active, 1);
        EXPECT_EQ(g->created, 5.0f);
        g->owner = 7;
    }
    EXPECT_EQ(grenade_count(), GRENADES_MAX);
    Grenade* last = grenade_add(9.0f);
    EXPECT_EQ(last, &grenades[GRENADES_MAX - 1]);
    EXPECT_EQ(last->created, 5.0f); // returned unchanged
    EXPECT_EQ(last->owner, 7);
    grenades[3].active = 0;
    EXPECT_EQ(grenade_add(9.0f), &grenades[3]);
}

TEST_F(GrenadeMove, WireValuesAreConvertedAndNonNumbersDropped) {
    PacketGrenade packet;
    packet.player_id = 9;
    packet.fuse = 2.5f;
    packet.pos = {100, 200, 40};
    packet.velocity = {0.5f, 0.25f, -1};
    Grenade* g = grenade_add_packet(packet, 3.0f);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->owner, 9);
    EXPECT_EQ(g->fuse, 2.5f);
    EXPECT_EQ(g->created, 3.0f);
    EXPECT_FLOAT_EQ(g->pos.x, 100);
    EXPECT_FLOAT_EQ(g->pos.y, 23);
    EXPECT_FLOAT_EQ(g->pos.z, 200);
    EXPECT_FLOAT_EQ(g->velocity.x, 0.5f);
    EXPECT_FLOAT_EQ(g->velocity.y, 1);
    EXPECT_FLOAT_EQ(g->velocity.z, 0.25f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PacketGrenade bad = packet;
    bad.pos.x = nan;
    EXPECT_EQ(grenade_add_packet(bad, 3.0f), nullptr);
    bad = packet;
    bad.velocity.z = inf;
    EXPECT_EQ(grenade_add_packet(bad, 3.0f), nullptr);
    bad = packet;
    bad.fuse = nan;
    EXPECT_EQ(grenade_add_packet(bad, 3.0f), nullptr);
    EXPECT_EQ(grenade_count(), 1);

    // A huge but finite flight wraps instead of overflowing a cell index.
    Grenade far = at(3e30f, -3e30f, -3e30f, 1e30f, 1e30f, -1e30f);
    grenade_move(&far, DT);
    SUCCEED();
}

// ---- update: explosion, sounds and drawing, on a loopback sound device with the generated
// models and effects.

class GrenadeUpdate : public GrenadeMove {
  protected:
    void SetUp() override {
        GrenadeMove::SetUp();
        ASSERT_NE(test_gl_window(), nullptr);
        kv6_init();
        ASSERT_TRUE(sound_test_start_loopback());
        sound_listener_place(100, 30, 100, 0, 1.57f);
        particle_init();
        game_rand_seed(1);
    }
    void TearDown() override {
        sound_deinit();
        particle_init();
        GrenadeMove::TearDown();
    }
    // The effects now playing, by record.
    static std::vector<const Sound*> playing() {
        const Sound* all[] = {&sound_explode, &sound_waterexplode, &sound_grenadebounce};
        std::vector<const Sound*> out;
        for(int k = 0; k < SOUND_CHANNELS; k++) {
            if(sound_channel_free[k])
                continue;
            ALint buffer = 0;
            alGetSourcei(sound_channels[k].source, AL_BUFFER, &buffer);
            for(const Sound* s : all)
                if(ALuint(buffer) == s->buffer)
                    out.push_back(s);
        }
        return out;
    }
    TempDir dir{true};
};

TEST_F(GrenadeUpdate, ExplodesIntoGreyDebrisWithASound) {
    fill(90, 110, 9, 9, 90, 110);
    Grenade* g = grenade_add(10.0f);
    g->fuse = 0; // cooked too long: no fuse left, no speed
    g->pos = {100.5f, 10.2f, 100.5f};
    g->velocity = {0, 0, 0};
    // Not yet in the frame it is created in; in the next one.
    grenade_update(0.016f, 10.0f);
    EXPECT_EQ(g->active, 1);
    EXPECT_EQ(particle_count(), 0);
    EXPECT_TRUE(playing().empty());
    grenade_update(0.016f, 10.016f);
    EXPECT_EQ(g->active, 0);
    ASSERT_EQ(particle_count(), 64);
    for(int k = 0; k < 64; k++) {
        const Particle& p = particles[k];
        EXPECT_EQ(p.color, 0x505050u);
        EXPECT_FLOAT_EQ(p.x, g->pos.x);
        EXPECT_FLOAT_EQ(p.y, g->pos.y + 1.5f);
        EXPECT_FLOAT_EQ(p.z, g->pos.z);
        EXPECT_GE(p.size, 0.1f);
        EXPECT_LE(p.size, 0.5f);
    }
    EXPECT_EQ(playing(), std::vector<const Sound*>{&sound_explode});
    grenade_update(0.016f, 10.032f); // gone for good
    EXPECT_EQ(particle_count(), 64);
}

TEST_F(GrenadeUpdate, ExplodesInWaterWithTheWaterColour) {
    const uint32_t water = 0x804010;
    map_set(100, 0, 100, water);
    Grenade* g = grenade_add(10.0f);
    g->fuse = 0.5f;
    g->pos = {100.7f, 0.6f, 100.3f};
    grenade_update(0.016f, 10.6f);
    EXPECT_EQ(g->active, 0);
    ASSERT_EQ(particle_count(), 64);
    EXPECT_EQ(particles[0].color, water);
    EXPECT_EQ(particles[63].color, water);
    EXPECT_EQ(playing(), std::vector<const Sound*>{&sound_waterexplode});
}

TEST_F(GrenadeUpdate, LoudBouncesPlayTheBounceSound) {
    fill(90, 110, 10, 10, 90, 110);
    Grenade* g = grenade_add(10.0f);
    g->fuse = 3;
    g->pos = {100.5f, 10.5f, 100.5f};
    g->velocity = {0, -1, 0};
    grenade_update(DT, 10.1f);
    EXPECT_EQ(g->active, 1);
    EXPECT_EQ(playing(), std::vector<const Sound*>{&sound_grenadebounce});
    // Resting on the floor: quiet.
    g->velocity = {0, -0.05f, 0};
    g->pos = {100.5f, 10.01f, 100.5f};
    grenade_update(DT, 10.2f);
    EXPECT_EQ(playing().size(), 1u);
}

TEST_F(GrenadeUpdate, RecordsWithNonNumbersEndWithoutATrace) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Grenade* a = grenade_add(10.0f);
    a->fuse = 0;
    a->pos = {nan, 10, 10};
    Grenade* b = grenade_add(10.0f);
    b->fuse = nan;
    b->pos = {10, 10, 10};
    Grenade* c = grenade_add(10.0f);
    c->fuse = 0;
    c->pos = {10, 10, 10};
    c->velocity = {0, std::numeric_limits<float>::infinity(), 0};
    grenade_update(0.016f, 11.0f);
    EXPECT_EQ(grenade_count(), 0);
    EXPECT_EQ(particle_count(), 0);
    EXPECT_TRUE(playing().empty());
}

} // namespace

namespace {

TEST_F(GrenadeUpdate, ModelIsDrawnJustAboveItsPosition) {
    int w = 0, h = 0;
    render_2d_begin(&w, &h);
    // Two world units across the window's height, the grenade's point at (0.5, 0.3).
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(-0.8333f, 1.8333f, 0, 2, -10, 10);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    Grenade* g = grenade_add(10.0f);
    g->fuse = 3;
    g->pos = {0.5f, 0.3f, 0.5f};
    glEnable(GL_DEPTH_TEST);
    for(int pass = 0; pass < 2; pass++) { // the first draw builds the model
        g->pos = {0.5f, 0.3f, 0.5f};
        g->velocity = {0, 0, 0};
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        grenade_update(0.0f, 10.1f);
        grenade_render(10.1f);
    }
    glDisable(GL_DEPTH_TEST);
    Frame f = read_frame();
    save_frame(f, "grenade");
    int y_min = f.height, y_max = -1, x_sum = 0, n = 0;
    for(int y = 0; y < f.height; y++)
        for(int x = 0; x < f.width; x++)
            if(f.ink(x, y, 10)) {
                y_min = std::min(y_min, y), y_max = std::max(y_max, y);
                x_sum += x, n++;
            }
    ASSERT_GT(n, 0) << "nothing drawn";
    // Raised by (2 zsiz + zpiv) voxels of its scale above the grenade's point.
    const float lift = (2.0f * model_grenade.zsiz + model_grenade.zpiv) * model_grenade.scale;
    EXPECT_GT(lift, 0.5f); // this lift makes up for the grenade frame lying a block lower
    const float centre = (y_min + y_max) * 0.5f / f.height * 2;
    EXPECT_NEAR(centre, 0.3f + lift, 0.1f);
    EXPECT_NEAR(-0.8333f + float(x_sum) / n / f.width * 2.6667f, 0.5f, 0.05f);

    // One that goes off in the frame's update is not drawn in that frame.
    g->fuse = 0;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    grenade_update(0.0f, 10.2f);
    grenade_render(10.2f);
    glDisable(GL_DEPTH_TEST);
    const Frame gone = read_frame();
    int ink = 0;
    for(int y = 0; y < gone.height; y++)
        for(int x = 0; x < gone.width; x++)
            ink += gone.ink(x, y, 10);
    EXPECT_EQ(ink, 0);
}

} // namespace
