// The camera: its four modes, position and angles, mouse look, the voxel ray walk, the
// block and player hit scans, and the field of view of the projection.
#pragma once

#include "game/aabb.h"

#include <cstdint>
#include <optional>

inline constexpr uint8_t CAMERAMODE_OVERVIEW = 0;
inline constexpr uint8_t CAMERAMODE_FPS = 1;
inline constexpr uint8_t CAMERAMODE_SPECTATOR = 2;
inline constexpr uint8_t CAMERAMODE_BODYVIEW = 3;

// The single camera; main thread only, lives for the process. Written here only: other
// modules change it through the setters below.
extern uint8_t camera_mode;                // starts in the spectator mode
extern float camera_x, camera_y, camera_z; // eye position, world frame
extern float camera_rot_x;                 // yaw in radians, kept in [0, 6.283]
extern float camera_rot_y; // angle from straight up in radians, kept in [0.005, 3.14]
extern float camera_fov;   // vertical field of view in degrees
extern int camera_follow;  // player id the body view follows
// Last per-frame displacement of the spectator camera, in blocks; kept across frames and
// mode changes so the camera glides to a stop.
extern float camera_movement_x, camera_movement_y, camera_movement_z;
// Back to the start values above: the spectator over the map's middle, standing still. The
// installed part test (camera_set_part_test) stays.
void camera_reset();
void camera_set_mode(uint8_t mode); // CAMERAMODE_*
void camera_set_position(float x, float y, float z);
// As given; camera_overflow_adjust brings them into range.
void camera_set_angles(float rot_x, float rot_y);
void camera_set_follow(int player_id);
// The spectator's glide stopped: no displacement carried into the next frame.
void camera_stop();

// camera_update also moves the sound listener (audio/sound.h): its place and view every
// frame, and listener_velocity (the player's velocity in first person and body view, the
// per-frame displacement in the spectator mode, zero in the overview).

inline constexpr uint8_t CAMERA_HITTYPE_NONE = 0;
inline constexpr uint8_t CAMERA_HITTYPE_BLOCK = 1;
inline constexpr uint8_t CAMERA_HITTYPE_PLAYER = 2;

struct CameraHit {
    uint8_t type;   // CAMERA_HITTYPE_*
    float x, y, z;  // the block's coordinates, or the hit player's pos
    float distance; // squared distance from the origin; FLT_MAX when nothing was hit
    int xb, yb, zb; // block hit: the cell the ray came from (where a block would go)
    uint8_t player_id;
    uint8_t player_section; // body parts hit: 1 torso, 2 head, 4 arms, 8 legs
};

// Result of the voxel walk: the cell found and the cell the walk came from.
struct camera_ray_result {
    int x, y, z;
    int prev_x, prev_y, prev_z;
};

// The body parts of player id that the ray crosses, as bits of CameraHit::player_section.
// The player renderer installs its model test here; while none is installed the hit scans
// find blocks only.
using camera_part_test = uint8_t (*)(int player_id, const Ray* ray);
// Installs test and returns the one installed before (null: none).
camera_part_test camera_set_part_test(camera_part_test test);

// Unit look direction from the two angles.
Vector3f camera_forward();

// Voxel walk from (x, y, z) along 128 × (dx, dy, dz). Mode 0: the first air cell in front
// of a solid one (where a block would be placed), in x, y, z. Mode 1: the first solid cell,
// with the cell before it in prev_*. Nothing when the walk leaves the map sideways or
// downward or reaches its end; above the map is air.
std::optional<camera_ray_result> camera_ray(int mode, float x, float y, float z, float dx, float dy,
                                            float dz);
// camera_ray from the camera along its forward direction: the block under the crosshair.
std::optional<camera_ray_result> camera_terrain_pick(int mode);
// Hit scan for blocks above the water layers (height 2 and up) within range horizontally
// and for living players within range in a 45° cone; exclude_id < 0 excludes nobody.
void camera_hit(CameraHit* hit, int exclude_id, float x, float y, float z, float dx, float dy,
                float dz, float range, uint8_t part_mask);
// camera_hit from a player's eye, excluding that player; the local player looks along the
// camera, others along their orientation.
void camera_hit_mask(CameraHit* hit, int player_id, float range);
// Field of view of the projection in degrees: narrower while the local player aims the gun
// in first person.
float camera_fov_scaled();
// Clamps camera_rot_y into [0.005, 3.14] and wraps camera_rot_x into [0, 6.283].
void camera_overflow_adjust();
// The mode's per-frame step; sets the view matrix (matrix_view selected by the caller).
void camera_update(float dt);
