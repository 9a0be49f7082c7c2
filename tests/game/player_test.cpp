// Player movement on small built maps: step-up, walls, crouching, water, diagonal input,
// landing, standing up, jumping, corpses; and the record helpers.
#include "world_fixture.h"

#include "core/config.h"
#include "support/harness.h"
#include "support/sound_test_util.h"

#include <cmath>
#include <vector>

namespace {

constexpr float DT = 1.0f / 64; // exact in binary, so the frame times are exact
constexpr int H = 20;           // floor height of the scenes

// Frames of one player at a time, with the clock the step-up smoothing reads.
struct Sim {
    float now = 10.0f;
    player_step_sounds step(Player* p, float dt = DT) {
        now += dt;
        return player_local_update(p, dt, now);
    }
};

// The floor slab: blocks at height H over x, z 240 … 280.
void floor_slab() {
    WorldTest::fill(240, 280, H, H, 240, 280);
}

// A living player just above the floor, let fall until it stands.
Player* standing_player(Sim& sim, float x, float z, bool crouched) {
    Player* p = &players[0];
    p->connected = 1;
    p->alive = 1;
    p->pos = {x, H + (crouched ? 1.35f : 2.25f) + 0.3f, z};
    p->eye = p->pos;
    p->orientation = {1, 0, 0};
    p->input_keys = crouched ? PLAYER_KEY_CROUCH : 0;
    p->airborne = 1;
    for(int i = 0; i < 64; i++)
        sim.step(p);
    EXPECT_EQ(p->airborne, 0);
    return p;
}

float& along(Vector3f& v, int axis) {
    return axis == 0 ? v.x : v.z;
}

struct StepCase {
    const char* name;
    int axis;        // 0: walking towards +x, 2: towards +z
    int wall;        // height of the step in blocks
    uint8_t keys;    // input bits while walking
    float look_down; // downward part of the look direction
    bool climbs;
};

class PlayerStepTest : public WorldTest, public testing::WithParamInterface<StepCase> {};

// Walking into a raised plateau (every block with the walking coordinate >= 260).
TEST_P(PlayerStepTest, WalkIntoAStep) {
    const StepCase& c = GetParam();
    floor_slab();
    if(c.axis == 0)
        fill(260, 280, H + 1, H + c.wall, 240, 280);
    else
        fill(240, 280, H + 1, H + c.wall, 260, 280);
    bool crouched = c.keys & PLAYER_KEY_CROUCH;
    Sim sim;
    Player* p = standing_player(sim, 256.5f, 256.5f, crouched);
    float start_y = p->pos.y;
    float horizontal = std::sqrt(1 - c.look_down * c.look_down);
    p->orientation =
        c.axis == 0 ? Vector3f{horizontal, -c.look_down, 0} : Vector3f{0, -c.look_down, horizontal};
    p->input_keys = c.keys;

    int climb_frame = -1;
    std::vector<Player> frames;
    for(int i = 0; i < 160; i++) {
        float before = along(p->velocity, c.axis);
        sim.step(p);
        frames.push_back(*p);
        if(p->lastclimb == sim.now) {
            ASSERT_EQ(climb_frame, -1) << "climbed twice";
            climb_frame = i;
            // The speed halves on the climbing frame (walking on the ground: f = dt).
            float look = c.axis == 0 ? p->orientation.x : p->orientation.z;
            float expected = (before + look * DT) / (DT * 4.0f + 1.0f) * 0.5f;
            EXPECT_FLOAT_EQ(along(p->velocity, c.axis), expected);
        }
    }
    const Player& last = frames.back();
    if(c.climbs) {
        ASSERT_GE(climb_frame, 0);
        ASSERT_LT(climb_frame + 16, int(frames.size()));
        // The body is a block higher at once; the eye starts a block lower and rises to
        // the body within 0.25 s.
        const Player& at = frames[climb_frame];
        EXPECT_NEAR(at.pos.y, start_y + 1, 0.02f);
        EXPECT_NEAR(at.eye.y - at.pos.y, -1.0f, 1e-4f);
        const Player& half = frames[climb_frame + 8];
        EXPECT_NEAR(half.eye.y - half.pos.y, -0.5f, 1e-4f);
        const Player& done = frames[climb_frame + 16];
        EXPECT_EQ(done.eye.y, done.pos.y);
        Vector3f end = last.pos;
        EXPECT_GT(along(end, c.axis), 260.45f);
        EXPECT_NEAR(last.pos.y, start_y + 1, 0.02f);
        EXPECT_EQ(last.airborne, 0);
    } else {
        EXPECT_EQ(climb_frame, -1);
        Vector3f end = last.pos;
        Vector3f v = last.velocity;
        EXPECT_LE(along(end, c.axis), 259.55f);
        EXPECT_GT(along(end, c.axis), 259.0f) << "did not reach the wall";
        EXPECT_EQ(along(v, c.axis), 0.0f);
        EXPECT_NEAR(last.pos.y, start_y, 0.02f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PlayerStepTest,
    testing::Values(
        StepCase{"OneBlockClimbs", 0, 1, PLAYER_KEY_UP, 0.0f, true},
        StepCase{"OneBlockAlongZClimbs", 2, 1, PLAYER_KEY_UP, 0.0f, true},
        StepCase{"TwoBlocksStop", 0, 2, PLAYER_KEY_UP, 0.0f, false},
        StepCase{"TwoBlocksAlongZStop", 2, 2, PLAYER_KEY_UP, 0.0f, false},
        StepCase{"CrouchingNeverClimbs", 0, 1, PLAYER_KEY_UP | PLAYER_KEY_CROUCH, 0.0f, false},
        StepCase{"SprintingNeverClimbs", 0, 1, PLAYER_KEY_UP | PLAYER_KEY_SPRINT, 0.0f, false},
        StepCase{"LookingDownHalfNeverClimbs", 0, 1, PLAYER_KEY_UP, 0.5f, false},
        StepCase{"LookingDownLessClimbs", 0, 1, PLAYER_KEY_UP, 0.4f, true}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

using PlayerTest = WorldTest;

TEST_F(PlayerTest, ClipboxEdgesAndDepths) {
    map_set(10, 1, 20, 1);  // tested for depth 63 as well as depth 62
    map_set(11, 0, 20, 1);  // the bottom layer alone is never tested
    map_set(12, 53, 20, 1); // depth 10
    struct Case {
        float x, y, z;
        bool solid;
    };
    const Case cases[] = {
        {-0.01f, 20.5f, 30.0f, true},  {512.0f, 20.5f, 30.0f, true}, {10.5f, -0.01f, 30.0f, true},
        {10.5f, 512.0f, 30.0f, true},  {-1.0f, 20.5f, -5.0f, true}, // beside the map
        {10.5f, 20.5f, -0.5f, false},                               // above the map: free
        {10.5f, 20.5f, 62.5f, true},   {10.5f, 20.5f, 63.0f, true},  {10.5f, 20.5f, 63.99f, true},
        {11.5f, 20.5f, 63.5f, false},  {11.5f, 20.5f, 62.5f, false}, // layer 0 is not depth 63
        {11.5f, 20.5f, 64.0f, true},   {13.5f, 20.5f, 100.0f, true}, // below the map: solid
        {12.5f, 20.5f, 10.0f, true},   {12.5f, 20.5f, 10.99f, true}, {12.5f, 20.5f, 9.99f, false},
        {12.99f, 20.99f, 10.5f, true}, {13.0f, 20.5f, 10.5f, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        EXPECT_EQ(player_clipbox(c.x, c.y, c.z), c.solid);
    }
}

// wade is decided on landing: only standing at the bottom of the map, on the water layer.
TEST_F(PlayerTest, WadeOnlyOnTheBottomLayer) {
    struct Case {
        const char* name;
        int top; // highest solid layer under the player, -1: none
        uint8_t wade;
        float rest_y;
    };
    const Case cases[] = {{"water only", 0, 1, 1.25f},
                          {"nothing at all", -1, 1, 1.25f},
                          {"ground at 1", 1, 0, 3.25f},
                          {"ground at 2", 2, 0, 4.25f}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        if(c.top >= 0)
            fill(90, 110, 0, c.top, 90, 110);
        Player* p = &players[0];
        *p = Player{};
        p->alive = p->connected = 1;
        p->pos = {100.5f, 8.0f, 100.5f};
        p->orientation = {1, 0, 0};
        p->airborne = 1;
        Sim sim;
        for(int i = 0; i < 200; i++)
            sim.step(p);
        EXPECT_EQ(p->airborne, 0);
        EXPECT_EQ(p->wade, c.wade);
        EXPECT_NEAR(p->pos.y, c.rest_y, 0.02f);
    }
}

TEST_F(PlayerTest, GroundDragWaterDragAndDiagonalInput) {
    floor_slab();
    Sim sim;
    Player* p = standing_player(sim, 256.5f, 256.5f, false);

    // No key: the horizontal speed decays by 1 / (4 dt + 1) per frame on the ground.
    p->velocity.x = 0.2f;
    p->velocity.z = -0.1f;
    sim.step(p);
    EXPECT_FLOAT_EQ(p->velocity.x, 0.2f / (DT * 4 + 1));
    EXPECT_FLOAT_EQ(p->velocity.z, -0.1f / (DT * 4 + 1));

    // Forward and right at once: each scaled by 0.70710677. Looking along +x, right is +z.
    p->velocity = {0, 0, 0};
    p->orientation = {1, 0, 0};
    p->input_keys = PLAYER_KEY_UP | PLAYER_KEY_RIGHT;
    sim.step(p);
    float f = DT * 0.70710677f;
    EXPECT_FLOAT_EQ(p->velocity.x, f / (DT * 4 + 1));
    EXPECT_FLOAT_EQ(p->velocity.z, f / (DT * 4 + 1));
    // One direction alone is not scaled.
    p->velocity = {0, 0, 0};
    p->input_keys = PLAYER_KEY_LEFT;
    sim.step(p);
    EXPECT_FLOAT_EQ(p->velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(p->velocity.z, -DT / (DT * 4 + 1));

    // In water the drag is 1 / (6 dt + 1).
    p->input_keys = 0;
    p->velocity = {0.2f, 0, 0};
    p->wade = 1;
    sim.step(p);
    EXPECT_FLOAT_EQ(p->velocity.x, 0.2f / (DT * 6 + 1));
}

TEST_F(PlayerTest, AccelerationByPosture) {
    floor_slab();
    struct Case {
        const char* name;
        uint8_t keys;
        uint8_t buttons;
        uint8_t item;
        float factor;
    };
    const Case cases[] = {
        {"walk", PLAYER_KEY_UP, 0, TOOL_GUN, 1.0f},
        {"sprint", PLAYER_KEY_UP | PLAYER_KEY_SPRINT, 0, TOOL_GUN, 1.3f},
        {"sneak", PLAYER_KEY_UP | PLAYER_KEY_SNEAK, 0, TOOL_GUN, 0.5f},
        {"aim the gun", PLAYER_KEY_UP, PLAYER_BUTTON_SECONDARY, TOOL_GUN, 0.5f},
        {"secondary with the spade", PLAYER_KEY_UP, PLAYER_BUTTON_SECONDARY, TOOL_SPADE, 1.0f},
        {"crouch", PLAYER_KEY_UP | PLAYER_KEY_CROUCH | PLAYER_KEY_SPRINT, 0, TOOL_GUN, 0.3f},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim;
        Player* p = standing_player(sim, 250.5f, 250.5f, c.keys & PLAYER_KEY_CROUCH);
        p->velocity = {0, 0, 0};
        p->input_keys = c.keys;
        p->input_buttons = c.buttons;
        p->held_item = c.item;
        sim.step(p);
        EXPECT_FLOAT_EQ(p->velocity.x, DT * c.factor / (DT * 4 + 1));
    }
    // In the air a tenth of it, with the air drag.
    Player* p = &players[0];
    p->pos = {250.5f, 40.0f, 250.5f};
    p->velocity = {0, 0, 0};
    p->airborne = 1;
    p->input_keys = PLAYER_KEY_UP;
    p->input_buttons = 0;
    Sim sim;
    sim.step(p);
    EXPECT_FLOAT_EQ(p->velocity.x, DT * 0.1f / (DT + 1));
}

TEST_F(PlayerTest, LandingSpeedsPickTheSound) {
    struct Case {
        const char* name;
        float fall; // downward speed before the frame, blocks per 1/32 s
        bool water;
        player_sound sound;
    };
    const Case cases[] = {
        {"soft", 0.15f, false, PLAYER_SOUND_NONE},
        {"land", 0.3f, false, PLAYER_SOUND_LAND},
        {"hard", 0.7f, false, PLAYER_SOUND_FALLHURT},
        {"water", 0.3f, true, PLAYER_SOUND_WATERLAND},
        {"hard into water", 0.7f, true, PLAYER_SOUND_FALLHURT},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        if(!c.water)
            floor_slab();
        Player* p = &players[0];
        *p = Player{};
        p->alive = p->connected = 1;
        p->orientation = {1, 0, 0};
        p->airborne = 1;
        // 0.04 above the resting height: every case reaches the ground in this frame.
        p->pos = {250.5f, (c.water ? 1.25f : H + 2.25f) + 0.04f, 250.5f};
        p->velocity = {0.2f, -c.fall, 0.1f};
        Sim sim;
        player_step_sounds s = sim.step(p);
        EXPECT_EQ(s.landing, c.sound);
        EXPECT_EQ(p->airborne, 0);
        EXPECT_EQ(p->velocity.y, 0.0f);
        float vx = 0.2f / (DT + 1);
        if(c.sound != PLAYER_SOUND_NONE)
            vx *= 0.5f;
        EXPECT_FLOAT_EQ(p->velocity.x, vx);
    }
}

TEST_F(PlayerTest, JumpRisesAndLandsAgain) {
    floor_slab();
    Sim sim;
    Player* p = standing_player(sim, 250.5f, 250.5f, false);
    float ground = p->pos.y;
    p->jump_pending = 1;
    player_step_sounds s = sim.step(p);
    EXPECT_EQ(s.jump, PLAYER_SOUND_JUMP);
    EXPECT_EQ(p->jump_pending, 0);
    EXPECT_EQ(p->airborne, 1);
    float peak = ground;
    int frames = 1;
    while(p->airborne && frames < 200) {
        s = sim.step(p);
        peak = std::max(peak, p->pos.y);
        frames++;
    }
    // About 1.7 blocks up and 0.6 s in the air.
    EXPECT_NEAR(peak - ground, 1.7f, 0.1f);
    EXPECT_NEAR(frames * DT, 0.6f, 0.05f);
    EXPECT_EQ(s.landing, PLAYER_SOUND_LAND);
    // The landing frame keeps the last free height; the body then settles on the floor.
    for(int i = 0; i < 32; i++)
        sim.step(p);
    EXPECT_NEAR(p->pos.y, ground, 0.01f);

    // From the water layer the jump has its own sound.
    p->wade = 1;
    p->jump_pending = 1;
    EXPECT_EQ(sim.step(p).jump, PLAYER_SOUND_WATERJUMP);
}

TEST_F(PlayerTest, UncrouchNeedsRoom) {
    floor_slab();
    fill(240, 250, H + 3, H + 3, 240, 280); // a ceiling over x 240 … 250
    Sim sim;

    // Under the ceiling: fails, and the crouch bit stays although the key is up.
    Player* p = standing_player(sim, 245.5f, 250.5f, true);
    Player before = *p;
    player_frame_to_physics(p);
    EXPECT_FALSE(player_uncrouch(p));
    player_frame_to_world(p);
    EXPECT_EQ(p->pos.y, before.pos.y);
    player_local_input(p, false);
    EXPECT_TRUE(p->input_keys & PLAYER_KEY_CROUCH);

    // In the open: the player rises by 0.9 and the view model with it.
    p = standing_player(sim, 255.5f, 250.5f, true);
    before = *p;
    local_player.eye_y = 5.0f;
    player_local_input(p, false);
    EXPECT_FALSE(p->input_keys & PLAYER_KEY_CROUCH);
    EXPECT_NEAR(p->pos.y, before.pos.y + 0.9f, 1e-4f);
    EXPECT_NEAR(p->eye.y, before.eye.y + 0.9f, 1e-4f);
    EXPECT_FLOAT_EQ(local_player.eye_y, 5.9f);

    // In the air with room below the feet: succeeds without moving.
    p->pos = {255.5f, H + 10.0f, 250.5f};
    p->input_keys = PLAYER_KEY_CROUCH;
    p->airborne = 1;
    before = *p;
    player_local_input(p, false);
    EXPECT_FALSE(p->input_keys & PLAYER_KEY_CROUCH);
    EXPECT_NEAR(p->pos.y, before.pos.y, 1e-4f);

    // Held crouch key: the bit is set; jump on the ground is requested.
    key_state[ACTION_CROUCH] = 1;
    key_state[ACTION_JUMP] = 1;
    key_state[ACTION_MOVE_FORWARD] = 1;
    p->airborne = 0;
    player_local_input(p, false);
    EXPECT_EQ(p->input_keys, PLAYER_KEY_CROUCH | PLAYER_KEY_JUMP | PLAYER_KEY_UP);
    EXPECT_EQ(p->jump_pending, 1);
    // Typing clears the input.
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    player_local_input(p, true);
    EXPECT_EQ(p->input_keys, 0);
    EXPECT_EQ(p->input_buttons, 0);
}

// A bridge one block thick over a drop: a long frame (a hitch of half a second) is taken
// in short steps and does not carry the player through the deck.
TEST_F(PlayerTest, LongFrameDoesNotFallThroughAThinFloor) {
    floor_slab();
    Sim sim;
    Player* p = standing_player(sim, 250.5f, 250.5f, false);
    float ground = p->pos.y;
    for(float dt : {0.1f, 0.5f, 3.0f}) {
        sim.step(p, dt);
        EXPECT_NEAR(p->pos.y, ground, 0.01f) << dt;
        EXPECT_EQ(p->airborne, 0) << dt;
    }
    // Walking for half a second in one frame goes about as far as in 32 frames.
    Player copy = *p;
    p->input_keys = copy.input_keys = PLAYER_KEY_UP;
    sim.step(p, 0.5f);
    Sim other;
    for(int i = 0; i < 16; i++)
        other.step(&copy, 1.0f / 32);
    EXPECT_NEAR(p->pos.x, copy.pos.x, 1e-3f);
}

TEST_F(PlayerTest, CorpseFallsAndBounces) {
    floor_slab();
    Player* p = &players[0];
    p->connected = 1;
    p->alive = 0;
    p->pos = {250.5f, H + 3.0f, 250.5f};
    p->velocity = {0.1f, 0, 0.05f};
    Sim sim;
    sim.step(p);
    EXPECT_FLOAT_EQ(p->velocity.y, -DT);
    EXPECT_FLOAT_EQ(p->pos.x, 250.5f + 0.1f * DT * 32);
    EXPECT_FLOAT_EQ(p->pos.y, H + 3.0f - DT * DT * 32);
    // Falling fast into the floor (block H): the position stays and the velocity bounces.
    p->velocity = {0.1f, -5.0f, 0.05f};
    Vector3f at = p->pos;
    sim.step(p);
    EXPECT_EQ(p->pos.y, at.y);
    EXPECT_FLOAT_EQ(p->velocity.x, 0.036f);
    EXPECT_FLOAT_EQ(p->velocity.y, (-5.0f - DT) * -0.36f);
    EXPECT_FLOAT_EQ(p->velocity.z, 0.018f);
}

TEST_F(PlayerTest, FootstepsAndLegSwing) {
    floor_slab();
    Sim sim;
    Player* p = standing_player(sim, 245.5f, 250.5f, false);
    p->input_keys = PLAYER_KEY_UP;
    int steps = 0, swings = 0;
    uint8_t phase = p->leg_swing_forward;
    for(int i = 0; i < 128; i++) { // two seconds of walking
        player_step_sounds s = sim.step(p);
        if(s.footstep >= 0) {
            EXPECT_LT(s.footstep, 4);
            steps++;
        }
        if(p->leg_swing_forward != phase) {
            phase = p->leg_swing_forward;
            swings++;
        }
    }
    // One step and one swing per half second once moving.
    EXPECT_GE(steps, 3);
    EXPECT_LE(steps, 4);
    EXPECT_EQ(swings, 4);
}

TEST_F(PlayerTest, RecordsAndTeams) {
    Player* p = &players[7];
    p->connected = p->alive = 1;
    p->held_item = TOOL_SPADE;
    p->velocity = {1, 2, 3};
    p->input_keys = 0xFF;
    p->input_buttons = 3;
    p->jump_pending = p->airborne = p->wade = 1;
    p->score = 12;
    player_reset(p);
    EXPECT_EQ(p->connected, 0);
    EXPECT_EQ(p->alive, 0);
    EXPECT_EQ(p->held_item, TOOL_GUN);
    EXPECT_EQ(p->block[0], 111);
    EXPECT_EQ(p->block[2], 111);
    EXPECT_EQ(p->velocity.y, 0.0f);
    EXPECT_EQ(p->input_keys | p->input_buttons | p->jump_pending | p->airborne | p->wade, 0);
    EXPECT_EQ(p->score, 12); // kept by reset, cleared by init
    player_init();
    EXPECT_EQ(p->score, 0);

    EXPECT_FLOAT_EQ(player_height(p), 1.1f);
    p->input_keys = PLAYER_KEY_CROUCH;
    EXPECT_FLOAT_EQ(player_height(p), 1.05f);

    struct Case {
        uint8_t local_team;
        bool connected;
        uint8_t team;
        bool can;
    };
    const Case cases[] = {
        {0, true, 0, true},   {0, true, 1, false},     {0, false, 0, false},
        {1, true, 1, true},   {0, true, 255, false},   {255, true, 0, true},
        {255, true, 1, true}, {255, true, 255, false}, {255, false, 1, false},
    };
    for(const Case& c : cases) {
        players[local_player.id].team = c.local_team;
        players[9].connected = c.connected;
        players[9].team = c.team;
        EXPECT_EQ(player_can_spectate(&players[9]), c.can)
            << int(c.local_team) << " " << c.connected << " " << int(c.team);
    }
}

TEST_F(PlayerTest, UpdateMovesOthersAndSmoothsTheirLook) {
    floor_slab();
    for(int id : {0, 3}) {
        Player* p = &players[id];
        p->connected = p->alive = 1;
        p->pos = {250.5f, H + 10.0f, 240.5f + id};
        p->orientation = {0, 0, 1};
        p->orientation_smooth = {1, 0, 0};
        p->airborne = 1;
        p->spade_use_type = 1;
        p->spade_used = 1;
    }
    players[5].pos = {1, 2, 3}; // not connected: left alone
    player_update(1.0f / 60, 10.0f);
    // The local player (0) moves in player_local_update, not here.
    EXPECT_EQ(players[0].pos.y, H + 10.0f);
    EXPECT_EQ(players[0].orientation_smooth.x, 1.0f);
    EXPECT_LT(players[3].pos.y, H + 10.0f);
    // At 60 frames per second the two weights are 0.7 and 0.3.
    EXPECT_NEAR(players[3].orientation_smooth.x, 0.7f, 1e-6f);
    EXPECT_NEAR(players[3].orientation_smooth.z, 0.3f, 1e-6f);
    EXPECT_EQ(players[5].pos.y, 2.0f);
    // No button held: the spade relaxes for everyone connected.
    EXPECT_EQ(players[0].spade_used, 0);
    EXPECT_EQ(players[3].spade_use_type, 0);
    // Nobody under the crosshair.
    player_aim_test(10.0f);
    EXPECT_EQ(player_aim_part, -1);
    EXPECT_EQ(player_aim_distance, 1024.0f);
}

// Each sound a step asks for starts its own effect: at the listener for the local player in
// first person, in the world otherwise; footsteps follow their player.
TEST(PlayerSounds, EachDueSoundStartsItsEffect) {
    TempDir dir(true); // the generated effects
    constexpr player_sound NO = PLAYER_SOUND_NONE;
    struct Case {
        player_step_sounds due;
        int id;
        int camera;
        const Sound* effect;
        bool local;
        int owner;
    };
    const Case cases[] = {
        {{PLAYER_SOUND_JUMP, NO, -1}, 0, CAMERAMODE_FPS, &sound_jump, true, -1},
        {{PLAYER_SOUND_WATERJUMP, NO, -1}, 3, CAMERAMODE_FPS, &sound_waterjump, false, -1},
        {{NO, PLAYER_SOUND_LAND, -1}, 0, CAMERAMODE_SPECTATOR, &sound_land, false, -1},
        {{NO, PLAYER_SOUND_WATERLAND, -1}, 3, CAMERAMODE_FPS, &sound_waterland, false, -1},
        {{NO, PLAYER_SOUND_FALLHURT, -1}, 0, CAMERAMODE_FPS, &sound_fallhurt, true, -1},
        {{NO, NO, 2}, 0, CAMERAMODE_FPS, &sound_footstep3, true, 0},
        {{NO, NO, 5}, 3, CAMERAMODE_FPS, &sound_wade2, false, 3},
    };
    local_player.id = 0;
    for(int id : {0, 3}) {
        players[id].connected = 1;
        players[id].pos = {101, 30, 100};
    }
    for(const Case& c : cases) {
        ASSERT_TRUE(sound_test_start_loopback());
        sound_listener_place(100, 30, 100, 0, 1.57f);
        camera_set_mode(c.camera);
        player_step_sounds_play(c.id, c.due);
        std::vector<const SoundSource*> heard = sound_test_playing(*c.effect);
        int busy = 0;
        for(uint8_t free : sound_channel_free)
            busy += !free;
        EXPECT_EQ(busy, 1) << "one sound and no other";
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0]->local != 0, c.local);
        EXPECT_EQ(heard[0]->player, c.owner);
        sound_deinit();
    }
    camera_set_mode(CAMERAMODE_SPECTATOR);
    player_init();
}

} // namespace
