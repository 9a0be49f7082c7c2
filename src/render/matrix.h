// CPU-side model, view and projection matrices, their shared stack, GL upload and the frustum.
#pragma once

// Column-major 4 × 4 floats as GL uses them: element (row r, column c) at index 4·c + r.
// All three start as zeros; users set them with matrix_identity before use.
extern float matrix_model[16];
extern float matrix_view[16];
extern float matrix_projection[16];
// The matrix every operation acts on; starts at matrix_view, changed by matrix_select only.
extern float* matrix_current;

// One stack for all three matrices: it holds values, so push and pop with the same selection.
constexpr int MATRIX_STACK_DEPTH = 8;

// Six planes (a, b, c, d) with (a, b, c) of unit length, in the order right, left, bottom,
// top, far, near. Points with a·x + b·y + c·z + d > 0 are inside.
extern float camera_frustum[6][4];

// Angles are in degrees. Every operation post-multiplies the current matrix (M = M × X)
// except matrix_multiply, which puts its argument on the left.
void matrix_select(float* m);
void matrix_identity();
void matrix_load(const float* a);
void matrix_multiply(const float* a); // M = A × M
void matrix_push();                   // logs "Matrix stack overflow!" when 8 are held
void matrix_pop();                    // logs "Matrix stack underflow!" when none is held
void matrix_translate(float x, float y, float z);
void matrix_rotate(float angle, float x, float y, float z); // a zero axis does nothing
void matrix_scale(float s);
void matrix_scale3(float x, float y, float z);
// Turns M so its local +x axis points along (dx, dy, dz); a zero direction does nothing.
void matrix_point_at(float dx, float dy, float dz);
// v = M·v with x, y, z divided by the resulting w; w itself is kept. M is unchanged.
void matrix_vector(float v[4]);
void matrix_ortho(float left, float right, float bottom, float top, float near, float far);
void matrix_perspective(float fovy, float aspect, float near, float far);
void matrix_look_at(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                    double centre_z, double up_x, double up_y, double up_z);
// GL modelview = matrix_view × matrix_model; leaves the GL matrix mode at modelview.
void matrix_upload();
// GL projection = matrix_projection; leaves the GL matrix mode at projection.
void matrix_upload_projection();

// Fills camera_frustum from projection × view × model; the current matrix is unchanged.
void camera_extract_frustum();
// Box x ± size, y − size … y + height, z ± size: 0 outside, 1 partly inside, 2 wholly inside.
// A corner exactly on a plane counts as outside that plane.
int camera_box_in_frustum(float x, float y, float z, float size, float height);
