// Players drawn with the generated models in the demo map: settled by the physics they stand
// with their feet on the ground, their team colours show, and the first-person view model
// appears for every item. Frames go to $TORVANE_TEST_SHOTS when set, for looking at them.
#include "client/handlers.h"
#include "game/player_render.h"

#include "app/frame.h"
#include "core/config.h"
#include "core/file.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/model.h"
#include "game/weapon.h"
#include "render/font.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "support/game_state.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "ui/hud.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr float NOW = 100.0f;
constexpr uint8_t TEAM0[3] = {40, 90, 230};
constexpr uint8_t TEAM1[3] = {40, 190, 50};

class PlayerScene : public GlAssetTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        game_state_reset();
        glext_init();
        font_init();
        map_init();
        chunk_minimap_init();
        if(texture_minimap.name == 0)
            texture_create_buffer(&texture_minimap, MAP_X, MAP_Z, map_minimap);
        chunk_init();
        size_t size = 0;
        uint8_t* data = file_load("maps/demo.vxl", &size);
        ASSERT_TRUE(map_vxl_load(std::span<const uint8_t>(data, size), map_colors));
        free(data);
        teams[0] = {"Blue", TEAM0[0], TEAM0[1], TEAM0[2]};
        teams[1] = {"Green", TEAM1[0], TEAM1[1], TEAM1[2]};
        kv6_init();
        memset(players, 0, sizeof(players));
        player_init();
        local_player.id = 0;
        weapon_reset();
        weapon_set();             // a loaded gun, as after joining
        gamestate.ctf.intels = 0; // nobody carries an intel
        settings.render_distance = 128;
        glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
        find_ground();
    }

    // A flat dry patch of 12 x 8 columns near the map centre: x0, z0 and the top block g.
    void find_ground() {
        for(int r = 0; r < 200 && ground < 0; r += 4)
            for(int z = 256 - r; z <= 256 + r && ground < 0; z += 4)
                for(int x = 256 - r; x <= 256 + r && ground < 0; x += 4) {
                    int g = top(x, z);
                    bool flat = g >= 2;
                    for(int dz = -3; dz < 12 && flat; dz++)
                        for(int dx = -2; dx < 14 && flat; dx++)
                            flat = top(x + dx, z + dz) == g;
                    if(flat) {
                        x0 = x, z0 = z, ground = g;
                    }
                }
        ASSERT_GE(ground, 0) << "no flat patch in the demo map";
    }
    static int top(int x, int z) {
        for(int y = MAP_Y - 1; y >= 0; y--)
            if(map_get(x, y, z) != MAP_AIR)
                return y;
        return -1;
    }

    // A living player dropped above (x, z) and left to fall until it rests on the ground.
    Player* place(int id, float x, float z, uint8_t team, uint8_t keys) {
        Player* p = &players[id];
        player_reset(p);
        p->connected = 1;
        p->alive = 1;
        p->team = team;
        p->weapon = WEAPON_RIFLE;
        p->input_keys = keys;
        snprintf(p->name, sizeof(p->name), "Player%d", id);
        p->pos = p->eye = {x, ground + 4.0f, z};
        p->orientation = p->orientation_smooth = {0, 0, 1};
        p->airborne = 1;
        for(int i = 0; i < 240; i++) {
            const float dt = 1.0f / 60;
            player_frame_to_physics(p);
            p->velocity.z = (p->velocity.z + dt) / (dt + 1);
            player_move(p, dt, NOW);
            player_frame_to_world(p);
        }
        p->velocity = {0, 0, 0};
        p->leg_swing_time = NOW;
        return p;
    }

    // A corpse drops until its position would enter a block (the body's fall).
    static void fall(Player* p) {
        const float dt = 1.0f / 60;
        for(int i = 0; i < 240; i++) {
            p->velocity.y -= dt;
            const Vector3f t{p->pos.x + p->velocity.x * dt * 32, p->pos.y + p->velocity.y * dt * 32,
                             p->pos.z + p->velocity.z * dt * 32};
            if(map_get(int(t.x), int(t.y), int(t.z)) == MAP_AIR)
                p->pos = t;
            else
                p->velocity = {p->velocity.x * 0.36f, p->velocity.y * -0.36f,
                               p->velocity.z * 0.36f};
        }
    }

    // Meshes the whole map (the nearest chunks first) and sets up the camera's matrices.
    void camera(float x, float y, float z, float tx, float ty, float tz) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        chunk_rebuild_all();
        while(chunk_work_pending() && std::chrono::steady_clock::now() < limit) {
            chunk_update_all(x, z);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        camera_x = x, camera_y = y, camera_z = z;
        const float dx = tx - x, dy = ty - y, dz = tz - z;
        camera_rot_x = std::atan2(dx, dz);
        camera_rot_y = std::acos(dy / std::sqrt(dx * dx + dy * dy + dz * dz));
        glViewport(0, 0, width, height);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_select(matrix_projection);
        matrix_identity();
        matrix_perspective(70, float(width) / height, 0.1f, 320);
        matrix_upload_projection();
        matrix_select(matrix_view);
        matrix_identity();
        matrix_look_at(x, y, z, tx, ty, tz, 0, 1, 0);
        matrix_select(matrix_model);
        matrix_identity();
        matrix_upload();
        const float light[4] = {0, -1, 1, 0};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        camera_extract_frustum();
        fog_enable(camera_x, camera_z, 128);
        glShadeModel(GL_FLAT);
        chunk_render_visible(camera_x, camera_z, 128);
        kv6_set_light(-1, -1, -1);
        matrix_upload();
    }

    // Draws the players twice (the first call only builds the models) and takes the frame.
    Frame draw_players(std::initializer_list<int> ids, const char* shot) {
        for(int pass = 0; pass < 2; pass++)
            for(int id : ids)
                player_render(&players[id], id, nullptr, true, NOW);
        fog_disable();
        Frame f = read_frame();
        save_frame(f, shot);
        return f;
    }

    // The first-person view model as the frame draws it; returns the pixels of the window's
    // lower right quarter that it changed.
    int view_model(Player* p, const char* shot) {
        local_player.id = uint8_t(p - players);
        camera_set_mode(CAMERAMODE_FPS);
        const float h = player_height(p);
        const Vector3f o = p->orientation_smooth;
        camera(p->eye.x, p->eye.y + h, p->eye.z, p->eye.x + o.x, p->eye.y + h + o.y,
               p->eye.z + o.z);
        local_player.eye_y = p->eye.y;
        const Frame world = read_frame();
        for(int pass = 0; pass < 2; pass++) {
            glDepthRange(0.0, 0.05);
            matrix_select(matrix_projection);
            matrix_push();
            matrix_translate(0, -0.25f, 0);
            matrix_upload_projection();
            matrix_select(matrix_model);
            player_render(p, local_player.id, nullptr, true, NOW);
            matrix_select(matrix_projection);
            matrix_pop();
            matrix_upload_projection();
            matrix_select(matrix_model);
            glDepthRange(0.0, 1.0);
        }
        fog_disable();
        Frame f = read_frame();
        save_frame(f, shot);
        int changed = 0;
        for(int y = 0; y < f.height / 2; y++)
            for(int x = f.width / 2; x < f.width; x++)
                changed += memcmp(f.at(x, y), world.at(x, y), 3) != 0;
        return changed;
    }

    // Pixels whose hue is near the team colour's (blue, green or red strongest by far).
    static int team_pixels(const Frame& f, int team) {
        int n = 0;
        for(int y = 0; y < f.height; y++)
            for(int x = 0; x < f.width; x++) {
                const uint8_t* c = f.at(x, y);
                if(team == 0 && c[2] > c[0] * 2 + 20 && c[2] > c[1] + 40)
                    n++;
                if(team == 1 && c[1] > c[0] * 2 + 20 && c[1] > c[2] * 2 + 20)
                    n++;
            }
        return n;
    }

    // Ready for display(): settings at the window's size, no keys held, no chat typing.
    void ready_for_display() {
        settings_set_defaults();
        settings.xres = width, settings.yres = height;
        memset(key_state, 0, sizeof(key_state));
        chat_input_mode = 0;
    }
    // A whole frame of the active screen; the first draw of a model only builds it.
    static Frame displayed() {
        display(0);
        display(0);
        return read_frame();
    }

    int width = 0, height = 0;
    int x0 = 0, z0 = 0, ground = -1;
};

TEST_F(PlayerScene, FeetRestOnTheGround) {
    const float surface = ground + 1.0f;
    Player* standing = place(1, x0 + 0.5f, z0 + 0.5f, 0, 0);
    Player* crouched = place(2, x0 + 3.5f, z0 + 0.5f, 1, PLAYER_KEY_CROUCH);
    for(Player* p : {standing, crouched}) {
        const int id = int(p - players);
        EXPECT_FALSE(p->airborne) << id;
        // Just above the ground the ray along x meets the feet; just below, nothing.
        const Ray above{{p->eye.x - 3, surface + 0.05f, p->eye.z + 0.25f}, {1, 0, 0}};
        const Ray below{{p->eye.x - 3, surface - 0.1f, p->eye.z + 0.25f}, {1, 0, 0}};
        EXPECT_EQ(player_render(p, id, &above, false, NOW), PLAYER_PART_LEGS) << id;
        EXPECT_EQ(player_render(p, id, &below, false, NOW), 0) << id;
    }
}

TEST_F(PlayerScene, PlayersOfBothTeamsInEveryPosture) {
    camera_set_mode(CAMERAMODE_SPECTATOR);
    const float z = z0 + 2.5f;
    place(1, x0 + 0.5f, z, 0, 0);
    place(2, x0 + 2.5f, z, 1, 0);
    Player* c = place(3, x0 + 4.5f, z, 0, PLAYER_KEY_CROUCH);
    c->held_item = TOOL_SPADE;
    Player* s = place(4, x0 + 6.5f, z, 1, PLAYER_KEY_SPRINT | PLAYER_KEY_UP);
    s->velocity = {0, 0, 0.25f}; // running towards the camera, mid-swing
    s->leg_swing_time = NOW - 0.1f;
    Player* i = place(5, x0 + 8.5f, z, 0, 0);
    i->held_item = TOOL_BLOCK;
    i->block[0] = 220, i->block[1] = 40, i->block[2] = 40;
    i->orientation = i->orientation_smooth = {0, 0, -1}; // the back, carrying the intel
    gamemode = GAMEMODE_CTF;
    gamestate.ctf.intels = INTEL_TEAM2_HELD;
    gamestate.ctf.team_2_intel.carrier = 5;
    Player* d = place(6, x0 + 10.5f, z, 1, 0);
    d->alive = 0;
    fall(d);
    camera(x0 + 5.5f, ground + 3.2f, z + 7.5f, x0 + 5.5f, ground + 1.8f, z);
    Frame f = draw_players({1, 2, 3, 4, 5, 6}, "players_row");
    EXPECT_GT(team_pixels(f, 0), 500);
    EXPECT_GT(team_pixels(f, 1), 500);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // In profile, facing along the row, a little closer.
    for(int id : {1, 2, 3, 4, 5, 6})
        players[id].orientation = players[id].orientation_smooth = {1, 0, 0};
    s->velocity = {0.25f, 0, 0};
    camera(x0 + 5.5f, ground + 2.6f, z + 5.0f, x0 + 5.5f, ground + 1.6f, z);
    draw_players({1, 2, 3, 4, 5, 6}, "players_profile");
}

TEST_F(PlayerScene, ViewModelHoldsEachItem) {
    Player* p = place(7, x0 + 5.5f, z0 + 0.5f, 0, 0);
    p->orientation = p->orientation_smooth = {0, -0.1f, 0.995f};
    p->block[0] = 40, p->block[1] = 200, p->block[2] = 220;
    struct Item {
        uint8_t tool, weapon;
        const char* shot;
    };
    const Item items[] = {
        {TOOL_SPADE, 0, "view_spade"},
        {TOOL_BLOCK, 0, "view_block"},
        {TOOL_GUN, WEAPON_RIFLE, "view_rifle"},
        {TOOL_GUN, WEAPON_SMG, "view_smg"},
        {TOOL_GUN, WEAPON_SHOTGUN, "view_shotgun"},
        {TOOL_GRENADE, 0, "view_grenade"},
    };
    for(const Item& it : items) {
        p->held_item = it.tool;
        p->weapon = it.weapon;
        // The item shows in the lower right quarter of the window.
        EXPECT_GT(view_model(p, it.shot), 1000) << it.shot;
    }
    // Aiming the gun in first person hides it.
    p->held_item = TOOL_GUN;
    p->input_buttons = PLAYER_BUTTON_SECONDARY;
    EXPECT_EQ(view_model(p, "view_aiming"), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace

namespace {

hud world_only = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0};
hud with_view_model = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1};

// The frame draws the view model where the screen asks for it, in front of the world.
TEST_F(PlayerScene, FrameDrawsTheViewModel) {
    ready_for_display();
    hud* saved = hud_active;
    Player* p = place(0, x0 + 5.5f, z0 + 0.5f, 0, 0);
    p->item_showup = p->item_disabled = -10;
    camera_set_mode(CAMERAMODE_FPS);
    camera_rot_x = 0, camera_rot_y = 1.75f; // along +z, a little down
    chunk_rebuild_all();
    for(int i = 0; i < 2000 && chunk_work_pending(); i++) {
        chunk_update_all(p->pos.x, p->pos.z);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    auto frame = [&](hud* screen) {
        hud_active = screen;
        return displayed();
    };
    const Frame world = frame(&world_only);
    const Frame shown = frame(&with_view_model);
    save_frame(shown, "frame_view_model");
    int changed = 0;
    for(int y = 0; y < height / 2; y++)
        for(int x = width / 2; x < width; x++)
            changed += memcmp(shown.at(x, y), world.at(x, y), 3) != 0;
    EXPECT_GT(changed, 1000);
    EXPECT_EQ(memcmp(shown.at(width / 4, height * 3 / 4), world.at(width / 4, height * 3 / 4), 3),
              0)
        << "the rest of the view is the same";
    hud_active = saved;
}

// Outside first person the local player looks exactly as another player would: its corpse in
// the body view, nothing of a spectator; the view model is not drawn there.
TEST_F(PlayerScene, OtherCamerasSeeTheLocalPlayerAsOthersDo) {
    ready_for_display();
    hud* saved = hud_active;
    hud_active = &with_view_model;
    Player* self = place(0, x0 + 5.5f, z0 + 3.5f, 0, 0);
    self->item_showup = self->item_disabled = -10;
    camera(x0 + 5.5f, ground + 3, z0 + 8.5f, x0 + 5.5f, ground + 1, z0 + 3.5f);
    auto same = [&](const Frame& a, const Frame& b) {
        int differ = 0;
        for(int y = 0; y < height; y++)
            for(int x = 0; x < width; x++)
                differ += memcmp(a.at(x, y), b.at(x, y), 3) != 0;
        return differ;
    };

    // The body view on the own corpse, and on the same corpse as another player's.
    self->alive = 0;
    fall(self);
    camera_set_mode(CAMERAMODE_BODYVIEW);
    camera_follow = 0;
    camera_rot_x = 3.1415927f, camera_rot_y = 1.9f; // from +z, looking a little down
    const Frame own = displayed();
    save_frame(own, "body_view_own_corpse");
    EXPECT_GT(team_pixels(own, 0), 200) << "the corpse shows";
    players[3] = *self;
    self->connected = 0;
    const Frame other = displayed();
    EXPECT_EQ(same(own, other), 0);

    // A spectator's own record is not drawn at all.
    players[3].connected = 0;
    const Frame empty = displayed();
    *self = players[3];
    self->connected = self->alive = 1;
    self->team = TEAM_SPECTATOR;
    camera_set_mode(CAMERAMODE_SPECTATOR);
    camera_x = x0 + 5.5f, camera_y = ground + 3.0f, camera_z = z0 + 8.5f;
    const Frame spectator = displayed();
    save_frame(spectator, "spectator_view");
    EXPECT_EQ(team_pixels(spectator, 0), 0);
    camera_set_mode(CAMERAMODE_BODYVIEW);
    EXPECT_EQ(same(empty, displayed()), 0);
    hud_active = saved;
}

} // namespace
