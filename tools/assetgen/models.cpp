// The 21 voxel models: a soldier in parts, weapons and tools, projectiles, casings and the
// two objectives. Cells are (x, y, h): x to the model's left, y forward, h up.
//
// How the body parts meet (units: blocks; A = the body anchor, eye + 0.85 standing,
// eye + 0.8 crouched; parts hang from A as the player drawing code places them):
//   head     6x6x6 at 0.1, pivot at its bottom centre: sits on A, top at A + 0.6.
//   torso    8x4x9, pivot at its top centre: spans A - 0.9 .. A.
//   legs     3x5x12, pivot at the hip (top centre), hung 0.9 below A: feet at A - 2.1,
//            which is eye - 1.25, the floor under a standing player.
//   crouched torso: the same box sizes and pivot as the torso (so every offset derived from
//            "the torso" agrees for both postures), with six leaning rows under A.
//   crouched legs: hung at (0.54 below, 0.675 behind) A, drawn forward from there so the
//            feet land at A - 1.15, eye - 0.35, the floor under a crouched player.
//   arms     hang from the shoulder line 0.2 below A (0.1 crouched) and reach forward to
//            the hand 1 block ahead, where held items have their pivot (the fore grip).
#include "assetgen/assetgen.h"
#include "common/kv6.h"

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t rgb(int r, int g, int b) {
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Colour 0 is painted in the owning team's colour by the client.
constexpr uint32_t TEAM = 0x000000;
constexpr uint32_t SKIN = rgb(224, 172, 132);
constexpr uint32_t SKIN_DARK = rgb(190, 136, 100);
constexpr uint32_t EYE = rgb(24, 24, 32);
constexpr uint32_t HELMET = rgb(78, 92, 50);
constexpr uint32_t HELMET_DARK = rgb(60, 72, 38);
constexpr uint32_t BELT = rgb(74, 54, 34);
constexpr uint32_t BUCKLE = rgb(176, 156, 80);
constexpr uint32_t TROUSERS = rgb(58, 64, 74);
constexpr uint32_t BOOT = rgb(40, 34, 30);
constexpr uint32_t METAL = rgb(64, 66, 72);
constexpr uint32_t METAL_DARK = rgb(40, 42, 46);
constexpr uint32_t METAL_LIGHT = rgb(120, 126, 136);
constexpr uint32_t WOOD = rgb(122, 76, 38);
constexpr uint32_t WOOD_DARK = rgb(92, 56, 26);
constexpr uint32_t BRASS = rgb(200, 160, 60);
constexpr uint32_t BRASS_DARK = rgb(150, 116, 40);

Kv6Grid grid(int xs, int ys, int zs, float xp, float yp, float zp) {
    Kv6Grid g(xs, ys, zs);
    g.xpiv = xp;
    g.ypiv = yp;
    g.zpiv = zp;
    return g;
}

// A square bar of side 2 from (x0, y0) to (x1, y1) at heights h0..h0+1, stepped per y.
void bar(Kv6Grid& g, float x0, int y0, float x1, int y1, int h0, uint32_t colour) {
    for(int y = y0; y <= y1; y++) {
        float t = y1 == y0 ? 0.0f : float(y - y0) / float(y1 - y0);
        int x = int(std::lround(x0 + (x1 - x0) * t));
        g.box(x, y, h0, x + 1, y, h0 + 1, colour);
    }
}

Kv6Grid head() {
    Kv6Grid g = grid(6, 6, 6, 3, 3, 0);
    g.box(0, 0, 0, 5, 5, 5, SKIN);
    g.box(1, 5, 0, 4, 5, 0, SKIN_DARK); // chin shadow
    // Helmet: a shell over the top, down the back and the sides; the band carries the
    // team colour so a head alone still tells the side.
    g.box(0, 0, 5, 5, 5, 5, HELMET);
    g.box(0, 0, 4, 5, 5, 4, TEAM);
    g.box(0, 0, 2, 5, 1, 3, HELMET_DARK);
    g.box(0, 0, 3, 0, 3, 3, HELMET_DARK);
    g.box(5, 0, 3, 5, 3, 3, HELMET_DARK);
    // Face on the front (+y): eyes at the camera's height, a mouth below.
    g.set(1, 5, 3, EYE);
    g.set(4, 5, 3, EYE);
    g.box(2, 5, 1, 3, 5, 1, SKIN_DARK);
    return g;
}

Kv6Grid torso() {
    Kv6Grid g = grid(8, 4, 9, 4, 2, 9);
    g.box(0, 0, 0, 7, 3, 8, TEAM);
    g.box(0, 0, 1, 7, 3, 1, BELT);
    g.box(3, 3, 1, 4, 3, 1, BUCKLE);
    // A strap across the chest, from the left shoulder to the right hip.
    for(int h = 2; h <= 8; h++)
        g.set(1 + (h - 2), 3, h, BELT);
    g.box(3, 1, 8, 4, 2, 8, SKIN); // neck under the head
    return g;
}

Kv6Grid torso_crouched() {
    // Same sizes and pivot as the standing torso; the body leans forward over six rows.
    Kv6Grid g = grid(8, 6, 9, 4, 2, 9);
    for(int h = 3; h <= 8; h++) {
        int back = (h - 3) / 2; // 0, 0, 1, 1, 2, 2: rows move forward going up
        g.box(0, back, h, 7, back + 3, h, TEAM);
    }
    g.box(0, 0, 3, 7, 3, 3, BELT);
    g.box(3, 3, 3, 4, 3, 3, BUCKLE);
    g.box(3, 3, 8, 4, 4, 8, SKIN);
    return g;
}

Kv6Grid leg() {
    Kv6Grid g = grid(3, 5, 12, 1.5f, 2, 12);
    g.box(0, 0, 2, 2, 3, 11, TROUSERS);
    g.box(0, 3, 6, 2, 3, 6, METAL_DARK); // knee pad
    g.box(0, 0, 0, 2, 4, 1, BOOT);
    return g;
}

Kv6Grid leg_crouched() {
    // Hung from a point 0.675 behind the anchor; pivot y = -3.25 carries the model forward
    // so the thigh starts under the seat (y 0) and the knee is at the front (y 7).
    Kv6Grid g = grid(3, 8, 7, 1.5f, -3.25f, 6.1f);
    g.box(0, 0, 4, 2, 7, 5, TROUSERS);   // thigh, level
    g.box(0, 5, 1, 2, 7, 4, TROUSERS);   // shin, down from the knee
    g.box(0, 7, 4, 2, 7, 4, METAL_DARK); // knee pad
    g.box(0, 3, 0, 2, 7, 0, BOOT);       // sole
    g.box(0, 4, 1, 2, 7, 1, BOOT);
    return g;
}

Kv6Grid arms() {
    // Shoulders at y 0..1 (0.1 behind the shoulder line to 0.1 ahead), x 0..1 the right
    // arm and 6..7 the left (x runs to the model's left).
    Kv6Grid g = grid(8, 12, 2, 4, 1, 1);
    // Right arm straight to the trigger hand, 0.4 behind the item pivot.
    g.box(0, 0, 0, 1, 5, 1, TEAM);
    g.box(0, 6, 0, 1, 7, 1, SKIN);
    // Left arm across to the fore grip at the item pivot, 1 block ahead.
    bar(g, 6, 0, 0.6f, 8, 0, TEAM);
    bar(g, 1, 9, 0.5f, 11, 0, SKIN);
    return g;
}

Kv6Grid dead() {
    // Lying on its back, head forward; pivot 0.25 above the bottom, as it is drawn 0.25
    // above the resting point.
    Kv6Grid g = grid(10, 27, 6, 5, 13.5f, 2.5f);
    g.box(1, 0, 0, 3, 11, 2, TROUSERS); // legs
    g.box(6, 0, 0, 8, 11, 2, TROUSERS);
    g.box(1, 0, 0, 3, 1, 4, BOOT); // boots, toes up
    g.box(6, 0, 0, 8, 1, 4, BOOT);
    g.box(1, 12, 0, 8, 20, 3, TEAM);
    g.box(1, 12, 3, 8, 12, 3, BELT);
    g.box(0, 13, 0, 0, 18, 1, TEAM); // arms along the sides
    g.box(9, 13, 0, 9, 18, 1, TEAM);
    g.box(0, 12, 0, 0, 12, 1, SKIN);
    g.box(9, 12, 0, 9, 12, 1, SKIN);
    g.box(2, 21, 0, 7, 26, 4, SKIN); // head, face up
    g.box(2, 21, 0, 7, 26, 1, HELMET_DARK);
    g.box(2, 26, 0, 7, 26, 4, HELMET);
    g.box(2, 25, 2, 7, 25, 4, TEAM);
    g.set(3, 23, 4, EYE);
    g.set(6, 23, 4, EYE);
    return g;
}

// Guns: pivot at the fore grip (1 block ahead of the shoulder), so the stock comes back
// to the chest. Rows: the barrel's axis is at the pivot height.
Kv6Grid rifle() {
    Kv6Grid g = grid(3, 34, 8, 1.5f, 16, 5);
    g.box(0, 0, 1, 2, 4, 5, WOOD);         // butt
    g.box(0, 0, 1, 2, 0, 5, WOOD_DARK);    // butt plate
    g.box(1, 5, 2, 1, 9, 5, WOOD);         // wrist
    g.box(0, 10, 3, 2, 17, 5, METAL);      // receiver
    g.box(1, 11, 0, 1, 12, 2, WOOD_DARK);  // pistol grip
    g.box(1, 14, 1, 1, 15, 2, METAL_DARK); // short magazine
    g.box(0, 18, 3, 2, 25, 4, WOOD);       // fore end
    g.box(1, 18, 5, 1, 33, 5, METAL_DARK); // long thin barrel
    g.box(1, 31, 6, 1, 31, 6, METAL_DARK); // front sight
    g.box(1, 11, 7, 1, 18, 7, METAL_DARK); // scope
    g.box(1, 12, 6, 1, 12, 6, METAL);
    g.box(1, 17, 6, 1, 17, 6, METAL);
    g.box(1, 18, 7, 1, 18, 7, METAL_LIGHT); // lens
    return g;
}

Kv6Grid smg() {
    Kv6Grid g = grid(3, 24, 10, 1.5f, 10, 6);
    g.box(1, 0, 3, 1, 1, 7, METAL_DARK);   // wire stock: butt
    g.box(1, 2, 7, 1, 4, 7, METAL_DARK);   // and its top rail
    g.box(0, 5, 4, 2, 17, 7, METAL);       // boxy body
    g.box(1, 6, 1, 1, 7, 3, METAL_DARK);   // pistol grip
    g.box(1, 10, 0, 1, 12, 3, METAL_DARK); // long magazine
    g.box(0, 18, 5, 2, 19, 7, METAL_DARK); // barrel shroud
    g.box(1, 20, 6, 1, 23, 6, METAL_DARK); // short barrel
    g.box(1, 15, 2, 1, 15, 3, METAL);      // front grip
    g.box(1, 16, 8, 1, 16, 8, METAL_DARK); // sight
    return g;
}

Kv6Grid shotgun() {
    Kv6Grid g = grid(3, 32, 7, 1.5f, 14, 4);
    g.box(0, 0, 0, 2, 3, 4, WOOD); // heavy stock
    g.box(0, 0, 0, 2, 0, 4, WOOD_DARK);
    g.box(0, 4, 1, 2, 8, 4, WOOD);
    g.box(0, 9, 2, 2, 14, 5, METAL);        // receiver
    g.box(1, 10, 0, 1, 11, 1, WOOD_DARK);   // grip
    g.box(0, 15, 4, 2, 31, 5, METAL_DARK);  // wide barrel
    g.box(1, 15, 3, 1, 28, 3, METAL);       // magazine tube
    g.box(0, 17, 2, 2, 22, 3, WOOD);        // pump
    g.box(1, 31, 6, 1, 31, 6, METAL_LIGHT); // bead sight
    return g;
}

Kv6Grid spade() {
    // Held forward like the guns, blade flat so it digs when tipped down.
    Kv6Grid g = grid(7, 30, 3, 3.5f, 12, 1.5f);
    g.box(2, 0, 1, 4, 0, 1, WOOD_DARK); // D grip
    g.box(2, 1, 1, 2, 2, 1, WOOD_DARK);
    g.box(4, 1, 1, 4, 2, 1, WOOD_DARK);
    g.box(3, 3, 1, 3, 20, 1, WOOD);         // shaft
    g.box(2, 20, 1, 4, 21, 1, METAL);       // socket
    g.box(0, 22, 1, 6, 27, 1, METAL_LIGHT); // blade
    g.box(1, 28, 1, 5, 28, 1, METAL_LIGHT);
    g.box(2, 29, 1, 4, 29, 1, METAL_LIGHT);
    g.box(0, 22, 2, 0, 26, 2, METAL); // raised sides
    g.box(6, 22, 2, 6, 26, 2, METAL);
    g.box(1, 22, 0, 5, 26, 0, METAL); // and the underside curve
    return g;
}

Kv6Grid block() {
    // Grey 111: the client scales each channel by 2.3068051 times the chosen colour / 255,
    // so the lit top face comes out at the chosen colour. The darker rim reads as a bevel.
    Kv6Grid g = grid(12, 12, 12, 6, 6, 6);
    g.box(0, 0, 0, 11, 11, 11, rgb(96, 96, 96));
    g.box(1, 0, 1, 10, 11, 10, rgb(111, 111, 111));
    g.box(0, 1, 1, 11, 10, 10, rgb(111, 111, 111));
    g.box(1, 1, 0, 10, 10, 11, rgb(111, 111, 111));
    return g;
}

Kv6Grid grenade() {
    Kv6Grid g = grid(6, 6, 9, 3, 3, 4.5f);
    const uint32_t body = rgb(70, 90, 48), groove = rgb(48, 62, 32);
    for(int h = 0; h <= 6; h++)
        for(int y = 0; y < 6; y++)
            for(int x = 0; x < 6; x++) {
                float dx = x - 2.5f, dy = y - 2.5f, dh = (h - 3.0f) / 1.25f;
                if(dx * dx + dy * dy + dh * dh > 9.2f)
                    continue;
                bool line = (h % 2 == 1) || ((x + y) % 3 == 0 && (h == 2 || h == 4));
                g.set(x, y, h, line ? groove : body);
            }
    g.box(2, 2, 7, 3, 3, 7, METAL);       // fuse
    g.box(2, 4, 5, 3, 4, 7, METAL_LIGHT); // lever down the side
    g.set(3, 1, 8, METAL_LIGHT);          // pin ring
    g.set(3, 2, 8, METAL_LIGHT);
    return g;
}

// Tracers fly along +y; the pivot is the bright head, the streak trails behind.
Kv6Grid tracer(int length, uint32_t head, uint32_t tail, int width) {
    Kv6Grid g = grid(width, length, width, width * 0.5f, float(length), width * 0.5f);
    for(int y = 0; y < length; y++) {
        float t = float(y) / float(length - 1);
        int r = int(((tail >> 16) & 255) + (float((head >> 16) & 255) - ((tail >> 16) & 255)) * t);
        int gg = int(((tail >> 8) & 255) + (float((head >> 8) & 255) - ((tail >> 8) & 255)) * t);
        int b = int((tail & 255) + (float(head & 255) - (tail & 255)) * t);
        g.box(0, y, 0, width - 1, y, width - 1, rgb(r, gg, b));
    }
    return g;
}

Kv6Grid casing(int width, int length, uint32_t body, uint32_t base, int base_len) {
    Kv6Grid g = grid(width, length, width, width * 0.5f, length * 0.5f, width * 0.5f);
    g.box(0, 0, 0, width - 1, length - 1, width - 1, body);
    g.box(0, 0, 0, width - 1, base_len - 1, width - 1, base);
    return g;
}

Kv6Grid bottle_casing() {
    // Rifle case: a wide body necking down to the mouth.
    Kv6Grid g = grid(3, 12, 3, 1.5f, 6, 1.5f);
    g.box(0, 0, 0, 2, 8, 2, BRASS);
    g.box(0, 0, 0, 2, 0, 2, BRASS_DARK);
    g.box(1, 9, 1, 1, 11, 1, BRASS);
    return g;
}

Kv6Grid intel() {
    // A case: 8 wide like the torso, so on a carrier's back it spans the shoulders.
    Kv6Grid g = grid(8, 3, 6, 4, 1.5f, 0);
    g.box(0, 0, 0, 7, 2, 4, TEAM);
    for(int x : {0, 7})
        for(int h : {0, 4})
            g.box(x, 0, h, x, 2, h, METAL_LIGHT); // corner caps
    g.box(1, 2, 3, 1, 2, 3, BRASS);               // latches
    g.box(6, 2, 3, 6, 2, 3, BRASS);
    g.box(2, 1, 5, 5, 1, 5, METAL_DARK); // handle
    return g;
}

Kv6Grid command_post() {
    // A ridge tent in team colour on a concrete pad with a flag pole.
    Kv6Grid g = grid(8, 8, 8, 4, 4, 0);
    g.box(0, 0, 0, 7, 7, 0, rgb(112, 112, 108));
    for(int h = 1; h <= 4; h++)
        g.box(h - 1, 1, h, 8 - h, 6, h, TEAM);
    g.box(3, 6, 1, 4, 6, 2, rgb(30, 26, 22)); // door
    g.box(0, 0, 1, 0, 0, 7, METAL_LIGHT);     // pole
    g.box(1, 0, 5, 2, 0, 7, TEAM);            // flag
    return g;
}

struct ModelFile {
    const char* name;
    Kv6Grid (*make)();
};

} // namespace

void generate_models(const std::string& root) {
    const ModelFile files[] = {
        {"kv6/playerdead.kv6", dead},
        {"kv6/playerhead.kv6", head},
        {"kv6/playertorso.kv6", torso},
        {"kv6/playertorsoc.kv6", torso_crouched},
        {"kv6/playerarms.kv6", arms},
        {"kv6/playerleg.kv6", leg},
        {"kv6/playerlegc.kv6", leg_crouched},
        {"kv6/intel.kv6", intel},
        {"kv6/cp.kv6", command_post},
        {"kv6/semi.kv6", rifle},
        {"kv6/smg.kv6", smg},
        {"kv6/shotgun.kv6", shotgun},
        {"kv6/spade.kv6", spade},
        {"kv6/block.kv6", block},
        {"kv6/grenade.kv6", grenade},
        {"kv6/semitracer.kv6", [] { return tracer(32, rgb(255, 250, 190), rgb(200, 110, 20), 2); }},
        {"kv6/smgtracer.kv6", [] { return tracer(20, rgb(255, 240, 150), rgb(210, 90, 20), 2); }},
        {"kv6/shotguntracer.kv6",
         [] { return tracer(12, rgb(255, 220, 140), rgb(220, 70, 30), 1); }},
        {"kv6/semicasing.kv6", bottle_casing},
        {"kv6/smgcasing.kv6", [] { return casing(3, 8, BRASS, BRASS_DARK, 1); }},
        {"kv6/shotguncasing.kv6", [] { return casing(4, 12, rgb(176, 36, 30), BRASS, 3); }},
    };
    for(const ModelFile& f : files) {
        std::vector<uint8_t> bytes = kv6_encode(f.make());
        write_asset(root, f.name, bytes);
    }
}
