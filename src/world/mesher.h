// Chunk meshers: one 16 x 64 x 16 chunk of the map turned into coloured quads in plain arrays.
#pragma once

#include <cstdint>

// A mesher's output; the buffers are malloc'd and reused from one chunk to the next.
struct chunk_mesh {
    int16_t* vertices;    // x, y, z in world blocks, 3 per vertex, 4 vertices per quad
    uint8_t* colors;      // red, green, blue, 3 per vertex; the 4 of a quad are equal
    int32_t vertex_count; // 4 per quad
    int32_t height;       // highest solid y + 1 (1 for an empty chunk)
    int32_t capacity;     // quads the buffers hold
};

// The meshers read the map and nothing else (no GL), so any thread may run them; (x, z) is
// the chunk's first block column (16 * cx, 16 * cz). A face is exposed when the cell beside it
// is air; in x and z the map wraps around (x = 0 looks at x = 511), the top face at y = 63 is
// always exposed and the bottom face at y = 0 never. Out of memory ends the process.

// One quad per exposed face, blocks visited z, x, y ascending, faces -z, +z, -x, +x, +y, -y.
// Colours are shaded by map_sunlight and a fixed factor per face. Takes the column locks
// (one hold per column read). The buffers grow by 512 quads at a time and are kept. The
// reference that chunk_generate_merged is held to, and its yardstick in the benchmarks.
void chunk_generate_naive(chunk_mesh* mesh, int x, int z);
// The per-face mesher's faces with their exact colours, merged into rectangles in the greedy
// mesher's order wherever neighbouring faces of one slice end up with the same final colour.
// Where a rectangle's corner lies inside another's edge (a T), the edge gets that point too,
// and edges in the chunk's side planes are split at every block where the neighbouring chunk
// has blocks beside them (where the two chunks' tops or bottoms meet in one plane along a z
// side, only where either chunk's row at that side changes: the last row of a layer is merged
// as a strip of its own), so that seams, also those with the neighbouring chunks, have no
// pixel gaps; such outlines are cut into triangles none of which is flat, two to a quad
// sharing the edge v1 - v3, where the chunk draw (flat shading) splits a quad. Locks and
// buffers as chunk_generate_naive.
void chunk_generate_merged(chunk_mesh* mesh, int x, int z);
// Merges equal faces (same low 24 colour bits) of each slice into rectangles: first along y
// (x for top and bottom), then along the second axis of the slice, in three passes (z slices,
// x slices, y slices). Fixed shading per face, no sunlight. Reads the block words without
// column locks (whole-word atomic loads): a racing edit only leaves the mesh stale, and the
// edit queues the chunk again. Replaces the buffers by ones of exactly the needed size.
void chunk_generate_greedy(chunk_mesh* mesh, int x, int z);

// Frees the buffers and zeroes the record.
void chunk_mesh_free(chunk_mesh* mesh);
