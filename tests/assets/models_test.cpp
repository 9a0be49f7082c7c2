// The KV6 writer on small fixtures, the 21 generated models, and how the body parts meet
// when placed with the player drawing transforms. Set TORVANE_ASSET_SHOTS to a folder to
// also get rendered sheets of every model and of assembled players.
#include "assets/voxel_scene.h"
#include "common/kv6.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

TEST(Kv6, NormalTableHasTheListedEntries) {
    const auto& t = kv6_normal_table();
    struct Entry {
        int i;
        float x, y, z;
    };
    const Entry listed[] = {{0, 0.08847f, 0, -0.99608f},
                            {1, -0.11277f, 0.10331f, -0.98824f},
                            {254, 0.08782f, 0.01074f, 0.99608f},
                            {255, 0, 0, 1}};
    for(const Entry& e : listed) {
        EXPECT_FLOAT_EQ(t[e.i][0], e.x) << e.i;
        EXPECT_FLOAT_EQ(t[e.i][1], e.y) << e.i;
        EXPECT_FLOAT_EQ(t[e.i][2], e.z) << e.i;
    }
    // Straight down in file axes is +z: the nearest entry is the last.
    EXPECT_EQ(kv6_nearest_normal(0, 0, 5), 255);
    EXPECT_EQ(kv6_nearest_normal(0, 0, -1), 0);
}

Kv6File encode_parse(const Kv6Grid& g) {
    Kv6File f;
    std::vector<uint8_t> bytes = kv6_encode(g);
    EXPECT_EQ(kv6_parse(bytes, &f), "");
    EXPECT_EQ(kv6_check_faces(f), "");
    return f;
}

TEST(Kv6, EncoderStoresSurfaceVoxelsWithTheirFaces) {
    Kv6Grid lone(1, 1, 1);
    lone.set(0, 0, 0, 0x123456);
    lone.zpiv = 0.25f;
    Kv6File f = encode_parse(lone);
    ASSERT_EQ(f.voxels.size(), 1u);
    EXPECT_EQ(f.voxels[0].vis, 63);
    EXPECT_EQ(f.voxels[0].colour, 0x123456u);
    EXPECT_FLOAT_EQ(f.zpivot, 0.75f); // stored from the top

    // A solid 3 x 3 x 3 cube keeps its 26 shell voxels; the centre is implied.
    Kv6Grid cube(3, 3, 3);
    cube.box(0, 0, 0, 2, 2, 2, 0);
    f = encode_parse(cube);
    EXPECT_EQ(f.voxels.size(), 26u);
    for(const Kv6Voxel& v : f.voxels)
        EXPECT_EQ(v.colour, 0u) << "team colour must stay exactly black";

    // Two stacked voxels: the upper shows its top, the lower its bottom; file z runs down.
    Kv6Grid stack(1, 1, 2);
    stack.set(0, 0, 0, 1);
    stack.set(0, 0, 1, 2);
    f = encode_parse(stack);
    ASSERT_EQ(f.voxels.size(), 2u);
    EXPECT_EQ(f.voxels[0].z, 0);
    EXPECT_EQ(f.voxels[0].colour, 2u);
    EXPECT_EQ(f.voxels[0].vis, 63 & ~KV6_FACE_BOTTOM);
    EXPECT_EQ(f.voxels[1].vis, 63 & ~KV6_FACE_TOP);
}

TEST(Kv6, NormalsPointOutOfTheSurface) {
    // A ball and a box: each stored voxel's normal must point away from the centre.
    Kv6Grid ball(11, 11, 11), box(6, 4, 8);
    for(int h = 0; h < 11; h++)
        for(int y = 0; y < 11; y++)
            for(int x = 0; x < 11; x++)
                if((x - 5) * (x - 5) + (y - 5) * (y - 5) + (h - 5) * (h - 5) <= 25)
                    ball.set(x, y, h, 0x808080);
    box.box(0, 0, 0, 5, 3, 7, 0x808080);
    const auto& t = kv6_normal_table();
    for(const Kv6Grid* g : {&ball, &box}) {
        Kv6File f = encode_parse(*g);
        for(const Kv6Voxel& v : f.voxels) {
            // Centre offsets in file axes (z down).
            float dx = v.x + 0.5f - g->xsiz / 2.0f, dy = v.y + 0.5f - g->ysiz / 2.0f,
                  dz = v.z + 0.5f - g->zsiz / 2.0f;
            float d = t[v.dir][0] * dx + t[v.dir][1] * dy + t[v.dir][2] * dz;
            EXPECT_GT(d, 0) << "voxel " << v.x << "," << v.y << "," << v.z;
        }
    }
    // The top face of a flat slab faces up: file -z.
    Kv6Grid slab(5, 5, 1);
    slab.box(0, 0, 0, 4, 4, 0, 0x808080);
    Kv6File f = encode_parse(slab);
    EXPECT_LT(t[f.voxels[12].dir][2], -0.9f);
}

TEST(Kv6, ParserRejectsInconsistentFiles) {
    Kv6Grid g(2, 2, 2);
    g.box(0, 0, 0, 1, 1, 1, 0x404040);
    std::vector<uint8_t> good = kv6_encode(g);
    ASSERT_EQ(kv6_parse(good, nullptr), "");
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    EXPECT_NE(kv6_parse(shorter, nullptr), "");
    std::vector<uint8_t> magic = good;
    magic[0] = 'X';
    EXPECT_NE(kv6_parse(magic, nullptr), "");
    std::vector<uint8_t> column = good;
    column[column.size() - 2] += 1; // last column count no longer adds up
    EXPECT_NE(kv6_parse(column, nullptr), "");
    // A voxel whose bit claims a face that a neighbour covers.
    Kv6File f;
    ASSERT_EQ(kv6_parse(good, &f), "");
    f.voxels[0].vis |= KV6_FACE_PX;
    EXPECT_NE(kv6_check_faces(f), "");
    ASSERT_EQ(kv6_parse(good, &f), "");
    f.voxels[0].vis &= uint8_t(~KV6_FACE_NX);
    EXPECT_NE(kv6_check_faces(f), "");
}

struct ModelRow {
    const char* name;
    float scale;
};

// The client's model table, in loading order.
const ModelRow MODELS[] = {
    {"playerdead", 0.1f},    {"playerhead", 0.1f},   {"playertorso", 0.1f},
    {"playertorsoc", 0.1f},  {"playerarms", 0.1f},   {"playerleg", 0.1f},
    {"playerlegc", 0.1f},    {"intel", 0.2f},        {"cp", 0.278f},
    {"semi", 0.05f},         {"smg", 0.05f},         {"shotgun", 0.05f},
    {"spade", 0.05f},        {"block", 0.05f},       {"grenade", 0.05f},
    {"semitracer", 0.05f},   {"smgtracer", 0.05f},   {"shotguntracer", 0.05f},
    {"semicasing", 0.0125f}, {"smgcasing", 0.0125f}, {"shotguncasing", 0.0125f},
};

std::map<std::string, PlacedModel> load_all() {
    std::map<std::string, PlacedModel> all;
    for(const ModelRow& r : MODELS)
        all[r.name] = load_model(run_dir() + "/kv6/" + r.name + ".kv6", r.scale);
    return all;
}

const char* shots_dir() {
    const char* d = getenv("TORVANE_ASSET_SHOTS");
    return d && *d ? d : nullptr;
}

TEST(AssetModels, AllParseWithSoundFacesAndTeamParts) {
    auto all = load_all();
    ASSERT_EQ(all.size(), 21u);
    const char* team_coloured[] = {"playerdead", "playerhead", "playertorso", "playertorsoc",
                                   "playerarms", "intel",      "cp"};
    for(const ModelRow& r : MODELS) {
        const PlacedModel& m = all[r.name];
        ASSERT_FALSE(m.file.voxels.empty()) << r.name;
        EXPECT_EQ(kv6_check_faces(m.file), "") << r.name;
        bool black = false;
        for(const Kv6Voxel& v : m.file.voxels)
            black = black || v.colour == 0;
        bool want = false;
        for(const char* t : team_coloured)
            want = want || std::string(t) == r.name;
        EXPECT_EQ(black, want) << r.name << (want ? " lacks" : " has") << " team-coloured voxels";
    }
    // The held block is grey, so that recolouring by 2.3068051 x the chosen colour lands on
    // the chosen colour at the lit top face (111 x 2.3068 = 256, clamped to 255).
    for(const Kv6Voxel& v : all["block"].file.voxels) {
        uint32_t r = v.colour >> 16, g = (v.colour >> 8) & 255, b = v.colour & 255;
        EXPECT_TRUE(r == g && g == b && r >= 90 && r <= 111) << std::hex << v.colour;
    }
    if(!shots_dir())
        return;
    Image sheet(7 * 200, 3 * 200, 0x202228);
    for(int i = 0; i < 21; i++) {
        Scene s;
        s.add(all[MODELS[i].name], Mat4());
        sheet.blit(render_scene(s, 196, 196, 35, 25), (i % 7) * 200 + 2, (i / 7) * 200 + 2);
    }
    EXPECT_TRUE(sheet.save(std::string(shots_dir()) + "/models.png"));
}

// Placement of the body parts for a player at eye = origin looking along +x, standing
// still (legs straight), as the player drawing code does it for another player.
struct Body {
    Mat4 head, torso, leg1, leg2, arms, hand, intel;
    const PlacedModel *torso_model, *leg_model;
};

Body assemble(std::map<std::string, PlacedModel>& all, bool crouched) {
    const float h = crouched ? 0.79999995f : 0.85f;
    Body b;
    b.torso_model = &all[crouched ? "playertorsoc" : "playertorso"];
    b.leg_model = &all[crouched ? "playerlegc" : "playerleg"];
    const PlacedModel &T = *b.torso_model, &L = *b.leg_model, &I = all["intel"];
    auto facing = [](Mat4 m) { return m.point_at(1, 0, 0).rotate(90, 0, 1, 0); };
    b.head = facing(Mat4().translate(0, h, 0));
    b.torso = facing(Mat4().translate(0, h, -0.01f));
    float k = crouched ? 0.6f : 1.0f, z = crouched ? -float(T.file.zsiz) * 0.075f : 0.0f;
    float side = (float(T.file.xsiz) - float(L.file.xsiz)) * 0.05f;
    b.leg1 = facing(Mat4().translate(0, h, 0)).translate(side, -float(T.file.zsiz) * k * 0.1f, z);
    b.leg2 = facing(Mat4().translate(0, h, 0)).translate(-side, -float(T.file.zsiz) * k * 0.1f, z);
    b.arms = facing(Mat4().translate(0, h, 0).translate(0, (crouched ? 0.1f : 0.0f) - 0.2f, 0));
    b.hand = b.arms;
    b.hand.translate(-0.34f, 0, 1);
    float c = crouched ? 0.125f : 0.25f, sT = T.scale;
    b.intel = Mat4().translate(0, h, 0).point_at(0, 0, 1);
    b.intel.translate(0.5f * sT * (float(T.file.xsiz) - float(I.file.xsiz)),
                      sT * (0.5f * float(T.file.zsiz) - T.zpiv - c * float(I.file.zsiz)),
                      sT * (T.ypiv + I.ypiv));
    b.intel.scale(sT / I.scale);
    if(crouched)
        b.intel.rotate(-45, 1, 0, 0);
    return b;
}

TEST(AssetModels, BodyPartsMeetWhenAssembled) {
    auto all = load_all();
    const char* items[] = {"semi", "smg", "shotgun", "spade", "block", "grenade"};
    float height[2];
    for(int crouched = 0; crouched < 2; crouched++) {
        SCOPED_TRACE(crouched ? "crouched" : "standing");
        Body b = assemble(all, crouched);
        Box head = model_bounds(all["playerhead"], b.head);
        Box torso = model_bounds(*b.torso_model, b.torso);
        Box leg1 = model_bounds(*b.leg_model, b.leg1), leg2 = model_bounds(*b.leg_model, b.leg2);
        Box arms = model_bounds(all["playerarms"], b.arms);
        // The physics rests a standing player with its feet 2.25 below pos in the
        // top-down frame; the drawn floor is one block higher (a block at height y is
        // drawn from y to y + 1), so the soles belong 1.25 below the eye (0.35 crouched).
        float floor = crouched ? -0.35f : -1.25f;
        EXPECT_NEAR(leg1.lo.y, floor, 0.011f);
        EXPECT_NEAR(leg2.lo.y, floor, 0.011f);
        EXPECT_NEAR(head.lo.y, torso.hi.y, 0.011f) << "head sits on the torso";
        EXPECT_GE(leg1.hi.y, torso.lo.y - 0.011f) << "legs reach the torso";
        EXPECT_LE(leg1.hi.y, torso.hi.y - 0.3f);
        // Legs stand side by side under the torso's width, one either side.
        EXPECT_GE(std::min(leg1.lo.z, leg2.lo.z), torso.lo.z - 0.011f);
        EXPECT_LE(std::max(leg1.hi.z, leg2.hi.z), torso.hi.z + 0.011f);
        EXPECT_LT((leg1.lo.z + leg1.hi.z) * (leg2.lo.z + leg2.hi.z), 0.0f);
        // Shoulder height: the arms come out of the top of the torso and reach forward.
        EXPECT_LE(arms.hi.y, torso.hi.y + 0.011f);
        EXPECT_GE(arms.lo.y, torso.hi.y - 0.4f);
        EXPECT_LE(arms.lo.x, torso.hi.x) << "arms start at the body";
        Vec3 hand = b.hand.apply({0, 0, 0});
        EXPECT_GE(arms.hi.x, hand.x - 0.011f) << "arms reach the hand";
        EXPECT_LT(hand.y, torso.hi.y);
        EXPECT_GT(hand.y, torso.hi.y - 0.4f);
        for(const char* item : items) {
            Box box = model_bounds(all[item], b.hand);
            EXPECT_LE(box.lo.y, hand.y + 0.001f) << item << " at hand height";
            EXPECT_GE(box.hi.y, hand.y - 0.001f) << item << " at hand height";
            EXPECT_GT(box.lo.x, torso.lo.x) << item << " stays in front of the back";
            EXPECT_GT(box.hi.x, torso.hi.x + 0.3f) << item << " is held out in front";
        }
        Box intel = model_bounds(all["intel"], b.intel);
        EXPECT_NEAR(0.5f * (intel.lo.z + intel.hi.z), 0.0f, 0.011f) << "intel centred on the back";
        EXPECT_LT(intel.lo.x, torso.lo.x) << "intel on the back";
        if(!crouched) {
            EXPECT_NEAR(intel.hi.x, torso.lo.x, 0.011f);
        }
        height[crouched] = head.hi.y - floor;
    }
    EXPECT_NEAR(height[0], 2.7f, 0.011f) << "as tall as the collision box";
    EXPECT_LT(height[1], height[0] - 0.8f) << "crouched is shorter";
    // The corpse is drawn 0.25 above its resting point and lies on it.
    Mat4 corpse = Mat4().translate(0, 0.25f, 0).point_at(1, 0, 0).rotate(90, 0, 1, 0);
    EXPECT_NEAR(model_bounds(all["playerdead"], corpse).lo.y, 0.0f, 0.011f);
    // Objectives stand on the point they are drawn at.
    EXPECT_NEAR(model_bounds(all["intel"], Mat4()).lo.y, 0.0f, 0.001f);
    EXPECT_NEAR(model_bounds(all["cp"], Mat4()).lo.y, 0.0f, 0.001f);

    if(!shots_dir())
        return;
    Image sheet(6 * 240, 2 * 240, 0x202228);
    auto draw = [&](bool crouched, const char* item, float yaw, bool with_intel) {
        Body b = assemble(all, crouched);
        Scene s;
        s.ground(0, 0, crouched ? -0.35f : -1.25f, 1.3f, 0x55804A);
        s.add(all["playerhead"], b.head);
        s.add(*b.torso_model, b.torso);
        s.add(*b.leg_model, b.leg1);
        s.add(*b.leg_model, b.leg2);
        s.add(all["playerarms"], b.arms);
        s.add(all[item], b.hand);
        if(with_intel)
            s.add(all["intel"], b.intel, 0xE02020);
        return render_scene(s, 236, 236, yaw, 12, 1.75f, {0.3f, 0.1f, 0});
    };
    sheet.blit(draw(false, "semi", 0, false), 2, 2);
    sheet.blit(draw(false, "semi", 60, false), 242, 2);
    sheet.blit(draw(true, "semi", 0, false), 482, 2);
    sheet.blit(draw(true, "semi", 60, false), 722, 2);
    sheet.blit(draw(false, "smg", 200, true), 962, 2);
    sheet.blit(draw(true, "shotgun", 200, true), 1202, 2);
    for(int i = 0; i < 6; i++)
        sheet.blit(draw(false, items[(i + 1) % 6], 40, false), 2 + 240 * i, 242);
    EXPECT_TRUE(sheet.save(std::string(shots_dir()) + "/players.png"));
}

} // namespace
