// The in-game keyboard: chat typing and the packets it sends, completion, the chat and
// command keys, the exit prompt, volume, palette and colour picking, item keys, and the
// team and weapon menus before and after joining.
#include "ui/hud_ingame_keys.h"

#include "client/handlers.h"

#include "audio/sound.h"
#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/http.h"
#include "net/network.h"
#include "net/protocol.h"
#include "render/glx.h"
#include "render/texture.h"
#include "support/game_state.h"
#include "support/harness.h"
#include "ui/hud.h"
#include "ui/hud_ingame.h"
#include "ui/hud_serverlist.h"
#include "world/map.h"

#include <AL/al.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the in-game keyboard handler with made-up key events and checks the chat line, the menus,
// the player state and the packets that come out. The fixture points the network module's capture
// hook at a function that appends to sent, so tests compare exact bytes without a server. SetUp
// puts the shared globals back to a known offline, first-person state before each test. Keys go in
// through release or a direct handler call, typed characters through the window's character
// callback. Clipboard and cursor need a real window, so that test runs in a process of its own.
struct Sent {
    int id;
    std::vector<uint8_t> bytes;
};
std::vector<Sent> sent;

// Copies the payload, so the bytes can still be compared after the sender's buffer is gone.
void capture(int id, const void* payload, int length) {
    const auto* b = static_cast<const uint8_t*>(payload);
    sent.push_back({id, std::vector<uint8_t>(b, b + length)});
}

// Most keys tested here act when let go, so this is the usual way to use one. The last argument,
// the raw GLFW code, is 0 because these tests work with the bound action alone.
void release(int key, int mods = 0) {
    hud_ingame_keyboard(key, GLFW_RELEASE, mods, 0);
}

class HudKeys : public testing::Test {
  protected:
    void SetUp() override {
        game_state_reset();
        network_send_capture = capture;
        sent.clear();
        chat_input_mode = 0;
        chat[CHAT_MAIN][0][0] = 0;
        hud_exit_prompt = 0;
        hud_ingame_close_menu();
        hud_selected_team = 0;
        connection.connected = 0;
        connection.logged_in = 0;
        camera_set_mode(CAMERAMODE_FPS);
        // This id is the first byte of the payloads compared below and the index of the player set
        // up here.
        local_player.id = 4;
        // Wipes players that other tests connected; their names would otherwise compete in the
        // completion test.
        for(Player& p : players)
            p = Player{};
        teams[0] = {"Blue", 0, 0, 255};
        teams[1] = {"Green", 0, 255, 0};
        Player& p = players[4];
        p.connected = 1;
        p.alive = 1;
        p.held_item = TOOL_GUN;
        p.block[0] = p.block[1] = p.block[2] = 111;
        snprintf(p.name, sizeof(p.name), "me");
        // Differs from the player's name "me" on purpose of the join check: the join request must
        // carry the name from the settings.
        snprintf(settings.name, sizeof(settings.name), "Dana");
        settings.volume = 5;
    }
    void TearDown() override { network_send_capture = nullptr; }
    static void type(const char* text) {
        // The cast keeps bytes above 127 from turning into huge code points through sign
        // extension.
        for(const char* c = text; *c; c++)
            window_char_callback(nullptr, static_cast<unsigned char>(*c));
    }
};

TEST_F(HudKeys, ChatLinesGoOutAsGlobalOrTeamMessages) {
    struct Case {
        int open_key;
        uint8_t type;
    };
    // The yes key doubles as the team chat key as long as no exit prompt is open; with the prompt
    // open it leaves the game.
    for(Case c : {Case{ACTION_CHAT_GLOBAL, CHAT_TYPE_ALL}, Case{ACTION_YES, CHAT_TYPE_TEAM}}) {
        sent.clear();
        strcpy(chat[CHAT_MAIN][0], "left over");
        release(c.open_key);
        ASSERT_NE(chat_input_mode, 0);
        EXPECT_STREQ(chat[CHAT_MAIN][0], ""); // opening clears the line
        type("hi!");
        hud_ingame_keyboard(ACTION_ENTER, GLFW_PRESS, 0, 0); // presses do nothing
        EXPECT_TRUE(sent.empty());
        release(ACTION_ENTER);
        EXPECT_EQ(chat_input_mode, 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, PacketChatMessage::id);
        // The payload is player id, chat type, the text and a closing zero, so "hi!" makes 6
        // bytes.
        const std::vector<uint8_t> want = {4, c.type, 'h', 'i', '!', 0};
        EXPECT_EQ(sent[0].bytes, want);
        EXPECT_STREQ(chat[CHAT_MAIN][0], "hi!"); // kept until the chat opens again
    }
    // Enter on an empty line and the quit key only close the input.
    sent.clear();
    release(ACTION_CHAT_GLOBAL);
    release(ACTION_ENTER);
    EXPECT_EQ(chat_input_mode, 0);
    release(ACTION_CHAT_GLOBAL);
    type("x");
    release(ACTION_QUIT_GAME);
    EXPECT_EQ(chat_input_mode, 0);
    // With the chat open the quit key is used up by closing it and must not raise the prompt as
    // well.
    EXPECT_EQ(hud_exit_prompt, 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(HudKeys, TypingLimitBackspaceAndCommandLine) {
    release(ACTION_CHAT_COMMAND);
    EXPECT_EQ(chat_input_mode, 1);
    // The command key opens the chat with the slash already typed, which counts towards the limit:
    // of the 200 letters, 127 fit behind it.
    EXPECT_STREQ(chat[CHAT_MAIN][0], "/");
    type(std::string(200, 'a').c_str());
    EXPECT_EQ(strlen(chat[CHAT_MAIN][0]), size_t(CHAT_INPUT_MAX)); // the 129th is dropped
    // Backspace acts on repeats (held key) and releases, not on the press.
    hud_ingame_keyboard(ACTION_BACKSPACE, GLFW_PRESS, 0, 0);
    EXPECT_EQ(strlen(chat[CHAT_MAIN][0]), size_t(CHAT_INPUT_MAX));
    for(int i = 0; i < 3; i++)
        hud_ingame_keyboard(ACTION_BACKSPACE, GLFW_REPEAT, 0, 0);
    release(ACTION_BACKSPACE);
    // Three repeats and one release take away four characters: 128 becomes 124.
    EXPECT_EQ(strlen(chat[CHAT_MAIN][0]), size_t(CHAT_INPUT_MAX - 4));
    strcpy(chat[CHAT_MAIN][0], "");
    release(ACTION_BACKSPACE); // nothing to remove
    EXPECT_STREQ(chat[CHAT_MAIN][0], "");
    // While typing the item keys type, they do not switch items.
    release(ACTION_TOOL_1);
    EXPECT_EQ(players[4].held_item, TOOL_GUN);
    // A command goes out as a global chat line.
    strcpy(chat[CHAT_MAIN][0], "/ratio");
    release(ACTION_ENTER);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes[1], CHAT_TYPE_ALL);
    // Three bytes come on top of the text, namely player id, chat type and closing zero: 6 + 3 =
    // 9.
    EXPECT_EQ(sent[0].bytes.size(), strlen("/ratio") + 3);
}

TEST_F(HudKeys, CompletionScoresNamesIdsTeamsAndCommands) {
    players[7].connected = 1;
    snprintf(players[7].name, sizeof(players[7].name), "Zebulon");
    EXPECT_EQ(hud_chat_complete("/he"), "/help");
    EXPECT_EQ(hud_chat_complete("/HE"), "/help");
    EXPECT_EQ(hud_chat_complete("qqq"), "");
    EXPECT_EQ(hud_chat_complete(""), "");
    EXPECT_EQ(hud_chat_complete("Zeb"), "Zebulon");
    EXPECT_EQ(hud_chat_complete("Gr"), "Green");
    // Only the first character is checked, since which command wins for this input is left open.
    std::string star = hud_chat_complete("/*");
    EXPECT_EQ(star[0], '/');
    EXPECT_EQ(hud_chat_complete("#")[0], '#');
    EXPECT_EQ(hud_chat_complete("#7"), "#7");
    // An exact-case prefix beats a case-insensitive one.
    players[9].connected = 1;
    snprintf(players[9].name, sizeof(players[9].name), "zebra");
    // "Zebulon" fits these letters too when case is ignored, so this shows the ranking and not
    // just a match.
    EXPECT_EQ(hud_chat_complete("zeb"), "zebra");

    // Tab replaces the last word; not when the line would reach 128 characters.
    release(ACTION_CHAT_GLOBAL);
    strcpy(chat[CHAT_MAIN][0], "hello Zeb");
    // The score key completes the word while the chat is open.
    release(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "hello Zebulon");
    std::string longline(118, 'x');
    longline += " Zeb"; // 122 + 7 = 129
    strcpy(chat[CHAT_MAIN][0], longline.c_str());
    release(ACTION_VIEW_SCORE);
    EXPECT_EQ(chat[CHAT_MAIN][0], longline);
}

TEST_F(HudKeys, ExitPromptTogglesNoClosesYesLeaves) {
    release(ACTION_QUIT_GAME);
    EXPECT_EQ(hud_exit_prompt, 1);
    release(ACTION_QUIT_GAME);
    EXPECT_EQ(hud_exit_prompt, 0);
    release(ACTION_NO); // nothing to close
    EXPECT_EQ(hud_exit_prompt, 0);
    release(ACTION_QUIT_GAME);
    release(ACTION_NO);
    EXPECT_EQ(hud_exit_prompt, 0);
    EXPECT_EQ(chat_input_mode, 0);

    // Yes with the prompt leaves for the server list; its requests go to a dead loopback port.
    setenv("TORVANE_LAN_TARGET", "127.0.0.1:9", 1);
    setenv("TORVANE_SERVERLIST_URL", "http://127.0.0.1:9/list", 1);
    setenv("TORVANE_VERSION_URL", "http://127.0.0.1:9/version", 1);
    // Set by hand so that the check after the yes key sees a real change of screen.
    hud_active = &hud_ingame;
    release(ACTION_QUIT_GAME);
    release(ACTION_YES);
    EXPECT_EQ(hud_active, &hud_serverlist);
    // The requests belong to the server list screen, which is not closed here; they are freed by
    // hand and the pointers cleared so that nothing later uses them again.
    http_request_free(serverlist_screen.request);
    http_request_free(serverlist_screen.version_request);
    serverlist_screen.request = serverlist_screen.version_request = nullptr;
    hud_active = nullptr;
}

TEST_F(HudKeys, VolumeKeysClampAndReport) {
    TempDir dir(true);
    sound_init();
    // Without a working sound device the gain read back below would mean nothing, so the test
    // stops here.
    ASSERT_EQ(sound_enabled, 1) << "is ALSOFT_DRIVERS=null set?";
    struct Case {
        int start, key, expected;
    };
    // The volume runs from 0 to 10. The first and fourth cases push against an end and must stay
    // there, the second and third just reach an end, the last is a plain step.
    const Case cases[] = {{10, ACTION_VOLUME_UP, 10},
                          {9, ACTION_VOLUME_UP, 10},
                          {1, ACTION_VOLUME_DOWN, 0},
                          {0, ACTION_VOLUME_DOWN, 0},
                          {4, ACTION_VOLUME_DOWN, 3}};
    for(const Case& c : cases) {
        settings.volume = c.start;
        release(c.key);
        EXPECT_EQ(settings.volume, c.expected);
        // Starts at a value no volume gives, so a query that fails to fill it in is noticed.
        ALfloat gain = -1;
        alGetListenerf(AL_GAIN, &gain);
        // The listener gain is a tenth of the setting: volume 3 gives 0.3.
        EXPECT_FLOAT_EQ(gain, c.expected * 0.1f);
        // The message is expected in every case, also when the volume was already at its end.
        EXPECT_EQ(std::string(chat[CHAT_MAIN][1]), "Volume: " + std::to_string(c.expected));
        EXPECT_EQ(chat_color[CHAT_MAIN][1], 0x000000FFu);
    }
    sound_deinit();
    settings.volume = 10;
}

TEST_F(HudKeys, PaletteKeysWrapAndResetUnknownColours) {
    Player& p = players[4];
    p.held_item = TOOL_BLOCK;
    auto set = [&](int x, int y) {
        uint32_t c = texture_block_color(x, y);
        // The packed colour holds the first channel in its lowest byte: 0x00332211 gives 0x11,
        // 0x22, 0x33.
        p.block[0] = c & 0xFF, p.block[1] = (c >> 8) & 0xFF, p.block[2] = (c >> 16) & 0xFF;
    };
    auto is = [&](int x, int y) {
        uint32_t c = texture_block_color(x, y);
        return p.block[0] == (c & 0xFF) && p.block[1] == ((c >> 8) & 0xFF) &&
               p.block[2] == ((c >> 16) & 0xFF);
    };
    struct Case {
        int x, y, key, ex, ey;
    };
    // The palette is 8 by 8 and wraps on both axes: left from column 0 lands on 7, up from row 0
    // lands on 7. The last case moves inside the grid without wrapping.
    const Case cases[] = {{0, 2, ACTION_CUBE_COLOR_LEFT, 7, 2},
                          {7, 2, ACTION_CUBE_COLOR_RIGHT, 0, 2},
                          {4, 0, ACTION_CUBE_COLOR_UP, 4, 7},
                          {4, 7, ACTION_CUBE_COLOR_DOWN, 4, 0},
                          {5, 5, ACTION_CUBE_COLOR_RIGHT, 6, 5}};
    for(const Case& c : cases) {
        sent.clear();
        set(c.x, c.y);
        release(c.key);
        EXPECT_TRUE(is(c.ex, c.ey)) << c.x << "," << c.y << " key " << c.key;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, PacketSetColor::id);
        EXPECT_EQ(sent[0].bytes.size(), 4u);
    }
    // A colour outside the palette has no neighbour to move to, so any step falls back to the grey
    // 111.
    p.block[0] = 1, p.block[1] = 2, p.block[2] = 3; // not a palette colour
    release(ACTION_CUBE_COLOR_DOWN);
    EXPECT_EQ(p.block[0], 111);
    EXPECT_EQ(p.block[1], 111);
    EXPECT_EQ(p.block[2], 111);
    // Not holding the block, or not in first person: nothing.
    sent.clear();
    p.held_item = TOOL_GUN;
    release(ACTION_CUBE_COLOR_DOWN);
    p.held_item = TOOL_BLOCK;
    // The block is in hand again here, so the camera mode alone must stop the key.
    camera_set_mode(CAMERAMODE_SPECTATOR);
    release(ACTION_CUBE_COLOR_DOWN);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(p.block[0], 111);
}

TEST_F(HudKeys, ColourSampleTakesTheAimedBlockOrTheFog) {
    // The crosshair lookup and map_set below need the map to exist.
    map_init();
    Player& p = players[4];
    p.held_item = TOOL_BLOCK;
    // The camera looks straight up from above the map: no block under the crosshair.
    camera_x = 10, camera_y = 70, camera_z = 10;
    camera_rot_x = 0, camera_rot_y = 0.01f;
    // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, 0.25 gives
    // 63.75 and so 63.
    fog_color[0] = 0.5f, fog_color[1] = 0.25f, fog_color[2] = 1.0f;
    release(ACTION_CUBE_COLOR_SAMPLE);
    EXPECT_EQ(p.block[0], 127);
    EXPECT_EQ(p.block[1], 63);
    EXPECT_EQ(p.block[2], 255);
    EXPECT_EQ(p.item_switching, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, PacketSetColor::id);
    // Looking along +z at a block three cells away: its colour.
    map_set(10, 30, 13, 0x00332211);
    camera_x = 10.5f, camera_y = 30.5f, camera_z = 10.5f;
    // A quarter turn from straight up makes the view level; with camera_rot_x at 0 it points along
    // +z, from z 10.5 to the block at z 13.
    camera_rot_y = 1.5708f;
    release(ACTION_CUBE_COLOR_SAMPLE);
    // The map is shared with other tests, so the block is taken out again as soon as it has been
    // sampled.
    map_set(10, 30, 13, MAP_AIR);
    EXPECT_EQ(p.block[0], 0x11);
    EXPECT_EQ(p.block[1], 0x22);
    EXPECT_EQ(p.block[2], 0x33);
    // One packet from the fog sample and one from this one; sent is not cleared in between.
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(HudKeys, ItemKeysSwitchInFirstPersonOnly) {
    Player& p = players[4];
    struct Case {
        int key;
        uint8_t item;
    };
    // The order makes each step a real change: the gun is held at the start and comes last, so it
    // is also in hand for the checks that follow.
    for(Case c : {Case{ACTION_TOOL_1, TOOL_SPADE}, Case{ACTION_TOOL_2, TOOL_BLOCK},
                  Case{ACTION_TOOL_4, TOOL_GRENADE}, Case{ACTION_TOOL_3, TOOL_GUN}}) {
        // Cleared each time so that the flag must come from this key and not from the one before.
        p.item_switching = 0;
        release(c.key);
        EXPECT_EQ(p.held_item, c.item);
        EXPECT_EQ(p.item_switching, 1);
    }
    p.item_switching = 0;
    release(ACTION_TOOL_3); // already held
    // Choosing the item already in hand must not start the switch again.
    EXPECT_EQ(p.item_switching, 0);
    hud_ingame_keyboard(ACTION_TOOL_1, GLFW_PRESS, 0, 0); // presses do nothing
    EXPECT_EQ(p.held_item, TOOL_GUN);
    camera_set_mode(CAMERAMODE_SPECTATOR);
    release(ACTION_TOOL_1);
    EXPECT_EQ(p.held_item, TOOL_GUN);
}

TEST_F(HudKeys, MenusJoinOrChangeSideWithTheRightPackets) {
    // The join request: id, team, weapon, held item, kills, colour, then the name "Dana".
    auto join = [&](uint8_t team, uint8_t weapon) {
        // Kills take four bytes, so the request is 16 bytes long: 4 for id, team, weapon and item,
        // 4 for kills, 3 for colour and 5 for "Dana" with its closing zero.
        return std::vector<uint8_t>{4,   team, weapon, TOOL_GUN, 0,   0,   0,   0,
                                    111, 111,  111,    'D',      'a', 'n', 'a', 0};
    };
    // Not yet joined while connected: team then weapon sends the join; the menus stay open.
    connection.connected = 1;
    hud_ingame_open_team_menu();
    // Before joining, the menu's own key must not close it, as the player still has to choose.
    release(ACTION_CHANGE_TEAM);
    EXPECT_EQ(hud_select_mode, SELECT_TEAM);
    release(ACTION_TOOL_2);
    EXPECT_EQ(hud_select_mode, SELECT_WEAPON);
    EXPECT_EQ(hud_selected_team, 1);
    // The team choice is only remembered for now; the request goes out once the weapon is known.
    EXPECT_TRUE(sent.empty());
    release(ACTION_CHANGE_WEAPON);
    EXPECT_EQ(hud_select_mode, SELECT_WEAPON);
    // The item keys pick menu entries by position: the third weapon is the shotgun, and in the
    // team menu the third entry is spectator.
    release(ACTION_TOOL_3);
    EXPECT_EQ(hud_select_mode, SELECT_NONE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, PacketExistingPlayer::id);
    EXPECT_EQ(sent[0].bytes, join(1, WEAPON_SHOTGUN));
    // Spectating joins at once, without the weapon menu.
    sent.clear();
    hud_ingame_open_team_menu();
    release(ACTION_TOOL_3);
    EXPECT_EQ(hud_select_mode, SELECT_NONE);
    ASSERT_EQ(sent.size(), 1u);
    // No weapon was chosen, so the request carries the rifle.
    EXPECT_EQ(sent[0].bytes, join(TEAM_SPECTATOR, WEAPON_RIFLE));

    // In the game: the keys open the menus, a choice sends a change, the key closes.
    connection.logged_in = 1;
    sent.clear();
    release(ACTION_CHANGE_TEAM);
    EXPECT_EQ(hud_select_mode, SELECT_TEAM);
    release(ACTION_TOOL_1); // a team choice, not an item switch
    EXPECT_EQ(players[4].held_item, TOOL_GUN);
    EXPECT_EQ(hud_select_mode, SELECT_NONE);
    release(ACTION_CHANGE_WEAPON);
    release(ACTION_TOOL_2);
    release(ACTION_CHANGE_TEAM);
    release(ACTION_TOOL_3);
    // One packet each for team 0, the SMG and spectator, in the order of the keys; opening a menu
    // sends nothing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, PacketChangeTeam::id);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{4, 0}));
    EXPECT_EQ(sent[1].id, PacketChangeWeapon::id);
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{4, WEAPON_SMG}));
    EXPECT_EQ(sent[2].bytes, (std::vector<uint8_t>{4, TEAM_SPECTATOR}));
    release(ACTION_CHANGE_WEAPON);
    release(ACTION_CHANGE_WEAPON);
    EXPECT_EQ(hud_select_mode, SELECT_NONE);
    // Offline the menus close with their key too.
    connection.connected = connection.logged_in = 0;
    release(ACTION_CHANGE_TEAM);
    release(ACTION_CHANGE_TEAM);
    EXPECT_EQ(hud_select_mode, SELECT_NONE);
}

TEST_F(HudKeys, OfflineCameraKeysAndSneakReset) {
    const int keys[] = {ACTION_F1, ACTION_F2, ACTION_F3, ACTION_F4};
    for(int i = 0; i < 4; i++) {
        release(keys[i]);
        // The four modes are numbered 0 to 3 in the order of the keys, so the index is the
        // expected mode.
        EXPECT_EQ(camera_mode, i);
    }
    release(ACTION_SNEAK);
    // Offline the sneak key puts the player at the middle of the 512 by 512 map.
    EXPECT_EQ(players[4].pos.x, 256.0f);
    EXPECT_EQ(players[4].pos.y, 63.0f);
    EXPECT_EQ(players[4].pos.z, 256.0f);
    // Connected, the function keys leave the camera alone.
    connection.connected = 1;
    release(ACTION_F1);
    // The loop above ended on F4, so the camera is still in that mode; had F1 worked, it would be
    // the first-person or other mode numbered 0.
    EXPECT_EQ(camera_mode, CAMERAMODE_BODYVIEW);
}

// For checks inside the child process: gtest failures recorded there would not reach the parent,
// so a miss is printed and the parent looks for the word in the output. The child goes on after a
// miss.
#define CHILD_EXPECT(cond)                                                                         \
    do {                                                                                           \
        if(!(cond))                                                                                \
            printf("FAIL line %d: %s\n", __LINE__, #cond);                                         \
    } while(0)

TEST_F(HudKeys, PasteNeedsAModifierAndStopsAtTheLimit) {
    TempDir dir;
    // The window and the settings it needs are set up in the child, which keeps them out of the
    // other tests.
    ChildResult r = run_in_fresh_process([] {
        settings_set_defaults();
        config_reload();
        window_init();
        GLFWwindow* w = window_handle();
        glfwSetClipboardString(w, "vex://127.0.0.1:32887");
        chat_input_mode = 1;
        strcpy(chat[CHAT_MAIN][0], "at ");
        release(ACTION_PASTE); // no modifier: nothing
        CHILD_EXPECT(strcmp(chat[CHAT_MAIN][0], "at ") == 0);
        release(ACTION_PASTE, GLFW_MOD_CONTROL);
        CHILD_EXPECT(strcmp(chat[CHAT_MAIN][0], "at vex://127.0.0.1:32887") == 0);
        std::string full(120, 'y');
        strcpy(chat[CHAT_MAIN][0], full.c_str());
        // A repeat pastes as well, and shift counts as a modifier like control. The clipboard text
        // has 21 characters, but behind 120 there is room for 8.
        hud_ingame_keyboard(ACTION_PASTE, GLFW_REPEAT, GLFW_MOD_SHIFT, 0);
        CHILD_EXPECT(strlen(chat[CHAT_MAIN][0]) == size_t(CHAT_INPUT_MAX));
        // The exit prompt frees the cursor and closing it captures it again.
        chat_input_mode = 0;
        release(ACTION_QUIT_GAME);
        CHILD_EXPECT(glfwGetInputMode(w, GLFW_CURSOR) == GLFW_CURSOR_NORMAL);
        release(ACTION_NO);
        CHILD_EXPECT(glfwGetInputMode(w, GLFW_CURSOR) == GLFW_CURSOR_DISABLED);
        window_deinit();
        // Printed last, so its absence tells the parent that the child stopped early.
        printf("DONE\n");
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DONE"), std::string::npos) << r.output;
    // The exit code alone is not enough, since a missed check in the child does not change it.
    EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

} // namespace
