// The rules of a match: damage, deaths and respawns, restocking at the tent, capture the intel
// (pickup, carry, drop, return, capture, scores to the limit) and territory control
// (presence moves a territory's progress; full progress changes its owner), game over and a
// new round.
#include "game.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>

namespace {

// Changes the shared match and player slots according to the rules and tells the clients about the
// results. rules_tick drives it: respawns and refills come first, then ctf_tick or tc_tick for the
// chosen mode. Hits arrive separately through rules_hit, which ends in rules_kill when health runs
// out, and a death also drops a carried intel. A win makes end_round stop play until rules_tick
// calls new_round after the pause. Heights come from the loaded world, so world_load has to run
// before rules_reset.
constexpr double RESTOCK_INTERVAL = 15.0; // seconds between two refills at a tent
constexpr double ROUND_PAUSE = 8.0;       // from the winning capture to the next round
constexpr float TOUCH = 2.0f;             // horizontal reach for intels and tents
constexpr float TERRITORY_RADIUS = 5.0f;  // presence on a territory

// Damage per hit, by weapon and hit type (torso, head, arms, legs); shotgun values are per
// pellet. The spade does the same for everyone.
constexpr int DAMAGE[3][4] = {
    {50, 100, 35, 35}, // rifle
    {25, 65, 18, 18},  // SMG
    {20, 30, 12, 12},  // shotgun
};
// Two spade hits kill a player at full health: 100 to 45, then below zero.
constexpr int SPADE_DAMAGE = 55;

// Takes the height of the column that contains the point, so 96.5 looks up column 96. The result
// is valid for the world loaded at the time of the call.
wire_vec3 ground(float x, float y) {
    return {x, y, float(world_top(int(x), int(y)))};
}

// Squared distance, to be compared with a squared reach; this spares the square root.
float horizontal2(wire_vec3 a, wire_vec3 b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// The feet of a standing player.
wire_vec3 feet(const slot& s) {
    // z grows downwards, so adding moves to the feet. rules_spawn uses the same 2.25 in reverse:
    // on ground at 60 the position is 57.75 and the feet are at 60 again.
    return {s.pos.x, s.pos.y, s.pos.z + 2.25f};
}

// A cylinder around the point: strictly closer than reach on the horizontal plane and less than
// 3.5 in height. With a reach of 2, a distance of 1.9 touches (3.61 < 4) and exactly 2 does not.
bool touches(const slot& s, wire_vec3 point, float reach) {
    wire_vec3 f = feet(s);
    return horizontal2(f, point) < reach * reach && std::fabs(f.z - point.z) < 3.5f;
}

match_state& match() {
    return server.match;
}

// A line about the match: to the log, and in a headless match to the standard output with
// the match time, where it forms the match's record.
template <class... A> void event(const char* fmt, A... args) {
    // snprintf cuts longer lines to 255 characters and still terminates them.
    char line[256];
    snprintf(line, sizeof(line), fmt, args...);
    if(server.options->simulate >= 0)
        printf("%9.3f %s\n", server.time, line);
    else
        log_info("%s", line);
}

// Health is set here for everyone, but ammunition is kept in two places: a bot's in its brain,
// which is filled directly, and a client's on its own side, which PacketRestock tells it to
// refill. Storing the time starts the wait for the next refill at a tent.
void restock(slot& s) {
    s.health = 100;
    s.restocked_at = server.time;
    if(s.bot) {
        s.brain.reload_done = -1;
        s.brain.clip = s.weapon == WEAPON_SMG ? 30 : s.weapon == WEAPON_SHOTGUN ? 6 : 10;
        s.brain.reserve = s.weapon == WEAPON_SMG ? 120 : s.weapon == WEAPON_SHOTGUN ? 48 : 50;
    } else if(s.peer) {
        send(s.peer, PacketRestock{});
    }
}

// Only marks the round as finished; the world and the scores stay until new_round. winner counts
// from 0, the log from 1.
void end_round(uint8_t winner) {
    match_state& m = match();
    // While this is set rules_tick skips respawns, refills and the game mode, and rules_hit
    // ignores hits.
    m.over = true;
    m.restart_at = server.time + ROUND_PAUSE;
    // m.rounds counts finished rounds and is raised in new_round, so + 1 gives the number of the
    // round that just ended.
    event("round %d won by team %d (%d:%d)", m.rounds + 1, winner + 1, m.score[0], m.score[1]);
}

void new_round() {
    match_state& m = match();
    // rules_reset replaces the whole match state, so the totals that run across rounds are saved
    // here and put back afterwards.
    int rounds = m.rounds + 1, kills = m.kills_total, captures = m.captures_total;
    world_load();
    rules_reset();
    m.rounds = rounds;
    m.kills_total = kills;
    m.captures_total = captures;
    for(slot& s : server.slots) {
        s.alive = false;
        // A negative time disarms the respawn in rules_tick, so a client does not spawn from an
        // old death while it reloads the map.
        s.respawn_at = -1;
        if(s.bot) {
            rules_spawn(s);
        } else if(s.peer && s.stage == STAGE_IN_GAME) {
            // The client has to load the fresh map and announce its player again before it is back
            // in the match. Clients still loading are not in STAGE_IN_GAME and are left to their
            // current transfer.
            s.joined = false;
            server_restart_client(s);
        }
    }
    bots_fill(); // the players come back one by one; their bots keep their places meanwhile
    event("round %d starts", rounds + 1);
}

// Does nothing for a slot that carries no intel, so rules_kill and rules_leave call it without
// asking. The slot must still hold its position and name.
void drop_intel(slot& carrier) {
    for(int t = 0; t < 2; t++) {
        intel_state& intel = match().intel[t];
        if(intel.carrier != slot_id(carrier))
            continue;
        intel.carrier = -1;
        // The intel lands on top of the column under the carrier, so it does not hang in the air
        // when the carrier was jumping or falling.
        intel.pos = ground(carrier.pos.x, carrier.pos.y);
        broadcast(
            PacketIntelDrop{.player_id = static_cast<uint8_t>(slot_id(carrier)), .pos = intel.pos});
        event("%s dropped the intel of team %d at %.0f,%.0f", carrier.name.c_str(), t + 1,
              intel.pos.x, intel.pos.y);
    }
}

// intel[t] belongs to team t. A carried intel follows its carrier and may be captured; a loose one
// may be picked up by the other team or returned by its own.
void ctf_tick() {
    match_state& m = match();
    for(int t = 0; t < 2; t++) {
        intel_state& intel = m.intel[t];
        if(intel.carrier >= 0) {
            slot& c = server.slots[size_t(intel.carrier)];
            // Keeps the position current, so a state packet built for a new client shows the
            // carrier's place.
            intel.pos = feet(c);
            if(!touches(c, m.base[c.team], TOUCH + 1.0f))
                continue;
            // Brought home: score, the intel goes back, the carrier is refilled.
            m.score[c.team]++;
            m.captures_total++;
            c.kills += 10;
            // Computed after the score was raised: with a limit of 10, the capture that takes 9 to
            // 10 wins.
            bool winning = m.score[c.team] >= server.options->capture_limit;
            broadcast(PacketIntelCapture{.player_id = static_cast<uint8_t>(intel.carrier),
                                         .winning = static_cast<uint8_t>(winning)});
            event("%s captured the intel of team %d (%d:%d)", c.name.c_str(), t + 1, m.score[0],
                  m.score[1]);
            // Cleared after the capture packet, which still reads the player id from
            // intel.carrier.
            intel.carrier = -1;
            intel.pos = intel.home;
            broadcast(PacketMoveObject{.object_id = static_cast<uint8_t>(t),
                                       .team = static_cast<uint8_t>(t),
                                       .pos = intel.pos});
            restock(c);
            if(winning)
                end_round(c.team);
            continue;
        }
        // The first slot in order that can act wins when several players touch the intel in the
        // same tick. Dead players and spectators are passed over.
        for(slot& s : server.slots) {
            if(!s.joined || !s.alive || s.team > 1 || !touches(s, intel.pos, TOUCH))
                continue;
            if(s.team != t) {
                intel.carrier = slot_id(s);
                broadcast(PacketIntelPickup{.player_id = static_cast<uint8_t>(slot_id(s))});
                event("%s picked up the intel of team %d", s.name.c_str(), t + 1);
                break;
            }
            // An intel within one block of home has nothing to return. The scan then goes on, so a
            // defender standing on it does not hide an enemy in a later slot who can pick it up.
            if(horizontal2(intel.pos, intel.home) > 1.0f) {
                intel.pos = intel.home;
                broadcast(PacketMoveObject{.object_id = static_cast<uint8_t>(t),
                                           .team = static_cast<uint8_t>(t),
                                           .pos = intel.pos});
                event("%s returned the intel of team %d", s.name.c_str(), t + 1);
                break;
            }
        }
    }
}

// A territory moves only while players of exactly one team stand on it and that team does not own
// it yet.
void tc_tick(double dt) {
    match_state& m = match();
    for(size_t i = 0; i < m.territories.size(); i++) {
        territory_state& t = m.territories[i];
        int present[2] = {0, 0};
        for(const slot& s : server.slots)
            if(s.joined && s.alive && s.team <= 1 && touches(s, t.pos, TERRITORY_RADIUS))
                present[s.team]++;
        // 2 stands for no capturing team. An empty, contested or already owned territory keeps
        // this and a rate of 0.
        uint8_t capturing = 2;
        int8_t rate = 0;
        if(present[0] && !present[1] && t.team != 0) {
            capturing = 0;
            rate = static_cast<int8_t>(std::min(present[0], 10));
        } else if(present[1] && !present[0] && t.team != 1) {
            capturing = 1;
            rate = static_cast<int8_t>(std::min(present[1], 10));
        }
        // Another team taking over starts from zero. When everyone leaves, capturing stays 2 here
        // and the progress is kept, so the same team resumes where it stopped.
        if(capturing != 2 && capturing != t.capturing) {
            t.capturing = capturing;
            t.progress = 0;
        }
        // Sent when the rate changes and not every tick, because the clients advance the bar
        // themselves; a rate of 0 stops it.
        if(rate != t.rate) {
            t.rate = rate;
            broadcast(PacketProgressBar{.territory = static_cast<uint8_t>(i),
                                        .team = t.capturing,
                                        .rate = rate,
                                        .progress = t.progress});
        }
        if(!rate)
            continue;
        // The clients draw the bar advancing by rate × 0.05 per second.
        t.progress += float(rate) * 0.05f * float(dt);
        // One player needs 1 / 0.05 = 20 seconds, two need 10, and ten or more need 2.
        if(t.progress < 1.0f)
            continue;
        t.team = t.capturing;
        t.progress = 0;
        // Matches what the next tick computes for players on their own territory, so no further
        // progress packet follows the capture.
        t.rate = 0;
        bool winning = std::all_of(m.territories.begin(), m.territories.end(),
                                   [&](const territory_state& o) { return o.team == t.team; });
        m.captures_total++;
        // Scores are counted anew as territories held, because a capture may take one away from
        // the other team as well as add one.
        for(uint8_t team = 0; team < 2; team++)
            m.score[team] = static_cast<uint8_t>(
                std::count_if(m.territories.begin(), m.territories.end(),
                              [&](const territory_state& o) { return o.team == team; }));
        broadcast(PacketTerritoryCapture{
            .territory = static_cast<uint8_t>(i), .winning = winning, .team = t.team});
        event("team %d took territory %zu", t.team + 1, i);
        if(winning)
            end_round(t.team);
    }
}

} // namespace

// The spade is handled first because it has no column in the table. Unknown weapons and hit types
// give 0, which keeps the lookup inside the array and makes rules_hit ignore the hit.
int rules_damage(uint8_t weapon, uint8_t hit_type) {
    if(hit_type == HITTYPE_SPADE)
        return SPADE_DAMAGE;
    if(weapon > WEAPON_SHOTGUN || hit_type > HITTYPE_LEGS)
        return 0;
    return DAMAGE[weapon][hit_type];
}

// Spectators have a team number above 1 and are nobody's enemy.
bool rules_enemies(const slot& a, const slot& b) {
    return a.team <= 1 && b.team <= 1 && a.team != b.team;
}

// Starts every score, counter and flag afresh, so new_round must save what should survive. Each
// base lies 8 blocks from its intel's home, towards the middle: 104.5 beside 96.5 and 408.5 beside
// 416.5.
void rules_reset() {
    match_state& m = match();
    m = match_state{};
    m.intel[0].home = ground(96.5f, 256.5f);
    m.intel[1].home = ground(416.5f, 256.5f);
    m.intel[0].pos = m.intel[0].home;
    m.intel[1].pos = m.intel[1].home;
    m.base[0] = ground(104.5f, 256.5f);
    m.base[1] = ground(408.5f, 256.5f);
    for(int i = 0; i < TERRITORIES; i++) {
        territory_state& t = m.territories[size_t(i)];
        t.pos = ground(32.5f + 64.0f * float(i), 256.5f);
        // Indices 0 to 2 start with team 0, 3 and 4 start neutral, and higher ones start with team
        // 1.
        t.team = i < 3 ? 0 : (i > 4 ? 1 : 2);
    }
}

// The same match for everyone except player_id, which tells the receiver its own slot.
PacketStateData rules_state_packet(const slot& s) {
    const match_state& m = match();
    PacketStateData p;
    p.player_id = static_cast<uint8_t>(slot_id(s));
    p.fog = {.red = 128, .green = 232, .blue = 255};
    p.team_1_color = {.red = 44, .green = 117, .blue = 179};
    p.team_2_color = {.red = 137, .green = 179, .blue = 44};
    p.team_1_name = wire_name<10>("Blue");
    p.team_2_name = wire_name<10>("Green");
    p.gamemode = server.options->gamemode;
    if(p.gamemode == GAMEMODE_CTF) {
        p.ctf.team_1_score = m.score[0];
        p.ctf.team_2_score = m.score[1];
        p.ctf.capture_limit = server.options->capture_limit;
        packet_intel* intels[2] = {&p.ctf.team_1_intel, &p.ctf.team_2_intel};
        for(int t = 0; t < 2; t++) {
            intels[t]->held = m.intel[t].carrier >= 0;
            // The carrier is -1 when nobody holds the intel; it is raised to 0 to fit the byte,
            // and held tells whether it counts.
            intels[t]->carrier = static_cast<uint8_t>(std::max(m.intel[t].carrier, 0));
            intels[t]->pos = m.intel[t].pos;
            if(intels[t]->held)
                p.ctf.intels |= t == 0 ? INTEL_TEAM1_HELD : INTEL_TEAM2_HELD;
        }
        p.ctf.team_1_base = m.base[0];
        p.ctf.team_2_base = m.base[1];
        if(server.options->nan_intel) {
            // What servers send when nobody carries an intel: a holder byte, then 0xFF.
            for(packet_intel* intel : intels)
                if(!intel->held)
                    intel->pos = {std::bit_cast<float>(0xFFFFFF00u),
                                  std::bit_cast<float>(0xFFFFFFFFu),
                                  std::bit_cast<float>(0xFFFFFFFFu)};
        }
    } else {
        p.tc.territory_count = TERRITORIES;
        for(int i = 0; i < TERRITORIES; i++) {
            p.tc.territories[size_t(i)].pos = m.territories[size_t(i)].pos;
            p.tc.territories[size_t(i)].team = m.territories[size_t(i)].team;
        }
    }
    return p;
}

// Serves first joins, respawns, team changes and new rounds. Team, weapon and name must be set
// before the call, because the broadcast announces them.
void rules_spawn(slot& s) {
    if(s.team > 1) {
        int x = 256, y = 256;
        // Spectators float 10 above the middle of the map. They are joined but not alive, and with
        // respawn_at at -1 rules_tick leaves them alone.
        s.pos = {float(x) + 0.5f, float(y) + 0.5f, float(world_top(x, y)) - 10.0f};
        s.alive = false;
    } else {
        // Somewhere in the team's yard, standing on the ground.
        int x = (s.team == 0 ? 100 : 406) + int(server.rng() % 7);
        // Gives y from 248 to 264; x runs from 100 to 106 for team 0 and from 406 to 412 for team
        // 1.
        int y = 248 + int(server.rng() % 17);
        s.pos = {float(x) + 0.5f, float(y) + 0.5f, float(world_top(x, y)) - 2.25f};
        s.alive = true;
    }
    // Each team looks along x towards the other's side.
    s.orientation = {s.team == 1 ? -1.0f : 1.0f, 0, 0};
    s.health = 100;
    s.held_item = TOOL_GUN;
    s.respawn_at = -1;
    s.joined = true;
    // Counts the spawn as a refill, so the tent gives nothing for the first 15 seconds.
    s.restocked_at = server.time;
    if(s.bot)
        bot_spawned(s);
    broadcast(PacketCreatePlayer{.player_id = static_cast<uint8_t>(slot_id(s)),
                                 .weapon = s.weapon,
                                 .team = s.team,
                                 .pos = s.pos,
                                 .player_name = s.name});
    if(s.peer)
        log_info("player %d spawned in team %d", slot_id(s), s.team);
}

// Drops hits by or on players who are dead or not joined, hits on team mates and hits after the
// end of the round.
void rules_hit(slot& shooter, slot& target, uint8_t hit_type) {
    if(!shooter.joined || !shooter.alive || !target.joined || !target.alive ||
       !rules_enemies(shooter, target) || match().over)
        return;
    // Uses the weapon the server has stored for the shooter. Two rifle hits on the torso take 100
    // to 50 and then to 0, which kills.
    int damage = rules_damage(shooter.weapon, hit_type);
    if(damage <= 0)
        return;
    target.health -= damage;
    if(target.health <= 0) {
        target.health = 0;
        uint8_t type = hit_type == HITTYPE_HEAD    ? KILLTYPE_HEADSHOT
                       : hit_type == HITTYPE_SPADE ? KILLTYPE_SPADE
                                                   : KILLTYPE_WEAPON;
        rules_kill(target, shooter, type);
        return;
    }
    // Bots have no peer; their health changes without a packet.
    if(target.peer)
        send(target.peer, PacketSetHP{.health = static_cast<uint8_t>(target.health),
                                      .damage_type = 1,
                                      .source = shooter.pos});
}

void rules_kill(slot& victim, slot& killer, uint8_t kill_type) {
    // A second kill of the same player would count again and push the respawn back.
    if(!victim.alive)
        return;
    victim.alive = false;
    victim.health = 0;
    victim.respawn_at = server.time + server.options->respawn_time;
    // A player who is its own killer gets no credit, and the total does not rise either.
    if(&victim != &killer) {
        killer.kills++;
        match().kills_total++;
    }
    drop_intel(victim);
    broadcast(PacketKillAction{.victim_id = static_cast<uint8_t>(slot_id(victim)),
                               .killer_id = static_cast<uint8_t>(slot_id(killer)),
                               .kill_type = kill_type,
                               .respawn_time = server.options->respawn_time});
    event("%s killed by %s (kill type %d) at %.0f,%.0f from %.0f,%.0f", victim.name.c_str(),
          killer.name.c_str(), kill_type, victim.pos.x, victim.pos.y, killer.pos.x, killer.pos.y);
}

// Must run before the slot is cleared or moved, because the intel is dropped at the slot's current
// position.
void rules_leave(slot& s) {
    drop_intel(s);
}

void rules_tick(double dt) {
    match_state& m = match();
    if(m.over) {
        if(server.time >= m.restart_at)
            new_round();
        return;
    }
    for(slot& s : server.slots) {
        if(!s.joined)
            continue;
        // The sign test keeps out slots with a disarmed respawn, such as spectators.
        if(!s.alive && s.respawn_at >= 0 && server.time >= s.respawn_at)
            rules_spawn(s);
        // A player spawned just above has restocked_at equal to the current time and is skipped
        // here.
        if(!s.alive || s.team > 1 || server.time - s.restocked_at < RESTOCK_INTERVAL)
            continue;
        // Territory control has no tents; each territory the team owns refills its players
        // instead.
        bool at_tent = false;
        if(server.options->gamemode == GAMEMODE_CTF)
            at_tent = touches(s, m.base[s.team], TOUCH + 1.0f);
        else
            for(const territory_state& t : m.territories)
                at_tent = at_tent || (t.team == s.team && touches(s, t.pos, TERRITORY_RADIUS));
        if(at_tent)
            restock(s);
    }
    if(server.options->gamemode == GAMEMODE_CTF)
        ctf_tick();
    else
        tc_tick(dt);
}
