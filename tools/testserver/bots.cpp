// Bots: server-side players that move with the client's own player physics, follow paths over
// the blocks, look around with sight rays, aim with a reaction time and an error that shrinks
// while they track, fire at the weapon's rate from its clip, reload, dig through walls in
// their way and play the mode. To the clients they are players like any other.
#include "game.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float PI = 3.14159265f;
constexpr float SIGHT_RANGE = 80.0f; // about where the fog hides a player

struct skill {
    double reaction; // seconds from first sight to the first shot
    float aim_error; // radians, standard deviation when the target is first seen
    float turn_rate; // radians per second
};
constexpr skill SKILLS[3] = {
    {0.75, 0.10f, 3.0f}, // easy
    {0.40, 0.05f, 5.0f}, // normal
    {0.20, 0.02f, 8.0f}, // hard
};

struct weapon_facts {
    int clip, reserve;
    double delay;
    int pellets;
    float spread;
};
constexpr weapon_facts WEAPONS[3] = {
    {10, 50, 0.5, 1, 0.006f},
    {30, 120, 0.1, 1, 0.012f},
    {6, 48, 1.0, 8, 0.024f},
};

int bots_made = 0;
// Path searches are the dear part of a tick: one per tick, the other bots wait their turn
// on their old path (a territory changing hands moves every goal at once).
constexpr int SEARCHES_PER_TICK = 1;
int searches_left = SEARCHES_PER_TICK;

const skill& my_skill() {
    return SKILLS[std::min<int>(server.options->difficulty, 2)];
}

float uniform(float lo, float hi) {
    return lo + (hi - lo) * float(server.rng() % 100000) / 100000.0f;
}

float gaussian(float sigma) {
    // Sum of uniforms: close enough to a bell and cheap.
    float s = 0;
    for(int i = 0; i < 4; i++)
        s += uniform(-1, 1);
    return s * 0.5f * sigma;
}

float wrap_angle(float a) {
    while(a > PI)
        a -= 2 * PI;
    while(a < -PI)
        a += 2 * PI;
    return a;
}

// World frame look direction from yaw (around y, 0 along +x) and pitch (up positive).
Vector3f look(float yaw, float pitch) {
    return {std::cos(pitch) * std::cos(yaw), std::sin(pitch), std::cos(pitch) * std::sin(yaw)};
}

wire_vec3 to_wire(Vector3f v, bool position) {
    return position ? wire_vec3{v.x, v.z, 63.0f - v.y} : wire_vec3{v.x, v.z, -v.y};
}

wire_vec3 eye_of(const slot& s) {
    return {s.pos.x, s.pos.y, s.pos.z - 1.1f};
}

// Body parts as boxes around the head reference point (wire axes, z down).
struct part_box {
    uint8_t hit_type;
    float half, top, bottom; // horizontal half size; depths relative to pos.z
};
constexpr part_box PARTS[4] = {
    {HITTYPE_HEAD, 0.35f, -1.5f, -0.6f},
    {HITTYPE_TORSO, 0.45f, -0.6f, 0.8f},
    {HITTYPE_LEGS, 0.4f, 0.8f, 2.25f},
    {HITTYPE_ARMS, 0.75f, -0.6f, 0.5f},
};

// Ray against a box: distance along the (unit) direction, or negative when missed.
float ray_box(wire_vec3 o, wire_vec3 d, wire_vec3 lo, wire_vec3 hi) {
    float t0 = 0, t1 = 1e9f;
    const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
    const float los[3] = {lo.x, lo.y, lo.z}, his[3] = {hi.x, hi.y, hi.z};
    for(int i = 0; i < 3; i++) {
        if(std::fabs(ds[i]) < 1e-9f) {
            if(os[i] < los[i] || os[i] > his[i])
                return -1;
            continue;
        }
        float a = (los[i] - os[i]) / ds[i], b = (his[i] - os[i]) / ds[i];
        if(a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if(t0 > t1)
            return -1;
    }
    return t0;
}

// Whether nothing solid lies between two points.
bool clear_line(wire_vec3 a, wire_vec3 b) {
    wire_block hit;
    return !world_ray_block(a, b, &hit);
}

void tell_input(slot& b) {
    bot_brain& m = b.brain;
    uint8_t id = static_cast<uint8_t>(slot_id(b));
    if(m.body.input_keys != m.sent_keys) {
        m.sent_keys = m.body.input_keys;
        broadcast(PacketInputData{.player_id = id, .keys = m.sent_keys});
    }
    if(m.body.input_buttons != m.sent_buttons) {
        m.sent_buttons = m.body.input_buttons;
        broadcast(PacketWeaponInput{.player_id = id, .buttons = m.sent_buttons});
    }
}

void hold(slot& b, uint8_t item) {
    if(b.held_item == item)
        return;
    b.held_item = item;
    b.brain.body.held_item = item;
    broadcast(PacketSetTool{.player_id = static_cast<uint8_t>(slot_id(b)), .held_item = item});
}

// One shot of every pellet along the bot's look; hits go to the rules.
void fire(slot& b) {
    bot_brain& m = b.brain;
    const weapon_facts& w = WEAPONS[b.weapon];
    wire_vec3 o = eye_of(b);
    wire_vec3 base = to_wire(look(m.yaw, m.pitch), false);
    for(int k = 0; k < w.pellets; k++) {
        float s = w.spread * 2.0f;
        wire_vec3 d{base.x + uniform(-s, s), base.y + uniform(-s, s), base.z + uniform(-s, s)};
        float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x / len, d.y / len, d.z / len};
        float range = 128.0f;
        wire_block block;
        wire_vec3 end{o.x + d.x * range, o.y + d.y * range, o.z + d.z * range};
        if(world_ray_block(o, end, &block)) {
            float bx = float(block.x) + 0.5f - o.x, by = float(block.y) + 0.5f - o.y,
                  bz = float(block.z) + 0.5f - o.z;
            range = std::sqrt(bx * bx + by * by + bz * bz);
        }
        slot* victim = nullptr;
        uint8_t part = 0;
        for(slot& t : server.slots) {
            if(&t == &b || !t.joined || !t.alive)
                continue;
            for(const part_box& p : PARTS) {
                float dist = ray_box(o, d, {t.pos.x - p.half, t.pos.y - p.half, t.pos.z + p.top},
                                     {t.pos.x + p.half, t.pos.y + p.half, t.pos.z + p.bottom});
                if(dist >= 0 && dist < range) {
                    range = dist;
                    victim = &t;
                    part = p.hit_type;
                    break;
                }
            }
        }
        if(victim)
            rules_hit(b, *victim, part);
    }
    m.clip--;
    m.last_shot = server.time;
}

void reload_tick(slot& b) {
    bot_brain& m = b.brain;
    const weapon_facts& w = WEAPONS[b.weapon];
    if(m.reload_done < 0) {
        if(m.clip == 0 && m.reserve > 0)
            m.reload_done = server.time + (b.weapon == WEAPON_SHOTGUN ? 0.5 : 2.5);
        return;
    }
    if(server.time < m.reload_done)
        return;
    int n = b.weapon == WEAPON_SHOTGUN ? 1 : std::min(w.clip - m.clip, m.reserve);
    m.clip += n;
    m.reserve -= n;
    if(b.weapon == WEAPON_SHOTGUN && m.clip < w.clip && m.reserve > 0)
        m.reload_done = server.time + 0.5;
    else
        m.reload_done = -1;
    broadcast(PacketWeaponReload{.player_id = static_cast<uint8_t>(slot_id(b)),
                                 .ammo = static_cast<uint8_t>(m.clip),
                                 .reserve = static_cast<uint8_t>(m.reserve)});
}

// The nearest enemy a ray from the eye reaches, or -1.
int look_around(const slot& b) {
    wire_vec3 eye = eye_of(b);
    int best = -1;
    // On its way out an attacker minds only who comes close; at the enemy base it fights.
    float range = SIGHT_RANGE;
    if(b.brain.pressing && server.options->gamemode == GAMEMODE_CTF) {
        const wire_vec3 intel = server.match.intel[1 - b.team].home;
        float ix = intel.x - eye.x, iy = intel.y - eye.y;
        if(ix * ix + iy * iy > 70.0f * 70.0f)
            range = 22.0f;
    }
    float best_d = range * range;
    for(const slot& t : server.slots) {
        if(!t.joined || !t.alive || !rules_enemies(b, t))
            continue;
        float dx = t.pos.x - eye.x, dy = t.pos.y - eye.y, dz = t.pos.z - eye.z;
        float d2 = dx * dx + dy * dy + dz * dz;
        if(d2 >= best_d)
            continue;
        // Only in front: about the field of view, and no eyes behind; close by it hears them.
        float off = wrap_angle(std::atan2(dy, dx) - b.brain.yaw);
        if(std::fabs(off) > 1.3f && d2 > 64.0f)
            continue;
        if(clear_line(eye, {t.pos.x, t.pos.y, t.pos.z - 1.0f}) ||
           clear_line(eye, {t.pos.x, t.pos.y, t.pos.z + 0.2f})) {
            best = slot_id(t);
            best_d = d2;
        }
    }
    return best;
}

bool near(const slot& a, const slot& b, float distance) {
    float dx = a.pos.x - b.pos.x, dy = a.pos.y - b.pos.y;
    return dx * dx + dy * dy < distance * distance;
}

// Where the mode sends the bot now (wire column).
void choose_goal(slot& b, int* gx, int* gy) {
    const match_state& m = server.match;
    const uint8_t own = b.team, enemy = uint8_t(1 - b.team);
    const int id = slot_id(b);
    if(server.options->gamemode == GAMEMODE_CTF) {
        wire_vec3 to;
        bot_brain& brain = b.brain;
        brain.pressing = false;
        if(m.intel[enemy].carrier != id)
            brain.carrying = false;
        if(m.intel[enemy].carrier == id) {
            // Home over a crossing of its own choice, picked when it took the intel.
            if(!brain.carrying) {
                brain.carrying = true;
                float y = 256.0f + uniform(-110.0f, 110.0f);
                brain.via = {256.0f + 14.0f * std::sin(y / 40.0f), y, 0};
                brain.via_done = false;
            }
            float vx = brain.via.x - b.pos.x, vy = brain.via.y - b.pos.y;
            if(!brain.via_done && vx * vx + vy * vy < 64.0f)
                brain.via_done = true;
            to = brain.via_done ? m.base[own] : brain.via;
            brain.pressing = true;
        } else if(m.intel[own].carrier >= 0 &&
                  (brain.defender || near(b, server.slots[size_t(m.intel[own].carrier)], 70))) {
            to = server.slots[size_t(m.intel[own].carrier)].pos; // chase the carrier
        } else if(brain.defender) {
            // Rounds about the own intel.
            float phase = float(id) + float(server.time) * 0.25f;
            to = {m.intel[own].pos.x + 9.0f * std::cos(phase),
                  m.intel[own].pos.y + 9.0f * std::sin(phase), 0};
        } else {
            // Out over a crossing of its own (the attackers spread), then for the intel.
            float vx = brain.via.x - b.pos.x, vy = brain.via.y - b.pos.y;
            if(!brain.via_done && vx * vx + vy * vy < 64.0f)
                brain.via_done = true;
            to = brain.via_done ? m.intel[enemy].pos : brain.via;
            brain.pressing = true;
        }
        *gx = int(to.x);
        *gy = int(to.y);
        return;
    }
    // Territories: the nearest one the team does not hold, else the nearest one.
    float best = 1e12f;
    for(const territory_state& t : m.territories) {
        float dx = t.pos.x - b.pos.x, dy = t.pos.y - b.pos.y;
        float d = dx * dx + dy * dy + (t.team == own ? 1e8f : 0.0f);
        if(d < best) {
            best = d;
            *gx = int(t.pos.x) + (id % 5) - 2;
            *gy = int(t.pos.y) + (id % 3) - 1;
        }
    }
}

// Starts digging the block ahead at body height.
bool start_dig(slot& b, float dx, float dy) {
    bot_brain& m = b.brain;
    int x = int(b.pos.x + dx * 0.9f), y = int(b.pos.y + dy * 0.9f);
    int feet = int(b.pos.z + 2.25f - 0.05f); // the cell the feet stand in
    for(int z : {feet - 1, feet, feet - 2}) {
        if(z < 1 || z > 62 || !world_solid(x, y, z))
            continue;
        m.dig = {x, y, z};
        m.digging = true;
        m.dig_until = server.time + 1.05; // a heavy dig takes a second
        hold(b, TOOL_SPADE);
        return true;
    }
    return false;
}

void dig_tick(slot& b) {
    bot_brain& m = b.brain;
    float dx = float(m.dig.x) + 0.5f - b.pos.x, dy = float(m.dig.y) + 0.5f - b.pos.y;
    float dz = float(m.dig.z) + 0.5f - (b.pos.z - 1.1f);
    m.yaw = std::atan2(dy, dx);
    m.pitch = std::atan2(-dz, std::sqrt(dx * dx + dy * dy));
    m.body.input_keys = 0;
    m.body.input_buttons = PLAYER_BUTTON_SECONDARY;
    if(server.time < m.dig_until)
        return;
    PacketBlockAction p{.player_id = static_cast<uint8_t>(slot_id(b)),
                        .action = BLOCKACTION_DESTROY_COLUMN,
                        .block = m.dig};
    world_block_action(p, b.color);
    broadcast(p);
    m.digging = false;
    m.body.input_buttons = 0;
    m.progress_at = server.time;
    m.best_distance = 1e9f;
    hold(b, TOOL_GUN);
}

// --bot-builds: a block built at the feet's height one step ahead, or every other time the
// floor block there dug out, as players fortify and dig in; told to every client.
void edit_tick(slot& b) {
    bot_brain& m = b.brain;
    const double every = server.options->bot_builds;
    if(every <= 0 || server.time < m.next_edit)
        return;
    m.next_edit = server.time + every;
    int x = int(b.pos.x + std::cos(m.yaw) * 1.5f), y = int(b.pos.y + std::sin(m.yaw) * 1.5f);
    int feet = int(b.pos.z + 2.25f - 0.05f); // the cell the feet stand in (wire z, down)
    if(x < 0 || x >= 512 || y < 0 || y >= 512 || feet < 1 || feet > 61)
        return;
    bool build = m.edits % 2 == 0;
    if(build && (world_solid(x, y, feet) || !world_solid(x, y, feet + 1)))
        build = false; // nothing to build on: dig instead
    if(!build && !world_solid(x, y, feet + 1))
        return;
    m.edits++;
    hold(b, build ? TOOL_BLOCK : TOOL_SPADE);
    PacketBlockAction p{.player_id = static_cast<uint8_t>(slot_id(b)),
                        .action = build ? BLOCKACTION_BUILD : BLOCKACTION_DESTROY,
                        .block = build ? wire_block{x, y, feet} : wire_block{x, y, feet + 1}};
    world_block_action(p, b.color);
    broadcast(p);
    hold(b, TOOL_GUN);
}

void steer(slot& b, float dt, bool fighting) {
    bot_brain& m = b.brain;
    Player& body = m.body;
    // Drop waypoints already reached; after a detour (a fight) take up the path at the
    // nearest of the next few.
    auto distance2 = [&](size_t i) {
        int c = m.path[i] & PATH_COLUMN;
        float wx = float(c % 512) + 0.5f - b.pos.x, wy = float(c / 512) + 0.5f - b.pos.y;
        return wx * wx + wy * wy;
    };
    if(m.path_next < m.path.size()) {
        size_t nearest = m.path_next;
        for(size_t i = m.path_next + 1; i < std::min(m.path.size(), m.path_next + 8); i++)
            if(distance2(i) < distance2(nearest))
                nearest = i;
        if(nearest != m.path_next) {
            m.path_next = nearest;
            m.best_distance = 1e9f;
        }
    }
    while(m.path_next < m.path.size() && distance2(m.path_next) < 0.6f) {
        m.path_next++;
        m.best_distance = 1e9f;
        m.progress_at = server.time;
    }
    float mx = 0, my = 0;
    bool moving = m.path_next < m.path.size();
    int rise = 0;
    if(moving) {
        int c = m.path[m.path_next] & PATH_COLUMN;
        mx = float(c % 512) + 0.5f - b.pos.x;
        my = float(c / 512) + 0.5f - b.pos.y;
        float d = std::sqrt(mx * mx + my * my);
        mx /= d;
        my /= d;
        int here = world_floor(int(b.pos.x), int(b.pos.y), b.pos.z + 2.25f);
        rise = here - (m.path[m.path_next] >> 18);
        if(d < m.best_distance - 0.1f) {
            m.best_distance = d;
            m.progress_at = server.time;
        }
    }
    if(fighting && m.target >= 0) {
        // Side steps while shooting, closing in when far.
        const slot& t = server.slots[size_t(m.target)];
        float tx = t.pos.x - b.pos.x, ty = t.pos.y - b.pos.y;
        float td = std::sqrt(tx * tx + ty * ty) + 1e-3f;
        if(server.time >= m.next_strafe) {
            m.strafe = -m.strafe;
            m.next_strafe = server.time + uniform(0.6f, 1.8f);
        }
        float sx = -ty / td * m.strafe, sy = tx / td * m.strafe;
        float approach = td > 25.0f ? 0.8f : (td < 8.0f ? -0.4f : 0.0f);
        if(!m.pressing || !moving) {
            mx = sx + tx / td * approach;
            my = sy + ty / td * approach;
            moving = true;
        }
    } else if(moving) {
        m.yaw += std::clamp(wrap_angle(std::atan2(my, mx) - m.yaw), -my_skill().turn_rate * dt,
                            my_skill().turn_rate * dt);
        m.pitch *= 0.9f;
    }
    uint8_t keys = 0;
    if(moving) {
        // The wanted direction split into the keys relative to the look.
        float fx = std::cos(m.yaw), fy = std::sin(m.yaw);
        float forward = mx * fx + my * fy, right = mx * -fy + my * fx;
        if(forward > 0.35f)
            keys |= PLAYER_KEY_UP;
        else if(forward < -0.35f)
            keys |= PLAYER_KEY_DOWN;
        if(right > 0.35f)
            keys |= PLAYER_KEY_RIGHT;
        else if(right < -0.35f)
            keys |= PLAYER_KEY_LEFT;
        if(!fighting && rise <= 0 && m.path.size() - m.path_next > 12 && forward > 0.9f)
            keys |= PLAYER_KEY_SPRINT;
        // A two-block step needs a jump; so does a bot that stopped getting anywhere.
        double stuck = server.time - m.progress_at;
        if(!body.airborne && (rise >= 2 || stuck > 0.7)) {
            body.jump_pending = 1;
            keys |= PLAYER_KEY_JUMP;
        }
        if(stuck > 1.6 && !fighting && start_dig(b, mx, my))
            keys = 0;
        if(stuck > 6.0) {
            m.next_path = server.time; // give the path up
            m.progress_at = server.time;
        }
    }
    body.input_keys = keys;
}

void aim_and_fire(slot& b, float dt) {
    bot_brain& m = b.brain;
    const skill& k = my_skill();
    const slot& t = server.slots[size_t(m.target)];
    wire_vec3 eye = eye_of(b);
    float dx = t.pos.x - eye.x, dy = t.pos.y - eye.y, dz = t.pos.z + 0.1f - eye.z;
    float want_yaw = std::atan2(dy, dx) + m.aim_error_yaw;
    float want_pitch = std::atan2(-dz, std::sqrt(dx * dx + dy * dy)) + m.aim_error_pitch;
    // The error settles while it tracks; new errors are smaller than the first.
    float settle = std::exp(-dt * 1.5f);
    m.aim_error_yaw = m.aim_error_yaw * settle + gaussian(k.aim_error * 0.25f);
    m.aim_error_pitch = m.aim_error_pitch * settle + gaussian(k.aim_error * 0.15f);
    float turn = k.turn_rate * dt;
    float dyaw = wrap_angle(want_yaw - m.yaw), dpitch = want_pitch - m.pitch;
    m.yaw += std::clamp(dyaw * 0.35f, -turn, turn);
    m.pitch += std::clamp(dpitch * 0.35f, -turn, turn);
    m.pitch = std::clamp(m.pitch, -1.4f, 1.4f);
    bool ready = server.time - m.target_seen >= k.reaction && m.reload_done < 0 && m.clip > 0;
    bool on_target = std::fabs(dyaw) < 0.12f && std::fabs(dpitch) < 0.12f;
    if(ready && on_target) {
        m.body.input_buttons |= PLAYER_BUTTON_PRIMARY;
        if(server.time - m.last_shot >= WEAPONS[b.weapon].delay)
            fire(b);
    }
}

void bot_tick(slot& b, float dt) {
    bot_brain& m = b.brain;
    if(!b.alive)
        return;
    if(m.digging) {
        dig_tick(b);
    } else {
        // Sight: a look around ten times a second.
        if(server.time >= m.next_sight) {
            m.next_sight = server.time + 0.1;
            int seen = look_around(b);
            if(seen >= 0) {
                if(seen != m.target) {
                    // Shooting on the move is rougher.
                    float error = my_skill().aim_error * (m.pressing ? 2.5f : 1.0f);
                    m.target = seen;
                    m.target_seen = server.time;
                    m.aim_error_yaw = gaussian(error);
                    m.aim_error_pitch = gaussian(error * 0.6f);
                }
                m.target_lost = server.time;
            } else if(m.target >= 0 && server.time - m.target_lost > 1.0) {
                m.target = -1;
            }
        }
        if(m.target >= 0 && !server.slots[size_t(m.target)].alive)
            m.target = -1;
        bool fighting = m.target >= 0 && server.time - m.target_lost < 0.3;
        int gx = 0, gy = 0;
        choose_goal(b, &gx, &gy);
        int moved_x = gx - m.goal % 512, moved_y = gy - m.goal / 512;
        // A new search now and then, and at once when the goal jumps (an intel taken).
        if((server.time >= m.next_path || moved_x * moved_x + moved_y * moved_y > 36) &&
           searches_left > 0) {
            searches_left--;
            m.path = world_path(int(b.pos.x), int(b.pos.y),
                                world_floor(int(b.pos.x), int(b.pos.y), b.pos.z + 2.25f), gx, gy);
            m.path_next = 0;
            m.goal = gx + 512 * gy;
            m.next_path = server.time + uniform(2.0f, 3.5f);
            m.progress_at = server.time;
            m.best_distance = 1e9f;
        }
        m.body.input_buttons = 0;
        steer(b, dt, fighting);
        if(!fighting)
            edit_tick(b);
        if(fighting)
            aim_and_fire(b, dt);
        reload_tick(b);
    }
    Player& body = m.body;
    body.orientation = look(m.yaw, m.pitch);
    player_local_update(&body, dt, float(server.time));
    b.pos = to_wire(body.pos, true);
    b.orientation = to_wire(body.orientation, false);
    tell_input(b);
    // Fell off the map or into nothing: the rules take it as a fall.
    if(b.pos.z > 66.0f)
        rules_kill(b, b, KILLTYPE_FALL);
}

slot* free_bot_slot() {
    for(int i = TESTSERVER_PLAYERS - 1; i >= 0; i--) {
        slot& s = server.slots[size_t(i)];
        if(!s.peer && !s.bot && !s.joined)
            return &s;
    }
    return nullptr;
}

void remove_bot(slot& b) {
    int id = slot_id(b);
    rules_leave(b);
    b = slot{};
    broadcast(PacketPlayerLeft{.player_id = static_cast<uint8_t>(id)});
}

} // namespace

void bots_add(int count, uint8_t team) {
    for(int i = 0; i < count; i++) {
        slot* b = free_bot_slot();
        if(!b)
            return;
        int n = bots_made++;
        *b = slot{};
        b->bot = true;
        b->stage = STAGE_IN_GAME;
        b->team = team;
        b->weapon = static_cast<uint8_t>(n % 3);
        b->name = "Bot" + std::to_string(n + 1);
        b->color = {.red = static_cast<uint8_t>(60 + 40 * (n % 5)), .green = 90, .blue = 140};
        // Every fourth bot of a side stays home.
        int same = 0;
        for(const slot& s : server.slots)
            same += s.bot && s.team == team ? 1 : 0;
        b->brain.defender = same % 4 == 0;
        rules_spawn(*b);
    }
}

void bots_fill() {
    const int fill = server.options->fill;
    if(fill <= 0)
        return;
    for(uint8_t team = 0; team < 2; team++) {
        int people = 0, bots = 0;
        for(const slot& s : server.slots) {
            if(!s.joined || s.team != team)
                continue;
            (s.bot ? bots : people)++;
        }
        int want = std::max(0, fill - people);
        if(bots < want)
            bots_add(want - bots, team);
        for(int i = TESTSERVER_PLAYERS - 1; i >= 0 && bots > want; i--) {
            slot& s = server.slots[size_t(i)];
            if(s.bot && s.team == team) {
                remove_bot(s);
                bots--;
            }
        }
    }
}

void bot_spawned(slot& b) {
    bot_brain& m = b.brain;
    const weapon_facts& w = WEAPONS[b.weapon];
    bool defender = m.defender;
    m = bot_brain{};
    m.defender = defender;
    if(!defender && uniform(0, 1) < 0.75f) {
        float y = 256.0f + uniform(-110.0f, 110.0f);
        m.via = {256.0f + 14.0f * std::sin(y / 40.0f), y, 0};
        m.via_done = false;
    }
    m.clip = w.clip;
    m.reserve = w.reserve;
    m.yaw = b.team == 1 ? PI : 0;
    m.next_sight = server.time + uniform(0, 0.1f);
    m.next_strafe = server.time;
    // The bots' edits spread over the period rather than all at once.
    m.next_edit = server.time + server.options->bot_builds * (1 + slot_id(b) % 4) / 4.0;
    Player& body = m.body;
    player_reset(&body);
    body.connected = 1;
    body.alive = 1;
    body.team = b.team;
    body.weapon = b.weapon;
    body.held_item = TOOL_GUN;
    // A hair above the spawn point: feet exactly on the floor count as inside it and would
    // block every step; the first physics step lets the body settle.
    body.pos = {b.pos.x, 63.0f - b.pos.z + 0.05f, b.pos.y};
    body.eye = body.pos;
    body.orientation = look(m.yaw, 0);
}

void bots_tick(double dt) {
    searches_left = SEARCHES_PER_TICK;
    for(slot& b : server.slots)
        if(b.bot && b.joined)
            bot_tick(b, float(dt));
}
