// What shots, the spade and a held grenade leave behind: tracers, casings and debris from
// local and remote shots, spade debris, and a grenade cooked past its fuse going off in the
// hand.
#include "audio/sound.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/protocol.h"
#include "support/sent_packets.h"
#include "ui/hud_ingame.h"
#include "world/physics.h"
#include "world_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// What the shots and throws send: id byte first, then the payload.
std::vector<std::vector<uint8_t>>& sent = sent_packets;

int count_colour(uint32_t color) {
    int n = 0;
    for(int i = 0; i < PARTICLES_MAX; i++)
        n += particles[i].alive && particles[i].type == PARTICLE_DEBRIS &&
             particles[i].color == color;
    return n;
}
int count_casings() {
    int n = 0;
    for(int i = 0; i < PARTICLES_MAX; i++)
        n += particles[i].alive && particles[i].type != PARTICLE_DEBRIS;
    return n;
}

constexpr uint32_t WALL = 0x406080;

class Wiring : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        sent_packets_start();
        sound_enabled = 0; // silent: these tests look at what is left in the world
        hud_ingame_close_menu();
        p = &players[0];
        p->connected = p->alive = 1;
        p->held_item = TOOL_GUN;
        p->weapon = WEAPON_RIFLE;
        p->item_showup = p->item_disabled = -100;
        p->spade_use_timer = -100;
        p->pos = p->eye = {100.5f, 40.0f, 100.5f};
        p->orientation = {0, 0, 1};
        camera_x = 100.5f, camera_y = 41.1f, camera_z = 100.5f;
        camera_rot_x = 0, camera_rot_y = 1.5707964f; // along +z
        weapon_set();
    }
    void TearDown() override {
        sent_packets_stop();
        WorldTest::TearDown();
    }
    Player* p = nullptr;
};

TEST_F(Wiring, LocalShotsLeaveTracersCasingsAndDebris) {
    struct Case {
        uint8_t weapon;
        bool wall;
        int tracers, debris;
    };
    const Case cases[] = {
        {WEAPON_RIFLE, false, 1, 0}, // into the open: tracer and casing only
        {WEAPON_RIFLE, true, 1, 4},  // a wall that holds: 4 cubes in its colour
        {WEAPON_SHOTGUN, false, 8, 0},
    };
    for(const Case& c : cases) {
        particle_init();
        tracer_init();
        map_damage_clear();
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        if(c.wall)
            fill(90, 110, 30, 50, 110, 110, WALL);
        p->weapon = c.weapon;
        p->velocity = {0.5f, 0, 0};
        weapon_reset(); // a fresh clip, no shot before
        weapon_set();
        p->input_buttons = PLAYER_BUTTON_PRIMARY;
        weapon_update(50.0f);
        EXPECT_EQ(tracer_count(), c.tracers) << int(c.weapon);
        EXPECT_EQ(count_casings(), 1) << int(c.weapon);
        EXPECT_EQ(count_colour(WALL), c.debris) << int(c.weapon);
        EXPECT_EQ(particle_count(), 1 + c.debris);
        // The tracer flies at 8 blocks per tick plus the shooter's velocity, from a quarter
        // of that ahead of the eye.
        const Tracer& t = tracers[0];
        EXPECT_EQ(t.type, c.weapon);
        EXPECT_NEAR(t.dz, 8.0f, 0.1f);
        EXPECT_NEAR(t.dx, 0.5f, 0.1f);
        EXPECT_NEAR(t.z, 100.5f + 0.25f * t.dz, 0.01f);
        EXPECT_NEAR(t.y, 41.1f, 0.1f);
        if(c.wall) { // debris comes from the air cell in front of the wall
            for(int i = 0; i < PARTICLES_MAX; i++) {
                if(particles[i].alive && particles[i].type == PARTICLE_DEBRIS) {
                    EXPECT_FLOAT_EQ(particles[i].z, 109.5f);
                }
            }
        }
    }
    // The shot that breaks the block leaves no debris.
    particle_init();
    p->weapon = WEAPON_RIFLE;
    weapon_set();
    fill(90, 110, 30, 50, 110, 110, WALL);
    map_damage_clear();
    weapon_update(60.0f);
    ASSERT_EQ(count_colour(WALL), 4);
    weapon_update(60.6f);
    EXPECT_EQ(count_colour(WALL), 4) << "no new debris from a broken block";
}

TEST_F(Wiring, RemoteShotIsSeenWithTracerCasingAndDebris) {
    fill(90, 110, 30, 50, 110, 110, WALL);
    Player* other = &players[7];
    *other = *p;
    other->ammo = 10;
    other->gun_shoot_timer = 0;
    weapon_remote_shot(7, 10.0f);
    EXPECT_EQ(tracer_count(), 1);
    EXPECT_EQ(count_casings(), 1);
    EXPECT_EQ(count_colour(WALL), 4);
    EXPECT_EQ(map_damage_records[0].damage, 0) << "only the shooter's client damages";
}

TEST_F(Wiring, SpadeOnAHoldingBlockLeavesDebris) {
    fill(100, 100, 40, 42, 103, 103, WALL); // 2.5 blocks ahead at eye height
    p->held_item = TOOL_SPADE;
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_spade_step(0, 20.0f);
    EXPECT_EQ(count_colour(WALL), 4);
    weapon_spade_step(0, 20.3f); // the second swing breaks it
    EXPECT_EQ(count_colour(WALL), 4) << "no debris from the broken block";
}

TEST_F(Wiring, GrenadeHeldPastItsFuseGoesOffInTheHand) {
    p->held_item = TOOL_GRENADE;
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    p->primary_press_time = 10.0f;
    p->velocity = {0.2f, 0, 0};
    local_player.grenades = 3;
    weapon_grenade_cook(12.9f);
    EXPECT_TRUE(sent.empty()) << "still within the fuse";
    weapon_grenade_cook(13.25f);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0][0], PacketGrenade::id);
    PacketGrenade g;
    ASSERT_TRUE(protocol_read(sent[0].data() + 1, static_cast<int>(sent[0].size()) - 1, &g));
    EXPECT_EQ(g.player_id, 0);
    EXPECT_EQ(g.fuse, 0.0f);
    EXPECT_EQ(g.velocity.x, 0.0f);
    EXPECT_EQ(g.velocity.y, 0.0f);
    EXPECT_EQ(g.velocity.z, 0.0f);
    EXPECT_EQ(grenade_count(), 1) << "started here too";
    EXPECT_EQ(local_player.grenades, 2);
    EXPECT_EQ(p->primary_press_time, 13.25f) << "the next one is primed from now";
    // It explodes in the next update, into debris.
    grenade_update(1.0f / 60, 13.3f);
    EXPECT_EQ(grenade_count(), 0);
    EXPECT_GT(particle_count(), 0);

    // Without grenades, or with the button up, nothing goes off.
    sent.clear();
    local_player.grenades = 0;
    p->primary_press_time = 0.0f;
    weapon_grenade_cook(20.0f);
    local_player.grenades = 3;
    p->input_buttons = 0;
    weapon_grenade_cook(20.0f);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(grenade_count(), 0);
}

} // namespace
