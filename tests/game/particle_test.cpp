// Particles: spawning and the pool's limit, flight, bounces and rest against small block
// scenes, the water layer, the shrinking lifetime, casings, the burst of a landed falling
// structure, and the batched drawing read back from the framebuffer.
#include "game/particle.h"

#include "core/shared.h"
#include "render/matrix.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "world/physics.h"
#include "world_fixture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

class ParticleTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        particle_init();
        game_rand_seed(3);
    }
    void TearDown() override {
        particle_init();
        WorldTest::TearDown();
    }
    // One debris particle at a chosen place and speed in record 0.
    static Particle& place(float x, float y, float z, float vx, float vy, float vz,
                           float size = 0.2f) {
        particle_create(0x123456, x, y, z, 1, 1, 1, size, size, 0.0f);
        Particle& p = particles[0];
        p.vx = vx, p.vy = vy, p.vz = vz;
        return p;
    }
};

TEST_F(ParticleTest, CreateDrawsSizeThenDirectionFromTheSharedGenerator) {
    game_rand_seed(11);
    const float r[4] = {float(game_rand()), float(game_rand()), float(game_rand()),
                        float(game_rand())};
    game_rand_seed(11);
    particle_create(0xFF, 10, 20, 30, 3.5f, 1.5f, 8, 0.1f, 0.4f, 7.0f);
    ASSERT_EQ(particle_count(), 8);
    const Particle& p = particles[0];
    EXPECT_FLOAT_EQ(p.size, 0.1f + r[0] * 0.3f * 3.0518509e-05f);
    float d[3] = {r[1] * 6.1037019e-05f - 1, r[2] * 6.1037019e-05f - 1, r[3] * 6.1037019e-05f - 1};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    EXPECT_FLOAT_EQ(p.vx, d[0] / len * 3.5f);
    EXPECT_FLOAT_EQ(p.vy, d[1] / len * 3.5f * 1.5f);
    EXPECT_FLOAT_EQ(p.vz, d[2] / len * 3.5f);
    for(int k = 0; k < 8; k++) {
        const Particle& q = particles[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(q.type, PARTICLE_DEBRIS);
        EXPECT_EQ(q.color, 0xFFu);
        EXPECT_EQ(q.created, 7.0f);
        EXPECT_EQ(q.fade, 0.0f);
        EXPECT_EQ(q.x, 10);
        EXPECT_EQ(q.y, 20);
        EXPECT_EQ(q.z, 30);
        EXPECT_GE(q.size, 0.1f);
        EXPECT_LE(q.size, 0.4f);
        EXPECT_NEAR(std::hypot(q.vx, q.vy / 1.5f, q.vz), 3.5f, 1e-4f);
    }
}

TEST_F(ParticleTest, FullPoolSpawnsNothingAndFreedRecordsAreReusedLowestFirst) {
    particle_create(0x10, 1, 1, 1, 1, 1, PARTICLES_MAX + 5, 0.1f, 0.2f, 1.0f);
    EXPECT_EQ(particle_count(), PARTICLES_MAX);
    particle_create(0x20, 1, 1, 1, 1, 1, 4, 0.1f, 0.2f, 1.0f);
    EXPECT_EQ(particle_count(), PARTICLES_MAX);
    Player shooter{};
    particle_create_casing(&shooter, 1.0f);
    EXPECT_EQ(particle_count(), PARTICLES_MAX);

    particles[5000].alive = 0;
    particles[100].alive = 0;
    particle_create(0x30, 2, 2, 2, 1, 1, 4, 0.1f, 0.2f, 1.0f);
    EXPECT_EQ(particle_count(), PARTICLES_MAX);
    EXPECT_EQ(particles[100].color, 0x30u);
    EXPECT_EQ(particles[5000].color, 0x30u);
    EXPECT_EQ(particles[101].color, 0x10u);
}

// The frame's passes stop past the last live record; one high in the pool, with every
// record below it dead, still moves, counts and is drawn, and a record taken later above it
// is reached too.
TEST_F(ParticleTest, ALoneParticleHighInThePoolStillLives) {
    particle_create(0x10, 10, 40, 10, 0, 1, 3000, 0.2f, 0.2f, 1.0f);
    for(int k = 0; k < 3000; k++)
        if(k != 2999)
            particles[k].alive = 0;
    particle_update(0.01f, 1.0f);
    particle_update(0.01f, 1.1f); // the pass after the others died
    EXPECT_EQ(particle_count(), 1);
    EXPECT_LT(particles[2999].vy, 0.0f);                             // falling
    particle_create(0x20, 10, 40, 10, 0, 1, 3001, 0.2f, 0.2f, 1.1f); // fills 0 … 2998, 3000 …
    EXPECT_EQ(particle_count(), 3002);
    EXPECT_EQ(particles[3001].color, 0x20u);
    particle_update(0.01f, 1.2f);
    EXPECT_LT(particles[3001].vy, 0.0f);
}

TEST_F(ParticleTest, NonFinitePositionsSpawnNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    particle_create(0xFF, nan, 1, 1, 1, 1, 8, 0.1f, 0.2f, 1.0f);
    particle_create(0xFF, 1, inf, 1, 1, 1, 8, 0.1f, 0.2f, 1.0f);
    Player p{};
    p.gun_pos = {1, nan, 1};
    particle_create_casing(&p, 1.0f);
    EXPECT_EQ(particle_count(), 0);
    // One that goes bad in flight is dropped by the next update.
    place(1, 30, 1, 0, 0, 0).x = nan;
    particle_update(0.01f, 1.0f);
    EXPECT_EQ(particle_count(), 0);
}

TEST_F(ParticleTest, FlightInAirFallsWithDrag) {
    Particle& p = place(100, 40, 100, 1, 0, 2);
    const float dt = 0.05f;
    particle_update(dt, 3.0f);
    EXPECT_EQ(p.fade, 3.0f); // the shrinking starts at the first update
    const float drag = std::pow(0.4f, dt);
    EXPECT_FLOAT_EQ(p.x, 100 + 1 * dt);
    EXPECT_FLOAT_EQ(p.y, 40 - 32 * dt * dt);
    EXPECT_FLOAT_EQ(p.z, 100 + 2 * dt);
    EXPECT_FLOAT_EQ(p.vx, 1 * drag);
    EXPECT_FLOAT_EQ(p.vy, -32 * dt * drag);
    EXPECT_FLOAT_EQ(p.vz, 2 * drag);
}

TEST_F(ParticleTest, WallBounceReversesAndDampsThenSlowSpeedsStop) {
    map_set(101, 40, 100, 0x808080);
    Particle& p = place(100.8f, 40.5f, 100.5f, 5, 0, 0);
    const float dt = 0.02f;
    particle_update(dt, 1.0f);
    const float rest = std::pow(0.1f, dt);
    EXPECT_FLOAT_EQ(p.x, 100.8f); // the step into the wall is cancelled
    EXPECT_FLOAT_EQ(p.y, 40.5f - 32 * dt * dt);
    EXPECT_FLOAT_EQ(p.vx, -0.6f * 5 * rest);
    EXPECT_EQ(p.vy, 0.0f); // below one block per second: stopped
    EXPECT_EQ(p.vz, 0.0f);
}

TEST_F(ParticleTest, RestsOnABlockAndShrinksAwayWithinTwoSeconds) {
    map_set(100, 10, 100, 0x808080);
    Particle& p = place(100.5f, 12.5f, 100.5f, 0, 0, 0, 0.25f);
    const float dt = 1.0f / 60;
    float now = 5.0f;
    float died = -1;
    for(int k = 0; k < 180 && died < 0; k++, now += dt) {
        particle_update(dt, now);
        if(!p.alive)
            died = now - 5.0f;
        else if(k > 60) {
            // Landed: its shrinking cube sits on the block, sinking with its size.
            const float edge = 0.25f * (1 - 0.5f * (now - 5.0f));
            EXPECT_GT(p.y - edge / 2, 10.98f);
            EXPECT_LT(p.y, 11.3f);
            EXPECT_EQ(p.vx, 0);
            EXPECT_LT(std::fabs(p.vy), 1.0f);
            EXPECT_EQ(p.vz, 0);
        }
    }
    // 0.25 · (1 - t / 2) falls below 0.01 at t = 1.92.
    EXPECT_GT(died, 1.9f);
    EXPECT_LT(died, 1.95f);
}

TEST_F(ParticleTest, FallsThroughTheWaterLayer) {
    fill(95, 105, 0, 0, 95, 105);
    Particle& p = place(100.5f, 1.5f, 100.5f, 0, -2, 0);
    float now = 1.0f;
    for(int k = 0; k < 30; k++, now += 1.0f / 60)
        particle_update(1.0f / 60, now);
    ASSERT_TRUE(p.alive);
    EXPECT_LT(p.y, 0.0f);
}

TEST_F(ParticleTest, CasingLeavesTheGunAlongItsEjectionDirection) {
    Player pl{};
    pl.gun_pos = {10, 20, 30};
    pl.casing_dir = {0, 1, -1};
    pl.orientation = {0.6f, 0, 0.8f};
    pl.weapon = 2;
    particle_create_casing(&pl, 4.0f);
    ASSERT_EQ(particle_count(), 1);
    const Particle& p = particles[0];
    EXPECT_EQ(p.type, 2);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    EXPECT_EQ(p.z, 30);
    EXPECT_FLOAT_EQ(p.vy, 3.5f);
    EXPECT_FLOAT_EQ(p.vz, -3.5f);
    EXPECT_EQ(p.ox, 0.6f);
    EXPECT_EQ(p.oz, 0.8f);
    EXPECT_FLOAT_EQ(p.size, 0.1f);
    EXPECT_EQ(p.color, 0xFFFFu);
    EXPECT_EQ(p.created, 4.0f);
    EXPECT_EQ(p.fade, 0.0f);
}

// ---- drawing

class ParticleDraw : public ParticleTest {
  protected:
    void SetUp() override {
        ParticleTest::SetUp();
        ASSERT_NE(test_gl_window(), nullptr);
    }
    TempDir dir;
};

TEST_F(ParticleDraw, CubesAreDrawnInTheirColourAndShrinkWithAge) {
    int w = 0, h = 0;
    render_2d_begin(&w, &h);
    // Looking down −z at the origin, one world unit across half the window.
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(-1, 1, -1, 1, -10, 10);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    glEnable(GL_CULL_FACE); // the faces must face outwards to be seen
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);

    particle_create(0x0000FF, -0.5f, 0, 0, 0, 1, 1, 0.8f, 0.8f, 1.0f); // red
    particle_create(0x00FF00, 0.5f, 0, 0, 0, 1, 1, 0.8f, 0.8f, 1.0f);  // green
    particles[1].fade = 1.0f; // shrinking for one second at now = 2: half its edge
    particle_render(2.0f);
    glDisable(GL_CULL_FACE);
    Frame f = read_frame();
    save_frame(f, "particles");
    auto px = [&](float x, float y) {
        return f.at(int((x + 1) / 2 * f.width), int((y + 1) / 2 * f.height));
    };
    EXPECT_EQ(px(-0.5f, 0)[0], 255);
    EXPECT_EQ(px(-0.5f, 0)[1], 0);
    EXPECT_EQ(px(-0.5f, 0.35f)[0], 255); // inside the 0.8 cube
    EXPECT_EQ(px(0.5f, 0)[1], 255);
    EXPECT_EQ(px(0.5f, 0)[0], 0);
    EXPECT_EQ(px(0.5f, 0.3f)[1], 0); // outside the shrunk 0.4 cube
    EXPECT_EQ(px(0, 0.8f)[0], 0);    // background
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ParticleDraw, LandedStructureBurstsIntoTwoParticlesPerBlock) {
    fill(5, 15, 0, 4, 5, 15);
    map_collapsing_structure& s = map_collapsing[0];
    s = map_collapsing_structure{};
    const map_physics_block blocks[3] = {{10, 5, 10, 1}, {11, 5, 10, 1}, {10, 6, 10, 1}};
    const uint32_t colors[3] = {0x0000FF, 0x00FF00, 0xFF0000};
    s.count = 3;
    s.blocks = static_cast<map_physics_block*>(malloc(sizeof(blocks)));
    s.colors = static_cast<uint32_t*>(malloc(sizeof(colors)));
    memcpy(s.blocks, blocks, sizeof(blocks));
    memcpy(s.colors, colors, sizeof(colors));
    // Just above the ground, sinking slowly: its next bounce is its last.
    s.position[0] = s.pivot[0] = 10.5f;
    s.position[1] = s.pivot[1] = 5.05f;
    s.position[2] = s.pivot[2] = 10.5f;
    s.velocity[1] = -0.1f;
    s.active = 1;
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    map_collapsing_render(1.0f / 32, 0.0f);
    EXPECT_EQ(s.active, 0);
    ASSERT_EQ(particle_count(), 6);
    for(int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        const Particle& p = particles[k];
        const map_physics_block& b = blocks[k / 2];
        EXPECT_EQ(p.color, colors[k / 2]);
        // The block's centre, turned by the piece's small tumble.
        EXPECT_NEAR(p.x, b.x + 0.5f, 0.2f);
        EXPECT_NEAR(p.y, b.y + 0.5f, 0.2f);
        EXPECT_NEAR(p.z, b.z + 0.5f, 0.2f);
        EXPECT_GE(p.size, 0.25f);
        EXPECT_LE(p.size, 0.4f);
    }
}

} // namespace
