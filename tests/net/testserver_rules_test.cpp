// The test server's rules against scripted clients: damage by weapon and body part, death and
// respawn, the intel's round trip (pickup, drop on death, return, capture, winning score),
// territory capture by presence; and a headless match of bots, repeatable for its seed.
#include "support/testserver_client.h"

#include "support/harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

// Ground at depth 40 on the west half, 45 on the east half, as in the other server tests.
int test_top(int x, int) {
    return x < 256 ? 40 : 45;
}

// Standing on the ground at (x, y): the head reference point, 2.25 above the feet.
wire_vec3 standing(float x, float y) {
    return {x, y, float(test_top(int(x), int(y))) - 2.25f};
}

struct player {
    test_client c;
    uint8_t id = 0;
    PacketCreatePlayer created;
};

class ServerRules : public testing::Test {
  protected:
    void SetUp() override {
        std::vector<uint8_t> vxl = test_vxl(test_top);
        dir.write("flat.vxl", std::string(vxl.begin(), vxl.end()));
    }
    std::unique_ptr<testserver_process> start(std::vector<std::string> extra) {
        std::vector<std::string> a = {"--map", dir.path() + "/flat.vxl", "--short-mapstart"};
        a.insert(a.end(), extra.begin(), extra.end());
        return std::make_unique<testserver_process>(dir.path(), a);
    }
    // Connects, receives the map and the state, and joins.
    static std::unique_ptr<player> enter(const testserver_process& server, uint8_t team,
                                         uint8_t weapon, const char* name) {
        auto p = std::make_unique<player>();
        EXPECT_TRUE(p->c.connect(server.port(), PROTOCOL_VERSION_B));
        PacketStateData state;
        EXPECT_TRUE(test_wait_packet(p->c, &state));
        p->id = state.player_id;
        p->created = test_join(p->c, p->id, team, weapon, name);
        return p;
    }
    // Everyone sees every step; a packet for one player can be awaited by another.
    static void move(player& p, wire_vec3 pos) { p.c.send(PacketPositionData{.pos = pos}); }
    static void hit(player& shooter, const player& target, uint8_t hit_type) {
        shooter.c.send(PacketHit{.target_id = target.id, .hit_type = hit_type});
    }

    TempDir dir;
};

// Each weapon and body part takes the listed health; the spade the same for every weapon.
// A hit on a team mate does nothing.
TEST_F(ServerRules, DamageTable) {
    auto server = start({});
    ASSERT_TRUE(server->running());
    auto a = enter(*server, 0, WEAPON_RIFLE, "Alder");
    auto mate = enter(*server, 0, WEAPON_RIFLE, "Ash");
    auto b = enter(*server, 1, WEAPON_RIFLE, "Beech");
    struct Case {
        uint8_t weapon, hit_type;
        int damage; // 100 or more kills
    };
    const Case cases[] = {
        {WEAPON_RIFLE, HITTYPE_TORSO, 50},   {WEAPON_RIFLE, HITTYPE_HEAD, 100},
        {WEAPON_RIFLE, HITTYPE_ARMS, 35},    {WEAPON_RIFLE, HITTYPE_LEGS, 35},
        {WEAPON_SMG, HITTYPE_TORSO, 25},     {WEAPON_SMG, HITTYPE_HEAD, 65},
        {WEAPON_SMG, HITTYPE_ARMS, 18},      {WEAPON_SMG, HITTYPE_LEGS, 18},
        {WEAPON_SHOTGUN, HITTYPE_TORSO, 20}, {WEAPON_SHOTGUN, HITTYPE_HEAD, 30},
        {WEAPON_SHOTGUN, HITTYPE_ARMS, 12},  {WEAPON_SHOTGUN, HITTYPE_LEGS, 12},
        {WEAPON_SHOTGUN, HITTYPE_SPADE, 55},
    };
    uint8_t weapon = WEAPON_RIFLE;
    for(const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "weapon " << int(k.weapon) << " hit " << int(k.hit_type));
        if(k.weapon != weapon) {
            weapon = k.weapon;
            a->c.send(PacketChangeWeapon{.player_id = a->id, .weapon = weapon});
            PacketCreatePlayer again;
            ASSERT_TRUE(test_wait_packet<PacketCreatePlayer>(
                b->c, &again, [&](const PacketCreatePlayer& p) { return p.player_id == a->id; }));
            EXPECT_EQ(again.weapon, weapon);
        }
        hit(*a, *b, k.hit_type);
        if(k.damage < 100) {
            PacketSetHP hp;
            ASSERT_TRUE(test_wait_packet(b->c, &hp));
            EXPECT_EQ(hp.health, 100 - k.damage);
            EXPECT_EQ(hp.damage_type, 1);
        } else {
            PacketKillAction kill;
            ASSERT_TRUE(test_wait_packet(b->c, &kill));
            EXPECT_EQ(kill.victim_id, b->id);
            EXPECT_EQ(kill.killer_id, a->id);
        }
        // Back to full health: a team change makes a new player.
        b->c.send(PacketChangeTeam{.player_id = b->id, .team = 1});
        PacketCreatePlayer fresh;
        ASSERT_TRUE(test_wait_packet<PacketCreatePlayer>(
            b->c, &fresh, [&](const PacketCreatePlayer& p) { return p.player_id == b->id; }));
    }
    hit(*a, *mate, HITTYPE_HEAD);
    mate->c.pump_for(0.3);
    EXPECT_EQ(mate->c.count(PacketSetHP::id), 0u);
    for(const received_packet& p : mate->c.received)
        EXPECT_FALSE(p.id == PacketKillAction::id && p.payload[0] == mate->id);
}

// Two rifle torso hits kill; the kill names the killer and the respawn time; a dead player
// takes no more damage; the respawn comes after that time at the team's spawn.
TEST_F(ServerRules, DeathAndRespawn) {
    auto server = start({"--respawn-time", "1"});
    ASSERT_TRUE(server->running());
    auto a = enter(*server, 0, WEAPON_RIFLE, "Alder");
    auto b = enter(*server, 1, WEAPON_SMG, "Beech");
    hit(*a, *b, HITTYPE_TORSO);
    PacketSetHP hp;
    ASSERT_TRUE(test_wait_packet(b->c, &hp));
    EXPECT_EQ(hp.health, 50);
    hit(*a, *b, HITTYPE_TORSO);
    PacketKillAction kill;
    ASSERT_TRUE(test_wait_packet(a->c, &kill));
    EXPECT_EQ(kill.victim_id, b->id);
    EXPECT_EQ(kill.killer_id, a->id);
    EXPECT_EQ(kill.kill_type, KILLTYPE_WEAPON);
    EXPECT_EQ(kill.respawn_time, 1);
    const auto died = std::chrono::steady_clock::now();
    hit(*a, *b, HITTYPE_HEAD);
    PacketCreatePlayer respawn;
    ASSERT_TRUE(test_wait_packet<PacketCreatePlayer>(
        a->c, &respawn, [&](const PacketCreatePlayer& p) { return p.player_id == b->id; }));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - died).count(), 0.9);
    EXPECT_EQ(respawn.team, 1);
    EXPECT_GE(respawn.pos.x, 256.0f);
    EXPECT_FLOAT_EQ(respawn.pos.z, 45.0f - 2.25f);
    // Only the one kill: the hit on the body changed nothing.
    size_t kills = 0;
    for(const received_packet& p : a->c.received)
        kills += p.id == PacketKillAction::id ? 1 : 0;
    EXPECT_EQ(kills, 1u);
    EXPECT_EQ(b->c.count(PacketSetHP::id), 1u);
}

// The intel of team 2: picked up at its place, dropped where its carrier dies, returned by a
// defender's touch, carried home for a capture; the second capture reaches the limit.
TEST_F(ServerRules, IntelRoundTrip) {
    auto server = start({"--respawn-time", "1", "--capture-limit", "2"});
    ASSERT_TRUE(server->running());
    auto a = enter(*server, 0, WEAPON_RIFLE, "Alder");
    auto b = enter(*server, 1, WEAPON_RIFLE, "Beech");
    PacketStateData state;
    ASSERT_TRUE(protocol_read(b->c.last(PacketStateData::id)->bytes(), &state));
    const wire_vec3 home = state.ctf.team_2_intel.pos, base = state.ctf.team_1_base;
    EXPECT_FLOAT_EQ(home.z, 45.0f);

    move(*a, standing(home.x, home.y));
    PacketIntelPickup pickup;
    ASSERT_TRUE(test_wait_packet(b->c, &pickup));
    EXPECT_EQ(pickup.player_id, a->id);
    move(*a, standing(380.5f, 250.5f));
    a->c.pump_for(0.2);
    hit(*b, *a, HITTYPE_HEAD);
    PacketIntelDrop drop;
    ASSERT_TRUE(test_wait_packet(b->c, &drop));
    EXPECT_EQ(drop.player_id, a->id);
    EXPECT_FLOAT_EQ(drop.pos.x, 380.5f);
    EXPECT_FLOAT_EQ(drop.pos.z, 45.0f);

    move(*b, standing(380.5f, 251.0f));
    PacketMoveObject back;
    ASSERT_TRUE(test_wait_packet<PacketMoveObject>(
        a->c, &back, [](const PacketMoveObject& p) { return p.object_id == 1; }));
    EXPECT_FLOAT_EQ(back.pos.x, home.x);
    EXPECT_FLOAT_EQ(back.pos.y, home.y);
    move(*b, standing(300.5f, 300.5f));

    for(int capture = 1; capture <= 2; capture++) {
        SCOPED_TRACE(capture);
        // Alive again (the first time after the respawn), fetch it and bring it home.
        if(capture == 1) {
            PacketCreatePlayer respawn;
            ASSERT_TRUE(test_wait_packet<PacketCreatePlayer>(
                a->c, &respawn, [&](const PacketCreatePlayer& p) { return p.player_id == a->id; }));
        }
        move(*a, standing(home.x, home.y));
        ASSERT_TRUE(test_wait_packet(a->c, &pickup));
        move(*a, standing(base.x, base.y));
        PacketIntelCapture captured;
        ASSERT_TRUE(test_wait_packet(b->c, &captured));
        EXPECT_EQ(captured.player_id, a->id);
        EXPECT_EQ(captured.winning, capture == 2 ? 1 : 0);
        ASSERT_TRUE(test_wait_packet<PacketMoveObject>(
            b->c, &back, [](const PacketMoveObject& p) { return p.object_id == 1; }));
        EXPECT_FLOAT_EQ(back.pos.x, home.x);
        if(capture == 1) {
            // A newcomer sees the score.
            test_client late;
            ASSERT_TRUE(late.connect(server->port(), PROTOCOL_VERSION_B));
            PacketStateData now;
            ASSERT_TRUE(test_wait_packet(late, &now));
            EXPECT_EQ(now.ctf.team_1_score, 1);
            EXPECT_EQ(now.ctf.team_2_score, 0);
            EXPECT_EQ(now.ctf.capture_limit, 2);
        }
    }
}

// Three players of team 1 on a neutral territory move its bar at three times the rate of one
// and take it; a player of the other team stops the bar.
TEST_F(ServerRules, TerritoryCapture) {
    auto server = start({"--mode", "tc"});
    ASSERT_TRUE(server->running());
    std::vector<std::unique_ptr<player>> team;
    for(const char* name : {"Alder", "Ash", "Aspen"})
        team.push_back(enter(*server, 0, WEAPON_RIFLE, name));
    auto b = enter(*server, 1, WEAPON_RIFLE, "Beech");
    PacketStateData state;
    ASSERT_TRUE(protocol_read(b->c.last(PacketStateData::id)->bytes(), &state));
    const packet_territory t3 = state.tc.territories[3];
    EXPECT_EQ(t3.team, 2); // nobody's

    // One alone, then a contest, then three.
    move(*team[0], standing(t3.pos.x, t3.pos.y));
    PacketProgressBar bar;
    ASSERT_TRUE(test_wait_packet(b->c, &bar));
    EXPECT_EQ(bar.territory, 3);
    EXPECT_EQ(bar.team, 0);
    EXPECT_EQ(bar.rate, 1);
    move(*b, standing(t3.pos.x + 2, t3.pos.y));
    ASSERT_TRUE(test_wait_packet<PacketProgressBar>(
        b->c, &bar, [](const PacketProgressBar& p) { return p.rate == 0; }));
    move(*b, standing(t3.pos.x + 40, t3.pos.y));
    for(auto& p : team)
        move(*p, standing(t3.pos.x + 1, t3.pos.y + 1));
    ASSERT_TRUE(test_wait_packet<PacketProgressBar>(
        b->c, &bar, [](const PacketProgressBar& p) { return p.rate == 3; }));
    EXPECT_GT(bar.progress, 0.0f);
    // The bar takes about seven seconds; the others keep answering meanwhile, or the server
    // would let them go.
    PacketTerritoryCapture taken;
    bool got = false;
    for(int i = 0; i < 150 && !got; i++) {
        got = test_wait_packet<PacketTerritoryCapture>(b->c, &taken, nullptr, 0.1);
        for(auto& p : team)
            p->c.pump_for(0.001);
    }
    ASSERT_TRUE(got) << server->output();
    EXPECT_EQ(taken.territory, 3);
    EXPECT_EQ(taken.team, 0);
    EXPECT_EQ(taken.winning, 0);
}

// A wall across the whole map stands between a bot and the enemy intel: it takes the spade,
// digs through and walks on.
TEST(ServerBots, DigThroughAWall) {
    TempDir dir;
    std::vector<uint8_t> vxl = test_vxl([](int x, int) { return x >= 140 && x <= 141 ? 30 : 40; });
    dir.write("wall.vxl", std::string(vxl.begin(), vxl.end()));
    testserver_process server(
        dir.path(), {"--map", dir.path() + "/wall.vxl", "--short-mapstart", "--bots", "1"});
    ASSERT_TRUE(server.running());
    test_client c;
    ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_B));
    PacketStateData state;
    ASSERT_TRUE(test_wait_packet(c, &state));
    PacketExistingPlayer bot;
    ASSERT_TRUE(test_wait_packet(c, &bot));
    PacketBlockAction dig;
    ASSERT_TRUE(test_wait_packet<PacketBlockAction>(
        c, &dig, [&](const PacketBlockAction& p) { return p.player_id == bot.player_id; }, 40.0));
    EXPECT_EQ(dig.action, BLOCKACTION_DESTROY_COLUMN);
    EXPECT_GE(dig.block.x, 139);
    EXPECT_LE(dig.block.x, 142);
    PacketSetTool spade;
    ASSERT_NE(c.last(PacketSetTool::id), nullptr);
    bool took_spade = false;
    for(const received_packet& p : c.received)
        took_spade = took_spade || (p.id == PacketSetTool::id && protocol_read(p.bytes(), &spade) &&
                                    spade.held_item == TOOL_SPADE);
    EXPECT_TRUE(took_spade);
    // Through: the bot gets past the wall.
    PacketWorldUpdate u;
    EXPECT_TRUE(test_wait_packet<PacketWorldUpdate>(
        c, &u, [&](const PacketWorldUpdate& w) { return w.entry(bot.player_id).pos.x > 143.0f; },
        40.0));
}

// Bots alone for five simulated minutes: kills and a capture, and the same match again for the
// same seed.
TEST(ServerBots, HeadlessMatchRepeatsForItsSeed) {
    TempDir dir;
    auto play = [&](const char* seed) {
        ChildResult r =
            run_program({run_dir() + "/testserver", "--map", run_dir() + "/maps/demo.vxl", "--bots",
                         "4", "--simulate", "300", "--seed", seed},
                        dir.path(), 120.0);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // The match record: the lines that start with the match time.
        std::istringstream in(r.output);
        std::string line, record;
        while(std::getline(in, line))
            if(!line.empty() && (line[0] == ' ' || isdigit(static_cast<unsigned char>(line[0]))))
                record += line + "\n";
        return std::make_pair(record, r.output);
    };
    auto [first, output] = play("2");
    auto [again, unused] = play("2");
    EXPECT_EQ(first, again);
    size_t kills = 0, captures = 0;
    for(size_t at = 0; (at = first.find(" killed by ", at)) != std::string::npos; at++)
        kills++;
    for(size_t at = 0; (at = first.find(" captured the intel", at)) != std::string::npos; at++)
        captures++;
    EXPECT_GE(kills, 5u) << output;
    EXPECT_GE(captures, 1u) << output;
    EXPECT_NE(output.find("match: 300 s, 4 bots"), std::string::npos) << output;
}

} // namespace
