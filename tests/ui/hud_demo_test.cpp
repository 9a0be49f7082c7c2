// The in-game screen while a demo plays: its keys and clicks steer playback, and none of the
// usual in-game keys (chat, menus) reach the game.
#include "ui/hud_demo.h"

#include "client/demo_playback.h"
#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "net/demo_builder.h"
#include "net/demo_fixture.h"
#include "net/network.h"
#include "support/harness.h"
#include "ui/hud_ingame.h"
#include "ui/hud_serverlist.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace {

class HudDemo : public DemoFixture {
  protected:
    void SetUp() override {
        DemoFixture::SetUp();
        write("k.demo", synthetic_demo(30));
        ASSERT_TRUE(demo_playback_open("k.demo"));
        hud_change(&hud_ingame);
        demo_playback_seek(5.0);
    }
    // A key as the window layer hands it to the screen: bound action (if any) and GLFW code.
    static void press(int glfw_key) {
        hud_ingame_keyboard(key_translate(glfw_key, 0), GLFW_PRESS, 0, glfw_key);
        hud_ingame_keyboard(key_translate(glfw_key, 0), GLFW_RELEASE, 0, glfw_key);
    }
};

TEST_F(HudDemo, KeysSteerPlayback) {
    press(GLFW_KEY_SPACE);
    EXPECT_TRUE(demo_playback.paused);
    press(GLFW_KEY_SPACE);
    EXPECT_FALSE(demo_playback.paused);
    press(GLFW_KEY_RIGHT_BRACKET);
    EXPECT_FLOAT_EQ(demo_playback.speed, 2.0f);
    press(GLFW_KEY_LEFT_BRACKET);
    press(GLFW_KEY_LEFT_BRACKET);
    EXPECT_FLOAT_EQ(demo_playback.speed, 0.5f);
    press(GLFW_KEY_RIGHT);
    EXPECT_NEAR(demo_playback.time, 15.0, 0.01);
    press(GLFW_KEY_LEFT);
    press(GLFW_KEY_LEFT);
    EXPECT_NEAR(demo_playback.time, 0.0, 0.01);
    demo_playback_seek(5.0);
    press(GLFW_KEY_3); // the third player
    EXPECT_EQ(demo_playback.follow, 2);
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    EXPECT_EQ(demo_playback.follow, 3);
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0);
    EXPECT_EQ(demo_playback.follow, 2);
    press(GLFW_KEY_F3);
    EXPECT_TRUE(demo_playback.free_camera);
    // The chat key and the team menu key do nothing to the game.
    press(GLFW_KEY_T);
    press(GLFW_KEY_COMMA);
    EXPECT_EQ(chat_input_mode, 0);
    EXPECT_EQ(hud_select_mode, SELECT_NONE);
    press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(demo_playing());
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(hud_exit_prompt, 0);
}

} // namespace
