// The frame sequence with a real GL context: what menus and the world pass clear and call,
// the scale handed to the screen layer, the local player's tick, crouching down, the item
// bring-up, and a camera inside a block.
#include "app/frame.h"

#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/player.h"
#include "game/tracer.h"
#include "net/network.h"
#include "render/glx.h"
#include "support/game_state.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "support/sound_test_util.h"
#include "ui/hud.h"
#include "ui/hud_ingame.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// What the screen callbacks saw, in call order.
struct Seen {
    std::vector<char> calls; // '3' render_3D, '2' render_2D
    float scalex = 0, scaley = 0;
    // Both flags start at the opposite of what the tests expect, so a callback that never ran
    // cannot pass for one that saw the right depth state.
    bool depth_in_2d = true, depth_in_3d = false;
};
// Global because the screen callbacks take no context argument; SetUp resets it, so each test sees
// only its own calls.
Seen seen;

void record_3d() {
    seen.calls.push_back('3');
    seen.depth_in_3d = glIsEnabled(GL_DEPTH_TEST);
}
// Records, then paints a white square at the bottom-left corner (window pixels).
void record_2d(float sx, float sy) {
    seen.calls.push_back('2');
    seen.scalex = sx;
    seen.scaley = sy;
    seen.depth_in_2d = glIsEnabled(GL_DEPTH_TEST);
    // The square covers units 0 to 20 in both directions. The tests look for white at pixel (5,
    // 5), which also proves that the 2D projection maps units to window pixels from the bottom
    // left.
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(20, 0);
    glVertex2f(20, 20);
    glVertex2f(0, 20);
    glEnd();
}

// The two screens share their callbacks and differ only in the eighth field, 0 here and 1 below,
// so differences between the tests come from the path display() takes.
hud menu_screen = {nullptr, record_3d, record_2d, nullptr, nullptr, nullptr, nullptr, 0, 0};
hud world_screen = {nullptr, record_3d, record_2d, nullptr, nullptr, nullptr, nullptr, 1, 0};

class FrameTest : public GlTest {
  protected:
    void SetUp() override {
        // Runs first because the glViewport call below needs a current GL context.
        GlTest::SetUp();
        game_state_reset();
        settings_set_defaults();
        chat_input_mode = 0;
        camera_rot_x = 0, camera_rot_y = 1.5707964f;
        seen = Seen{};
        saved_screen = hud_active;
        int w = 0, h = 0;
        // The viewport is in framebuffer pixels, which can differ from the window size on
        // high-density displays.
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
    }
    void TearDown() override {
        hud_active = saved_screen;
        chunk_queue_clear();
    }
    hud* saved_screen = nullptr;
};

// Compares three bytes with channels in 0 to 1, ignoring alpha. The tolerance of one step absorbs
// rounding: 0.3 becomes 76.5, so a stored 76 or 77 both match.
bool near_colour(const uint8_t* p, float r, float g, float b) {
    return std::abs(p[0] - r * 255) <= 1 && std::abs(p[1] - g * 255) <= 1 &&
           std::abs(p[2] - b * 255) <= 1;
}

TEST_F(FrameTest, MenuScreenDrawsOnlyItsLayer) {
    hud_active = &menu_screen;
    Player* p = &players[0];
    p->connected = p->alive = 1;
    p->pos = {100, 50, 100};
    // A moving player makes the later check meaningful: a single movement step would shift x away
    // from exactly 100.
    p->velocity = {0.1f, 0, 0};
    // A colour of the test's own; finding it at (400, 300) afterwards shows that display() did not
    // clear the window.
    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Switched on beforehand so that a disabled test inside the 2D callback must be display()'s
    // doing.
    glEnable(GL_DEPTH_TEST);

    display(0.02f);
    // No clear, no depth test, no player step: only the 2D layer, at the window's scale.
    Frame f = read_frame();
    EXPECT_TRUE(near_colour(f.at(400, 300), 0.2f, 0.3f, 0.4f));
    EXPECT_TRUE(near_colour(f.at(5, 5), 1, 1, 1));
    EXPECT_EQ(p->pos.x, 100.0f);
    EXPECT_EQ(seen.calls, (std::vector<char>{'3', '2'}));
    EXPECT_FALSE(seen.depth_in_2d);
    EXPECT_FLOAT_EQ(seen.scalex, 1.0f);
    EXPECT_FLOAT_EQ(seen.scaley, 1.0f);

    // Only the settings change, not the window, so the scale of 2 shows that the resolution is
    // read from the settings on each frame.
    settings.xres = 1600;
    settings.yres = 1200;
    display(0.02f);
    EXPECT_FLOAT_EQ(seen.scalex, 2.0f);
    EXPECT_FLOAT_EQ(seen.scaley, 2.0f);
}

TEST_F(FrameTest, WorldPassTicksTheLocalPlayerAndTheCamera) {
    hud_active = &world_screen;
    camera_set_mode(CAMERAMODE_FPS);
    Player* p = &players[0];
    p->connected = p->alive = 1;
    p->pos = {100, 50, 100};
    p->eye = p->pos;
    p->velocity = {0.1f, 0, 0};
    p->airborne = 1;
    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    display(1.0f / 60);
    // One movement step: forward in x, falling a little.
    EXPECT_GT(p->pos.x, 100.0f);
    EXPECT_LT(p->pos.y, 50.0f);
    // While falling, velocity.y is negative, so eye_y lies slightly above the eye: a velocity of
    // -0.01 would add 0.004.
    EXPECT_FLOAT_EQ(local_player.eye_y, p->eye.y - 0.4f * p->velocity.y);
    // The camera sits at the eye.
    EXPECT_FLOAT_EQ(camera_x, p->eye.x);
    EXPECT_FLOAT_EQ(camera_y, p->eye.y + 1.1f);
    // The window was cleared to the sky; the overlays came after the world, the 3D one with
    // the depth test, the 2D one without.
    Frame f = read_frame();
    EXPECT_TRUE(near_colour(f.at(400, 300), fog_color[0], fog_color[1], fog_color[2]));
    EXPECT_TRUE(near_colour(f.at(5, 5), 1, 1, 1));
    EXPECT_EQ(seen.calls, (std::vector<char>{'3', '2'}));
    EXPECT_TRUE(seen.depth_in_3d);
    EXPECT_FALSE(seen.depth_in_2d);
    // Fog must be off again once the frame ends, or drawing that follows would inherit it.
    EXPECT_FALSE(fog_active);
}

TEST_F(FrameTest, CrouchingDownLowersTheBodyOnce) {
    hud_active = &world_screen;
    camera_set_mode(CAMERAMODE_FPS);
    // An 11 by 11 floor of blocks at height 20, so its top surface is at 21, with the player over
    // its middle block.
    for(int x = 95; x <= 105; x++)
        for(int z = 95; z <= 105; z++)
            map_set(x, 20, z, 0x808080);
    Player* p = &players[0];
    p->connected = p->alive = 1;
    p->pos = {100.5f, 22.5f, 100.5f};
    p->airborne = 1;
    // Half a second of frames lets the player drop onto the floor; the heights below are measured
    // from that resting position.
    for(int i = 0; i < 30; i++)
        display(1.0f / 60);
    ASSERT_EQ(p->airborne, 0);
    float standing = p->pos.y;

    key_state[ACTION_CROUCH] = 1;
    display(1.0f / 60);
    EXPECT_TRUE(p->input_keys & PLAYER_KEY_CROUCH);
    EXPECT_NEAR(p->pos.y, standing - 0.9f, 0.01f);
    // The key is still held, so lowering the body on every frame instead of on the press would
    // give standing - 1.8 here.
    display(1.0f / 60);
    EXPECT_NEAR(p->pos.y, standing - 0.9f, 0.01f);
    // Typing: no crouching down.
    key_state[ACTION_CROUCH] = 0;
    // Time to stand up again before the reference height is taken anew.
    for(int i = 0; i < 10; i++)
        display(1.0f / 60);
    EXPECT_FALSE(p->input_keys & PLAYER_KEY_CROUCH);
    standing = p->pos.y;
    chat_input_mode = 1;
    key_state[ACTION_CROUCH] = 1;
    display(1.0f / 60);
    EXPECT_NEAR(p->pos.y, standing, 0.01f);
}

TEST_F(FrameTest, ItemBeingBroughtUpCannotBeUsed) {
    hud_active = &world_screen;
    Player* p = &players[0];
    p->connected = p->alive = 1;
    p->pos = {100, 50, 100};
    // Read before display(), whose own frame time can be later; hence the checks against it use
    // "at least" rather than equality.
    float now = static_cast<float>(window_frame_time());
    p->item_showup = now;
    // Both buttons are down, but only the secondary one is expected to be dropped; the primary
    // stays down with its press time moved forward.
    p->input_buttons = PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY;
    p->item_switching = 1;
    p->item_switch_time = now - 0.6f;
    display(1.0f / 60);
    EXPECT_GE(p->item_disabled, now);
    EXPECT_GE(p->primary_press_time, now);
    EXPECT_EQ(p->input_buttons, PLAYER_BUTTON_PRIMARY);
    EXPECT_EQ(p->item_switching, 0);

    // Brought up 0.3 s ago: usable again.
    p->item_showup = now - 0.31f;
    p->item_disabled = 0;
    p->input_buttons = PLAYER_BUTTON_SECONDARY;
    display(1.0f / 60);
    // Exactly 0 means the frame left the field alone instead of writing a new time.
    EXPECT_EQ(p->item_disabled, 0.0f);
    EXPECT_EQ(p->input_buttons, PLAYER_BUTTON_SECONDARY);
}

TEST_F(FrameTest, GrenadeHeldPastItsFuseGoesOffInTheHand) {
    hud_active = &world_screen;
    // An empty pool lets grenade_count() below count only what this hold produces.
    grenades.fill(Grenade{});
    Player* p = &players[0];
    p->connected = p->alive = 1;
    p->pos = p->eye = {100.5f, 50, 100.5f};
    p->held_item = TOOL_GRENADE;
    // Far in the past, so the bring-up lock cannot interfere with the grenade.
    p->item_showup = p->item_disabled = -100.0f;
    camera_set_mode(CAMERAMODE_FPS);
    local_player.grenades = 3;
    mouse_buttons_down[0] = 1;
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    float now = static_cast<float>(window_frame_time());
    // The two press times bracket the fuse: 2 s held must leave the grenade in hand, 3.5 s must
    // set it off.
    p->primary_press_time = now - 2.0f;
    display(1.0f / 60);
    EXPECT_EQ(local_player.grenades, 3) << "still within the fuse";
    p->primary_press_time = now - 3.5f;
    display(1.0f / 60);
    EXPECT_EQ(local_player.grenades, 2);
    EXPECT_EQ(grenade_count(), 1);
    // The press time has moved up to the present, so the old hold duration no longer counts.
    EXPECT_GE(p->primary_press_time, now);
    // That press is spent: holding on goes off no more, and the release throws nothing.
    grenades.fill(Grenade{});
    // Backdates the same hold a second time. The button was never released, so even 3.5 s must not
    // cost another grenade.
    p->primary_press_time = now - 3.5f;
    display(1.0f / 60);
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_RELEASE, 0);
    EXPECT_EQ(local_player.grenades, 2);
    EXPECT_EQ(grenade_count(), 0) << "one grenade for one hold";
    // FrameTest::TearDown leaves the mouse state and the camera mode alone, so both are put back
    // here.
    mouse_buttons_down[0] = 0;
    grenades.fill(Grenade{});
    camera_set_mode(CAMERAMODE_SPECTATOR);
}

TEST_F(FrameTest, MapTransferFrameIsBlackWithoutTheWorld) {
    hud_active = &world_screen;
    grenades.fill(Grenade{});
    Grenade* g = grenade_add(static_cast<float>(window_frame_time()));
    // Long enough that the grenade cannot explode during the two frames, which would spoil the
    // position checks.
    g->fuse = 100;
    g->pos = {256.5f, 55, 258.5f};
    // Gives the grenade a visible step in x: an unchanged 256.5 means it was skipped, a larger
    // value that it was moved.
    g->velocity = {0.2f, 0, 0};
    Player* p = &players[0];
    p->connected = p->alive = 1;
    p->pos = p->eye = {100, 50, 100};
    p->airborne = 1;
    map_transfer.loading = 1;
    display(1.0f / 60);
    Frame f = read_frame();
    EXPECT_TRUE(near_colour(f.at(400, 300), 0, 0, 0)) << "black, not the sky";
    EXPECT_TRUE(near_colour(f.at(5, 5), 1, 1, 1)) << "the screen layer still shows";
    EXPECT_EQ(g->pos.x, 256.5f) << "grenades are neither moved nor drawn";
    EXPECT_LT(p->pos.y, 50.0f) << "the local player still moves";

    // The same grenade and player carry on, so the flag alone accounts for the sky and the
    // grenade's motion returning.
    map_transfer.loading = 0;
    display(1.0f / 60);
    f = read_frame();
    EXPECT_TRUE(near_colour(f.at(400, 300), fog_color[0], fog_color[1], fog_color[2]));
    EXPECT_GT(g->pos.x, 256.5f);
    grenades.fill(Grenade{});
}

// The sounds of movement, of the local player and of the others, reach the sound module
// from the frame.
class FrameSounds : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        // The directory exists before the sound module starts and is removed only after it stops.
        // A failed assertion here skips the test body, but TearDown still runs.
        assets_ = std::make_unique<TempDir>(true);
        ASSERT_TRUE(sound_test_start_loopback());
        hud_active = &world_screen;
        camera_set_mode(CAMERAMODE_FPS);
        camera_rot_x = 1.5707964f; // looking along +x
        for(int x = 90; x <= 110; x++)
            for(int z = 90; z <= 110; z++)
                map_set(x, 20, z, 0x808080);
    }
    void TearDown() override {
        sound_deinit();
        assets_.reset();
        FrameTest::TearDown();
    }
    // Frames of 1/60 s until done() or n frames have passed.
    void frames(
        int n, const std::function<bool()>& done = [] { return false; }) {
        // done() is asked before each frame, so a condition that already holds draws nothing; with
        // the default, exactly n frames run.
        for(int i = 0; i < n && !done(); i++)
            display(1.0f / 60);
    }
    // Adds up the sources playing any of the four footstep sounds, so the result does not depend
    // on which variant was picked. Both the owning player and the placement, at the listener or in
    // the world, must match.
    static size_t footsteps(int owner, bool local) {
        size_t n = 0;
        for(const Sound* s :
            {&sound_footstep1, &sound_footstep2, &sound_footstep3, &sound_footstep4})
            for(const SoundSource* ch : sound_test_playing(*s))
                n += ch->player == owner && (ch->local != 0) == local;
        return n;
    }
    std::unique_ptr<TempDir> assets_;
};

TEST_F(FrameSounds, LandingsOfEveryHeight) {
    struct Case {
        float from; // head height above the floor's top at 21
        const Sound* sound;
    };
    // The falls start at heights 29 and 51; the shorter expects the plain landing sound, the
    // longer the one for a hurtful fall.
    const Case cases[] = {{8, &sound_land}, {30, &sound_fallhurt}};
    for(const Case& c : cases) {
        // Restarting the sound module drops what the previous case left playing, which keeps the
        // count of exactly one valid.
        sound_deinit();
        ASSERT_TRUE(sound_test_start_loopback());
        Player* p = &players[0];
        p->connected = p->alive = 1;
        p->pos = p->eye = {100.5f, 21 + c.from, 100.5f};
        p->velocity = {0, 0, 0};
        p->airborne = 1;
        // Allows up to 10 s of simulated fall but stops at touchdown, while the landing sound is
        // still playing.
        frames(600, [&] { return !p->airborne; });
        ASSERT_FALSE(p->airborne) << c.from;
        std::vector<const SoundSource*> heard = sound_test_playing(*c.sound);
        ASSERT_EQ(heard.size(), 1u) << c.from;
        EXPECT_TRUE(heard[0]->local) << "the own body is heard at the listener";
    }
}

TEST_F(FrameSounds, StepsAndJumpsOfTheLocalAndARemotePlayer) {
    Player* me = &players[0];
    me->connected = me->alive = 1;
    me->pos = me->eye = {100.5f, 23.5f, 100.5f};
    me->airborne = 1;
    // Landing comes first so that the steps and the jump start from the ground; me->pos.y then
    // also gives the other player's standing height.
    frames(120, [&] { return !me->airborne; });
    ASSERT_FALSE(me->airborne);
    float now = static_cast<float>(window_frame_time());

    Player* other = &players[5];
    other->connected = other->alive = 1;
    other->team = 0;
    other->pos = other->eye = {100.5f, me->pos.y, 104.5f};
    other->orientation = other->orientation_smooth = {1, 0, 0};
    other->input_keys = PLAYER_KEY_UP;
    // Backdated by a second so that a step is already due; the local player gets the same below.
    other->step_sound_time = now - 1;

    me->step_sound_time = now - 1;
    key_state[ACTION_MOVE_FORWARD] = 1;
    // About 0.67 s of walking, in which each player must be heard stepping once, not on every
    // frame.
    frames(40);
    key_state[ACTION_MOVE_FORWARD] = 0;
    EXPECT_EQ(footsteps(0, true), 1u) << "the local player's step, at the listener";
    EXPECT_EQ(footsteps(5, false), 1u) << "the other player's step, in the world";

    key_state[ACTION_JUMP] = 1; // asked for in one frame, taken off in the next
    frames(2);
    key_state[ACTION_JUMP] = 0;
    EXPECT_TRUE(me->airborne);
    EXPECT_EQ(sound_test_playing(sound_jump).size(), 1u);
    other->jump_pending = 1;
    display(1.0f / 60);
    // The local player's jump is still playing, so the other player's brings the total to two; the
    // loop below tells them apart by placement.
    ASSERT_EQ(sound_test_playing(sound_jump).size(), 2u);
    int world = 0;
    for(const SoundSource* ch : sound_test_playing(sound_jump))
        world += ch->local == 0;
    EXPECT_EQ(world, 1) << "the other player's jump is placed in the world";
}

} // namespace
