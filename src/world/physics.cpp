// Block physics: the search for floating structures, falling pieces with their meshes, and
// the damaged-block memory with its overlay.
#include "world/physics.h"

#include "audio/sound.h"

#include "core/log.h"
#include "core/window.h"
#include "render/matrix.h"
#include "world/map.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Both tables live for the process; main thread only.
std::array<map_collapsing_structure, MAP_COLLAPSING_MAX> map_collapsing{};
std::array<map_damage_record, MAP_DAMAGE_SLOTS> map_damage_records = [] {
    std::array<map_damage_record, MAP_DAMAGE_SLOTS> records{};
    // A time infinitely long ago: free from the first frame, even while window_time < 10.
    for(map_damage_record& r : records)
        r.time = -INFINITY;
    return records;
}();

namespace {

constexpr size_t MAP_CELLS = size_t(MAP_X) * MAP_Y * MAP_Z;
constexpr int SEARCH_GROWTH = 4096; // entries the search list starts with and grows by
constexpr float DAMAGE_FREE = -INFINITY;

bool inside(int x, int y, int z) {
    return static_cast<unsigned>(x) < MAP_X && static_cast<unsigned>(y) < MAP_Y &&
           static_cast<unsigned>(z) < MAP_Z;
}

bool solid(int x, int y, int z) {
    return map_get(x, y, z) != MAP_AIR;
}

// One bit per map cell, index as map_colors. Cleared again by whoever set the bits, so both
// are all zero between calls.
struct cell_bits {
    std::array<uint64_t, MAP_CELLS / 64> words;
    static size_t index(int x, int y, int z) {
        return size_t(x) + MAP_X * (size_t(z) + size_t(MAP_Z) * y);
    }
    bool test(int x, int y, int z) const {
        const size_t i = index(x, y, z);
        return (words[i / 64] >> (i % 64)) & 1;
    }
    void set(int x, int y, int z) {
        const size_t i = index(x, y, z);
        words[i / 64] |= uint64_t(1) << (i % 64);
    }
    void reset(int x, int y, int z) {
        const size_t i = index(x, y, z);
        words[i / 64] &= ~(uint64_t(1) << (i % 64));
    }
};

// The structure search, kept between calls (main thread). The list is handed to a falling
// piece when the search ends in a collapse and allocated afresh by the next search.
//
// The search is defined by list order: membership ("already in the list") and the choice of
// the next block ("first unvisited entry lower than, level with, above the current one").
// Both are answered here without scanning the list, with the same results: membership and
// visited marks live in map-sized bit sets, and each height keeps its entries' indices in
// list order, so the first unvisited entry of a height is the first index not yet visited.
struct structure_search {
    map_physics_block* entries; // malloc'd; the visited flags are set when it becomes a piece
    int32_t count;
    int32_t capacity;
    cell_bits listed;                                  // the cell has an entry
    cell_bits visited;                                 // the search has stood on the cell
    std::array<std::vector<int32_t>, MAP_Y> by_height; // entry indices of each height y
    std::array<size_t, MAP_Y> head; // by_height[y][0 … head[y] - 1] are visited
};
structure_search search;

void search_add(int x, int y, int z) {
    if(search.count == search.capacity) {
        const size_t capacity = size_t(search.capacity) + SEARCH_GROWTH;
        void* grown = realloc(search.entries, capacity * sizeof(map_physics_block));
        if(!grown)
            fatal_out_of_memory("map_update_physics_sub", __LINE__);
        search.entries = static_cast<map_physics_block*>(grown);
        search.capacity = static_cast<int32_t>(capacity);
    }
    search.entries[search.count] = {x, y, z, 0};
    search.by_height[y].push_back(search.count);
    search.count++;
    search.listed.set(x, y, z);
}

// Adds (x, y, z) when it is in the map, solid and not yet listed.
void search_add_if_new(int x, int y, int z) {
    if(inside(x, y, z) && !search.listed.test(x, y, z) && solid(x, y, z))
        search_add(x, y, z);
}

// The first unvisited entry of height y in list order, or -1.
int32_t search_first_unvisited(int y) {
    const std::vector<int32_t>& list = search.by_height[y];
    size_t& head = search.head[y];
    while(head < list.size()) {
        const map_physics_block& e = search.entries[list[head]];
        if(!search.visited.test(e.x, e.y, e.z))
            return list[head];
        head++;
    }
    return -1;
}

// The first unvisited entry, in list order, among the heights from … to - 1; -1 when none.
int32_t search_first_unvisited(int from, int to) {
    int32_t best = -1;
    for(int y = from; y < to; y++) {
        const int32_t e = search_first_unvisited(y);
        if(e >= 0 && (best < 0 || e < best))
            best = e;
    }
    return best;
}

void search_clear_bits() {
    for(int32_t k = 0; k < search.count; k++) {
        const map_physics_block& e = search.entries[k];
        search.listed.reset(e.x, e.y, e.z);
        search.visited.reset(e.x, e.y, e.z);
    }
}

// ---- proofs of grounding kept between searches
//
// A search that starts at height 2 or more finds the ground exactly when the structure holds a
// block at height 0 or 1: the first such block it lists is the one below its current block, at
// height 1 or 2, and that is its ground test. So any chain of solid blocks, face to face, from
// the start down to height 1 or below proves the search would end grounded, with nothing to
// change. After a long grounded search its list is kept as a tree of such chains (each block
// to its parent, toward the ground block it found); a later search near it first looks for a
// block whose chain is still solid all the way down, and only without one runs in full.
// The chains are checked against the map as it is, so any later edit keeps the proof sound.
constexpr int32_t GROUND_CACHE_MIN = 4096; // shorter searches are cheap enough to redo
constexpr int GROUND_PROOF_CELLS = 2048;   // cells the look-around may take before giving up
constexpr int GROUND_PROOF_WALK = 65536;   // chain steps it may check before giving up

uint32_t cell_key(int x, int y, int z) {
    return uint32_t(x) + MAP_X * (uint32_t(z) + uint32_t(MAP_Z) * uint32_t(y));
}
int key_x(uint32_t k) {
    return int(k % MAP_X);
}
int key_y(uint32_t k) {
    return int(k / (uint32_t(MAP_X) * MAP_Z));
}
int key_z(uint32_t k) {
    return int(k / MAP_X % MAP_Z);
}

struct ground_tree {
    std::unordered_map<uint32_t, int32_t> node; // cell -> node
    std::vector<uint32_t> cell;                 // node -> cell
    std::vector<int32_t> parent;                // node -> node toward the ground, -1 at it
};
ground_tree ground;

constexpr int NEIGHBOURS6[6][3] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0},
                                   {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};

// Keeps the list of a search that just found the ground under (cx, cy, cz) as chains to it.
// The list's bits are still set.
void ground_tree_build(int cx, int cy, int cz) {
    ground.node.clear();
    ground.cell.clear();
    ground.parent.clear();
    ground.node.reserve(size_t(search.count) + 1);
    auto add = [](uint32_t key, int32_t parent) {
        ground.node.emplace(key, int32_t(ground.cell.size()));
        ground.cell.push_back(key);
        ground.parent.push_back(parent);
    };
    add(cell_key(cx, cy - 1, cz), -1);
    for(size_t k = 0; k < ground.cell.size(); k++) {
        const uint32_t key = ground.cell[k];
        const int x = key_x(key), y = key_y(key), z = key_z(key);
        for(const auto& n : NEIGHBOURS6) {
            const int nx = x + n[0], ny = y + n[1], nz = z + n[2];
            if(!inside(nx, ny, nz) || !search.listed.test(nx, ny, nz))
                continue;
            const uint32_t nk = cell_key(nx, ny, nz);
            if(!ground.node.count(nk))
                add(nk, int32_t(k));
        }
    }
}

// True when a chain of solid blocks from (x, y, z), y >= 2, to height 1 or below is found
// through the kept tree within the limits above.
bool ground_proven(int x, int y, int z) {
    if(ground.cell.empty())
        return false;
    std::unordered_map<int32_t, bool> checked; // node -> its chain is solid to the ground
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> todo = {cell_key(x, y, z)};
    seen.insert(todo[0]);
    int walked = 0;
    std::vector<int32_t> chain;
    for(size_t k = 0; k < todo.size() && k < size_t(GROUND_PROOF_CELLS); k++) {
        const uint32_t key = todo[k];
        if(key_y(key) <= 1)
            return true;
        const auto it = ground.node.find(key);
        if(it != ground.node.end()) {
            chain.clear();
            bool ok = false;
            for(int32_t n = it->second;; n = ground.parent[n]) {
                if(n < 0) {
                    ok = true;
                    break;
                }
                const auto known = checked.find(n);
                if(known != checked.end()) {
                    ok = known->second;
                    break;
                }
                const uint32_t c = ground.cell[n];
                if(++walked > GROUND_PROOF_WALK)
                    return false;
                if(!solid(key_x(c), key_y(c), key_z(c)))
                    break;
                chain.push_back(n);
            }
            for(int32_t n : chain)
                checked[n] = ok;
            if(ok)
                return true;
        }
        const int cx = key_x(key), cy = key_y(key), cz = key_z(key);
        for(const auto& n : NEIGHBOURS6) {
            const int nx = cx + n[0], ny = cy + n[1], nz = cz + n[2];
            if(!inside(nx, ny, nz))
                continue;
            const uint32_t nk = cell_key(nx, ny, nz);
            if(!seen.count(nk) && solid(nx, ny, nz)) {
                seen.insert(nk);
                todo.push_back(nk);
            }
        }
    }
    return false;
}

// Lifts the searched structure out of the map into a free falling record; leaves it in the
// map when every record is busy.
void search_collapse() {
    map_collapsing_structure* s = nullptr;
    for(map_collapsing_structure& r : map_collapsing) {
        if(!r.active) {
            s = &r;
            break;
        }
    }
    if(!s) {
        log_debug("physics: %d falling pieces already, a floating structure of %d blocks stays",
                  MAP_COLLAPSING_MAX, search.count);
        return;
    }
    const int32_t count = search.count;
    uint32_t* colors = static_cast<uint32_t*>(malloc(size_t(count) * sizeof(uint32_t)));
    if(!colors)
        fatal_out_of_memory("map_update_physics_sub", __LINE__);
    float sum[3] = {0, 0, 0};
    for(int32_t k = 0; k < count; k++) {
        map_physics_block& e = search.entries[k];
        e.visited = 1;
        colors[k] = map_get(e.x, e.y, e.z);
        map_set(e.x, e.y, e.z, MAP_AIR); // takes the column's write lock, queues the chunks
        sum[0] += float(e.x) + 0.5f;
        sum[1] += float(e.y) + 0.5f;
        sum[2] += float(e.z) + 0.5f;
    }
    const float centre[3] = {sum[0] / float(count), sum[1] / float(count), sum[2] / float(count)};
    sound_create(SOUND_WORLD, &sound_debris, centre[0], centre[1], centre[2]);

    *s = {};
    s->blocks = search.entries;
    s->colors = colors;
    s->count = count;
    for(int k = 0; k < 3; k++)
        s->position[k] = s->pivot[k] = centre[k];
    s->tumble = static_cast<uint8_t>(std::rand() & 3);
    s->active = 1;
    // The list now belongs to the piece; the next search allocates its own.
    search.entries = nullptr;
    search.count = 0;
    search.capacity = 0;
}

// The faces of a unit cube in the order the mesh emits them: the neighbour across the face,
// the shade applied to the block's colour, and the corners, counter-clockwise seen from
// outside (offsets 0 or 1 from the block's low corner).
struct cube_face {
    int dx, dy, dz;
    float shade;
    int corner[4][3];
};
constexpr cube_face CUBE_FACES[6] = {
    {0, -1, 0, 0.5f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, // bottom
    {0, 1, 0, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},  // top
    {0, 0, -1, 0.7f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}}, // z - 1
    {0, 0, 1, 0.6f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},  // z + 1
    {-1, 0, 0, 0.9f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}, // x - 1
    {1, 0, 0, 0.8f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},  // x + 1
};
constexpr uint8_t PIECE_ALPHA = 204; // falling pieces are drawn translucent

void collapsing_release(map_collapsing_structure* s) {
    free(s->blocks);
    free(s->colors);
    if(s->built)
        displaylist_destroy(&s->mesh);
    *s = {};
}

void collapsing_build(map_collapsing_structure* s) {
    const size_t vertices = size_t(s->count) * 24;
    float* positions = static_cast<float*>(malloc(vertices * 3 * sizeof(float)));
    uint8_t* colours = static_cast<uint8_t*>(malloc(vertices * 4));
    if(!positions || !colours)
        fatal_out_of_memory("map_collapsing_render", __LINE__);
    const int size = map_collapsing_mesh(s, positions, colours);
    displaylist_create(&s->mesh);
    displaylist_update(&s->mesh, size, DISPLAYLIST_FLOAT, colours, positions, nullptr);
    free(positions);
    free(colours);
    s->built = 1;
}

void blend_on() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

} // namespace

// ---- floating structures

void map_update_physics(int x, int y, int z) {
    static constexpr int NEIGHBOURS[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 0, 1},
                                             {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};
    for(const auto& n : NEIGHBOURS) {
        const int nx = x + n[0], ny = y + n[1], nz = z + n[2];
        // A neighbour lifted out by an earlier search of this loop reads as air here.
        if(inside(nx, ny, nz) && solid(nx, ny, nz))
            map_update_physics_sub(nx, ny, nz);
    }
}

void map_update_physics_sub(int x, int y, int z) {
    if(!inside(x, y, z) || !solid(x, y, z))
        return;
    // The bottom layer is the ground itself. (The search below only counts ground it finds
    // under a block; started on the bottom layer it would walk that whole layer first.)
    if(y == 0)
        return;
    if(y >= 2 && ground_proven(x, y, z))
        return;

    search.count = 0;
    for(int h = 0; h < MAP_Y; h++) {
        search.by_height[h].clear();
        search.head[h] = 0;
    }
    search_add(x, y, z);
    search.visited.set(x, y, z);

    int cx = x, cy = y, cz = z;
    for(;;) {
        // Neighbours, below first. Only the block below tells whether the ground is reached:
        // a solid block not seen yet under a block at height 1 or 2.
        if(cy > 0 && !search.listed.test(cx, cy - 1, cz) && solid(cx, cy - 1, cz)) {
            if(cy < 3) {
                if(search.count >= GROUND_CACHE_MIN)
                    ground_tree_build(cx, cy, cz);
                search_clear_bits();
                return;
            }
            search_add(cx, cy - 1, cz);
        }
        search_add_if_new(cx, cy + 1, cz);
        search_add_if_new(cx + 1, cy, cz);
        search_add_if_new(cx - 1, cy, cz);
        search_add_if_new(cx, cy, cz + 1);
        search_add_if_new(cx, cy, cz - 1);

        // Next: straight down when possible, else the first unvisited entry lower than here,
        // then level with here, then higher.
        int32_t next = -1;
        if(cy > 0 && search.listed.test(cx, cy - 1, cz) && !search.visited.test(cx, cy - 1, cz)) {
            cy--;
        } else {
            next = search_first_unvisited(0, cy);
            if(next < 0)
                next = search_first_unvisited(cy);
            if(next < 0)
                next = search_first_unvisited(cy + 1, MAP_Y);
            if(next < 0)
                break; // all visited, no ground: it floats
            cx = search.entries[next].x;
            cy = search.entries[next].y;
            cz = search.entries[next].z;
        }
        search.visited.set(cx, cy, cz);
    }
    search_clear_bits();
    search_collapse();
}

map_collapsing_motion map_collapsing_move(map_collapsing_structure* s, float dt) {
    s->velocity[1] -= dt;
    const float step = dt * 32.0f; // velocities are per 1/32 second
    float candidate[3];
    for(int k = 0; k < 3; k++)
        candidate[k] = s->position[k] + s->velocity[k] * step;
    // Only the centre is tested against the map, truncated toward zero.
    const float tx = std::trunc(candidate[0]);
    const float ty = std::trunc(candidate[1]);
    const float tz = std::trunc(candidate[2]);
    const bool in_map = tx >= 0 && tx < MAP_X && ty >= 0 && ty < MAP_Y && tz >= 0 && tz < MAP_Z;
    bool bounced = false;
    if(!in_map) {
        for(int k = 0; k < 3; k++)
            s->position[k] = candidate[k];
        // Below the bottom layer nothing can stop it any more.
        if(!(ty >= 0))
            return MAP_COLLAPSING_GONE;
    } else if(solid(int(tx), int(ty), int(tz))) {
        s->velocity[0] *= 0.7f;
        s->velocity[1] *= -0.7f;
        s->velocity[2] *= 0.7f;
        s->tumble = (s->tumble + 1) & 3;
        bounced = true;
        sound_create(SOUND_WORLD, &sound_bounce, s->position[0], s->position[1], s->position[2]);
    } else {
        for(int k = 0; k < 3; k++)
            s->position[k] = candidate[k];
    }
    const float a = dt * 75.0f; // degrees
    s->rotation[0] += (s->tumble & 1) ? a : -a;
    s->rotation[1] += (s->tumble & 2) ? a : -a;
    if(!bounced)
        return MAP_COLLAPSING_MOVED;
    return std::fabs(s->velocity[1]) < 0.1f ? MAP_COLLAPSING_REST : MAP_COLLAPSING_BOUNCED;
}

namespace {

// The axes of each face of CUBE_FACES: across the face (its normal), then the two in its
// plane, the first of which runs are merged along.
constexpr int FACE_AXES[6][3] = {{1, 0, 2}, {1, 0, 2}, {2, 0, 1}, {2, 0, 1}, {0, 2, 1}, {0, 2, 1}};

// A rectangle of equal faces: cells u0 … u1 by v0 … v1 of slice n, colour 0x00BBGGRR.
struct face_rect {
    int n, u0, u1, v0, v1;
    uint32_t color;
};

// Writes the rectangle as one quad with the corners and shade of the face, as the quad of a
// single face would be written, stretched over the rectangle.
int emit_rect(const map_collapsing_structure* s, const cube_face& f, const int axes[3],
              const face_rect& r, float* positions, uint8_t* colours, int size) {
    int lo[3], extent[3];
    lo[axes[0]] = r.n, extent[axes[0]] = 1;
    lo[axes[1]] = r.u0, extent[axes[1]] = r.u1 - r.u0 + 1;
    lo[axes[2]] = r.v0, extent[axes[2]] = r.v1 - r.v0 + 1;
    float low[3];
    for(int a = 0; a < 3; a++)
        low[a] = float(lo[a]) - s->pivot[a];
    const uint8_t rgb[3] = {static_cast<uint8_t>(float(r.color & 0xFF) * f.shade),
                            static_cast<uint8_t>(float((r.color >> 8) & 0xFF) * f.shade),
                            static_cast<uint8_t>(float((r.color >> 16) & 0xFF) * f.shade)};
    for(const auto& corner : f.corner) {
        float* p = positions + 3 * size;
        uint8_t* rgba = colours + 4 * size;
        for(int a = 0; a < 3; a++)
            p[a] = corner[a] ? low[a] + float(extent[a]) : low[a];
        rgba[0] = rgb[0], rgba[1] = rgb[1], rgba[2] = rgb[2], rgba[3] = PIECE_ALPHA;
        size++;
    }
    return size;
}

} // namespace

int map_collapsing_mesh(const map_collapsing_structure* s, float* positions, uint8_t* colours) {
    // The piece's own cells, marked for the face test and cleared afterwards.
    cell_bits& member = search.listed;
    for(int32_t k = 0; k < s->count; k++)
        if(inside(s->blocks[k].x, s->blocks[k].y, s->blocks[k].z))
            member.set(s->blocks[k].x, s->blocks[k].y, s->blocks[k].z);
    // Per face direction: the exposed faces sorted by slice, row and place in the row (the
    // colour in the low bits), so that runs of equal colour along a row are neighbours in the
    // list, and a run exactly under one of the row before extends that rectangle.
    static std::vector<uint64_t> faces; // main thread; kept to reuse its room
    std::vector<face_rect> open, next;
    int size = 0;
    for(int fi = 0; fi < 6; fi++) {
        const cube_face& f = CUBE_FACES[fi];
        const int* axes = FACE_AXES[fi];
        faces.clear();
        for(int32_t k = 0; k < s->count; k++) {
            const map_physics_block& b = s->blocks[k];
            const int nx = b.x + f.dx, ny = b.y + f.dy, nz = b.z + f.dz;
            if(inside(nx, ny, nz) && member.test(nx, ny, nz))
                continue;
            // Pieces come from the search, so their blocks lie in the map: 10 bits a coordinate.
            const int c[3] = {b.x, b.y, b.z};
            faces.push_back(uint64_t(c[axes[0]] & 0x3FF) << 52 |
                            uint64_t(c[axes[2]] & 0x3FF) << 42 |
                            uint64_t(c[axes[1]] & 0x3FF) << 32 | (s->colors[k] & 0xFFFFFFu));
        }
        std::sort(faces.begin(), faces.end());
        open.clear();
        auto flush = [&](std::vector<face_rect>& rects) {
            for(const face_rect& r : rects)
                size = emit_rect(s, f, axes, r, positions, colours, size);
            rects.clear();
        };
        size_t i = 0;
        while(i < faces.size()) {
            const int n = int(faces[i] >> 52);
            const int v = int((faces[i] >> 42) & 0x3FF);
            // A new slice or a row gap: nothing open continues into this row.
            if(!open.empty() && (open[0].n != n || open[0].v1 != v - 1))
                flush(open);
            next.clear();
            size_t p = 0; // open rectangles are in u order, as are the runs
            while(i < faces.size() && int(faces[i] >> 52) == n &&
                  int((faces[i] >> 42) & 0x3FF) == v) {
                const int u0 = int((faces[i] >> 32) & 0x3FF);
                const uint32_t color = uint32_t(faces[i]);
                int u1 = u0;
                i++;
                while(i < faces.size() && faces[i] >> 42 == faces[i - 1] >> 42 &&
                      int((faces[i] >> 32) & 0x3FF) == u1 + 1 && uint32_t(faces[i]) == color) {
                    u1++;
                    i++;
                }
                for(; p < open.size() && open[p].u0 < u0; p++)
                    size = emit_rect(s, f, axes, open[p], positions, colours, size);
                if(p < open.size() && open[p].u0 == u0 && open[p].u1 == u1 &&
                   open[p].color == color) {
                    next.push_back(open[p++]);
                    next.back().v1 = v;
                } else {
                    next.push_back({n, u0, u1, v, v, color});
                }
            }
            for(; p < open.size(); p++)
                size = emit_rect(s, f, axes, open[p], positions, colours, size);
            open.swap(next);
        }
        flush(open);
    }
    for(int32_t k = 0; k < s->count; k++)
        if(inside(s->blocks[k].x, s->blocks[k].y, s->blocks[k].z))
            member.reset(s->blocks[k].x, s->blocks[k].y, s->blocks[k].z);
    return size;
}

void map_collapsing_render(float dt, float now) {
    blend_on();
    for(map_collapsing_structure& s : map_collapsing) {
        if(!s.active)
            continue;
        const map_collapsing_motion motion = map_collapsing_move(&s, dt);
        if(motion == MAP_COLLAPSING_GONE) {
            collapsing_release(&s);
            continue;
        }
        matrix_push();
        matrix_identity();
        matrix_translate(s.position[0], s.position[1], s.position[2]);
        matrix_rotate(s.rotation[0], 1, 0, 0);
        matrix_rotate(s.rotation[1], 0, 1, 0);
        matrix_upload();
        if(!s.built)
            collapsing_build(&s);
        displaylist_render(&s.mesh, DISPLAYLIST_FLOAT);
        if(motion == MAP_COLLAPSING_REST) {
            // The landed piece bursts into debris: two particles at every block's centre.
            for(int k = 0; k < s.count; k++) {
                const map_physics_block& b = s.blocks[k];
                float v[4] = {b.x - s.pivot[0] + 0.5f, b.y - s.pivot[1] + 0.5f,
                              b.z - s.pivot[2] + 0.5f, 1.0f};
                matrix_vector(v);
                if(map_collapsing_debris)
                    map_collapsing_debris(s.colors[k], v[0], v[1], v[2], 2.5f, 1.0f, 2, 0.25f, 0.4f,
                                          now);
            }
            collapsing_release(&s);
        }
        matrix_pop();
    }
    glDisable(GL_BLEND);
}

void map_collapsing_clear() {
    for(map_collapsing_structure& s : map_collapsing)
        if(s.active)
            collapsing_release(&s);
}

// ---- damaged blocks

int map_damage_at(int x, int y, int z, int amount, float now) {
    auto clamp = [](int64_t damage) {
        return static_cast<uint8_t>(damage < 0 ? 0 : damage > 100 ? 100 : damage);
    };
    for(map_damage_record& r : map_damage_records) {
        if(now - r.time <= MAP_DAMAGE_MEMORY && r.x == x && r.y == y && r.z == z) {
            r.damage = clamp(int64_t(r.damage) + amount);
            r.time = now;
            return r.damage;
        }
    }
    map_damage_record* slot = &map_damage_records[0];
    for(map_damage_record& r : map_damage_records) {
        if(now - r.time > MAP_DAMAGE_MEMORY) {
            slot = &r;
            break;
        }
    }
    *slot = {x, y, z, clamp(amount), now};
    return slot->damage;
}

void map_damage_render(float now) {
    matrix_identity();
    matrix_upload();
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0, -100); // drawn over the block's own faces
    blend_on();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    float positions[36 * 3];
    uint8_t colours[36 * 4];
    for(map_damage_record& r : map_damage_records) {
        if(!inside(r.x, r.y, r.z) || !solid(r.x, r.y, r.z)) {
            r.time = DAMAGE_FREE;
            continue;
        }
        if(now - r.time > MAP_DAMAGE_MEMORY)
            continue;
        const uint8_t alpha = static_cast<uint8_t>(float(r.damage) * 1.9125f); // 100 → 191
        int v = 0;
        for(const cube_face& f : CUBE_FACES) {
            // Two triangles per face, corners 0 1 2 and 0 2 3.
            for(int corner : {0, 1, 2, 0, 2, 3}) {
                positions[3 * v + 0] = float(r.x + f.corner[corner][0]);
                positions[3 * v + 1] = float(r.y + f.corner[corner][1]);
                positions[3 * v + 2] = float(r.z + f.corner[corner][2]);
                colours[4 * v + 0] = colours[4 * v + 1] = colours[4 * v + 2] = 0;
                colours[4 * v + 3] = alpha;
                v++;
            }
        }
        glVertexPointer(3, GL_FLOAT, 0, positions);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
        glDrawArrays(GL_TRIANGLES, 0, v);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_BLEND);
    glPolygonOffset(0, 0);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

void map_damage_clear() {
    for(map_damage_record& r : map_damage_records)
        r = {0, 0, 0, 0, DAMAGE_FREE};
}
