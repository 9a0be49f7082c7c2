// The in-game screen drawn into a real GL context and read back: loading screen, hide-HUD,
// health and crosshair, chat, kill feed and centre message, scoreboard columns, minimap and full
// map from the minimap image, the view-model flag, game-mode objects with unusable positions, and
// the mouse buttons.
#include "ui/hud_ingame.h"

#include "app/frame.h"
#include "audio/sound.h"
#include "client/handlers.h"
#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/model.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/network.h"
#include "net/protocol.h"
#include "render/font.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "support/game_state.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "support/sent_packets.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

bool near(const uint8_t* p, int r, int g, int b, int tolerance = 8) {
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
           std::abs(p[2] - b) <= tolerance;
}

// Pixels in [x0, x1) × [y0, y1) (GL rows from the bottom) that pass the test.
template <class F> int count(const Frame& f, int x0, int y0, int x1, int y1, F test) {
    int n = 0;
    for(int y = y0; y < y1; y++)
        for(int x = x0; x < x1; x++)
            n += test(f.at(x, y));
    return n;
}

int ink(const Frame& f, int x0, int y0, int x1, int y1) {
    return count(f, x0, y0, x1, y1, [](const uint8_t* p) { return p[0] + p[1] + p[2] > 120; });
}

class HudIngame : public GlAssetTest {
  protected:
    void SetUp() override {
        GlAssetTest::SetUp();
        game_state_reset();
        window_frame_time_set(100.0); // a game under way: the times it keeps are positive
        glext_init();
        font_init();
        map_init();
        chunk_minimap_init();
        texture_init(nullptr, 0, 0);
        fill_minimap(false);
        settings_set_defaults();
        settings.xres = 800;
        settings.yres = 600;
        memset(key_state, 0, sizeof(key_state));
        memset(players, 0, sizeof(players));
        player_init();
        local_player.id = 0;
        local_player.health = 100;
        local_player.blocks = 50;
        local_player.grenades = 3;
        teams[0] = {"Blue", 40, 90, 230};
        teams[1] = {"Green", 40, 190, 50};
        gamemode = GAMEMODE_CTF;
        memset(&gamestate, 0, sizeof(gamestate));
        memset(&progressbar, 0, sizeof(progressbar));
        memset(chat_timer, 0, sizeof(chat_timer));
        memset(chat, 0, sizeof(chat));
        centre_message = {};
        centre_message.start = -100.0f;
        chat_input_mode = 0;
        hud_ingame_close_menu();
        hud_exit_prompt = 0;
        map_transfer.loading = 0;
        player_aim_part = -1;
        damage_source = {-1000.0f, 0, 0, 0};
        local_player.death_time = -1000.0f;
        local_player.respawn_time = 0;
        local_player.respawn_beep = 255;
        sound_enabled = 0;
        tracer_init();
        weapon_reset();
        camera_set_mode(CAMERAMODE_FPS);
        camera_x = 256, camera_y = 40, camera_z = 256;
        camera_rot_x = 0, camera_rot_y = 1.5707964f;
        saved_screen = hud_active;
        hud_active = &hud_ingame;
        int w = 0, h = 0;
        render_2d_begin(&w, &h);
    }
    void TearDown() override {
        hud_active = saved_screen;
        map_transfer.loading = 0;
        map_transfer.size = map_transfer.received = 0;
        memset(key_state, 0, sizeof(key_state));
        memset(&gamestate, 0, sizeof(gamestate));
        fill_minimap(false);
        chat_input_mode = 0;
        memset(chat, 0, sizeof(chat));
        hud_ingame_close_menu();
        centre_message = {};
        sent_packets_stop();
        weapon_reset();
        tracer_init();
        grenades.fill(Grenade{});
    }
    // split: the left half of the map (x < 256) red, the right half green; else all white
    // (the image before any chunk wrote it).
    static void fill_minimap(bool split) {
        {
            std::lock_guard<std::mutex> lock(chunk_mutex);
            for(int z = 0; z < MAP_Z; z++)
                for(int x = 0; x < MAP_X; x++) {
                    uint8_t* t = map_minimap + 4 * (size_t(x) + size_t(MAP_X) * z);
                    t[0] = !split || x < 256 ? 0xFF : 0;
                    t[1] = !split || x >= 256 ? 0xFF : 0;
                    t[2] = split ? 0 : 0xFF;
                    t[3] = 0xFF;
                }
        }
        texture_create_buffer(&texture_minimap, MAP_X, MAP_Z, map_minimap);
    }
    // The 2D layer on black.
    Frame draw_2d(float background = 0.0f) {
        int w = 0, h = 0;
        render_2d_begin(&w, &h, background, background, background);
        hud_ingame_render(1.0f, 1.0f);
        return read_frame();
    }
    hud* saved_screen = nullptr;
};

TEST_F(HudIngame, LoadingScreenShowsTheTransferEvenWithTheHudHidden) {
    map_transfer.loading = 1;
    key_state[ACTION_HIDE_HUD] = 1;
    // The bar: 440 wide from x = 180, top at 150, 20 high.
    struct Case {
        int size, received;
        bool yellow_left; // the loaded part covers x = 200
    };
    for(Case c : {Case{100 * 1024, 25 * 1024, true}, Case{0, 0, false}}) {
        map_transfer.size = c.size;
        map_transfer.received = c.received;
        Frame f = draw_2d();
        save_frame(f, "hud_loading");
        EXPECT_EQ(near(f.at(200, 140), 255, 255, 50), c.yellow_left) << c.size;
        EXPECT_TRUE(near(f.at(400, 140), 0x44, 0x44, 0x44)) << c.size;
        EXPECT_TRUE(near(f.at(610, 140), 0x44, 0x44, 0x44)) << c.size;
        // "Loading Map …KB/…KB" in dark grey under the bar's row, top at 130.
        EXPECT_GT(count(f, 250, 100, 550, 130,
                        [](const uint8_t* p) { return near(p, 0x45, 0x45, 0x45, 12); }),
                  20);
    }
}

TEST_F(HudIngame, HideHudDrawsNothingNotEvenFrameStatistics) {
    settings.show_fps = 1;
    key_state[ACTION_HIDE_HUD] = 1;
    Frame f = draw_2d();
    EXPECT_EQ(ink(f, 0, 0, 800, 600), 0);
    key_state[ACTION_HIDE_HUD] = 0;
    f = draw_2d();
    // "PING" and "FPS" start at 11, tops at 198 and 178.
    EXPECT_GT(ink(f, 11, 160, 120, 198), 30);
}

TEST_F(HudIngame, FirstPersonHealthColourAndCrosshair) {
    struct Case {
        uint8_t health;
        bool red;
    };
    for(Case c : {Case{100, false}, Case{30, true}}) {
        local_player.health = c.health;
        Frame f = draw_2d();
        save_frame(f, "hud_health");
        // The number ends at the middle with its top at 53.
        int red = count(f, 300, 0, 400, 53,
                        [](const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; });
        int white = count(f, 300, 0, 400, 53,
                          [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; });
        EXPECT_EQ(red > 20, c.red) << int(c.health);
        EXPECT_EQ(white > 20, !c.red) << int(c.health);
        // The heart icon right of the middle, the crosshair in the centre.
        EXPECT_GT(ink(f, 400, 12, 432, 44), 20);
        EXPECT_GT(ink(f, 392, 292, 408, 308), 4);
    }
}

TEST_F(HudIngame, ScoreboardPutsSpectatorsInTheMiddleWithoutScore) {
    key_state[ACTION_VIEW_SCORE] = 1;
    Player& a = players[1];
    a.connected = 1, a.team = 0, a.score = 7;
    strcpy(a.name, "Ann");
    Player& b = players[2];
    b.connected = 1, b.team = TEAM_SPECTATOR, b.score = 9;
    strcpy(b.name, "Sam");
    players[0].team = 1; // the local player, connected below
    players[0].connected = 1;
    Frame f = draw_2d();
    save_frame(f, "hud_score");
    // Row 0 tops at 427: the team 0 score starts at 200 + 44.1, a spectator's would start at
    // 400 + 44.1.
    EXPECT_GT(ink(f, 245, 409, 265, 427), 5);
    EXPECT_EQ(ink(f, 445, 409, 470, 427), 0);
    EXPECT_GT(ink(f, 400, 409, 440, 427), 5); // "#2"
    EXPECT_GT(ink(f, 340, 409, 399, 427), 5); // "Sam" ends at the middle
    EXPECT_GT(ink(f, 645, 409, 665, 427), 5); // the local player's score in team 1
    // The team scores in the team colours, tops at 487.
    EXPECT_GT(count(f, 150, 434, 250, 487, [](const uint8_t* p) { return near(p, 40, 90, 230); }),
              50);
    EXPECT_GT(count(f, 550, 434, 650, 487, [](const uint8_t* p) { return near(p, 40, 190, 50); }),
              50);
}

TEST_F(HudIngame, MinimapAndFullMapShowTheMinimapImage) {
    fill_minimap(true);
    Frame f = draw_2d();
    save_frame(f, "hud_minimap");
    // The window at (657, 585) shows x from 192: 30 in is x = 222 (red), 100 in is x = 292.
    EXPECT_TRUE(near(f.at(657 + 30, 585 - 30), 255, 0, 0, 20));
    EXPECT_TRUE(near(f.at(657 + 100, 585 - 30), 0, 255, 0, 20));
    EXPECT_TRUE(near(f.at(656, 585 - 100), 0, 0, 0, 4)); // the black frame
    EXPECT_EQ(ink(f, 500, 450, 640, 590), 0);            // nothing left of it

    key_state[ACTION_VIEW_MAP] = 1;
    f = draw_2d();
    save_frame(f, "hud_fullmap");
    // Origin ((800 − 513) / 2, 556.5): world (x, z) at (143.5 + x, 556.5 − z).
    EXPECT_TRUE(near(f.at(144 + 100, 556 - 300), 255, 0, 0, 20));
    EXPECT_TRUE(near(f.at(144 + 400, 556 - 300), 0, 255, 0, 20));
    EXPECT_TRUE(near(f.at(657 + 100, 585 - 30), 0, 0, 0, 4)); // no minimap then
}

// Chat lines, kill feed and the centre message show while young enough; typing keeps the
// chat lines (not the kill feed) on screen.
TEST_F(HudIngame, ChatKillFeedAndCentreMessageAge) {
    auto red = [](const uint8_t* p) { return p[0] > 180 && p[1] < 60 && p[2] < 60; };
    auto green = [](const uint8_t* p) { return p[1] > 180 && p[0] < 60 && p[2] < 60; };
    struct Case {
        float age;  // seconds since the lines and the message came
        int typing; // chat_input_mode
        bool chat, feed, centre;
    };
    const Case cases[] = {
        {1.0f, 0, true, true, true},
        {11.0f, 0, false, false, false},
        {11.0f, 1, true, false, false},
    };
    for(const Case& c : cases) {
        float now = static_cast<float>(window_frame_time());
        memset(chat, 0, sizeof(chat));
        chat_add(CHAT_MAIN, 0x0000FF, "hello there");
        chat_add(CHAT_KILLFEED, 0x00FF00, "someone killed someone");
        chat_timer[CHAT_MAIN][1] = chat_timer[CHAT_KILLFEED][1] = now - c.age;
        centre_message_show("RELOAD", 3.0f);
        centre_message.start = now - c.age;
        chat_input_mode = c.typing;
        Frame f = draw_2d();
        // Chat line 1 tops at 0.15 · 600 = 90, the kill feed's at 600 − 22, the centre
        // message's at 300; all start from the left at 11 but the message (centred).
        EXPECT_EQ(count(f, 11, 70, 200, 91, red) > 5, c.chat) << c.age << " " << c.typing;
        EXPECT_EQ(count(f, 11, 560, 300, 579, green) > 5, c.feed) << c.age << " " << c.typing;
        EXPECT_EQ(count(f, 300, 240, 500, 300, red) > 20, c.centre) << c.age << " " << c.typing;
        if(c.typing) { // "Global:" above the input line
            EXPECT_GT(ink(f, 11, 95, 100, 111), 5);
        }
    }
}

TEST_F(HudIngame, ViewModelFlagFollowsTeamMenuAndCamera) {
    struct Case {
        uint8_t team, camera, select, expected;
    };
    const Case cases[] = {
        {TEAM_SPECTATOR, CAMERAMODE_FPS, SELECT_NONE, 0},
        {0, CAMERAMODE_FPS, SELECT_NONE, 1},
        {1, CAMERAMODE_FPS, SELECT_TEAM, 0},
        {1, CAMERAMODE_SPECTATOR, SELECT_WEAPON, 1},
        {TEAM_SPECTATOR, CAMERAMODE_BODYVIEW, SELECT_NONE, 0},
    };
    for(const Case& c : cases) {
        players[local_player.id].team = c.team;
        camera_set_mode(c.camera);
        hud_select_mode = c.select;
        hud_ingame.render_localplayer = 7;
        draw_2d();
        EXPECT_EQ(hud_ingame.render_localplayer, c.expected)
            << int(c.team) << " " << int(c.camera) << " " << int(c.select);
    }
}

TEST_F(HudIngame, MarkersWithUnusablePositionsAreSkipped) {
    gamemode = GAMEMODE_CTF;
    gamestate.ctf.team_1_intel.pos[0] = NaN;
    gamestate.ctf.team_1_base[1] = INF;
    gamestate.ctf.team_2_intel.pos[0] = 250;
    gamestate.ctf.team_2_intel.pos[1] = 250;
    gamestate.ctf.team_2_base[0] = -1e30f;
    key_state[ACTION_VIEW_MAP] = 1;
    Frame f = draw_2d();
    // Only team 2's intel: a green marker at (143.5 + 250, 556.5 − 250).
    EXPECT_GT(
        count(f, 385, 298, 402, 315, [](const uint8_t* p) { return near(p, 40, 190, 50, 30); }),
        10);
    gamemode = GAMEMODE_TC;
    gamestate.tc.territory_count = 2;
    gamestate.tc.territory[0] = {NaN, NaN, NaN, 0};
    gamestate.tc.territory[1] = {INF, 1, 1, 1};
    draw_2d(); // draws without them
}

// The world pass's objects: an intel in front of the camera is drawn, the same intel at an
// unusable position is skipped.
class HudGameObjects : public GlAssetTest {
  protected:
    void SetUp() override {
        GlAssetTest::SetUp();
        game_state_reset();
        ASSERT_TRUE(chunks_mesh_anew()); // of the empty map
        glext_init();
        kv6_init();
        settings_set_defaults();
        memset(&gamestate, 0, sizeof(gamestate));
        gamemode = GAMEMODE_CTF;
        gamestate.ctf.intels = INTEL_TEAM2_HELD;
        for(int k = 0; k < 3; k++)
            gamestate.ctf.team_1_base[k] = gamestate.ctf.team_2_base[k] = NaN;
    }
    void TearDown() override { memset(&gamestate, 0, sizeof(gamestate)); }
    Frame draw() {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        matrix_select(matrix_projection);
        matrix_identity();
        matrix_perspective(70.0f, float(w) / float(h), 0.1f, 300.0f);
        matrix_upload_projection();
        matrix_select(matrix_view);
        matrix_identity();
        // Camera at world (256, 34, 250) looking along +z at the intel.
        matrix_look_at(256, 34, 250, 256, 34, 256, 0, 1, 0);
        matrix_select(matrix_model);
        matrix_identity();
        camera_x = 256, camera_y = 34, camera_z = 250;
        draw_scene(static_cast<float>(window_frame_time()));
        glDisable(GL_DEPTH_TEST);
        return read_frame();
    }
};

TEST_F(HudGameObjects, ItemBarShowsTheGunWhileItHasRounds) {
    memset(players, 0, sizeof(players));
    player_init();
    local_player.id = 0;
    settings.xres = 800;
    settings.yres = 600;
    map_transfer.loading = 0;
    hud_ingame_close_menu();
    gamemode = GAMEMODE_TC; // no objective icon
    Player& p = players[0];
    p.team = 0;
    p.held_item = TOOL_SPADE;
    p.weapon = WEAPON_SMG;
    p.item_switching = 1;
    camera_set_mode(CAMERAMODE_FPS);
    local_player.blocks = 0;
    local_player.grenades = 0;
    auto bar = [this] {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        hud_ingame_render3D();
        glDisable(GL_DEPTH_TEST);
        return read_frame();
    };
    // The models are lit by what the world's drawing left in light 0 (an earlier test's
    // scene): the GL start values here, white light from the viewer.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float from_viewer[4] = {0, 0, 1, 0}, white[4] = {1, 1, 1, 1}, dark[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, from_viewer);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, dark);
    local_player_ammo_reserve = 10;
    // The models' light as a frame with an identity view sets it, whatever an earlier test left.
    kv6_set_light(-1, -1, -1);
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    const float light_direction[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light_direction);
    bar(); // the first draw builds the models
    // The bar turns with the clock, so the clock is set where the gun shows its side: edge-on
    // (at 0 s) it is a thin line.
    window_frame_time_set(1.6); // about a quarter turn
    Frame with = bar();
    local_player_ammo_reserve = 0;
    Frame without = bar();
    save_frame(with, "hud_item_bar_gun");
    // The gun's slot (third from the left, at x = 0.75 six blocks ahead) right of the middle.
    EXPECT_EQ(ink(without, 420, 0, 800, 600), 0);
    EXPECT_GT(ink(with, 420, 0, 800, 600), 50);
    EXPECT_GT(ink(with, 0, 0, 420, 600), 50) << "the spade stays";
    // A reload keeps the gun down each frame, but it is no item switch: no bar.
    sound_enabled = 0;
    p.held_item = TOOL_GUN;
    local_player_ammo = 0;
    local_player_ammo_reserve = 10;
    weapon_reload(1.6f);
    ASSERT_TRUE(weapon_reloading());
    EXPECT_EQ(ink(bar(), 0, 0, 800, 600), 0);
    weapon_reset();
    camera_set_mode(CAMERAMODE_SPECTATOR);
}

TEST_F(HudGameObjects, IntelDrawnAtItsPlaceAndSkippedWhenUnusable) {
    // Wire (256, 256, 30) is world (256, 34, 256).
    gamestate.ctf.team_1_intel.pos[0] = 256;
    gamestate.ctf.team_1_intel.pos[1] = 256;
    gamestate.ctf.team_1_intel.pos[2] = 30;
    draw(); // the first draw builds the model
    Frame f = draw();
    EXPECT_GT(ink(f, 300, 200, 500, 400), 50);
    for(float bad : {NaN, INF, -INF}) {
        gamestate.ctf.team_1_intel.pos[2] = bad;
        f = draw();
        EXPECT_EQ(ink(f, 0, 0, f.width, f.height), 0) << bad;
    }
    // An unusable intel does not hold up the base after it, nor a bad territory the next.
    gamestate.ctf.team_1_base[0] = 256;
    gamestate.ctf.team_1_base[1] = 256;
    gamestate.ctf.team_1_base[2] = 30;
    draw();
    EXPECT_GT(ink(draw(), 300, 200, 500, 400), 50);
    memset(&gamestate, 0, sizeof(gamestate));
    gamemode = GAMEMODE_TC;
    gamestate.tc.territory_count = 2;
    gamestate.tc.territory[0] = {NaN, 256, 30, 0};
    gamestate.tc.territory[1] = {256, 256, 30, 7}; // no owner: drawn as black-kept
    EXPECT_GT(ink(draw(), 300, 200, 500, 400), 50);
    gamestate.tc.territory[1].x = INF;
    EXPECT_EQ(ink(draw(), 0, 0, 800, 600), 0);
}

// Mouse buttons in the body view and with the gun.
TEST_F(HudIngame, BodyViewButtonsCycleFollowedPlayers) {
    for(int id : {0, 3, 7}) {
        players[id].connected = 1;
        players[id].alive = 1;
        players[id].team = 0;
    }
    players[5].connected = 1; // the other team: never followed
    players[5].team = 1;
    players[0].pos = {0, 0, 0};
    players[3].pos = {250, 40, 250};
    players[7].pos = {200, 40, 200};
    camera_set_mode(CAMERAMODE_BODYVIEW);
    camera_x = 256, camera_y = 40, camera_z = 256;
    camera_follow = 3;
    struct Step {
        int button, expected;
    };
    const Step steps[] = {
        {MOUSE_LEFT, 0},   // previous
        {MOUSE_LEFT, 7},   // wraps below 0 to 255 and on down
        {MOUSE_RIGHT, 0},  // next, wrapping past 255
        {MOUSE_RIGHT, 3},  //
        {MOUSE_MIDDLE, 7}, // nearest other than 3
        {MOUSE_MIDDLE, 3}, // nearest other than 7
    };
    for(const Step& s : steps) {
        hud_ingame_mouseclick(s.button, INPUT_PRESS, 0);
        hud_ingame_mouseclick(s.button, INPUT_RELEASE, 0);
        EXPECT_EQ(camera_follow, s.expected) << s.button;
    }
    // Nobody else alive to follow: the middle button changes nothing.
    players[7].alive = players[0].alive = 0;
    hud_ingame_mouseclick(MOUSE_MIDDLE, INPUT_PRESS, 0);
    EXPECT_EQ(camera_follow, 3);
    EXPECT_EQ(mouse_buttons_down[2], 1);
    hud_ingame_mouseclick(MOUSE_MIDDLE, INPUT_RELEASE, 0);
    EXPECT_EQ(mouse_buttons_down[2], 0);
}

TEST_F(HudIngame, RightButtonTogglesAimUnlessSwitching) {
    Player& p = players[local_player.id];
    p.held_item = TOOL_GUN;
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0);
    EXPECT_TRUE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
    EXPECT_EQ(mouse_buttons_down[1], 1);
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_RELEASE, 0);
    EXPECT_EQ(mouse_buttons_down[1], 0);
    p.item_switching = 1;
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0);
    EXPECT_FALSE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0);
    EXPECT_FALSE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
    p.item_switching = 0;
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0);
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0);
    EXPECT_FALSE(p.input_buttons & PLAYER_BUTTON_SECONDARY);
}

// The right button with the block tool only moves the secondary bit's button state: the
// block line itself is built once, by the weapon module, so the screen takes no blocks.
TEST_F(HudIngame, RightButtonWithBlocksLeavesTheLineToTheWeaponModule) {
    std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    Player& p = players[local_player.id];
    p.held_item = TOOL_BLOCK;
    p.item_disabled = -10.0f;
    camera_set_mode(CAMERAMODE_FPS);
    camera_x = 100.5f, camera_y = 20.5f, camera_z = 100.5f;
    camera_rot_x = 0.0f, camera_rot_y = 1.5707964f;
    for(int d = 1; d <= 4; d++)
        map_set(100 + d, 20, 100, 0x00808080);
    local_player.blocks = 50;
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0);
    EXPECT_EQ(mouse_buttons_down[1], 1);
    hud_ingame_mouseclick(MOUSE_RIGHT, INPUT_RELEASE, 0);
    EXPECT_EQ(mouse_buttons_down[1], 0);
    EXPECT_EQ(local_player.blocks, 50);
    EXPECT_EQ(p.item_disabled, -10.0f);
}

int differing(const Frame& a, const Frame& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for(int y = y0; y < y1; y++)
        for(int x = x0; x < x1; x++)
            n += std::abs(a.at(x, y)[0] - b.at(x, y)[0]) + std::abs(a.at(x, y)[1] - b.at(x, y)[1]) +
                     std::abs(a.at(x, y)[2] - b.at(x, y)[2]) >
                 60;
    return n;
}

std::vector<std::vector<uint8_t>>& hud_sent = sent_packets;

TEST_F(HudIngame, GunCounterShowsClipAndReserveRedWhenEmpty) {
    Player& p = players[local_player.id];
    p.held_item = TOOL_GUN;
    p.weapon = WEAPON_SMG;
    auto yellow = [](const uint8_t* q) { return q[0] > 200 && q[1] > 200 && q[2] < 60; };
    auto red = [](const uint8_t* q) { return q[0] > 200 && q[1] < 60 && q[2] < 60; };
    struct Case {
        uint8_t ammo, reserve;
        bool red;
    };
    for(Case c : {Case{30, 120, false}, Case{0, 120, true}}) {
        local_player_ammo = c.ammo;
        local_player_ammo_reserve = c.reserve;
        Frame f = draw_2d();
        save_frame(f, "hud_gun_counter");
        // "30-120" ends at 800 − 44 with its top at 53; the icon right of it.
        EXPECT_EQ(count(f, 550, 0, 756, 53, yellow) > 20, !c.red) << int(c.ammo);
        EXPECT_EQ(count(f, 550, 0, 756, 53, red) > 20, c.red) << int(c.ammo);
        EXPECT_GT(ink(f, 756, 12, 788, 44), 10) << "the ammunition icon";
    }
}

TEST_F(HudIngame, ScopeGrowsRightAfterAShot) {
    Player& p = players[local_player.id];
    p.connected = p.alive = 1;
    p.held_item = TOOL_GUN;
    p.weapon = WEAPON_RIFLE;
    p.item_showup = p.item_disabled = -100;
    weapon_set();
    p.input_buttons = PLAYER_BUTTON_SECONDARY;
    // On white, where the lens lets the background through.
    Frame rest = draw_2d(1.0f);
    sent_packets_start();
    float now = static_cast<float>(window_frame_time());
    p.input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_update(now);
    ASSERT_FLOAT_EQ(weapon_last_shot(), now);
    p.input_buttons = PLAYER_BUTTON_SECONDARY;
    Frame kicked = draw_2d(1.0f);
    save_frame(kicked, "hud_scope_kick");
    // Above the counters (which lose a round): the scope's rim moves out.
    EXPECT_GT(differing(rest, kicked, 0, 60, 800, 600), 200);
}

TEST_F(HudIngame, DamageIndicatorPointsTowardTheSource) {
    Player& p = players[local_player.id];
    p.orientation = {1, 0, 0};
    Frame none = draw_2d();
    float now = static_cast<float>(window_frame_time());
    damage_source = {now, camera_x + 10.0f, camera_y, camera_z};
    Frame east = draw_2d();
    save_frame(east, "hud_damage_east");
    damage_source = {now, camera_x - 10.0f, camera_y, camera_z};
    Frame west = draw_2d();
    save_frame(west, "hud_damage_west");
    // The 200 × 200 marker around the middle, turned by the direction of the source.
    EXPECT_GT(differing(none, east, 300, 200, 500, 400), 50);
    EXPECT_GT(differing(east, west, 300, 200, 500, 400), 50);
    EXPECT_EQ(differing(none, east, 0, 0, 290, 190), 0);
    // Older than half a second: gone.
    damage_source.time = now - 0.6f;
    EXPECT_EQ(differing(none, draw_2d(), 300, 200, 500, 400), 0);
}

TEST_F(HudIngame, InsertCoinCountsDownWithBeeps) {
    camera_set_mode(CAMERAMODE_BODYVIEW);
    camera_follow = local_player.id;
    local_player.respawn_time = 5;
    auto red = [](const uint8_t* q) { return q[0] > 200 && q[1] < 60 && q[2] < 60; };
    struct Case {
        float since_death;
        bool shown;
        uint8_t beep; // last second beeped afterwards
    };
    const Case cases[] = {{1.2f, true, 4}, {2.5f, true, 3}, {4.5f, true, 1}, {6.0f, false, 1}};
    for(const Case& c : cases) {
        local_player.death_time = static_cast<float>(window_frame_time()) - c.since_death;
        Frame f = draw_2d();
        save_frame(f, "hud_insert_coin");
        EXPECT_EQ(count(f, 150, 0, 650, 53, red) > 50, c.shown) << c.since_death;
        EXPECT_EQ(local_player.respawn_beep, c.beep) << c.since_death;
    }
}

TEST_F(HudIngame, TracersShowOnTheMinimap) {
    fill_minimap(true);
    Frame none = draw_2d();
    // 10 blocks right of and below the camera: minimap point (800 − 143 + 74, 585 − 74).
    tracer_add(WEAPON_RIFLE, camera_x + 10.0f, camera_y, camera_z + 10.0f, 0.0f, 0.0f, 0.0f,
               static_cast<float>(window_frame_time()));
    ASSERT_EQ(tracer_count(), 1);
    Frame f = draw_2d();
    save_frame(f, "hud_tracer_minimap");
    EXPECT_GT(differing(none, f, 721, 501, 741, 521), 5);
    EXPECT_EQ(differing(none, f, 657, 400, 710, 470), 0);
}

TEST_F(HudIngame, LeftButtonGrenadeAndEmptyClip) {
    Player& p = players[local_player.id];
    p.connected = p.alive = 1;
    p.pos = {100.5f, 40.0f, 100.5f};
    p.orientation = {0, 0, 1};
    p.item_disabled = -100.0f;
    sent_packets_start();
    // Grenade: the press primes it, the release 3 s later throws one that goes off at once.
    p.held_item = TOOL_GRENADE;
    local_player.grenades = 3;
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    float pressed = p.primary_press_time;
    EXPECT_GT(pressed, 0.0f);
    EXPECT_TRUE(hud_sent.empty());
    p.primary_press_time = pressed - 3.5f;
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_RELEASE, 0);
    ASSERT_EQ(hud_sent.size(), 1u);
    PacketGrenade g;
    ASSERT_TRUE(protocol_read(hud_sent[0].data() + 1, int(hud_sent[0].size()) - 1, &g));
    EXPECT_EQ(g.fuse, 0.0f);
    EXPECT_EQ(g.velocity.x, 0.0f);
    EXPECT_EQ(g.velocity.z, 0.0f);
    EXPECT_EQ(local_player.grenades, 2);
    EXPECT_EQ(grenade_count(), 1) << "started here too";
    EXPECT_GE(p.item_disabled, pressed);
    // Within the item delay a release throws nothing.
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_RELEASE, 0);
    EXPECT_EQ(hud_sent.size(), 1u);

    // A quick throw flies with the fuse left.
    p.item_disabled = -100.0f;
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    p.primary_press_time -= 1.0f;
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_RELEASE, 0);
    ASSERT_EQ(hud_sent.size(), 2u);
    ASSERT_TRUE(protocol_read(hud_sent[1].data() + 1, int(hud_sent[1].size()) - 1, &g));
    EXPECT_NEAR(g.fuse, 2.0f, 0.05f);
    EXPECT_NEAR(g.velocity.y, 1.0f, 0.01f) << "forward z is the wire's y";

    // Gun with an empty clip: a press asks for a reload.
    p.held_item = TOOL_GUN;
    p.item_disabled = -100.0f;
    local_player_ammo = 0;
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    EXPECT_STREQ(centre_message.text, "RELOAD");
    EXPECT_FLOAT_EQ(centre_message.duration, 0.4f);
}

TEST_F(HudIngame, LeftPressCancelsAShotgunReload) {
    Player& p = players[local_player.id];
    p.connected = p.alive = 1;
    p.held_item = TOOL_GUN;
    p.weapon = WEAPON_SHOTGUN;
    sent_packets_start();
    weapon_set();
    local_player_ammo = 2;
    weapon_reload(static_cast<float>(window_frame_time()));
    ASSERT_TRUE(weapon_reloading());
    p.item_showup = p.item_disabled = 5.0f;
    hud_ingame_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    EXPECT_FALSE(weapon_reloading());
    EXPECT_EQ(p.item_showup, 0.0f);
    EXPECT_EQ(p.item_disabled, 0.0f);
}

TEST_F(HudIngame, WheelPicksTheNextItemThePlayerHas) {
    Player& p = players[local_player.id];
    struct Case {
        uint8_t from;
        double offset;
        bool blocks, gun, grenades;
        uint8_t to;
    };
    const Case cases[] = {
        {TOOL_SPADE, 1, true, false, false, TOOL_GUN}, // the gun even without ammunition
        {TOOL_SPADE, 1, true, true, true, TOOL_GRENADE},
        {TOOL_SPADE, -1, false, false, true, TOOL_GRENADE},
        {TOOL_SPADE, -1, false, false, false, TOOL_SPADE},
        {TOOL_BLOCK, 1, true, true, true, TOOL_SPADE},
        {TOOL_BLOCK, -1, true, false, true, TOOL_GRENADE},
        {TOOL_GUN, 1, false, true, true, TOOL_SPADE},
        {TOOL_GUN, -1, true, true, false, TOOL_SPADE},
        {TOOL_GRENADE, 1, false, false, true, TOOL_BLOCK}, // the block even with none left
        {TOOL_GRENADE, 1, false, true, true, TOOL_GUN},
        {TOOL_GRENADE, -1, true, true, true, TOOL_SPADE},
    };
    for(const Case& c : cases) {
        p.held_item = c.from;
        p.item_switching = 0;
        p.item_showup = -100.0f;
        local_player.blocks = c.blocks ? 10 : 0;
        local_player_ammo = 0;
        local_player_ammo_reserve = c.gun ? 5 : 0;
        local_player.grenades = c.grenades ? 2 : 0;
        hud_ingame_scroll(c.offset);
        EXPECT_EQ(p.held_item, c.to) << int(c.from) << " " << c.offset;
        EXPECT_EQ(p.item_switching, 1);
        EXPECT_GT(p.item_showup, 0.0f);
    }
    // Only in first person, and not for a zero offset.
    p.held_item = TOOL_SPADE;
    p.item_switching = 0;
    hud_ingame_scroll(0.0);
    camera_set_mode(CAMERAMODE_SPECTATOR);
    hud_ingame_scroll(1.0);
    EXPECT_EQ(p.held_item, TOOL_SPADE);
    EXPECT_EQ(p.item_switching, 0);
}

// The controls card names the keys as bound now.
TEST_F(HudIngame, ControlsCardShowsTheBoundKeys) {
    config_reload(); // the default bindings (no config.ini here)
    camera_set_mode(CAMERAMODE_OVERVIEW);
    key_binding* reload = key_binding_find(ACTION_RELOAD);
    ASSERT_NE(reload, nullptr);
    const int old_key = reload->key;
    const Frame as_shipped = draw_2d();
    reload->key = GLFW_KEY_Q;
    const Frame rebound = draw_2d();
    reload->key = old_key;
    save_frame(rebound, "hud_controls_card_rebound");
    // Only the key column of the Reload row (the fifth, top at 393 − 4 · 18) changes.
    auto differ = [&](int x0, int y0, int x1, int y1) {
        return count(as_shipped, x0, y0, x1, y1, [&](const uint8_t* p) {
            const size_t at = size_t(p - as_shipped.rgba.data());
            return memcmp(p, rebound.rgba.data() + at, 3) != 0;
        });
    };
    EXPECT_GT(differ(400, 321 - 18, 520, 321), 10);
    EXPECT_EQ(differ(0, 0, 800, 321 - 18), 0);
    EXPECT_EQ(differ(0, 321, 800, 600), 0);
    EXPECT_EQ(differ(0, 0, 400, 600), 0) << "the labels stay";
}

// The three team-menu labels keep apart and inside the window, long team names included.
TEST_F(HudIngame, TeamMenuLabelsFit) {
    snprintf(teams[0].name, sizeof(teams[0].name), "Blue Team");
    snprintf(teams[1].name, sizeof(teams[1].name), "Green Team");
    hud_ingame_open_team_menu();
    camera_set_mode(CAMERAMODE_FPS);
    struct Size {
        int w, h;
    };
    for(Size size : {Size{800, 600}, Size{640, 480}, Size{640, 600}}) {
        SCOPED_TRACE(size.w * 10000 + size.h);
        settings.xres = size.w;
        settings.yres = size.h;
        int w = 0, h = 0;
        render_2d_begin(&w, &h);
        hud_ingame_render(size.w / 800.0f, size.h / 600.0f);
        const Frame f = read_frame();
        save_frame(f, "hud_team_menu_" + std::to_string(size.w) + "x" + std::to_string(size.h));
        const float s = size.h / 600.0f;
        const int top = int(61 * s) + 1, bottom = int((61 - 20) * s) - 1;
        auto red_column = [&](int x) {
            return count(f, x, bottom, x + 1, top,
                         [](const uint8_t* p) { return p[0] > 150 && p[1] < 90; }) > 0;
        };
        // The widest blank run of columns between two label centres.
        auto widest_gap = [&](int x0, int x1) {
            int best = 0, run = 0;
            for(int x = x0; x < x1; x++) {
                run = red_column(x) ? 0 : run + 1;
                best = std::max(best, run);
            }
            return best;
        };
        EXPECT_GE(widest_gap(size.w / 4, size.w / 2), int(16 * s));
        EXPECT_GE(widest_gap(size.w / 2, 3 * size.w / 4), int(16 * s));
        EXPECT_FALSE(red_column(1));
        EXPECT_FALSE(red_column(size.w - 2));
        EXPECT_TRUE(red_column(size.w / 2)) << "the labels are drawn";
    }
    hud_ingame_close_menu();
}

// "Playing for" counts from joining and stands clear of the minimap.
TEST_F(HudIngame, ExitPromptTimeSinceJoiningBesideTheMinimap) {
    hud_ingame_init();
    EXPECT_NEAR(hud_join_time, window_frame_time(), 0.1);
    hud_exit_prompt = 1;
    const Frame f = draw_2d();
    save_frame(f, "hud_exit_prompt");
    auto red = [](const uint8_t* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; };
    EXPECT_EQ(count(f, 800 - 144, 456, 800 - 14, 586, red), 0) << "nothing red on the minimap";
    EXPECT_GT(count(f, 500, 400, 800, 456, red), 50) << "the time under it";
    hud_exit_prompt = 0;
}

// Small text is outlined and large enough to read: a chat line's glyphs are at least 9 px
// tall and a dark rim separates them from a white ground.
TEST_F(HudIngame, ChatTextReadsOverBrightGround) {
    camera_set_mode(CAMERAMODE_SPECTATOR);
    chat_add(CHAT_MAIN, 0x0000FF, "Readable red text");
    const Frame f = draw_2d(1.0f);
    save_frame(f, "hud_chat_on_white");
    int top = -1, bottom = 1 << 30, dark = 0;
    for(int y = 0; y < 120; y++)
        for(int x = 0; x < 300; x++) {
            const uint8_t* p = f.at(x, y);
            if(p[0] > 150 && p[1] < 90) {
                top = std::max(top, y);
                bottom = std::min(bottom, y);
            }
            dark += p[0] < 60 && p[1] < 60 && p[2] < 60;
        }
    EXPECT_GE(top - bottom + 1, 9);
    EXPECT_GT(dark, 100);
}

// A local map has no game mode: no base or intel marker sits in the minimap's corner.
TEST_F(HudIngame, OfflineMapHasNoGameModeMarkers) {
    ASSERT_TRUE(hud_ingame_open_map("maps/flat.vxl"));
    chunk_queue_clear();
    EXPECT_EQ(gamemode, GAMEMODE_NONE);
    hud_active = &hud_ingame;
    fill_minimap(false);
    const Frame f = draw_2d();
    // The minimap's inner top-left corner, where a base at the map origin was clamped to.
    EXPECT_EQ(count(f, 800 - 142, 560, 800 - 118, 584,
                    [](const uint8_t* p) { return p[0] + p[1] + p[2] < 600; }),
              0);
    gamemode = GAMEMODE_CTF;
}

} // namespace
