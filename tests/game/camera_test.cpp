// The camera: ray walks, hit scans, the four modes' steps, mouse look and the aiming view.
#include "world_fixture.h"

#include "audio/sound.h"
#include "core/config.h"
#include "core/shared.h"
#include "render/matrix.h"
#include "ui/hud_ingame.h"

#include <cfloat>
#include <cmath>
#include <optional>
#include <random>

namespace {

class CameraTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        settings_set_defaults();
        chat_input_mode = 0;
        hud_exit_prompt = 0;
        hud_mouse_last[0] = hud_mouse_last[1] = 0;
        mouse_buttons_down[0] = mouse_buttons_down[1] = mouse_buttons_down[2] = 0;
        local_player.grenades = 3;
        local_player.blocks = 50;
    }
    void frame(float dt) {
        matrix_select(matrix_view);
        matrix_identity();
        camera_update(dt);
    }
};

struct RayCase {
    const char* name;
    int mode;
    Vector3f o, d;
    std::optional<camera_ray_result> expected;
};

TEST_F(CameraTest, RayWalk) {
    fill(100, 101, 20, 20, 100, 100); // two blocks in a row along x
    map_set(103, 20, 100, 1);
    map_set(50, 10, 50, 1);
    map_set(200, 0, 200, 1);
    const RayCase cases[] = {
        {"mode 1 from outside",
         1,
         {98.5f, 20.5f, 100.5f},
         {1, 0, 0},
         {{100, 20, 100, 99, 20, 100}}},
        {"mode 0 from outside", 0, {98.5f, 20.5f, 100.5f}, {1, 0, 0}, {{99, 20, 100, 99, 20, 100}}},
        // Inside a solid block mode 0 skips the solid cells it starts in.
        {"mode 0 from inside",
         0,
         {100.5f, 20.5f, 100.5f},
         {1, 0, 0},
         {{102, 20, 100, 102, 20, 100}}},
        {"mode 1 from inside",
         1,
         {100.5f, 20.5f, 100.5f},
         {1, 0, 0},
         {{100, 20, 100, 100, 20, 100}}},
        {"backwards", 1, {105.5f, 20.5f, 100.5f}, {-1, 0, 0}, {{103, 20, 100, 104, 20, 100}}},
        {"leaves the map sideways", 1, {510.5f, 20.5f, 100.5f}, {1, 0, 0}, std::nullopt},
        {"leaves the map at z 0", 1, {100.5f, 20.5f, 1.5f}, {0, 0, -1}, std::nullopt},
        {"leaves downwards", 1, {60.5f, 3.5f, 60.5f}, {0, -1, 0}, std::nullopt},
        {"ends in air", 1, {300.5f, 30.5f, 300.5f}, {0.1f, 0, 0}, std::nullopt},
        // Rising above the top layer goes on through air; from high above, down onto a block.
        {"rises past 63", 1, {50.5f, 62.5f, 50.5f}, {0.05f, 1, 0}, std::nullopt},
        {"comes down from above the map",
         1,
         {50.5f, 130.5f, 50.5f},
         {0, -1, 0},
         {{50, 10, 50, 50, 11, 50}}},
        {"diagonal down", 1, {46.5f, 14.5f, 50.5f}, {0.5f, -0.5f, 0}, {{50, 10, 50, 49, 10, 50}}},
        {"water layer is solid here",
         1,
         {200.5f, 5.5f, 200.5f},
         {0, -1, 0},
         {{200, 0, 200, 200, 1, 200}}},
    };
    for(const RayCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = camera_ray(c.mode, c.o.x, c.o.y, c.o.z, c.d.x, c.d.y, c.d.z);
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if(!r)
            continue;
        EXPECT_EQ(r->x, c.expected->x);
        EXPECT_EQ(r->y, c.expected->y);
        EXPECT_EQ(r->z, c.expected->z);
        if(c.mode == 1) {
            EXPECT_EQ(r->prev_x, c.expected->prev_x);
            EXPECT_EQ(r->prev_y, c.expected->prev_y);
            EXPECT_EQ(r->prev_z, c.expected->prev_z);
        }
    }
}

// Random rays over a random field of blocks: the walk ends, finds the same first solid cell
// as a fine march along the ray, and the cell before it is a face neighbour.
TEST_F(CameraTest, RayWalkAgreesWithAFineMarch) {
    std::mt19937 rng(3);
    for(int i = 0; i < 3000; i++)
        map_set(100 + rng() % 40, rng() % 64, 100 + rng() % 40, 1);
    std::uniform_real_distribution<float> pos(95, 145), height(0, 90), dir(-1, 1);
    int compared = 0, mismatched = 0;
    for(int i = 0; i < 800; i++) {
        Vector3f o = {pos(rng), height(rng), pos(rng)};
        Vector3f d = {dir(rng), dir(rng), dir(rng)};
        float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x / len * 0.3f, d.y / len * 0.3f, d.z / len * 0.3f}; // 38 blocks long
        auto r = camera_ray(1, o.x, o.y, o.z, d.x, d.y, d.z);
        // The march: the first solid cell along the segment.
        std::optional<std::array<int, 3>> march;
        for(int k = 0; k <= 40000 && !march; k++) {
            double t = k / 40000.0 * 128.0;
            double px = o.x + d.x * t, py = o.y + d.y * t, pz = o.z + d.z * t;
            if(px < 0 || px >= 512 || py < 0 || pz < 0 || pz >= 512)
                break;
            int cx = int(std::floor(px)), cy = int(std::floor(py)), cz = int(std::floor(pz));
            if(map_get(cx, cy, cz) != MAP_AIR)
                march = std::array<int, 3>{cx, cy, cz};
        }
        if(!r || !march)
            continue;
        compared++;
        if(r->x != (*march)[0] || r->y != (*march)[1] || r->z != (*march)[2])
            mismatched++;
        int steps =
            std::abs(r->x - r->prev_x) + std::abs(r->y - r->prev_y) + std::abs(r->z - r->prev_z);
        EXPECT_LE(steps, 1);
    }
    EXPECT_GT(compared, 200);
    // The walk compares whole-number error terms, so a ray passing within a hair of a cell
    // edge may step into the cell beyond it first: rare.
    EXPECT_LE(mismatched, compared / 100);
}

// This ray grazes a cell edge near its end: the whole-number error terms step z past the
// end cell first. The walk still ends at the ray's length and does not reach the wall
// beyond it.
TEST_F(CameraTest, RayGrazingAnEdgeEndsAtItsLength) {
    fill(200, 230, 49, 49, 280, 290);
    const float o[3] = {0x1.a05da2p+7f, 0x1.8a97ecp+5f, 0x1.47e906p+7f};
    const float d[3] = {0x1.4cb88p-5f, 0x1.168p-13f, 0x1.c3ae28p-1f};
    ASSERT_EQ(int(std::floor(o[2] + d[2] * 128)), 276);
    EXPECT_FALSE(camera_ray(1, o[0], o[1], o[2], d[0], d[1], d[2]).has_value());
    // The same ray made long enough reaches the wall.
    auto r = camera_ray(1, o[0], o[1], o[2], d[0] * 1.1f, d[1] * 1.1f, d[2] * 1.1f);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->z, 280);
}

TEST_F(CameraTest, HitScanBlocks) {
    map_set(20, 1, 20, 1); // water layers do not stop shots
    map_set(20, 0, 21, 1);
    map_set(20, 2, 22, 1);
    CameraHit hit;
    camera_hit(&hit, -1, 20.5f, 10.5f, 20.5f, 0, -1, 0, 128, 0xFF);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_NONE);
    EXPECT_EQ(hit.distance, FLT_MAX);
    camera_hit(&hit, -1, 20.5f, 10.5f, 21.5f, 0, -1, 0, 128, 0xFF);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_NONE);
    camera_hit(&hit, -1, 20.5f, 10.5f, 22.5f, 0, -1, 0, 128, 0xFF);
    ASSERT_EQ(hit.type, CAMERA_HITTYPE_BLOCK);
    EXPECT_EQ(hit.x, 20.0f);
    EXPECT_EQ(hit.y, 2.0f);
    EXPECT_EQ(hit.z, 22.0f);
    EXPECT_EQ(hit.yb, 3);
    EXPECT_FLOAT_EQ(hit.distance, 0.25f + 8.5f * 8.5f + 0.25f);
    // The range is horizontal: straight down any depth is in range, sideways it is not.
    camera_hit(&hit, -1, 20.5f, 10.5f, 22.5f, 0, -1, 0, 1, 0xFF);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_BLOCK);
    map_set(30, 10, 22, 1);
    camera_hit(&hit, -1, 20.5f, 10.5f, 22.5f, 1, 0, 0, 9, 0xFF);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_NONE);
    camera_hit(&hit, -1, 20.5f, 10.5f, 22.5f, 1, 0, 0, 10, 0xFF);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_BLOCK);
}

// Stands in for the player model test: every body part of everyone is hit.
uint8_t whole_body(int, const Ray*) {
    return 1 | 2 | 4 | 8;
}
uint8_t legs_only(int, const Ray*) {
    return 8;
}

TEST_F(CameraTest, HitScanPlayers) {
    auto place = [](int id, float x, float y, float z) {
        players[id].connected = players[id].alive = 1;
        players[id].pos = {x, y, z};
    };
    CameraHit hit;
    place(4, 104, 30, 100);
    // No model test installed: players cannot be hit.
    camera_hit(&hit, -1, 100, 30, 100, 1, 0, 0, 128, 0xFF);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_NONE);

    camera_set_part_test(whole_body);
    camera_hit(&hit, -1, 100, 30, 100, 1, 0, 0, 128, 0xFF);
    ASSERT_EQ(hit.type, CAMERA_HITTYPE_PLAYER);
    EXPECT_EQ(hit.player_id, 4);
    EXPECT_EQ(hit.player_section, 15);
    EXPECT_FLOAT_EQ(hit.distance, 16);
    EXPECT_EQ(hit.x, 104.0f);

    // Straight behind, even close, is never hit; nor the excluded id, a dead player, one
    // out of range or beyond the 45° cone.
    struct Case {
        const char* name;
        Vector3f at;
        int exclude;
        uint8_t alive;
        float range;
        bool hit;
    };
    const Case cases[] = {
        {"ahead", {104, 30, 100}, -1, 1, 128, true},
        {"ahead, excluded", {104, 30, 100}, 4, 1, 128, false},
        {"ahead, exclusion of another id", {104, 30, 100}, 3, 1, 128, true},
        {"ahead, dead", {104, 30, 100}, -1, 0, 128, false},
        {"behind, close", {99, 30, 100}, -1, 1, 128, false},
        {"sideways", {100, 30, 101}, -1, 1, 128, false},
        {"40 degrees off", {104, 30, 100 + 4 * std::tan(0.698f)}, -1, 1, 128, true},
        {"50 degrees off", {104, 30, 100 + 4 * std::tan(0.873f)}, -1, 1, 128, false},
        {"out of range", {104, 30, 100}, -1, 1, 3.9f, false},
        {"high above, near horizontally", {101, 50, 100}, -1, 1, 5, false},
    };
    for(const Case& c : cases) {
        place(4, c.at.x, c.at.y, c.at.z);
        players[4].alive = c.alive;
        camera_hit(&hit, c.exclude, 100, 30, 100, 1, 0, 0, c.range, 0xFF);
        EXPECT_EQ(hit.type == CAMERA_HITTYPE_PLAYER, c.hit) << c.name;
    }

    // The mask filters body parts.
    place(4, 104, 30, 100);
    camera_set_part_test(legs_only);
    camera_hit(&hit, -1, 100, 30, 100, 1, 0, 0, 128, 0x01 | 0x02);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_NONE);
    camera_hit(&hit, -1, 100, 30, 100, 1, 0, 0, 128, 0x08);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_PLAYER);

    // A block in front of the player takes the hit; the nearer of two players wins.
    camera_set_part_test(whole_body);
    map_set(102, 30, 100, 1);
    camera_hit(&hit, -1, 100.5f, 30.5f, 100.5f, 1, 0, 0, 128, 0xFF);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_BLOCK);
    map_set(102, 30, 100, MAP_AIR);
    place(9, 102, 30, 100);
    camera_hit(&hit, -1, 100, 30, 100, 1, 0, 0, 128, 0xFF);
    EXPECT_EQ(hit.player_id, 9);
}

TEST_F(CameraTest, HitFromAPlayersEye) {
    camera_set_part_test(whole_body);
    Player* me = &players[0];
    me->connected = me->alive = 1;
    me->eye = {100, 30, 100};
    Player* other = &players[2];
    other->connected = other->alive = 1;
    other->eye = {110, 30, 100};
    other->pos = {110, 31.1f, 100};
    other->orientation = {-1, 0, 0};
    me->pos = {100, 31.1f, 100};
    // A remote player looks along its orientation, and never hits itself.
    CameraHit hit;
    camera_hit_mask(&hit, 2, 128);
    ASSERT_EQ(hit.type, CAMERA_HITTYPE_PLAYER);
    EXPECT_EQ(hit.player_id, 0);
    // The local player looks along the camera: camera_rot_x π/2 with a level view is +x.
    camera_rot_x = 1.5707964f;
    camera_rot_y = 1.5707964f;
    camera_hit_mask(&hit, 0, 128);
    ASSERT_EQ(hit.type, CAMERA_HITTYPE_PLAYER);
    EXPECT_EQ(hit.player_id, 2);
    camera_rot_x = 3 * 1.5707964f;
    camera_hit_mask(&hit, 0, 128);
    EXPECT_EQ(hit.type, CAMERA_HITTYPE_NONE);
}

TEST_F(CameraTest, AimingNarrowsTheFieldOfView) {
    Player* p = &players[0];
    p->held_item = TOOL_GUN;
    p->input_buttons = PLAYER_BUTTON_SECONDARY;
    camera_set_mode(CAMERAMODE_FPS);
    EXPECT_NEAR(camera_fov_scaled(), 47.2f, 0.06f);
    p->input_keys = PLAYER_KEY_SPRINT;
    EXPECT_EQ(camera_fov_scaled(), 70.0f);
    p->input_keys = 0;
    p->held_item = TOOL_SPADE;
    EXPECT_EQ(camera_fov_scaled(), 70.0f);
    p->held_item = TOOL_GUN;
    camera_set_mode(CAMERAMODE_SPECTATOR);
    EXPECT_EQ(camera_fov_scaled(), 70.0f);
}

TEST_F(CameraTest, OverflowAdjust) {
    struct Case {
        float rx, ry, want_rx, want_ry;
    };
    const Case cases[] = {
        {1, 0.001f, 1, 0.005f},        {1, 3.2f, 1, 3.14f},           {1, 1.5f, 1, 1.5f},
        {6.3f, 1, 6.3f - 6.283f, 1},   {-0.1f, 1, -0.1f + 6.283f, 1}, {6.283f, 1, 6.283f, 1},
        {13.0f, 1, 13.0f - 6.283f, 1}, // wrapped once only
    };
    for(const Case& c : cases) {
        camera_rot_x = c.rx;
        camera_rot_y = c.ry;
        camera_overflow_adjust();
        EXPECT_FLOAT_EQ(camera_rot_x, c.want_rx);
        EXPECT_FLOAT_EQ(camera_rot_y, c.want_ry);
    }
}

TEST_F(CameraTest, MouseLook) {
    settings.mouse_sensitivity = 5;
    float s = 5 * 0.0004f;
    camera_rot_x = 2;
    camera_rot_y = 1.5f;
    hud_ingame_mouselocation(10.7, -3.9);
    EXPECT_FLOAT_EQ(camera_rot_x, 2 - 10 * s);
    EXPECT_FLOAT_EQ(camera_rot_y, 1.5f - 3 * s);
    // Less than a pixel turns nothing, but the position is still taken.
    hud_ingame_mouselocation(11.2, -3.5);
    EXPECT_FLOAT_EQ(camera_rot_x, 2 - 10 * s);
    EXPECT_EQ(hud_mouse_last[0], 11.2);
    // Aiming the gun in first person halves the turn.
    camera_set_mode(CAMERAMODE_FPS);
    players[0].held_item = TOOL_GUN;
    players[0].input_buttons = PLAYER_BUTTON_SECONDARY;
    hud_ingame_mouselocation(21.2, -3.5);
    EXPECT_FLOAT_EQ(camera_rot_x, 2 - 10 * s - 5 * s);
    // The exit prompt frees the mouse: nothing turns, nothing is recorded.
    hud_exit_prompt = 1;
    hud_ingame_mouselocation(500, 500);
    EXPECT_FLOAT_EQ(camera_rot_x, 2 - 15 * s);
    EXPECT_EQ(hud_mouse_last[0], 21.2);
    // Looking far down stops short of straight down.
    hud_exit_prompt = 0;
    players[0].input_buttons = 0;
    hud_ingame_mouselocation(21.2, 100000);
    EXPECT_FLOAT_EQ(camera_rot_y, 3.14f);
}

TEST_F(CameraTest, SpectatorStaysInBoundsAndRisesFreely) {
    struct Case {
        const char* name;
        Vector3f start;
        float rot_x, rot_y;
        int action;
    };
    // rot_y 0.005 looks up, 3.14 down; rot_x 0 looks along +z, π/2 along +x.
    const Case cases[] = {
        {"down into the bottom", {300, 3, 300}, 0, 3.14f, ACTION_MOVE_FORWARD},
        {"sink with crouch", {300, 3, 300}, 0, 1.57f, ACTION_CROUCH},
        {"towards x 512", {509, 30, 300}, 1.5708f, 1.5708f, ACTION_MOVE_FORWARD},
        {"towards x 0", {3, 30, 300}, 1.5708f, 1.5708f, ACTION_MOVE_BACKWARD},
        {"towards z 512", {300, 30, 509}, 0, 1.5708f, ACTION_MOVE_FORWARD},
        {"towards z 0", {300, 30, 3}, 0, 1.5708f, ACTION_MOVE_BACKWARD},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera_x = c.start.x, camera_y = c.start.y, camera_z = c.start.z;
        camera_rot_x = c.rot_x, camera_rot_y = c.rot_y;
        camera_stop();
        memset(key_state, 0, sizeof(key_state));
        key_state[c.action] = 1;
        for(int i = 0; i < 120; i++) {
            frame(1.0f / 60);
            ASSERT_GE(camera_y, 0.0f);
            ASSERT_GE(camera_x, 0.0f);
            ASSERT_LE(camera_x, 512.0f);
            ASSERT_GE(camera_z, 0.0f);
            ASSERT_LE(camera_z, 512.0f);
        }
    }
    // Upwards there is no limit.
    memset(key_state, 0, sizeof(key_state));
    key_state[ACTION_JUMP] = 1;
    camera_x = 300, camera_y = 60, camera_z = 300;
    for(int i = 0; i < 600; i++)
        frame(1.0f / 60);
    EXPECT_GT(camera_y, 300.0f);
    EXPECT_FLOAT_EQ(listener_velocity.y, camera_movement_y);
}

TEST_F(CameraTest, SpectatorFliesGlidesAndCollides) {
    camera_x = 300, camera_y = 30, camera_z = 300;
    camera_rot_x = 1.5707964f, camera_rot_y = 1.5707964f; // looking along +x
    key_state[ACTION_MOVE_FORWARD] = 1;
    frame(0.02f);
    // 32 blocks per second, slowed by the glide factor of components below one block.
    EXPECT_NEAR(camera_x, 300 + 0.02f * 32 * std::pow(0.0025, 0.02), 1e-3);
    for(int i = 0; i < 49; i++)
        frame(0.02f);
    EXPECT_NEAR(camera_x, 300 + 50 * 0.02f * 32 * std::pow(0.0025, 0.02), 0.01);
    EXPECT_NEAR(camera_y, 30, 1e-3);
    // Let go: the camera glides to a stop.
    key_state[ACTION_MOVE_FORWARD] = 0;
    float at = camera_x;
    for(int i = 0; i < 200; i++)
        frame(0.02f);
    EXPECT_GT(camera_x, at + 3.0f);
    EXPECT_LT(camera_x, at + 6.0f);
    EXPECT_LT(std::fabs(camera_movement_x), 1e-3f);
    // A wall stops it before the box touches.
    fill(340, 340, 20, 40, 290, 310);
    key_state[ACTION_MOVE_FORWARD] = 1;
    for(int i = 0; i < 200; i++)
        frame(0.02f);
    EXPECT_LT(camera_x, 340 - 0.4f);
    EXPECT_GT(camera_x, 339.0f);
}

TEST_F(CameraTest, FirstPersonFollowsTheLocalPlayer) {
    camera_set_mode(CAMERAMODE_FPS);
    Player* p = &players[0];
    p->eye = {100, 40, 200};
    p->velocity = {0.1f, 0.2f, 0.3f};
    p->orientation_smooth = {1, 0, 0};
    p->held_item = TOOL_GRENADE;
    local_player.grenades = 0;
    camera_rot_x = 0, camera_rot_y = 1.5707964f; // forward +z
    key_state[ACTION_MOVE_FORWARD] = 1;
    mouse_buttons_down[0] = 1;
    frame(1.0f / 60);
    EXPECT_EQ(p->connected, 1);
    EXPECT_EQ(p->alive, 1);
    EXPECT_EQ(p->input_keys, PLAYER_KEY_UP);
    EXPECT_EQ(p->input_buttons, PLAYER_BUTTON_PRIMARY);
    EXPECT_EQ(p->held_item, TOOL_GUN); // out of grenades
    EXPECT_EQ(p->item_switching, 1);
    EXPECT_FLOAT_EQ(camera_x, 100);
    EXPECT_FLOAT_EQ(camera_y, 41.1f);
    EXPECT_FLOAT_EQ(camera_z, 200);
    // At 60 frames per second the look is 0.3 new and 0.7 old, then normalised.
    float l = std::sqrt(0.7f * 0.7f + 0.3f * 0.3f);
    EXPECT_NEAR(p->orientation.x, 0.7f / l, 1e-5f);
    EXPECT_NEAR(p->orientation.z, 0.3f / l, 1e-5f);
    EXPECT_FLOAT_EQ(listener_velocity.z, 0.3f);
    // The view looks from the eye along forward: a point ahead lands on the view axis.
    float ahead[4] = {100, 41.1f, 210, 1};
    matrix_select(matrix_view);
    matrix_vector(ahead);
    EXPECT_NEAR(ahead[0], 0, 1e-4f);
    EXPECT_NEAR(ahead[1], 0, 1e-4f);
    EXPECT_NEAR(ahead[2], -10, 1e-4f);

    // Out of blocks the block tool gives way to the spade; typing clears the input.
    p->held_item = TOOL_BLOCK;
    local_player.blocks = 0;
    chat_input_mode = 1;
    frame(1.0f / 60);
    EXPECT_EQ(p->held_item, TOOL_SPADE);
    EXPECT_EQ(p->input_keys, 0);
    EXPECT_EQ(p->input_buttons, 0);
}

TEST_F(CameraTest, BodyViewAndOverview) {
    camera_set_mode(CAMERAMODE_BODYVIEW);
    players[0].team = 0;
    players[0].connected = 1;
    Player* friend_ = &players[6];
    friend_->connected = friend_->alive = 1;
    friend_->team = 0;
    friend_->pos = {300, 40, 300};
    friend_->velocity = {0.5f, 0, 0};
    players[3].connected = 1;
    players[3].team = 1; // the other team: not followed
    camera_follow = 1;
    camera_rot_x = 0, camera_rot_y = 1.5707964f; // forward +z
    frame(1.0f / 60);
    EXPECT_EQ(camera_follow, 6);
    // In the open the camera sits 5 blocks behind the target.
    EXPECT_NEAR(camera_z, 295, 1e-4f);
    EXPECT_NEAR(camera_y, 40, 1e-4f);
    EXPECT_FLOAT_EQ(listener_velocity.x, 0.5f);
    // A wall 2 blocks behind brings it closer; a dead player is looked at a block higher.
    fill(290, 310, 30, 50, 297, 297);
    friend_->alive = 0;
    frame(1.0f / 60);
    EXPECT_GT(camera_z, 297.9f);
    EXPECT_LT(camera_z, 299.0f);
    EXPECT_NEAR(camera_y, 41, 1e-4f);

    // A low wall right behind: the camera rises over it instead of entering the body.
    fill(290, 310, 30, 50, 297, 297, MAP_AIR);
    fill(290, 310, 30, 41, 299, 299);
    frame(1.0f / 60);
    float dx = camera_x - 300, dy = camera_y - 41, dz = camera_z - 300;
    EXPECT_GE(std::sqrt(dx * dx + dy * dy + dz * dz), 1.5f);
    EXPECT_EQ(map_get(int(camera_x), int(camera_y), int(camera_z)), MAP_AIR);

    camera_set_mode(CAMERAMODE_OVERVIEW);
    frame(1.0f / 60);
    EXPECT_EQ(camera_x, 256.0f);
    EXPECT_EQ(camera_y, 125.0f);
    EXPECT_EQ(listener_velocity.x, 0.0f);
    // Straight down: the map's centre 100 blocks below is 100 ahead on the view axis.
    float below[4] = {256, 25, 256, 1};
    matrix_select(matrix_view);
    matrix_vector(below);
    EXPECT_NEAR(below[0], 0, 1e-4f);
    EXPECT_NEAR(below[1], 0, 1e-4f);
    EXPECT_NEAR(below[2], -100, 1e-4f);
}

// The kill leaves the body view on the dead local player; the first click already moves it
// to a teammate, and the next frame orbits that one. Clicks there never aim the gun.
TEST_F(CameraTest, BodyViewClickSwitchesAtOnce) {
    camera_set_mode(CAMERAMODE_BODYVIEW);
    Player* self = &players[0];
    self->connected = 1;
    self->alive = 0;
    self->team = 0;
    self->held_item = TOOL_GUN;
    self->pos = {100, 40, 100};
    for(int id : {4, 9}) {
        players[id].connected = players[id].alive = 1;
        players[id].team = 0;
        players[id].pos = {float(200 + id), 40, 200};
    }
    camera_follow = 0;
    camera_rot_x = 0, camera_rot_y = 1.5707964f;
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0);
    EXPECT_EQ(camera_follow, 4);
    frame(1.0f / 60);
    EXPECT_NEAR(camera_x, 204, 1e-4f);
    EXPECT_NEAR(camera_z, 195, 1e-4f);
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_RELEASE, 0);
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_RELEASE, 0);
    EXPECT_EQ(camera_follow, 0);
    hud_ingame_mouseclick(MOUSE_MIDDLE, INPUT_PRESS, 0);
    EXPECT_EQ(camera_follow, 4); // the living teammate nearest to the camera
    EXPECT_EQ(self->input_buttons & PLAYER_BUTTON_SECONDARY, 0);
}

} // namespace
