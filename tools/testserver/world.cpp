// The server's own copy of the map: loaded into the game's block store, changed by the same
// block actions the clients apply, and read by the rules and the bots (surface heights, sight
// rays and paths).
#include "game.h"

#include "core/log.h"
#include "world/map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <queue>

namespace {

constexpr int SIDE = 512;

// Depth of the topmost solid cell per column, x + 512 * y; kept up to date on every change.
std::vector<uint8_t> tops(SIDE* SIDE, 63);

void refresh_top(int x, int y) {
    if(x < 0 || y < 0 || x >= SIDE || y >= SIDE)
        return;
    int depth = 63;
    for(int z = 0; z < 63; z++)
        if(map_get(x, 63 - z, y) != MAP_AIR) {
            depth = z;
            break;
        }
    tops[size_t(x + SIDE * y)] = static_cast<uint8_t>(depth);
}

void set_block(int x, int y, int z, uint32_t word) {
    map_set(x, 63 - z, y, word);
    refresh_top(x, y);
}

uint32_t color_word(wire_color c) {
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16;
}

} // namespace

void world_load() {
    map_init();
    if(!map_vxl_load(server.map->vxl, map_colors)) {
        log_error("the map does not decode");
        exit(1);
    }
    for(int y = 0; y < SIDE; y++)
        for(int x = 0; x < SIDE; x++)
            refresh_top(x, y);
}

int world_top(int x, int y) {
    x = std::clamp(x, 0, SIDE - 1);
    y = std::clamp(y, 0, SIDE - 1);
    return tops[size_t(x + SIDE * y)];
}

bool world_solid(int x, int y, int z) {
    if(z >= 63)
        return true; // the bottom layer holds everything up
    return map_get(x, 63 - z, y) != MAP_AIR;
}

void world_block_action(const PacketBlockAction& p, wire_color color) {
    const int x = p.block.x, y = p.block.y, z = p.block.z;
    const int h = 63 - z;
    switch(p.action) {
        case BLOCKACTION_BUILD:
            set_block(x, y, z, color_word(color));
            break;
        case BLOCKACTION_DESTROY:
            if(h >= 1)
                set_block(x, y, z, MAP_AIR);
            break;
        case BLOCKACTION_DESTROY_COLUMN:
            for(int k = h - 1; k <= h + 1; k++)
                if(k > 1)
                    set_block(x, y, 63 - k, MAP_AIR);
            break;
        case BLOCKACTION_DESTROY_CUBE:
            for(int k = h - 1; k <= h + 1; k++)
                if(k > 1)
                    for(int yy = y - 1; yy <= y + 1; yy++)
                        for(int xx = x - 1; xx <= x + 1; xx++)
                            set_block(xx, yy, 63 - k, MAP_AIR);
            break;
        default:
            break;
    }
}

void world_block_line(const PacketBlockLine& p, wire_color color) {
    map_line_cell cells[MAP_LINE_MAX];
    int n = map_cube_line(p.start.x, p.start.y, p.start.z, p.end.x, p.end.y, p.end.z, cells);
    for(int i = n - 1; i >= 0; i--)
        set_block(cells[i].x, cells[i].z, cells[i].d, color_word(color));
}

bool world_ray_block(wire_vec3 a, wire_vec3 b, wire_block* hit) {
    // Voxel walk: every cell the segment passes, in order.
    float d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    float p[3] = {a.x, a.y, a.z};
    int cell[3] = {int(std::floor(p[0])), int(std::floor(p[1])), int(std::floor(p[2]))};
    int end[3] = {int(std::floor(b.x)), int(std::floor(b.y)), int(std::floor(b.z))};
    int step[3];
    float next[3], delta[3];
    for(int i = 0; i < 3; i++) {
        step[i] = d[i] > 0 ? 1 : -1;
        delta[i] = d[i] != 0 ? std::fabs(1.0f / d[i]) : 1e30f;
        float edge = d[i] > 0 ? float(cell[i] + 1) - p[i] : p[i] - float(cell[i]);
        next[i] = d[i] != 0 ? edge * delta[i] : 1e30f;
    }
    for(int guard = 0; guard < 2048; guard++) {
        if(cell[2] >= 0 && cell[0] >= 0 && cell[1] >= 0 && cell[0] < SIDE && cell[1] < SIDE &&
           world_solid(cell[0], cell[1], cell[2])) {
            *hit = {cell[0], cell[1], cell[2]};
            return true;
        }
        if(cell[0] == end[0] && cell[1] == end[1] && cell[2] == end[2])
            return false;
        int i = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        if(next[i] > 1.0f)
            return false;
        cell[i] += step[i];
        next[i] += delta[i];
    }
    return false;
}

namespace {

// Solid test for the path search, straight from the block store: the search runs on the
// server's only thread and reads many cells.
bool solid_fast(int x, int y, int z) {
    if(z >= 63)
        return true;
    if(z < 0)
        return false;
    return map_colors[size_t(x) + MAP_X * (size_t(y) + MAP_Z * size_t(63 - z))] != MAP_AIR;
}

// A floor at depth d: solid there and room for a body (three cells) above.
bool floor_at(int x, int y, int d) {
    return solid_fast(x, y, d) && !solid_fast(x, y, d - 1) && !solid_fast(x, y, d - 2) &&
           !solid_fast(x, y, d - 3);
}

// The floor a player on floor d reaches in the neighbouring column: up to two blocks higher
// (a step or a jump) or any drop down to 12 blocks; -1 when a wall is in the way.
int next_floor(int x, int y, int d) {
    for(int f = d - 2; f <= std::min(d + 12, 63); f++) {
        if(floor_at(x, y, f))
            return f;
        if(f >= d && solid_fast(x, y, f))
            return -1; // something solid where the body would pass: a wall
    }
    return -1;
}

} // namespace

int world_floor(int x, int y, float feet) {
    x = std::clamp(x, 0, SIDE - 1);
    y = std::clamp(y, 0, SIDE - 1);
    int d = std::clamp(int(feet + 0.05f), 0, 63);
    for(int f = d; f <= 63; f++)
        if(solid_fast(x, y, f))
            return f;
    return 63;
}

std::vector<int> world_path(int x0, int y0, int floor0, int x1, int y1) {
    // Weighted A* over columns, each reached on one floor; the cost of a step grows with the
    // climb it needs, and a wall can be dug through at a high price.
    static std::vector<float> cost(SIDE * SIDE);
    static std::vector<int> from(SIDE * SIDE);
    static std::vector<uint8_t> floors(SIDE * SIDE);
    static std::vector<uint32_t> seen(SIDE * SIDE, 0);
    static uint32_t generation = 0;
    generation++;
    x0 = std::clamp(x0, 1, SIDE - 2);
    y0 = std::clamp(y0, 1, SIDE - 2);
    x1 = std::clamp(x1, 1, SIDE - 2);
    y1 = std::clamp(y1, 1, SIDE - 2);
    const int start = x0 + SIDE * y0, goal = x1 + SIDE * y1;
    auto heuristic = [&](int n) {
        float dx = std::fabs(float(n % SIDE - x1)), dy = std::fabs(float(n / SIDE - y1));
        return 1.5f * (std::max(dx, dy) + 0.41421356f * std::min(dx, dy));
    };
    using entry = std::pair<float, int>;
    std::priority_queue<entry, std::vector<entry>, std::greater<entry>> open;
    cost[size_t(start)] = 0;
    from[size_t(start)] = -1;
    floors[size_t(start)] = static_cast<uint8_t>(std::clamp(floor0, 0, 63));
    seen[size_t(start)] = generation;
    open.push({heuristic(start), start});
    int best = start;
    float best_h = heuristic(start);
    int expansions = 0;
    while(!open.empty() && expansions < 40000) {
        auto [f, n] = open.top();
        open.pop();
        float g = cost[size_t(n)];
        if(f - heuristic(n) > g + 1e-3f)
            continue; // stale entry
        expansions++;
        if(n == goal) {
            best = n;
            break;
        }
        float h = heuristic(n);
        if(h < best_h) {
            best_h = h;
            best = n;
        }
        const int x = n % SIDE, y = n / SIDE, d = floors[size_t(n)];
        int straight[4];
        int k = 0;
        for(auto [dx, dy] :
            {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}) {
            const int nx = x + dx, ny = y + dy;
            const bool diagonal = dx && dy;
            if(nx < 1 || ny < 1 || nx >= SIDE - 1 || ny >= SIDE - 1) {
                if(!diagonal)
                    straight[k++] = -2;
                continue;
            }
            int nf = next_floor(nx, ny, d);
            if(!diagonal)
                straight[k++] = nf;
            float c = diagonal ? 1.41421356f : 1.0f;
            if(diagonal) {
                // No corner cutting: both straight steps must be plain walks on this floor.
                int sx = dx > 0 ? 0 : 1, sy = dy > 0 ? 2 : 3;
                if(nf != d || straight[sx] != d || straight[sy] != d)
                    continue;
            } else if(nf < 0) {
                nf = d; // dig through at this height
                c += 25.0f;
            } else if(nf < d) {
                c += nf == d - 1 ? 0.3f : 3.0f; // a step, or a jump
            } else if(nf > d + 4) {
                c += 2.0f; // a long drop
            }
            if(nf >= 63)
                c += 1.5f; // water: slow
            const int m = nx + SIDE * ny;
            float ng = g + c;
            if(seen[size_t(m)] == generation && cost[size_t(m)] <= ng)
                continue;
            seen[size_t(m)] = generation;
            cost[size_t(m)] = ng;
            from[size_t(m)] = n;
            floors[size_t(m)] = static_cast<uint8_t>(nf);
            open.push({ng + heuristic(m), m});
        }
    }
    std::vector<int> path;
    for(int n = best; n != -1; n = from[size_t(n)])
        path.push_back(n | floors[size_t(n)] << 18);
    std::reverse(path.begin(), path.end());
    if(!path.empty())
        path.erase(path.begin()); // the column it stands in
    return path;
}
