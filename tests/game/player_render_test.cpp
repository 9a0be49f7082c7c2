// Player drawing: body parts hit by rays at their drawn places, corpses and the local view
// model never hit, the muzzle point, the crouched posture, and the aim test of player_update.
#include "client/handlers.h"
#include "game/player_render.h"

#include "game/camera.h"
#include "game/model.h"
#include "render/font.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "support/game_state.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "world/map.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int ID = 5; // the player under test; the local player is 0 unless a test says so

class PlayerRender : public GlAssetTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        glext_init();
        kv6_init(); // the generated models of the run folder
        game_state_reset();
        camera_set_mode(CAMERAMODE_FPS);
        gamestate.ctf.intels = 0; // nobody carries an intel
        matrix_select(matrix_model);
        matrix_identity();
        p = &players[ID];
        p->connected = 1;
        p->alive = 1;
        p->team = 0;
        p->held_item = TOOL_GUN;
        p->pos = p->eye = {100.5f, 40.0f, 200.5f};
        look(1, 0, 0);
    }
    void look(float x, float y, float z) { p->orientation = p->orientation_smooth = {x, y, z}; }
    // Parts hit by a ray across the player along z, at height y above eye, x beside eye.
    uint8_t across(float y, float x = 0) {
        const Ray r{{p->eye.x + x, p->eye.y + y, p->eye.z - 5}, {0, 0, 1}};
        return player_render(p, ID, &r, false, NOW);
    }
    static constexpr float NOW = 50.0f;
    Player* p = nullptr;
};

// Height above eye of a model's vertical middle, hung from a point at anchor above eye.
float middle(const kv6_model& m, float anchor) {
    return anchor + m.scale * (0.5f * m.zsiz - m.zpiv);
}

TEST_F(PlayerRender, RaysFindTheBodyParts) {
    const float head = middle(model_playerhead, 0.85f);
    const float torso = middle(model_playertorso, 0.85f);
    // The legs hang from the torso's bottom.
    const float legs = middle(model_playerleg, 0.85f - model_playertorso.zsiz * 0.1f);
    EXPECT_EQ(across(head), PLAYER_PART_HEAD);
    EXPECT_EQ(across(torso) & PLAYER_PART_TORSO, PLAYER_PART_TORSO);
    EXPECT_EQ(across(torso) & (PLAYER_PART_HEAD | PLAYER_PART_LEGS), 0);
    EXPECT_EQ(across(legs), PLAYER_PART_LEGS);
    EXPECT_EQ(across(head + 2), 0) << "above the head";
    EXPECT_EQ(across(head, 1.0f), 0) << "beside the player";
    // A ray down through one leg crosses all four parts.
    const Ray down{{p->eye.x, p->eye.y + 5, p->eye.z + 0.25f}, {0, -1, 0}};
    EXPECT_EQ(player_render(p, ID, &down, false, NOW), 15);
    EXPECT_EQ(player_render(p, ID, nullptr, false, NOW), 0) << "no ray, no test";
}

TEST_F(PlayerRender, PartsTurnWithTheLookDirection) {
    // Looking along z, a ray along z meets the head front to back; a ray along x at the
    // head's height just beside the narrow side misses it.
    look(0, 0, 1);
    const float head = middle(model_playerhead, 0.85f);
    EXPECT_EQ(across(head), PLAYER_PART_HEAD);
    const float half = model_playerhead.scale * model_playerhead.xsiz / 2;
    const Ray side{{p->eye.x + half + 0.05f, p->eye.y + head, p->eye.z - 5}, {0, 0, 1}};
    EXPECT_EQ(player_render(p, ID, &side, false, NOW), 0);
}

TEST_F(PlayerRender, CrouchedLegsArePulledUp) {
    const float feet = 0.85f - model_playertorso.zsiz * 0.1f -
                       model_playerleg.scale * (model_playerleg.zpiv - 0.5f);
    EXPECT_EQ(across(feet) & PLAYER_PART_LEGS, PLAYER_PART_LEGS);
    p->input_keys = PLAYER_KEY_CROUCH;
    EXPECT_EQ(across(feet) & PLAYER_PART_LEGS, 0);
    // The crouched legs hang from 0.6 of the torso height below the anchor, pulled back.
    const float crouched = middle(model_playerlegc, 0.79999995f - model_playertorsoc.zsiz * 0.06f);
    const Ray r{{p->eye.x - 5, p->eye.y + crouched, p->eye.z - 0.25f}, {1, 0, 0}};
    EXPECT_EQ(player_render(p, ID, &r, false, NOW) & PLAYER_PART_LEGS, PLAYER_PART_LEGS);
}

TEST_F(PlayerRender, CorpsesAreNeverHit) {
    p->alive = 0;
    for(float y = -3; y <= 2; y += 0.25f) {
        EXPECT_EQ(across(y), 0) << y;
        const Ray down{{p->pos.x, p->pos.y + 5, p->pos.z}, {0, -1, 0}};
        EXPECT_EQ(player_render(p, ID, &down, false, NOW), 0);
    }
}

TEST_F(PlayerRender, LocalFirstPersonViewIsNeverHit) {
    local_player.id = ID;
    const float eye = player_height(p);
    // From the camera in any direction, and across the body from outside.
    const Vector3f dirs[] = {{1, 0, 0}, {0, -1, 0}, {1, -1, 0}, {-1, -0.5f, 0.2f}, {0, 0, 1}};
    for(const Vector3f& d : dirs) {
        const Ray r{{p->eye.x, p->eye.y + eye, p->eye.z}, d};
        EXPECT_EQ(player_render(p, ID, &r, false, NOW), 0);
    }
    for(float y = -2; y <= 2; y += 0.25f)
        EXPECT_EQ(across(y), 0) << y;
    // The same record seen from another camera mode is a body again.
    camera_set_mode(CAMERAMODE_BODYVIEW);
    EXPECT_NE(across(middle(model_playerhead, eye)), 0);
}

TEST_F(PlayerRender, MuzzleInFrontAlongTheLook) {
    const Vector3f looks[] = {
        {1, 0, 0}, {0, 0, -1}, {0.6f, 0, 0.8f}, {0.5f, 0.5f, -0.7f}, {-0.3f, -0.9f, 0.3f}};
    for(bool first_person : {false, true}) {
        local_player.id = first_person ? ID : 0;
        for(const Vector3f& l : looks) {
            look(l.x, l.y, l.z);
            player_render(p, ID, nullptr, false, NOW);
            const float n = std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
            const Vector3f o{l.x / n, l.y / n, l.z / n};
            const Vector3f e{p->eye.x, p->eye.y + (first_person ? player_height(p) : 0.85f),
                             p->eye.z};
            const Vector3f g{p->gun_pos.x - e.x, p->gun_pos.y - e.y, p->gun_pos.z - e.z};
            const float ahead = g.x * o.x + g.y * o.y + g.z * o.z;
            const float dist = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
            EXPECT_GT(ahead, 0.3f) << o.x << " " << o.y << " " << o.z;
            EXPECT_GT(ahead, 0.7f * dist) << "mostly along the look";
            EXPECT_LT(dist, 1.5f);
            // Casings leave sideways, one block long.
            const Vector3f& c = p->casing_dir;
            EXPECT_NEAR(c.x * o.x + c.y * o.y + c.z * o.z, 0.0f, 1e-4);
            EXPECT_NEAR(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), 1.0f, 1e-4);
        }
    }
}

TEST_F(PlayerRender, StandingStillKeepsTheLegsStraight) {
    // Whatever the swing phase, no horizontal speed means no leg angle: the legs' boxes stay
    // where a fresh swing puts them.
    const float legs = middle(model_playerleg, 0.85f - model_playertorso.zsiz * 0.1f);
    // Just in front of the legs' boxes.
    const float front = model_playerleg.scale * (model_playerleg.ysiz - model_playerleg.ypiv);
    for(float t : {0.0f, 0.1f, 0.25f, 0.4f}) {
        p->leg_swing_time = NOW - t;
        EXPECT_EQ(across(legs), PLAYER_PART_LEGS) << t;
        EXPECT_EQ(across(legs, front + 0.05f), 0) << t;
    }
    // Walking forward at the end of a swing kicks the legs forward and back.
    p->velocity = {0.3f, 0, 0};
    p->leg_swing_time = NOW;
    EXPECT_EQ(across(legs, front + 0.05f), PLAYER_PART_LEGS);
}

TEST_F(PlayerRender, HitScanAndAimUseTheModels) {
    const camera_part_test installed = camera_set_part_test(nullptr);
    camera_set_part_test(installed);
    ASSERT_NE(installed, nullptr) << "installed for the hit scans";
    const float head = middle(model_playerhead, 0.85f);
    EXPECT_EQ(installed(ID, nullptr), 0);
    const Ray r{{p->eye.x, p->eye.y + head, p->eye.z - 5}, {0, 0, 1}};
    EXPECT_EQ(installed(ID, &r), PLAYER_PART_HEAD);

    // The aim test poses the player in view as the drawing pass then draws it.
    font_init();
    camera_set_mode(CAMERAMODE_SPECTATOR);
    camera_x = p->eye.x - 6, camera_y = p->eye.y + head, camera_z = p->eye.z;
    camera_rot_x = 1.5707964f, camera_rot_y = 1.5707964f; // looking along +x, level
    int w = 0, h = 0;
    render_2d_begin(&w, &h);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70, float(w) / h, 0.1f, 320);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    const Vector3f f = camera_forward();
    matrix_look_at(camera_x, camera_y, camera_z, camera_x + f.x, camera_y + f.y, camera_z + f.z, 0,
                   1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    camera_extract_frustum();
    for(int frame = 0; frame < 2; frame++) {
        player_update(0, NOW);
        player_aim_test(NOW);
        player_render_all(NOW);
        EXPECT_EQ(player_aim_id, ID);
        EXPECT_EQ(player_aim_part, 1);
        EXPECT_NEAR(player_aim_distance, std::sqrt(36 + head * head), 0.01f);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    Frame shot = read_frame();
    EXPECT_TRUE(shot.ink(w / 2, h / 2)) << "the head is drawn under the crosshair";
    // Looking away finds nobody.
    camera_rot_x = 4.712389f;
    matrix_select(matrix_view);
    matrix_identity();
    const Vector3f b = camera_forward();
    matrix_look_at(camera_x, camera_y, camera_z, camera_x + b.x, camera_y + b.y, camera_z + b.z, 0,
                   1, 0);
    matrix_select(matrix_model);
    camera_extract_frustum();
    player_update(0, NOW);
    player_aim_test(NOW);
    EXPECT_EQ(player_aim_part, -1);
}

} // namespace
