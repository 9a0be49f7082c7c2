// Player drawing: the body assembled from voxel models with its animation, the view model,
// name tags, and the ray test of the body parts under the same transforms that draw them.
#include "game/player_render.h"

#include "client/handlers.h"
#include "core/config.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/model.h"
#include "game/weapon.h"
#include "render/font.h"
#include "render/glx.h"
#include "render/matrix.h"

#include <GL/gl.h>

#include <cmath>

namespace {

constexpr float RAD_TO_DEG = 57.297466f;       // the camera angles in degrees
constexpr float NAME_SCALE = 0.0108695654f;    // 64-unit text to about 0.7 blocks
constexpr float NAME_SIZE = 64.0f;             // font size the name is drawn at
constexpr float SPRINT_INTERVAL = 0.38461539f; // leg swing half period while sprinting, s
constexpr float WALK_INTERVAL = 0.5f;
constexpr float ITEM_DELAY = 0.5f; // an item waits this long after item_disabled, s
// Body anchor above eye: standing, and crouched (the float just below 0.8).
constexpr float ANCHOR_STANDING = 0.85f;
constexpr float ANCHOR_CROUCHED = 0.79999995f;

// Installs the part test into the camera's hit scans, which run within the frame: the
// models take the frame's pose.
uint8_t hit_scan_parts(int id, const Ray* ray) {
    return player_render(&players[id], id, ray, false, static_cast<float>(window_frame_time()));
}
const bool part_test_installed = (camera_set_part_test(hit_scan_parts), true);

// Triangle wave of f in [0, 1): −1 at 0, 1 at 0.5, back to −1 at 1.
float triangle(float f) {
    return f < 0.5f ? 4.0f * f - 1.0f : 3.0f - 4.0f * f;
}

float fraction(float v) {
    return v - std::trunc(v);
}

// Degrees about x, then about y, of the spade animation.
struct tool_angles {
    float x = 0, y = 0;
};

tool_angles spade_angles(const Player* p, bool first_person, float now) {
    tool_angles a;
    const float t = now - p->spade_use_timer;
    if((p->spade_use_type == 1 && t > 0.2f) || (p->spade_use_type == 2 && t > 1.0f))
        return a;
    if(first_person) {
        if(p->spade_use_type == 1) {
            a.x = (1.0f - 5.0f * t + std::trunc(5.0f * t)) * 90.0f; // 90 down to 0 in 0.2 s
        } else if(p->spade_use_type == 2) {
            if(t <= 0.4f) { // wind up
                a.x = (2.5f * t - std::trunc(2.5f * t)) * 60.0f;
                a.y = -56.25f * t;
            } else if(t <= 0.7f) { // hold
                a.x = 60.0f;
                a.y = -22.5f;
            } else { // back
                const float u = t - 0.7f;
                a.x = (1.0f - 3.3333335f * u + std::trunc(3.3333335f * u)) * 60.0f;
                a.y = 56.25f * u - 22.5f;
            }
        }
        return a;
    }
    // Other players: only the held buttons are known here.
    float f;
    if(p->input_buttons & PLAYER_BUTTON_PRIMARY)
        f = fraction((now - p->spade_use_timer) * 2.5f);
    else if(p->input_buttons & PLAYER_BUTTON_SECONDARY)
        f = fraction((now - p->spade_use_timer) * 0.5f);
    else
        return a;
    a.x = (triangle(f) + 1.0f) * 30.0f;
    return a;
}

// Offset of the first-person item from its rest position: the gun's kick, the spade's
// thrust, the primed grenade's drift.
Vector3f view_model_offset(const Player* p, float now) {
    Vector3f v{0, 0, 0};
    if(now - p->item_disabled < ITEM_DELAY)
        return v;
    switch(p->held_item) {
        case TOOL_GUN: {
            const float delay = weapon_delay(p->weapon);
            const float since = now - weapon_last_shot();
            if(since < delay && local_player_ammo > 0)
                v.z = weapon_kick(p->weapon) * (since - delay) / delay;
            break;
        }
        case TOOL_SPADE: {
            const float t = now - p->spade_use_timer;
            if(p->spade_use_type == 2 && t <= 1.0f) {
                if(t > 0.4f && t <= 0.7f)
                    v.z = (t - 0.4f) * 2.6666667f;
                else if(t > 0.7f)
                    v.z = (1.0f - t) * 2.6666667f;
            }
            break;
        }
        case TOOL_GRENADE:
            if(p->input_buttons & PLAYER_BUTTON_PRIMARY) {
                v.y = 1.3f * (now - p->primary_press_time);
                v.x = -v.y;
            }
            break;
        default:
            break;
    }
    return v;
}

// One model under the current transform: drawn when asked, tested against the ray.
bool part(kv6_model* model, uint8_t team, const Ray* ray, bool draw) {
    if(draw) {
        matrix_upload();
        kv6_render(model, team);
    }
    return ray && kv6_intersect(model, ray);
}

// Model +z (forward) along the horizontal look direction, +y up.
void face(const Vector3f& o) {
    matrix_point_at(o.x, 0.0f, o.z);
    matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
}

void name_tag(const Player* p) {
    const bool fog = fog_active;
    if(fog)
        fog_disable();
    matrix_push();
    matrix_translate(p->pos.x, p->eye.y + 1.25f + player_height(p), p->pos.z);
    matrix_rotate(camera_rot_x * RAD_TO_DEG + 180.0f, 0.0f, 1.0f, 0.0f);
    matrix_rotate(90.0f - camera_rot_y * RAD_TO_DEG, 1.0f, 0.0f, 0.0f);
    matrix_scale(NAME_SCALE);
    matrix_upload();
    // Fades into the fog colour with the horizontal distance.
    const float dx = camera_x - p->pos.x, dz = camera_z - p->pos.z;
    const float d = std::sqrt(dx * dx + dz * dz) / settings.render_distance;
    const Team& t = teams[p->team & 1];
    glColor3f(fog_color[0] * d + t.red / 255.0f * (1.0f - d),
              fog_color[1] * d + t.green / 255.0f * (1.0f - d),
              fog_color[2] * d + t.blue / 255.0f * (1.0f - d));
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    font_select(FONT_FIXEDSYS);
    font_centered(0.0f, 0.0f, NAME_SIZE, p->name);
    glDisable(GL_ALPHA_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
    matrix_pop();
    // The fog planes are given with the caller's model matrix loaded.
    matrix_upload();
    if(fog)
        fog_enable(camera_x, camera_z, settings.render_distance);
}

kv6_model* held_model(const Player* p) {
    switch(p->held_item) {
        case TOOL_SPADE:
            return &model_spade;
        case TOOL_BLOCK:
            return &model_block;
        case TOOL_GUN:
            return p->weapon == WEAPON_SMG       ? &model_smg
                   : p->weapon == WEAPON_SHOTGUN ? &model_shotgun
                                                 : &model_semi;
        case TOOL_GRENADE:
            return &model_grenade;
        default:
            return nullptr;
    }
}

// The whole drawing and test of one player under the current model matrix.
uint8_t render(Player* p, int id, const Ray* ray, bool draw, float now) {
    const bool local = id == local_player.id;
    const bool first_person = local && camera_mode == CAMERAMODE_FPS;
    const bool crouched = p->input_keys & PLAYER_KEY_CROUCH;
    const bool sprinting = p->input_keys & PLAYER_KEY_SPRINT;
    if(draw)
        kv6_set_light(int(std::floor(p->pos.x)), int(std::floor(p->pos.y)),
                      int(std::floor(p->pos.z)));

    Vector3f o = p->orientation_smooth;
    const float len = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
    if(len > 0) {
        o.x /= len;
        o.y /= len;
        o.z /= len;
    }

    if(draw && camera_mode == CAMERAMODE_SPECTATOR && p->team != TEAM_SPECTATOR)
        name_tag(p);

    if(!p->alive) {
        if(draw) {
            matrix_push();
            matrix_translate(p->pos.x, p->pos.y + 0.25f, p->pos.z);
            face(o);
            part(&model_playerdead, p->team, nullptr, true);
            matrix_pop();
        }
        return 0; // corpses are never hit
    }

    uint8_t hit = 0;
    const float h = local ? player_height(p) : crouched ? ANCHOR_CROUCHED : ANCHOR_STANDING;
    const Vector3f anchor{p->eye.x, p->eye.y + h, p->eye.z};

    // Leg swing: forward and sideways speed against the horizontal look direction.
    float fx = p->orientation.x, fz = p->orientation.z;
    const float flen = std::sqrt(fx * fx + fz * fz);
    float fwd = 0, side = 0;
    if(flen > 0) {
        fx /= flen;
        fz /= flen;
        fwd = (p->velocity.x * fx + p->velocity.z * fz) / (fx * fx + fz * fz);
        // Looking straight along z leaves fx 0: the same split solved from the x component.
        side = fx != 0 ? (p->velocity.z - fz * fwd) / fx : (fx * fwd - p->velocity.x) / fz;
    }
    float swing =
        2.0f * (now - p->leg_swing_time) / (sprinting ? SPRINT_INTERVAL : WALK_INTERVAL) - 1.0f;
    if(!p->leg_swing_forward)
        swing = -swing;

    kv6_model* torso = crouched ? &model_playertorsoc : &model_playertorso;
    kv6_model* leg = crouched ? &model_playerlegc : &model_playerleg;
    if(!first_person) {
        matrix_push();
        matrix_translate(anchor.x, anchor.y, anchor.z);
        matrix_point_at(o.x, o.y, o.z);
        matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
        if(part(&model_playerhead, p->team, ray, draw))
            hit |= PLAYER_PART_HEAD;
        matrix_pop();

        matrix_push();
        matrix_translate(anchor.x, anchor.y, anchor.z - 0.01f);
        face(o);
        if(part(torso, p->team, ray, draw))
            hit |= PLAYER_PART_TORSO;
        matrix_pop();

        const int intel_team = handlers_intel_carried(id);
        if(draw && intel_team >= 0) {
            // On the back, below the torso's top.
            const kv6_model& T = *torso;
            const kv6_model& I = model_intel;
            const float sT = T.scale, c = crouched ? 0.125f : 0.25f;
            matrix_push();
            matrix_translate(anchor.x, anchor.y, anchor.z);
            matrix_point_at(-o.z, 0.0f, o.x);
            matrix_translate(0.5f * sT * float(T.xsiz - I.xsiz),
                             sT * (0.5f * T.zsiz - T.zpiv - c * I.zsiz), sT * (T.ypiv + I.ypiv));
            matrix_scale(sT / I.scale);
            if(crouched)
                matrix_rotate(-45.0f, 1.0f, 0.0f, 0.0f);
            part(&model_intel, uint8_t(intel_team), nullptr, true);
            matrix_pop();
        }

        const float k = crouched ? 0.6f : 1.0f;
        const float lz = crouched ? -float(torso->zsiz) * 0.075f : 0.0f;
        for(int i = 0; i < 2; i++) {
            const float sign = i == 0 ? 1.0f : -1.0f;
            matrix_push();
            matrix_translate(anchor.x, anchor.y, anchor.z);
            face(o);
            matrix_translate(sign * float(torso->xsiz - leg->xsiz) * 0.05f,
                             -float(torso->zsiz) * k * 0.1f, lz);
            matrix_rotate(fwd * 4.0f * 45.0f * sign * swing, 1.0f, 0.0f, 0.0f);
            matrix_rotate(side * 4.0f * 45.0f * sign * swing, 0.0f, 0.0f, 1.0f);
            if(part(leg, p->team, ray, draw))
                hit |= PLAYER_PART_LEGS;
            matrix_pop();
        }
    }

    // Arms and the held item.
    matrix_push();
    matrix_translate(anchor.x, anchor.y, anchor.z);
    if(!first_person)
        matrix_translate(0.0f, (crouched ? 0.1f : 0.0f) - 0.2f, 0.0f);
    matrix_point_at(o.x, o.y, o.z);
    matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
    if(local) {
        if(first_person)
            matrix_translate(0.0f, -0.2f, -0.2f);
        const Vector3f g = first_person ? view_model_offset(p, now) : Vector3f{0, 0, 0};
        // Walking bobs the item back and forth once per second.
        const float speed =
            std::sqrt(p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z);
        const float bob = speed * 4.0f * 0.1f * triangle(fraction(now));
        matrix_translate(g.x, g.y, g.z + bob);
    }
    if(sprinting && !crouched)
        matrix_rotate(45.0f, 1.0f, 0.0f, 0.0f); // lowered
    if(local && now - p->item_disabled < ITEM_DELAY)
        matrix_rotate((p->item_disabled - now) * 90.0f + 45.0f, 1.0f, 0.0f, 0.0f);
    const tool_angles tool =
        p->held_item == TOOL_SPADE ? spade_angles(p, first_person, now) : tool_angles{};
    if(!first_person) {
        matrix_rotate(tool.x, 1.0f, 0.0f, 0.0f);
        matrix_rotate(tool.y, 0.0f, 1.0f, 0.0f);
        if(part(&model_playerarms, p->team, ray, draw))
            hit |= PLAYER_PART_ARMS;
    }
    matrix_translate(-0.34f, 0.0f, 1.0f); // the hand
    if(first_person && p->held_item == TOOL_SPADE && now - p->item_disabled >= ITEM_DELAY) {
        // About the grip, at the top of the handle.
        const float grip = (model_spade.zpiv - model_spade.zsiz) * 0.05f;
        matrix_translate(0.0f, grip, 0.0f);
        matrix_rotate(tool.x, 1.0f, 0.0f, 0.0f);
        matrix_rotate(tool.y, 0.0f, 1.0f, 0.0f);
        matrix_translate(0.0f, -grip, 0.0f);
    }
    kv6_model* item = held_model(p);
    const bool aiming =
        first_person && p->held_item == TOOL_GUN && (p->input_buttons & PLAYER_BUTTON_SECONDARY);
    if(draw && item && !aiming) {
        if(item == &model_block) {
            model_block.red = p->block[0] / 255.0f;
            model_block.green = p->block[1] / 255.0f;
            model_block.blue = p->block[2] / 255.0f;
        }
        part(item, p->team, nullptr, true);
    }
    // The muzzle and the casing ejection direction, in world space.
    float muzzle[4] = {0.1f, 0.0f, -0.3f, 1.0f};
    float beside[4] = {1.1f, 0.0f, -0.3f, 1.0f};
    matrix_vector(muzzle);
    matrix_vector(beside);
    p->gun_pos = {muzzle[0], muzzle[1], muzzle[2]};
    p->casing_dir = {muzzle[0] - beside[0], muzzle[1] - beside[1], muzzle[2] - beside[2]};
    matrix_pop();
    return hit;
}

} // namespace

uint8_t player_render(Player* p, int id, const Ray* ray, bool draw, float now) {
    (void)part_test_installed;
    matrix_select(matrix_model);
    if(draw)
        return render(p, id, ray, true, now);
    // A test alone works in world space, whatever the caller's model matrix holds.
    matrix_push();
    matrix_identity();
    const uint8_t hit = render(p, id, ray, false, now);
    matrix_pop();
    return hit;
}
