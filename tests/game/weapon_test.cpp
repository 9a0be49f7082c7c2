// Weapons and tools: rate of fire and clip accounting, reloads, spread factors, shots on
// blocks and players with the packets they report, the spade, block placement and lines.
#include "game/weapon.h"

#include "audio/sound.h"
#include "client/handlers.h"
#include "core/shared.h"
#include "game/model.h"
#include "game/player_render.h"
#include "game/tracer.h"
#include "client/handlers.h"
#include "net/protocol.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "support/sent_packets.h"
#include "ui/hud_ingame.h"
#include "world/physics.h"
#include "world_fixture.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Packets the weapons hand to the network: id byte first, then the payload.
std::vector<std::vector<uint8_t>>& sent = sent_packets;
std::vector<std::vector<uint8_t>> sent_with_id(uint8_t id) {
    std::vector<std::vector<uint8_t>> out;
    for(const auto& p : sent)
        if(p[0] == id)
            out.push_back(p);
    return out;
}
void put_i32(std::vector<uint8_t>& out, int32_t v) {
    for(int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
// The expected bytes of a PacketBlockAction for world block (x, y, z): wire axes x, z, 63 - y.
std::vector<uint8_t> block_action(uint8_t id, uint8_t action, int x, int y, int z) {
    std::vector<uint8_t> out{PacketBlockAction::id, id, action};
    put_i32(out, x);
    put_i32(out, z);
    put_i32(out, 63 - y);
    return out;
}

// Common set-up of both fixtures: captured sends, silent sound, a loaded rifle held ready.
void weapon_scene_setup() {
    sent_packets_start();
    sound_enabled = 0;
    hud_ingame_close_menu();
    map_damage_clear();
    weapon_reset();
    Player* p = &players[local_player.id];
    p->connected = 1;
    p->alive = 1;
    p->team = 0;
    p->held_item = TOOL_GUN;
    p->weapon = WEAPON_RIFLE;
    p->item_showup = p->item_disabled = -100;
    p->spade_use_timer = -100;
    weapon_set();
}
void weapon_scene_teardown() {
    sent_packets_stop();
    weapon_reset();
    map_damage_clear();
}

class Weapon : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        weapon_scene_setup();
        p = &players[0];
        p->pos = p->eye = {100.5f, 40.0f, 100.5f};
        p->orientation = {0, 0, 1};
        camera_x = 100.5f, camera_y = 41.1f, camera_z = 100.5f;
        camera_rot_x = 0, camera_rot_y = 1.5707964f; // along +z
    }
    void TearDown() override {
        weapon_scene_teardown();
        WorldTest::TearDown();
    }
    void use(uint8_t weapon) {
        p->weapon = weapon;
        weapon_set();
    }
    // Holds the primary button for `seconds` of 128 frames per second from t; returns the
    // shots. The frame times are exact in binary, so only the delays decide.
    int hold_fire(float& t, float seconds) {
        p->input_buttons |= PLAYER_BUTTON_PRIMARY;
        int before = local_player_ammo;
        for(int f = 0; f < static_cast<int>(seconds * 128.0f + 0.5f); f++, t += 1.0f / 128)
            weapon_update(t);
        p->input_buttons &= static_cast<uint8_t>(~PLAYER_BUTTON_PRIMARY);
        return before - local_player_ammo;
    }
    Player* p = nullptr;
};

TEST_F(Weapon, ARefillLoadsTheGunAndAShotCostsOneRound) {
    struct Case {
        uint8_t weapon;
        int clip, reserve;
    };
    const Case cases[] = {
        {WEAPON_RIFLE, 10, 50},
        {WEAPON_SMG, 30, 120},
        {WEAPON_SHOTGUN, 6, 48},
    };
    float t = 64.0f;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.weapon);
        local_player_ammo = 1, local_player_ammo_reserve = 1;
        use(c.weapon);
        EXPECT_EQ(local_player_ammo, c.clip);
        EXPECT_EQ(local_player_ammo_reserve, c.reserve);
        // One round per shot, however many pellets it has; the reserve stays.
        EXPECT_EQ(hold_fire(t, 1.0f / 128), 1);
        EXPECT_EQ(local_player_ammo, c.clip - 1);
        EXPECT_EQ(local_player_ammo_reserve, c.reserve);
        // A refill ends a reload.
        weapon_reload(t);
        ASSERT_TRUE(weapon_reloading());
        use(c.weapon);
        EXPECT_FALSE(weapon_reloading());
        EXPECT_EQ(local_player_ammo, c.clip);
        t += 2.0f; // past every weapon's delay
    }
    // A weapon the table does not know holds nothing (a created player's clip).
    EXPECT_EQ(weapon_clip(3), 0);
}

TEST_F(Weapon, CreatingTheLocalPlayerLoadsItsWeapon) {
    std::array<uint8_t, 64> out{};
    int n = protocol_write(PacketCreatePlayer{.player_id = 0,
                                              .weapon = WEAPON_SHOTGUN,
                                              .team = 1,
                                              .pos = {100, 100, 20},
                                              .player_name = "me"},
                           out);
    ASSERT_GT(n, 0);
    local_player_ammo = 1, local_player_ammo_reserve = 2;
    read_PacketCreatePlayer(out.data(), n);
    EXPECT_EQ(local_player_ammo, 6);
    EXPECT_EQ(local_player_ammo_reserve, 48);
}

TEST_F(Weapon, HeldFireKeepsEachWeaponsRate) {
    float t = 64.0f;
    use(WEAPON_SMG);
    // A shot every 13 frames (0.1 s rounded up to a frame).
    EXPECT_EQ(hold_fire(t, 2.0f), 20) << "never faster than one round per 0.1 s";
    EXPECT_EQ(hold_fire(t, 1.0f), 10) << "the 30 rounds are gone in 3 s";
    EXPECT_EQ(local_player_ammo, 0);
    EXPECT_EQ(hold_fire(t, 1.0f), 0) << "an empty clip fires nothing";

    use(WEAPON_RIFLE);
    t += 1.0f;
    EXPECT_EQ(hold_fire(t, 2.0f), 4) << "every 0.5 s";
    // Tapping faster than the delay does not beat it.
    int shots = 0;
    for(int i = 0; i < 20; i++) {
        shots += hold_fire(t, 1.0f / 128); // one frame pressed
        t += 0.0625f;                      // then released
    }
    EXPECT_LE(shots, 3);
    EXPECT_GE(shots, 2);
    // Each pellet reports the orientation; the rifle has one pellet per shot.
    EXPECT_EQ(sent_with_id(PacketOrientationData::id).size(), 30u + 4u + shots);
}

TEST_F(Weapon, NoShotRightAfterAnItemSwitchOrWhileChoosing) {
    float t = 20.0f;
    p->item_showup = t;
    EXPECT_EQ(hold_fire(t, 0.45f), 0);
    EXPECT_EQ(hold_fire(t, 0.1f), 1) << "0.5 s after the item came up";
    hud_ingame_open_team_menu();
    t += 1.0f;
    EXPECT_EQ(hold_fire(t, 1.0f), 0) << "the team menu is open";
    hud_ingame_close_menu();
    p->held_item = TOOL_SPADE;
    EXPECT_EQ(hold_fire(t, 1.0f), 0) << "the gun is not held";
}

TEST_F(Weapon, RifleReloadMovesWhatTheReserveHas) {
    local_player_ammo = 3, local_player_ammo_reserve = 4;
    weapon_reload(30.0f);
    ASSERT_TRUE(weapon_reloading());
    // The server hears the rounds as they were before the reload.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{PacketWeaponReload::id, 0, 3, 4}));
    weapon_update(32.4f);
    EXPECT_TRUE(weapon_reloading());
    EXPECT_EQ(local_player_ammo, 3);
    EXPECT_EQ(p->item_switching, 1) << "no aiming while reloading";
    EXPECT_FLOAT_EQ(p->item_showup, 32.4f);
    weapon_update(32.5f);
    EXPECT_FALSE(weapon_reloading());
    EXPECT_EQ(local_player_ammo, 7);
    EXPECT_EQ(local_player_ammo_reserve, 0);
    // Nothing to load: no reload, nothing sent.
    weapon_reload(40.0f);
    EXPECT_FALSE(weapon_reloading());
    local_player_ammo = 10, local_player_ammo_reserve = 5;
    weapon_reload(41.0f);
    EXPECT_FALSE(weapon_reloading()) << "the clip is full";
    EXPECT_EQ(sent.size(), 1u);
    // Firing does not cancel a rifle reload.
    local_player_ammo = 2;
    weapon_reload(42.0f);
    weapon_reload_abort();
    EXPECT_TRUE(weapon_reloading());
}

TEST_F(Weapon, ShotgunLoadsOneShellPerHalfSecond) {
    use(WEAPON_SHOTGUN);
    local_player_ammo = 0;
    weapon_reload(50.0f);
    float t = 50.0f;
    std::vector<int> clip;
    for(int f = 0; f < 60 * 4; f++, t += 1.0f / 60) {
        weapon_update(t);
        if(clip.empty() || clip.back() != local_player_ammo)
            clip.push_back(local_player_ammo);
        if(!weapon_reloading())
            break;
    }
    EXPECT_EQ(clip, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(weapon_reloading());
    EXPECT_EQ(local_player_ammo_reserve, 42);
    EXPECT_NEAR(t, 53.0f, 0.1f) << "six steps of 0.5 s";

    // Firing cancels a reload at once and keeps the shells already loaded.
    local_player_ammo = 0, local_player_ammo_reserve = 48;
    weapon_reload(60.0f);
    weapon_update(60.5f);
    weapon_update(61.0f);
    EXPECT_EQ(local_player_ammo, 2);
    weapon_reload_abort();
    EXPECT_FALSE(weapon_reloading());
    EXPECT_EQ(p->item_switching, 0);
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_update(61.01f);
    EXPECT_EQ(local_player_ammo, 1) << "the shot leaves at once";
    p->input_buttons = 0;

    // With 2 in reserve the reload stops after two shells.
    local_player_ammo = 0, local_player_ammo_reserve = 2;
    weapon_reload(70.0f);
    for(t = 70.0f; t < 73.0f && weapon_reloading(); t += 1.0f / 60)
        weapon_update(t);
    EXPECT_EQ(local_player_ammo, 2);
    EXPECT_EQ(local_player_ammo_reserve, 0);
    EXPECT_NEAR(t, 71.0f, 0.05f);
}

TEST_F(Weapon, SpreadFollowsAimAndCrouch) {
    // The offset of each component from the same draws, for every weapon and posture: a
    // simulated shot looking along +z standing still, seen in its tracer's direction (the
    // spread direction at 8 blocks per tick).
    Player* q = &players[3];
    auto offset = [&](uint8_t weapon, bool aim, bool crouch) {
        *q = *p;
        q->weapon = weapon;
        q->input_buttons = aim ? PLAYER_BUTTON_SECONDARY : 0;
        q->input_keys = crouch ? PLAYER_KEY_CROUCH : 0;
        q->velocity = {0, 0, 0};
        q->ammo = 10;
        q->gun_shoot_timer = -100;
        tracer_init();
        game_rand_seed(1234);
        weapon_remote_shot(3, 10.0f);
        const Tracer& t = tracers[0];
        return Vector3f{t.dx / 8.0f, t.dy / 8.0f, t.dz / 8.0f - 1.0f};
    };
    // The draws themselves: two per component, x first.
    game_rand_seed(1234);
    float r[3];
    for(float& v : r) {
        int a = game_rand();
        int b = game_rand();
        v = static_cast<float>(a - b);
    }
    const float factor[3] = {0.006f, 0.012f, 0.024f};
    for(uint8_t w = 0; w < 3; w++) {
        SCOPED_TRACE(w);
        Vector3f base = offset(w, false, false);
        EXPECT_FLOAT_EQ(base.x, r[0] * factor[w] * 6.1038882e-05f);
        EXPECT_FLOAT_EQ(base.y, r[1] * factor[w] * 6.1038882e-05f);
        EXPECT_NEAR(base.z, r[2] * factor[w] * 6.1038882e-05f, 1e-7f);
        EXPECT_FLOAT_EQ(offset(w, true, false).x, 0.5f * base.x) << "aiming halves it";
        float crouched = offset(w, false, true).x;
        if(w == WEAPON_SHOTGUN)
            EXPECT_FLOAT_EQ(crouched, base.x) << "crouching does not steady the shotgun";
        else
            EXPECT_FLOAT_EQ(crouched, 0.5f * base.x);
        EXPECT_FLOAT_EQ(offset(w, true, true).x, (w == WEAPON_SHOTGUN ? 0.5f : 0.25f) * base.x);
    }
}

TEST_F(Weapon, RecoilKicksTheViewUpByPosture) {
    struct Case {
        const char* what;
        uint8_t keys, buttons, airborne;
        float kick; // rad, the rifle's 0.05 scaled
    };
    const Case cases[] = {
        {"standing", 0, 0, 0, 0.05f},
        {"walking", PLAYER_KEY_UP, 0, 0, 0.1f},
        {"walking and aiming", PLAYER_KEY_LEFT, PLAYER_BUTTON_SECONDARY, 0, 0.05f},
        {"jumping while walking", PLAYER_KEY_DOWN, 0, 1, 0.2f},
        {"crouching", PLAYER_KEY_CROUCH, 0, 0, 0.025f},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p->input_keys = c.keys, p->input_buttons = c.buttons, p->airborne = c.airborne;
        camera_rot_y = 1.5f;
        camera_rot_x = 1.0f;
        weapon_reset(); // no shot before this one
        weapon_set();
        p->input_buttons |= PLAYER_BUTTON_PRIMARY;
        // 5250 ms: (5250 & 511) - 255.5 = -125.5, turned round since 5250 & 1023 <= 511.
        weapon_update(5.25f);
        ASSERT_EQ(local_player_ammo, weapon_clip(WEAPON_RIFLE) - 1);
        EXPECT_NEAR(camera_rot_y, 1.5f - c.kick, 1e-6f);
        EXPECT_NEAR(camera_rot_x, 1.0f + c.kick / 0.05f * 125.5f * 0.0001f, 1e-5f);
    }
}

TEST_F(Weapon, ShotsDamageABlockUntilItBreaks) {
    fill(100, 100, 38, 44, 110, 110); // a wall 9.5 blocks ahead
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_update(100.0f);
    ASSERT_EQ(local_player_ammo, 9);
    EXPECT_EQ(map_damage_records[0].damage, 50);
    EXPECT_EQ(map_damage_records[0].x, 100);
    EXPECT_EQ(map_damage_records[0].y, 41);
    EXPECT_EQ(map_damage_records[0].z, 110);
    EXPECT_TRUE(sent_with_id(PacketBlockAction::id).empty()) << "not broken yet";
    EXPECT_FLOAT_EQ(weapon_last_shot(), 100.0f);
    EXPECT_LT(camera_rot_y, 1.5707964f) << "the view kicks up";
    weapon_update(100.6f);
    auto actions = sent_with_id(PacketBlockAction::id);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], block_action(0, BLOCKACTION_DESTROY, 100, 41, 110));
    // The orientation goes with each pellet, in wire axes: (x, z, -y).
    auto orientation = sent_with_id(PacketOrientationData::id);
    ASSERT_EQ(orientation.size(), 2u);
    PacketOrientationData o;
    ASSERT_TRUE(protocol_read(orientation[0].data() + 1, 12, &o));
    EXPECT_FLOAT_EQ(o.orientation.y, 1.0f);
    // The block stays until the server's block action comes back.
    EXPECT_NE(map_get(100, 41, 110), MAP_AIR);
}

TEST_F(Weapon, ShotgunPelletsEachDamage) {
    use(WEAPON_SHOTGUN);
    fill(90, 110, 30, 50, 106, 106); // a wide wall 5.5 blocks ahead
    game_rand_seed(99);
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_update(200.0f);
    EXPECT_EQ(sent_with_id(PacketOrientationData::id).size(), 8u) << "one per pellet";
    // Eight pellets of 20: a block takes 20 per pellet up to the 100 that break it.
    int total = 0;
    for(const map_damage_record& r : map_damage_records) {
        EXPECT_EQ(r.damage % 20, 0);
        total += r.damage;
    }
    const int broken = static_cast<int>(sent_with_id(PacketBlockAction::id).size());
    EXPECT_GE(total, 8 * 20 - broken * 40);
    EXPECT_LE(total, 8 * 20);
    EXPECT_GT(total, 0);
}

TEST_F(Weapon, SpadeSwingsBreakABlockAndReturnIt) {
    fill(100, 100, 40, 42, 103, 103); // 2.5 blocks ahead at eye height
    p->held_item = TOOL_SPADE;
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    local_player.blocks = 49;
    weapon_spade_step(0, 300.0f);
    EXPECT_EQ(p->spade_use_type, 1);
    EXPECT_EQ(p->spade_used, 1);
    EXPECT_EQ(map_damage_records[0].damage, 50);
    weapon_spade_step(0, 300.1f);
    EXPECT_EQ(map_damage_records[0].damage, 50) << "a swing every 0.2 s";
    weapon_spade_step(0, 300.25f);
    auto actions = sent_with_id(PacketBlockAction::id);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], block_action(0, BLOCKACTION_DESTROY, 100, 41, 103));
    EXPECT_EQ(local_player.blocks, 50);
    // Another broken block does not go past the 50 a player carries.
    map_damage_clear();
    weapon_spade_step(0, 300.5f);
    weapon_spade_step(0, 300.75f);
    EXPECT_EQ(sent_with_id(PacketBlockAction::id).size(), 2u);
    EXPECT_EQ(local_player.blocks, 50);
    // Right after an item use the spade waits.
    p->item_disabled = 301.0f;
    weapon_spade_step(0, 301.4f);
    EXPECT_FLOAT_EQ(p->spade_use_timer, 300.75f);
}

TEST_F(Weapon, HeavyDigLandsOnTheSecondSecond) {
    fill(100, 100, 40, 42, 103, 103);
    p->held_item = TOOL_SPADE;
    p->input_buttons = PLAYER_BUTTON_SECONDARY;
    p->spade_use_timer = 0; // relaxed
    weapon_spade_step(0, 400.0f);
    EXPECT_EQ(p->spade_use_type, 2);
    EXPECT_TRUE(sent.empty()) << "the first second winds the dig up";
    weapon_spade_step(0, 400.9f);
    EXPECT_TRUE(sent.empty());
    weapon_spade_step(0, 401.05f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], block_action(0, BLOCKACTION_DESTROY_COLUMN, 100, 41, 103));
    // Another player's dig is only seen and heard.
    Player* q = &players[3];
    *q = *p;
    q->orientation = {0, 0, 1};
    weapon_spade_step(3, 500.0f);
    weapon_spade_step(3, 501.5f);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Weapon, BuildTargetRules) {
    // Looking down a little at a floor from above: the target is the air cell on it, where a
    // build goes.
    float t = 650.0f;
    auto builds = [&] {
        sent.clear();
        local_player.blocks = 50;
        t += 1.0f;
        weapon_block_build(t);
        return !sent.empty();
    };
    struct Case {
        const char* what;
        float cx, cy, cz; // camera
        float rot_y;      // angle from straight up
        int floor_y;      // top block of the floor under the view
        bool valid;
    };
    const Case cases[] = {
        {"a floor block ahead", 100.5f, 43.5f, 100.5f, 2.6f, 40, true},
        {"farther than 5 blocks", 100.5f, 46.9f, 100.5f, 2.3f, 40, false},
        {"height 1 (water layer)", 100.5f, 3.5f, 100.5f, 2.6f, 0, false},
        {"height 2", 100.5f, 4.5f, 100.5f, 2.6f, 1, true},
        {"the cell below the camera", 100.5f, 42.5f, 100.5f, 3.14f, 40, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        fill(90, 110, 0, c.floor_y, 90, 115);
        camera_x = c.cx, camera_y = c.cy, camera_z = c.cz;
        camera_rot_x = 0, camera_rot_y = c.rot_y;
        EXPECT_EQ(builds(), c.valid);
    }
    // The camera's own cell: looking at a wall right beside the eye.
    std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    fill(100, 100, 41, 41, 101, 101);
    camera_x = 100.5f, camera_y = 41.5f, camera_z = 100.9f, camera_rot_y = 1.5707964f;
    EXPECT_FALSE(builds());
}

TEST_F(Weapon, SingleBlockBuildSpendsABlock) {
    fill(90, 110, 0, 40, 90, 115);
    camera_y = 43.5f, camera_rot_y = 2.6f;
    local_player.blocks = 2;
    p->held_item = TOOL_BLOCK;
    const std::optional<camera_ray_result> target = camera_terrain_pick(0); // a valid cell
    ASSERT_TRUE(target);
    weapon_block_build(600.0f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], block_action(0, BLOCKACTION_BUILD, target->x, target->y, target->z));
    EXPECT_EQ(local_player.blocks, 1);
    weapon_block_build(600.3f);
    EXPECT_EQ(sent.size(), 1u) << "0.5 s between blocks";
    weapon_block_build(600.5f);
    EXPECT_EQ(local_player.blocks, 0);
    weapon_block_build(601.5f);
    EXPECT_EQ(sent.size(), 2u) << "no blocks left";
}

TEST_F(Weapon, BlockLineCountsItsCellsAndNeedsThem) {
    fill(90, 110, 0, 40, 90, 115);
    p->held_item = TOOL_BLOCK;
    camera_y = 43.5f;
    auto aim = [&](float rot_x, float rot_y) { camera_rot_x = rot_x, camera_rot_y = rot_y; };
    auto line = [&](float t0, float t1, float rot_y_end) {
        aim(0, 2.6f);
        p->input_buttons = PLAYER_BUTTON_SECONDARY;
        weapon_block_line_input(t0);
        aim(0, rot_y_end);
        p->input_buttons = 0;
        weapon_block_line_input(t1);
    };
    // Both ends are valid cells on the floor, in one row along z.
    aim(0, 2.6f);
    const std::optional<camera_ray_result> start = camera_terrain_pick(0);
    aim(0, 2.1f);
    const std::optional<camera_ray_result> end = camera_terrain_pick(0);
    ASSERT_TRUE(start && end);
    const int sx = start->x, sy = start->y, sz = start->z, ex = end->x, ey = end->y, ez = end->z;
    ASSERT_EQ(sx, ex);
    const int n = ez - sz + 1;
    ASSERT_GT(n, 1);
    p->input_buttons = PLAYER_BUTTON_SECONDARY;
    aim(0, 2.6f);
    weapon_block_line_input(700.0f);
    p->input_buttons = 0;
    aim(0, 2.1f);
    local_player.blocks = static_cast<uint8_t>(n); // exactly the line's cells
    weapon_block_line_input(700.5f);
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint8_t> expected{PacketBlockLine::id, 0};
    for(int v : {sx, sz, 63 - sy, ex, ez, 63 - ey})
        put_i32(expected, v);
    EXPECT_EQ(sent[0], expected);
    EXPECT_EQ(local_player.blocks, 0);
    EXPECT_FLOAT_EQ(p->item_disabled, 700.5f);
    // One block short: silently not sent, but the tool still rests.
    local_player.blocks = static_cast<uint8_t>(n - 1);
    line(702.0f, 703.0f, 2.1f);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(local_player.blocks, n - 1);
    EXPECT_FLOAT_EQ(p->item_disabled, 703.0f);
    // Pressed within 0.5 s of the last use: no line starts.
    local_player.blocks = 50;
    line(703.2f, 704.0f, 2.1f);
    EXPECT_EQ(sent.size(), 1u);
    // Start and end in one cell: a line of one block.
    line(705.0f, 706.0f, 2.6f);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(local_player.blocks, 49);
}

// The body parts a shot's hit scan finds decide the hit type it reports (head before torso
// before legs before arms) and how high above the target's eye its blood rises.
TEST_F(Weapon, HitTypeAndBloodFollowThePartsHit) {
    struct Case {
        uint8_t parts;
        int type; // -1: no hit
        float blood;
    };
    const Case cases[] = {
        {0, -1, 0.0f},
        {PLAYER_PART_TORSO, HITTYPE_TORSO, 0.0f},
        {PLAYER_PART_HEAD | PLAYER_PART_TORSO | PLAYER_PART_LEGS, HITTYPE_HEAD, 1.0f},
        {PLAYER_PART_TORSO | PLAYER_PART_ARMS, HITTYPE_TORSO, 0.0f},
        {PLAYER_PART_LEGS | PLAYER_PART_ARMS, HITTYPE_LEGS, -1.0f},
        {PLAYER_PART_ARMS, HITTYPE_ARMS, 0.25f},
    };
    static uint8_t parts_hit;
    const camera_part_test saved =
        camera_set_part_test([](int, const Ray*) -> uint8_t { return parts_hit; });
    Player* target = &players[5];
    target->connected = target->alive = 1;
    target->team = 1;
    target->pos = target->eye = {100.5f, 40.0f, 105.5f}; // 5 blocks ahead
    float t = 300.0f;
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.parts));
        parts_hit = c.parts;
        particle_init();
        sent.clear();
        weapon_set();
        p->input_buttons = PLAYER_BUTTON_PRIMARY;
        weapon_update(t += 1.0f);
        const auto hits = sent_with_id(PacketHit::id);
        int blood = 0;
        for(int i = 0; i < PARTICLES_MAX; i++)
            blood += particles[i].alive && particles[i].color == 0xFF &&
                     particles[i].y == target->eye.y + c.blood;
        if(c.type < 0) {
            EXPECT_TRUE(hits.empty());
            EXPECT_EQ(blood, 0);
            continue;
        }
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0], (std::vector<uint8_t>{PacketHit::id, 5, uint8_t(c.type)}));
        EXPECT_EQ(blood, 8);
    }
    camera_set_part_test(saved);
}

// Shots at a player drawn from the generated models, with the same part test as the game.
class WeaponPlayerHit : public GlAssetTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        glext_init();
        kv6_init();
        map_init();
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        memset(players, 0, sizeof(players));
        player_init();
        local_player.id = 0;
        gamestate.ctf.intels = 0; // nobody carries an intel
        saved_part_test = camera_set_part_test([](int id, const Ray* ray) -> uint8_t {
            return player_render(&players[id], id, ray, false, 0.0f);
        });
        weapon_scene_setup();
        shooter = &players[0];
        shooter->pos = shooter->eye = {100.5f, 40.0f, 100.5f};
        shooter->orientation = {0, 0, 1};
        target = &players[5];
        target->connected = target->alive = 1;
        target->team = 1;
        target->held_item = TOOL_GUN;
        target->orientation = target->orientation_smooth = {0, 0, -1};
    }
    void TearDown() override {
        camera_set_part_test(saved_part_test);
        weapon_scene_teardown();
        GlTest::TearDown();
    }
    camera_part_test saved_part_test = nullptr;
    // Places the target 5 blocks ahead with the shooter's line of fire at `height` above its
    // eye, and shoots once.
    std::vector<std::vector<uint8_t>> shoot_at(float height) {
        sent.clear();
        const float line = shooter->eye.y + 1.1f;
        target->pos = target->eye = {100.5f, line - height, 105.5f};
        game_rand_seed(7);
        weapon_reset(); // a fresh clip, no shot before
        weapon_set();
        shooter->input_buttons = PLAYER_BUTTON_PRIMARY;
        weapon_update(10.0f);
        return sent_with_id(PacketHit::id);
    }
    Player* shooter = nullptr;
    Player* target = nullptr;
};

TEST_F(WeaponPlayerHit, ReportsThePartHit) {
    const float head =
        0.85f + model_playerhead.scale * (0.5f * model_playerhead.zsiz - model_playerhead.zpiv);
    auto hits = shoot_at(head);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (std::vector<uint8_t>{PacketHit::id, 5, HITTYPE_HEAD}));
    // The legs hang from the torso's bottom, one each side of the middle.
    const float leg_anchor = 0.85f - model_playertorso.zsiz * 0.1f;
    shooter->pos.x = shooter->eye.x = 100.75f;
    hits = shoot_at(leg_anchor +
                    model_playerleg.scale * (0.5f * model_playerleg.zsiz - model_playerleg.zpiv));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (std::vector<uint8_t>{PacketHit::id, 5, HITTYPE_LEGS}));
    shooter->pos.x = shooter->eye.x = 100.5f;
    EXPECT_TRUE(shoot_at(head + 2.0f).empty()) << "over the head";
    // A remote shot at the same target is only seen: nothing is reported, a round is used.
    Player* other = &players[7];
    *other = *shooter;
    other->ammo = 10;
    other->gun_shoot_timer = 0;
    sent.clear();
    target->pos = target->eye = {100.5f, 41.1f - head, 105.5f};
    weapon_remote_shot(7, 10.0f);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(other->ammo, 9);
    weapon_remote_shot(7, 10.3f);
    EXPECT_EQ(other->ammo, 9) << "the rifle's delay holds for others too";
}

TEST_F(WeaponPlayerHit, SpadeHitsAPlayerInReach) {
    shooter->held_item = TOOL_SPADE;
    shooter->input_buttons = PLAYER_BUTTON_PRIMARY;
    shooter->spade_use_timer = -100;
    camera_rot_x = 0, camera_rot_y = 1.5707964f;
    const float torso =
        0.85f + model_playertorso.scale * (0.5f * model_playertorso.zsiz - model_playertorso.zpiv);
    target->pos = target->eye = {100.5f, 41.1f - torso, 102.5f};
    weapon_spade_step(0, 20.0f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{PacketHit::id, 5, HITTYPE_SPADE}));
    target->pos = target->eye = {100.5f, 41.1f - torso, 106.5f};
    weapon_spade_step(0, 21.0f);
    EXPECT_EQ(sent.size(), 1u) << "out of the spade's reach";
}

// The block outline seen from above a floor: white cells the player can afford, red the rest.
class WeaponOutline : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        glext_init();
        map_init();
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        WorldTest::fill(90, 110, 0, 40, 90, 120);
        memset(players, 0, sizeof(players));
        player_init();
        local_player.id = 0;
        weapon_scene_setup();
        players[0].held_item = TOOL_BLOCK;
        camera_set_mode(CAMERAMODE_SPECTATOR);
        camera_stop();
        camera_x = 100.5f, camera_y = 43.5f, camera_z = 100.5f;
        camera_fov = 70;
    }
    void TearDown() override {
        weapon_scene_teardown();
        GlTest::TearDown();
    }
    // Red-only and white pixels of the outline drawn over black.
    struct Count {
        int red = 0, white = 0;
    };
    Count draw(const char* shot) {
        int w = 0, h = 0;
        glfwGetFramebufferSize(glfwGetCurrentContext(), &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_select(matrix_projection);
        matrix_identity();
        matrix_perspective(70, static_cast<float>(w) / static_cast<float>(h), 0.1f, 320);
        matrix_upload_projection();
        matrix_select(matrix_view);
        matrix_identity();
        camera_update(0);
        matrix_select(matrix_model);
        matrix_identity();
        matrix_upload();
        weapon_block_outline_render();
        Frame f = read_frame();
        save_frame(f, shot);
        Count c;
        for(int y = 0; y < f.height; y++)
            for(int x = 0; x < f.width; x++) {
                const uint8_t* px = f.at(x, y);
                if(px[0] > 200 && px[1] > 200 && px[2] > 200)
                    c.white++;
                else if(px[0] > 200 && px[1] < 60 && px[2] < 60)
                    c.red++;
            }
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << "restored";
        return c;
    }
};

TEST_F(WeaponOutline, AffordableCellsAreWhite) {
    camera_rot_x = 0, camera_rot_y = 2.6f;
    local_player.blocks = 1;
    Count one = draw("outline_target");
    EXPECT_GT(one.white, 50);
    EXPECT_EQ(one.red, 0);
    local_player.blocks = 0;
    Count none = draw("outline_target_none");
    EXPECT_GT(none.red, 50);
    EXPECT_EQ(none.white, 0);

    // A line of several cells with blocks for only the first two.
    Player* p = &players[0];
    p->input_buttons = PLAYER_BUTTON_SECONDARY;
    camera_rot_y = 2.1f;
    weapon_block_line_input(10.0f); // the line starts here
    camera_rot_y = 2.8f;
    local_player.blocks = 2;
    Count line = draw("outline_line");
    EXPECT_GT(line.white, 50);
    EXPECT_GT(line.red, 50);
    local_player.blocks = 50;
    EXPECT_EQ(draw("outline_line_all").red, 0);

    // No target (looking at the sky): nothing drawn.
    p->input_buttons = 0;
    weapon_block_line_input(11.0f);
    camera_rot_y = 0.5f;
    Count sky = draw("outline_sky");
    EXPECT_EQ(sky.white + sky.red, 0);
}

} // namespace
