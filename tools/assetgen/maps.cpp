// The maps: maps/demo.vxl, an island of hills and terraced cliffs split by a river, with a
// walled base for each team at either end, a bridge in the middle, ruins and trees;
// maps/town.vxl, streets and buildings on flat ground; and maps/flat.vxl, flat ground for
// tests. All 512 x 512 x 64, from fixed seeds.
#include "assetgen/assetgen.h"
#include "common/vxl.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Builds three block maps in memory and writes each as an encoded VXL file. Each map function
// fills its own Cells grid from the ground up, then adds structures, encodes the grid and passes
// the bytes to write_asset. Variation comes from hash3, a pure function of coordinates and seed,
// so no random state is carried between calls and changing one feature's seed leaves the other
// hashes alone. Later writes replace earlier ones, so the order of steps decides what survives
// where features overlap.
constexpr int SX = 512, SZ = 512, SY = 64;

// Block words are 0x00BBGGRR.
constexpr uint32_t block(int r, int g, int b) {
    // Each channel must be within 0 to 255, or it spills into its neighbour; block(96, 66, 40)
    // gives 0x00284260.
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

// Dense grid that starts as air, with x running fastest, then z, then y. The vector goes to
// vxl_encode as it is, so this index order must match what the encoder expects. At four bytes a
// cell it takes 64 MiB.
struct Cells {
    std::vector<uint32_t> c = std::vector<uint32_t>(size_t(SX) * SZ * SY, VXL_AIR);
    // Writes outside the map are dropped, so shapes may overhang an edge without checks by the
    // caller.
    void set(int x, int y, int z, uint32_t w) {
        if(x >= 0 && z >= 0 && y >= 0 && x < SX && z < SZ && y < SY)
            c[size_t(x) + size_t(z) * SX + size_t(y) * SX * SZ] = w;
    }
    uint32_t get(int x, int y, int z) const {
        if(x < 0 || z < 0 || y < 0 || x >= SX || z >= SZ || y >= SY)
            return VXL_AIR;
        return c[size_t(x) + size_t(z) * SX + size_t(y) * SX * SZ];
    }
    // Both corners are inclusive, so equal coordinates give a thickness of one. A first corner
    // greater than the second on any axis writes nothing.
    void box(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t w) {
        for(int y = y0; y <= y1; y++)
            for(int z = z0; z <= z1; z++)
                for(int x = x0; x <= x1; x++)
                    set(x, y, z, w);
    }
};

// Works in unsigned arithmetic, where overflow wraps by definition, so negative coordinates are
// valid and results repeat exactly. Changing a constant here reshapes every map feature that draws
// on it.
uint32_t hash3(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Keeps 24 bits because a float holds that many exactly; the largest result is 16777215 /
// 16777216, still below 1.
float unit(int x, int y, uint32_t seed) {
    return float(hash3(x, y, seed) & 0xFFFFFF) / 16777216.0f;
}

// Smoothly interpolated lattice noise in [0, 1).
float value_noise(float x, float z, uint32_t seed) {
    int x0 = int(std::floor(x)), z0 = int(std::floor(z));
    float fx = x - x0, fz = z - z0;
    // Eases the fraction so the slope is zero at lattice points; plain linear blending would show
    // creases along the lattice lines.
    fx = fx * fx * (3 - 2 * fx);
    fz = fz * fz * (3 - 2 * fz);
    float a = unit(x0, z0, seed), b = unit(x0 + 1, z0, seed);
    float c = unit(x0, z0 + 1, seed), d = unit(x0 + 1, z0 + 1, seed);
    return (a + (b - a) * fx) * (1 - fz) + (c + (d - c) * fx) * fz;
}

// Adds four octaves at scales 128, 64, 32 and 16 with halving weights, each with its own seed.
// Dividing by the weight sum, 0.9375, brings the result back to the range of a single octave.
float fbm(float x, float z, uint32_t seed) {
    float sum = 0, amp = 0.5f, norm = 0;
    for(int o = 0; o < 4; o++) {
        float scale = 128.0f / float(1 << o);
        sum += amp * value_noise(x / scale, z / scale, seed + o);
        norm += amp;
        amp *= 0.5f;
    }
    return sum / norm;
}

// Needs a and b to differ, since their difference is the divisor. Values at or below a give 0 and
// at or above b give 1, for a < b.
float smoothstep(float a, float b, float v) {
    float t = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Clamps per channel so that a large delta saturates instead of carrying into the next colour. A
// delta of 0 returns a plain colour unchanged, which the grass test in trees relies on.
uint32_t shade(uint32_t w, int delta) {
    int r = std::clamp(int(w & 255) + delta, 0, 255);
    int g = std::clamp(int((w >> 8) & 255) + delta, 0, 255);
    int b = std::clamp(int((w >> 16) & 255) + delta, 0, 255);
    return block(r, g, b);
}

constexpr uint32_t WATER = block(38, 88, 150);
constexpr uint32_t SAND = block(206, 190, 130);
constexpr uint32_t GRASS = block(84, 140, 58);
constexpr uint32_t DIRT = block(128, 96, 62);
constexpr uint32_t ROCK = block(118, 116, 112);
constexpr uint32_t BARK = block(96, 66, 40);
constexpr uint32_t LEAVES = block(52, 112, 44);
constexpr uint32_t CONCRETE = block(150, 148, 140);
constexpr uint32_t PLANK = block(140, 102, 60);
constexpr uint32_t BRICK = block(140, 84, 70);

// Team base centres (x, z) and the height of their plateau; the bridge deck height.
constexpr int BASE_X[2] = {96, 416}, BASE_Z = 256, PLATEAU = 14, DECK = 8;
// Indexed by team in the same order as BASE_X: entry 0 belongs to the low x end.
constexpr uint32_t TEAM_MARK[2] = {block(40, 70, 200), block(50, 170, 60)};

// Measured along x only, not at right angles to the bank. The centre line swings up to 14 blocks
// either side of x = 256.
float river_distance(int x, int z) {
    return std::fabs(float(x) - 256.0f - 14.0f * std::sin(float(z) / 40.0f));
}

// Shapes one height in stages, each altering the result of the last: hills, terraces, river,
// bridge approach, base plateaus. Moving a stage changes which feature wins where two meet.
int terrain_height(int x, int z) {
    float dx = x - 256.0f, dz = z - 256.0f;
    float dist =
        std::sqrt(dx * dx + dz * dz) + 30.0f * (value_noise(x / 40.0f, z / 40.0f, 91) - 0.5f);
    // Full height up to distance 170, falling to sea level at 240. The noise added to dist shifts
    // the shore by up to 15 blocks, so the island is not a plain circle.
    float island = 1.0f - smoothstep(170.0f, 240.0f, dist);
    float h = (4.0f + 34.0f * fbm(float(x), float(z), 17)) * island;
    // Terraced regions: heights snap to steps of five, leaving cliffs between them.
    if(value_noise(x / 90.0f, z / 90.0f, 33) > 0.58f && h > 6)
        h = std::floor(h / 5.0f) * 5.0f;
    // Within 10 blocks the river bed is 0, which demo_map paints as water. From there to 22 the
    // bank is capped by a slope: at rd = 15 it can be no higher than 4.5.
    float rd = river_distance(x, z);
    if(rd < 10)
        h = 0;
    else if(rd < 22)
        h = std::min(h, (rd - 10) * 0.9f);
    // Under the bridge the banks stay below the deck; from its ends a ramp climbs back
    // to the land in steps a player can walk up.
    if(std::abs(z - BASE_Z) <= 9) {
        // Caps the bank at 7, one below the deck. The ramp then starts at exactly 8 when rd is 22
        // and reaches the natural height at 48, so deck and land join without a jump.
        if(rd < 22)
            h = std::min(h, float(DECK - 1));
        else if(rd < 48)
            h = DECK + (h - DECK) * smoothstep(22.0f, 48.0f, rd);
    }
    for(int t = 0; t < 2; t++) {
        float bx = x - float(BASE_X[t]), bz = z - float(BASE_Z);
        // Within 40 blocks of a base centre the ground is exactly PLATEAU; beyond 68 it is
        // untouched. This runs last so that hills, coast and terraces cannot break the level floor
        // that team_base assumes.
        float f = smoothstep(40.0f, 68.0f, std::sqrt(bx * bx + bz * bz));
        h = PLATEAU + (h - PLATEAU) * f;
    }
    return std::clamp(int(std::lround(h)), 0, 44);
}

// Builds at fixed heights from PLATEAU without reading the terrain, so it depends on
// terrain_height keeping the area level. Offsets along x are multiplied by gate_side, which
// mirrors the layout: for team 0 the gate is at x = 108 and the tower centre at x = 87.
void team_base(Cells& m, int t) {
    const int cx = BASE_X[t], cz = BASE_Z, y0 = PLATEAU + 1;
    const int gate_side = t == 0 ? 1 : -1; // the gate faces the middle of the map
    // Walls three high with a gate, a concrete floor inside.
    for(int i = -12; i <= 12; i++)
        for(int y = y0; y < y0 + 3; y++) {
            uint32_t w = shade(CONCRETE, int(hash3(i, y, 5 + t) % 12) - 6);
            m.set(cx + i, y, cz - 12, w);
            m.set(cx + i, y, cz + 12, w);
            m.set(cx - 12 * gate_side, y, cz + i, w);
            // Leaving out i from -2 to 2 opens a gate five blocks wide.
            if(std::abs(i) > 2)
                m.set(cx + 12 * gate_side, y, cz + i, w);
        }
    m.box(cx - 11, PLATEAU, cz - 11, cx + 11, PLATEAU, cz + 11, shade(CONCRETE, -20));
    // A tower at the back with a battlement, a team-coloured band and a flag.
    const int tx = cx - 9 * gate_side;
    for(int y = y0; y < y0 + 11; y++)
        for(int z = cz - 3; z <= cz + 3; z++)
            for(int x = tx - 3; x <= tx + 3; x++) {
                bool wall = std::abs(x - tx) == 3 || std::abs(z - cz) == 3;
                // The doorway is three wide and three high, in the tower wall that faces the gate.
                // The cells are skipped rather than cleared, so they stay air.
                bool door = std::abs(z - cz) <= 1 && x == tx + 3 * gate_side && y < y0 + 3;
                if(wall && !door)
                    m.set(x, y, z,
                          y == y0 + 7 ? TEAM_MARK[t]
                                      : shade(BRICK, int(hash3(x + z, y, 9) % 16) - 8));
            }
    m.box(tx - 2, y0 + 6, cz - 2, tx + 2, y0 + 6, cz + 2, PLANK); // upper floor
    for(int z = cz - 3; z <= cz + 3; z++)
        for(int x = tx - 3; x <= tx + 3; x++)
            if((std::abs(x - tx) == 3 || std::abs(z - cz) == 3) && (x + z) % 2 == 0)
                m.set(x, y0 + 11, z, shade(BRICK, -10));
    m.box(tx, y0 + 11, cz, tx, y0 + 15, cz, block(200, 200, 200));
    m.box(tx + gate_side, y0 + 13, cz, tx + 3 * gate_side, y0 + 15, cz, TEAM_MARK[t]);
}

// Lays the deck wherever the river is within 24 blocks. The banks are lowered only up to 22, so
// the deck overlaps the start of each ramp by about two blocks. The x limits merely bound the
// scan: with the river's swing, the deck can lie only between 218 and 294.
void bridge(Cells& m, const std::vector<int>& height) {
    const int z0 = BASE_Z - 5, z1 = BASE_Z + 5;
    for(int z = z0; z <= z1; z++)
        for(int x = 200; x <= 312; x++) {
            if(river_distance(x, z) > 24)
                continue;
            // Every third row of planks is darker, which makes the boards visible.
            m.set(x, DECK, z, shade(PLANK, (x % 3 == 0) ? -14 : 0));
            if(z == z0 || z == z1)
                m.set(x, DECK + 1, z, shade(PLANK, -30));
            // Piers down to the water every eight blocks.
            if(x % 8 == 0 && (z == z0 + 1 || z == z1 - 1))
                for(int y = height[size_t(x) + size_t(z) * SX] + 1; y < DECK; y++)
                    m.set(x, y, z, ROCK);
        }
}

// Outlines a 17 x 17 square with broken walls. The height lookups are not clamped, so the centre
// must be at least 8 blocks inside the map.
void ruins(Cells& m, const std::vector<int>& height, int cx, int cz, uint32_t seed) {
    int ground = height[size_t(cx) + size_t(cz) * SX];
    for(int i = -8; i <= 8; i++) {
        for(int side = 0; side < 4; side++) {
            int x = side < 2 ? cx + i : cx + (side == 2 ? -8 : 8);
            int z = side < 2 ? cz + (side == 0 ? -8 : 8) : cz + i;
            // Gives -1 to 4, measured from the ground at the centre, not under the wall. With
            // ground 12, top 3 and a column height of 10, blocks fill y = 11 to 15; where the land
            // is already higher, nothing is placed.
            int top = int(hash3(i, side, seed) % 6) - 1;
            for(int y = height[size_t(x) + size_t(z) * SX] + 1; y <= ground + top; y++)
                m.set(x, y, z, shade(ROCK, int(hash3(x * 3 + z, y, seed) % 20) - 10));
        }
    }
}

// Tries one tree per 10 x 10 cell. It must run after the terrain is painted and before the grass
// is varied, because it recognises grass by its exact colour.
void trees(Cells& m, const std::vector<int>& height) {
    for(int gz = 0; gz < SZ / 10; gz++)
        for(int gx = 0; gx < SX / 10; gx++) {
            // Keeps roughly a third of the cells.
            if(unit(gx, gz, 71) > 0.32f)
                continue;
            // The offset is 2 to 7 within the cell, so trunks in neighbouring columns or rows of
            // cells stay at least 5 blocks apart on that axis, and crowns of radius 3 stay inside
            // the map.
            int x = gx * 10 + 2 + int(hash3(gx, gz, 72) % 6),
                z = gz * 10 + 2 + int(hash3(gx, gz, 73) % 6);
            int h = height[size_t(x) + size_t(z) * SX];
            bool near_base = std::abs(z - BASE_Z) < 60 &&
                             (std::abs(x - BASE_X[0]) < 60 || std::abs(x - BASE_X[1]) < 60);
            // The colour test also rejects cliffs and beaches, whose tops are rock or sand. The
            // limit of 38 leaves room above: 38 + 6 trunk + 1 + 2 crown is 47, under the 64
            // layers.
            if(h < 4 || h > 38 || near_base || river_distance(x, z) < 26 ||
               m.get(x, h, z) != shade(GRASS, 0))
                continue;
            int trunk = 4 + int(hash3(gx, gz, 74) % 3);
            for(int y = h + 1; y <= h + trunk; y++)
                m.set(x, y, z, BARK);
            int cy = h + trunk + 1;
            for(int dy = -2; dy <= 2; dy++)
                for(int dz = -3; dz <= 3; dz++)
                    for(int dx = -3; dx <= 3; dx++) {
                        // Weighting dy by 1.8 flattens the crown. Blocks with d above 7.5 lose
                        // about one in three, giving a ragged edge: dx = 3 alone gives 9 and may
                        // be dropped, while dx = 3, dz = 1 gives 10 and is always dropped.
                        float d = dx * dx + dz * dz + dy * dy * 1.8f;
                        if(d > 9.5f || (d > 7.5f && hash3(x + dx, z + dz + dy * 7, 75) % 3 == 0))
                            continue;
                        // Filling only air keeps the trunk, nearby slopes, ruins and other trees
                        // intact.
                        if(m.get(x + dx, cy + dy, z + dz) == VXL_AIR)
                            m.set(x + dx, cy + dy, z + dz,
                                  shade(LEAVES, int(hash3(dx + x, dz + dy, 76) % 24) - 12));
                    }
        }
}

// Computes all heights before placing any block, since slopes need neighbouring columns and the
// bridge, ruins and trees need the ground level. Structures follow the terrain so that they
// replace it.
void demo_map(const std::string& root) {
    Cells m;
    std::vector<int> height(size_t(SX) * SZ);
    for(int z = 0; z < SZ; z++)
        for(int x = 0; x < SX; x++)
            height[size_t(x) + size_t(z) * SX] = terrain_height(x, z);
    // Clamps to the edge, so a border column sees itself as its outer neighbour and that side adds
    // no slope.
    auto H = [&](int x, int z) {
        return height[size_t(std::clamp(x, 0, SX - 1)) + size_t(std::clamp(z, 0, SZ - 1)) * SX];
    };
    for(int z = 0; z < SZ; z++)
        for(int x = 0; x < SX; x++) {
            int h = H(x, z);
            // Largest step to the four neighbours. A step of 3 or more counts as a cliff and shows
            // bare rock instead of grass, sand or dirt.
            int slope = 0;
            for(auto [dx, dz] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                slope = std::max(slope, std::abs(H(x + dx, z + dz) - h));
            // Colour varies in 8 x 8 patches, not per block: large even faces mesh into few quads.
            int noise = int(hash3(x / 8, z / 8, 3) % 16) - 8;
            if(h == 0) {
                m.set(x, 0, z, shade(WATER, noise / 4));
                continue;
            }
            for(int y = 0; y <= h; y++) {
                // The top block is surface, the next two are soil unless this is a cliff, and
                // deeper ones alternate in bands three layers thick: y = 3 to 5 is plain rock, 6
                // to 8 darker.
                uint32_t w;
                if(y == h)
                    w = slope >= 3 ? ROCK : h <= 2 ? SAND : GRASS;
                else if(h - y < 3 && slope < 3)
                    w = h <= 2 ? SAND : DIRT;
                else
                    w = (y / 3) % 2 ? ROCK : shade(ROCK, -18); // layered rock in cliff faces
                // Grass skips the noise here so its exact value survives until trees has run.
                m.set(x, y, z, w == GRASS ? GRASS : shade(w, noise));
            }
        }
    for(int t = 0; t < 2; t++)
        team_base(m, t);
    bridge(m, height);
    ruins(m, height, 196, 136, 81);
    ruins(m, height, 318, 380, 82);
    trees(m, height);
    // Grass keeps one exact colour above so trees can find it; vary it afterwards.
    for(int z = 0; z < SZ; z++)
        for(int x = 0; x < SX; x++) {
            // Compares the block at ground level, so cells that team_base has paved at that height
            // keep their concrete.
            int h = H(x, z);
            if(h > 0 && m.get(x, h, z) == GRASS)
                m.set(x, h, z, shade(GRASS, int(hash3(x / 8, z / 8, 4) % 20) - 10));
        }
    // An empty result is treated as an encoding failure, so a bad map stops the run before
    // anything is written under its name.
    std::vector<uint8_t> vxl = vxl_encode(m.c, SX, SZ, SY);
    if(vxl.empty())
        assetgen_fail("VXL encoding of the demo map failed");
    write_asset(root, "maps/demo.vxl", vxl);
}

// Flat ground: the top solid layer is y = FLAT_TOP, a two-tone 8 x 8 checker so movement
// shows; one span per column keeps it small.
void flat_map(const std::string& root) {
    const int FLAT_TOP = 31;
    Cells m;
    for(int z = 0; z < SZ; z++)
        for(int x = 0; x < SX; x++) {
            // The sum of the patch indices is odd in alternate squares: x = 8, z = 0 gives 1 and
            // the lighter green, x = 8, z = 8 gives 2 and the darker.
            uint32_t top = ((x / 8 + z / 8) % 2) ? block(96, 150, 70) : block(80, 132, 60);
            for(int y = 0; y < FLAT_TOP; y++)
                m.set(x, y, z, DIRT);
            m.set(x, FLAT_TOP, z, top);
        }
    std::vector<uint8_t> vxl = vxl_encode(m.c, SX, SZ, SY);
    if(vxl.empty())
        assetgen_fail("VXL encoding of the flat map failed");
    write_asset(root, "maps/flat.vxl", vxl);
}

// A town on flat ground: a grid of streets with kerbs, pavements and lane marks, city blocks
// of hollow buildings (storeys, windows, doors, parapets), walled yards and small parks.
constexpr int TOWN_GROUND = 20, TOWN_BLOCK = 64, TOWN_STREET = 12;
constexpr uint32_t ASPHALT = block(62, 62, 66);
constexpr uint32_t LANE_MARK = block(220, 210, 120);
constexpr uint32_t PAVEMENT = block(156, 154, 146);
constexpr uint32_t KERB = block(120, 118, 112);
// The count must match the modulus in town_building, which picks an entry by hash.
constexpr uint32_t FACADES[6] = {block(140, 84, 70),   block(176, 160, 132), block(120, 124, 130),
                                 block(190, 180, 160), block(150, 100, 60),  block(98, 110, 120)};
constexpr uint32_t ROOF = block(90, 88, 86);
constexpr uint32_t FLOOR = block(130, 110, 90);
constexpr uint32_t GLASS = block(120, 170, 200);

// A hollow building over [x0, x1] x [z0, z1], storeys four high, windows every third block.
void town_building(Cells& m, int x0, int z0, int x1, int z1, int storeys, uint32_t seed) {
    const uint32_t facade = FACADES[hash3(x0, z0, seed) % 6];
    // Each storey takes four layers, so five storeys from y = 21 put the parapet at y = 41, well
    // under the map's 64 layers.
    const int y0 = TOWN_GROUND + 1, top = y0 + 4 * storeys;
    // Decided once per building, so its windows are either all glass or all open; about one in
    // three is glazed.
    const bool glazed = hash3(x1, z1, seed) % 3 == 0;
    for(int y = y0; y < top; y++)
        for(int z = z0; z <= z1; z++)
            for(int x = x0; x <= x1; x++) {
                const bool wall_x = x == x0 || x == x1, wall_z = z == z0 || z == z1;
                if(!wall_x && !wall_z)
                    continue;
                // Layer within the storey: windows use 1 and 2, while 3 is where the floor slab
                // above is laid.
                const int level = (y - y0) % 4;
                const int along = wall_x ? z - z0 : x - x0;
                const int length = wall_x ? z1 - z0 : x1 - x0;
                const bool corner = wall_x && wall_z;
                // Starts at 1 and repeats every three, but never uses the block before the far
                // corner: a length of 12 gives 1, 4, 7 and 10, and a length of 14 stops at 10 as
                // well.
                const bool window =
                    !corner && (level == 1 || level == 2) && along % 3 == 1 && along < length - 1;
                // One block wide and three high, in the middle of the low z wall. It is tested
                // along with the open windows, which are likewise left as air.
                const bool door = y < y0 + 3 && !corner && z == z0 && along == length / 2;
                if(door || (window && !glazed))
                    continue;
                m.set(x, y, z, window ? GLASS : facade);
            }
    // Slabs fill only the interior, leaving the facade unbroken. The first lies at y0 + 3, so
    // three clear layers remain below it.
    for(int s = 1; s <= storeys; s++) // floors, and the roof on the top storey
        m.box(x0 + 1, y0 + 4 * s - 1, z0 + 1, x1 - 1, y0 + 4 * s - 1, z1 - 1,
              s == storeys ? ROOF : FLOOR);
    for(int z = z0; z <= z1; z++) // parapet
        for(int x = x0; x <= x1; x++)
            if(x == x0 || x == x1 || z == z0 || z == z1)
                m.set(x, top, z, shade(facade, -24));
}

void town_block(Cells& m, int bx, int bz) {
    // The usable lot inside the pavements of block (bx, bz).
    const int x0 = bx * TOWN_BLOCK + TOWN_STREET / 2 + 3, x1 = (bx + 1) * TOWN_BLOCK - 3 - 6;
    // Starts 9 blocks from the street centre: 6 to the kerb, then two of pavement. Both axes use
    // the same margins, so block 0 has a lot from 9 to 55, 47 blocks wide.
    const int z0 = bz * TOWN_BLOCK + TOWN_STREET / 2 + 3, z1 = (bz + 1) * TOWN_BLOCK - 3 - 6;
    // One value in eight makes a park, one a yard, and the other six make buildings.
    const uint32_t kind = hash3(bx, bz, 101) % 8;
    if(kind == 0) { // a park: grass in patches, paths and trees
        for(int z = z0; z <= z1; z++)
            for(int x = x0; x <= x1; x++) {
                const bool path =
                    std::abs(x - (x0 + x1) / 2) <= 1 || std::abs(z - (z0 + z1) / 2) <= 1;
                m.set(x, TOWN_GROUND, z,
                      path ? SAND : shade(GRASS, int(hash3(x / 8, z / 8, 102) % 16) - 8));
            }
        for(int k = 0; k < 6; k++) {
            // With a 47-block lot the offset is 4 to 41, so a crown of radius 3 stays within the
            // lot. Multiplying by 8 leaves room for the six values of k without sharing inputs
            // with the next block.
            const int tx = x0 + 4 + int(hash3(bx * 8 + k, bz, 103) % uint32_t(x1 - x0 - 8));
            const int tz = z0 + 4 + int(hash3(bx, bz * 8 + k, 104) % uint32_t(z1 - z0 - 8));
            m.box(tx, TOWN_GROUND + 1, tz, tx, TOWN_GROUND + 5, tz, BARK);
            for(int dy = -2; dy <= 2; dy++)
                for(int dz = -3; dz <= 3; dz++)
                    for(int dx = -3; dx <= 3; dx++)
                        if(dx * dx + dz * dz + dy * dy * 2 <= 10 &&
                           m.get(tx + dx, TOWN_GROUND + 7 + dy, tz + dz) == VXL_AIR)
                            m.set(tx + dx, TOWN_GROUND + 7 + dy, tz + dz, LEAVES);
        }
        return;
    }
    if(kind == 1) { // a walled yard with a gate and a shed
        for(int z = z0; z <= z1; z++)
            for(int x = x0; x <= x1; x++) {
                const bool edge = x == x0 || x == x1 || z == z0 || z == z1;
                // A five-block opening in the high z wall; the ground there is still paved.
                const bool gate = z == z1 && std::abs(x - (x0 + x1) / 2) <= 2;
                m.set(x, TOWN_GROUND, z, shade(CONCRETE, -30));
                if(edge && !gate)
                    m.box(x, TOWN_GROUND + 1, z, x, TOWN_GROUND + 3, z, CONCRETE);
            }
        town_building(m, x0 + 4, z0 + 4, x0 + 16, z0 + 12, 1, 105);
        return;
    }
    // Buildings along the lot's edges, two to four a side, with a yard between them.
    const int splits = 2 + int(hash3(bx, bz, 106) % 3);
    // Integer division gives 23, 15 or 11 blocks. Each building ends at width - 2, leaving a
    // one-block gap to the next, and the remainder stays as pavement.
    const int width = (x1 - x0 + 1) / splits;
    for(int k = 0; k < splits; k++) {
        const int storeys = 1 + int(hash3(bx * 4 + k, bz, 107) % 5);
        // Gives 12 to 19. Even at 19 the front row ends at z0 + 19 and the rear row starts at z0 +
        // 29, so a yard nine blocks deep remains.
        const int depth = 12 + int(hash3(bx, bz * 4 + k, 108) % 8);
        town_building(m, x0 + k * width, z0, x0 + (k + 1) * width - 2, z0 + depth, storeys, 109);
        // Rear buildings have one to three storeys. Their doors, on the low z side, open onto the
        // yard, while those of the front row face the street.
        const int back = 1 + int(hash3(bx * 4 + k, bz, 110) % 3);
        town_building(m, x0 + k * width, z1 - depth + 2, x0 + (k + 1) * width - 2, z1, back, 111);
    }
}

// Paints the whole ground before placing blocks, because parks and yards repaint the surface of
// their lots.
void town_map(const std::string& root) {
    Cells m;
    for(int z = 0; z < SZ; z++)
        for(int x = 0; x < SX; x++) {
            for(int y = 0; y < TOWN_GROUND; y++)
                m.set(x, y, z, DIRT);
            // Distance into the street running along x or z (streets centred on the block lines).
            const int sx = std::abs((x + TOWN_BLOCK / 2) % TOWN_BLOCK - TOWN_BLOCK / 2);
            // Shifting by half a block before the modulus measures to the nearest street centre on
            // either side: z = 60 gives 92 % 64 - 32 = -4, so a distance of 4.
            const int sz = std::abs((z + TOWN_BLOCK / 2) % TOWN_BLOCK - TOWN_BLOCK / 2);
            // The nearer street decides the surface, so at a crossing the asphalt wins and kerbs
            // do not cut across the road.
            const int street = std::min(sx, sz);
            uint32_t top;
            // Centre lines are dashed, four blocks on and four off. Requiring the other distance
            // to be at least 6 keeps the dashes out of crossings.
            if(street < TOWN_STREET / 2)
                top = (sx == 0 && (z / 4) % 2 == 0 && sz >= TOWN_STREET / 2) ||
                              (sz == 0 && (x / 4) % 2 == 0 && sx >= TOWN_STREET / 2)
                          ? LANE_MARK
                          : ASPHALT;
            else if(street == TOWN_STREET / 2)
                top = KERB;
            else
                top = PAVEMENT;
            m.set(x, TOWN_GROUND, z, top);
            // Raises the kerb one block above both road and pavement.
            if(street == TOWN_STREET / 2)
                m.set(x, TOWN_GROUND + 1, z, KERB);
        }
    for(int bz = 0; bz < SZ / TOWN_BLOCK; bz++)
        for(int bx = 0; bx < SX / TOWN_BLOCK; bx++)
            town_block(m, bx, bz);
    std::vector<uint8_t> vxl = vxl_encode(m.c, SX, SZ, SY);
    if(vxl.empty())
        assetgen_fail("VXL encoding of the town map failed");
    write_asset(root, "maps/town.vxl", vxl);
}

} // namespace

// The maps share no state, so their order does not matter. Each grid is freed when its function
// returns, so only one is held at a time.
void generate_maps(const std::string& root) {
    demo_map(root);
    flat_map(root);
    town_map(root);
}
