// Matrix operations mirroring the classic GL calls, done in place on fixed global storage.
#include "render/matrix.h"

#include "core/log.h"

#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstring>

// Live for the process.
float matrix_model[16];
float matrix_view[16];
float matrix_projection[16];
// The matrix that the operations below change in place. It must point to 16 floats that outlive
// their use.
float* matrix_current = matrix_view;
// Planes as (a, b, c, d) with a·x + b·y + c·z + d positive inside; they are only as recent as the
// last camera_extract_frustum.
float camera_frustum[6][4];

namespace {

constexpr float DEG_TO_RAD = 0.017453294f;
constexpr float HALF_DEG_TO_RAD = 0.0087266471f;
constexpr double RAD_TO_DEG = 57.29577791868204;

// Lives for the process; never reset, pushes and pops balance within each drawing routine.
std::array<std::array<float, 16>, MATRIX_STACK_DEPTH> matrix_stack;
// Index of the next free slot. One stack serves every matrix, so a pop writes into whichever
// matrix is current then, not the one that was pushed.
int matrix_stack_count = 0;

// out = a × b (column-major); out may alias neither input.
void multiply_into(float* out, const float* a, const float* b) {
    // Element (r, c) lies at 4·c + r. out is written while a and b are still being read, hence the
    // ban on aliasing.
    for(int c = 0; c < 4; c++) {
        for(int r = 0; r < 4; r++) {
            float sum = 0.0f;
            for(int k = 0; k < 4; k++)
                sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
    }
}

} // namespace

void matrix_select(float* m) {
    matrix_current = m;
}

void matrix_identity() {
    float* m = matrix_current;
    // The diagonal lies at 0, 5, 10 and 15, the multiples of 5.
    for(int i = 0; i < 16; i++)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void matrix_load(const float* a) {
    // memmove allows loading the current matrix into itself.
    memmove(matrix_current, a, 16 * sizeof(float));
}

void matrix_multiply(const float* a) {
    float result[16];
    // a stands on the left, so its transform acts after those already in the matrix; translate,
    // rotate and scale multiply on the right and act before them.
    multiply_into(result, a, matrix_current);
    memcpy(matrix_current, result, sizeof(result));
}

void matrix_push() {
    // If log_fatal returns, nothing is saved and the count stays within the array.
    if(matrix_stack_count >= MATRIX_STACK_DEPTH) {
        log_fatal("Matrix stack overflow!");
        return;
    }
    memcpy(matrix_stack[matrix_stack_count].data(), matrix_current, 16 * sizeof(float));
    matrix_stack_count++;
}

void matrix_pop() {
    if(matrix_stack_count <= 0) {
        log_fatal("Matrix stack underflow!");
        return;
    }
    matrix_stack_count--;
    memcpy(matrix_current, matrix_stack[matrix_stack_count].data(), 16 * sizeof(float));
}

void matrix_translate(float x, float y, float z) {
    float* m = matrix_current;
    // Multiplying by a translation on the right changes only the last column. The offset passes
    // through the existing axes: after a scale of 2, moving by 3 shifts by 6.
    for(int r = 0; r < 4; r++)
        m[12 + r] += x * m[r] + y * m[4 + r] + z * m[8 + r];
}

void matrix_rotate(float angle, float x, float y, float z) {
    float length = sqrtf(x * x + y * y + z * z);
    // An axis of length zero has no direction, so the matrix is left alone.
    if(length == 0.0f)
        return;
    if(length != 1.0f) {
        x /= length;
        y /= length;
        z /= length;
    }
    float theta = angle * DEG_TO_RAD;
    float c = cosf(theta), s = sinf(theta), ic = 1.0f - c;
    // R[row][column]
    const float rot[3][3] = {
        {x * x * ic + c, x * y * ic - z * s, x * z * ic + y * s},
        {y * x * ic + z * s, y * y * ic + c, y * z * ic - x * s},
        {x * z * ic - y * s, y * z * ic + x * s, z * z * ic + c},
    };
    float* m = matrix_current;
    // Each new column mixes all three old ones, so they are copied before the first is
    // overwritten. The translation column does not change.
    float old[12];
    memcpy(old, m, sizeof(old));
    for(int j = 0; j < 3; j++) {
        for(int r = 0; r < 4; r++) {
            m[4 * j + r] = rot[0][j] * old[r] + rot[1][j] * old[4 + r] + rot[2][j] * old[8 + r];
        }
    }
}

void matrix_scale(float s) {
    matrix_scale3(s, s, s);
}

void matrix_scale3(float x, float y, float z) {
    float* m = matrix_current;
    for(int r = 0; r < 4; r++) {
        m[r] *= x;
        m[4 + r] *= y;
        m[8 + r] *= z;
    }
}

// Turns the current matrix so that its local x axis points along the direction. A zero vector
// leaves it unchanged, as both angles come out 0.
void matrix_point_at(float dx, float dy, float dz) {
    float length = sqrtf(dx * dx + dy * dy + dz * dz);
    if(length != 0.0f) {
        dx /= length;
        dy /= length;
        dz /= length;
    }
    // Turn about y so local x lies in the vertical plane of the direction.
    float yaw = -atan2f(dz, dx);
    float c = cosf(yaw), s = sinf(yaw);
    float* m = matrix_current;
    for(int r = 0; r < 4; r++) {
        float col0 = m[r], col2 = m[8 + r];
        m[r] = c * col0 - s * col2;
        m[8 + r] = s * col0 + c * col2;
    }
    // Then tilt it up or down about the new local z.
    if(dy != 0.0f) {
        float t = dy / sqrtf(dx * dx + dy * dy + dz * dz);
        // Rounding can push t a hair past 1; the root must stay real.
        float pitch = atan2f(t, sqrtf(fmaxf(0.0f, 1.0f - t * t)));
        matrix_rotate(static_cast<float>(pitch * RAD_TO_DEG), 0.0f, 0.0f, 1.0f);
    }
}

// Transforms v in place and divides x, y and z by w, which must not be 0. v[3] keeps the undivided
// w, so the caller can still read its sign.
void matrix_vector(float v[4]) {
    const float* m = matrix_current;
    float out[4];
    for(int r = 0; r < 4; r++)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    float inv_w = 1.0f / out[3];
    v[0] = out[0] * inv_w;
    v[1] = out[1] * inv_w;
    v[2] = out[2] * inv_w;
    v[3] = out[3];
}

void matrix_ortho(float left, float right, float bottom, float top, float near, float far) {
    float* m = matrix_current;
    float sx = 2.0f / (right - left);
    float sy = 2.0f / (top - bottom);
    float sz = -2.0f / (far - near);
    float tx = -(right + left) / (right - left);
    float ty = -(top + bottom) / (top - bottom);
    float tz = -(far + near) / (far - near);
    for(int r = 0; r < 4; r++) {
        // The translation needs the unscaled columns, so it comes before the scaling. For left 0
        // and right 800, sx is 0.0025 and tx is −1, which takes x = 800 to 1.
        m[12 + r] += tx * m[r] + ty * m[4 + r] + tz * m[8 + r];
        m[r] *= sx;
        m[4 + r] *= sy;
        m[8 + r] *= sz;
    }
}

void matrix_perspective(float fovy, float aspect, float near, float far) {
    float half = fovy * HALF_DEG_TO_RAD;
    float f = 1.0f / tanf(half);
    // With near 1 and far 100, a is about −1.0202 and b about −2.0202: z = −1 gives depth −1 and z
    // = −100 gives 1 after the division by w.
    float a = (far + near) / (near - far);
    float b = 2.0f * far * near / (near - far);
    float* m = matrix_current;
    for(int r = 0; r < 4; r++) {
        // Both columns are saved because each new one needs the old third column.
        float col2 = m[8 + r], col3 = m[12 + r];
        m[r] *= f / aspect;
        m[4 + r] *= f;
        m[8 + r] = a * col2 - col3;
        m[12 + r] = b * col2;
    }
}

namespace {

void normalise_if_nonzero(double v[3]) {
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if(length == 0.0)
        return;
    for(int i = 0; i < 3; i++)
        v[i] /= length;
}

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

void matrix_look_at(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                    double centre_z, double up_x, double up_y, double up_z) {
    double f[3] = {centre_x - eye_x, centre_y - eye_y, centre_z - eye_z};
    double up[3] = {up_x, up_y, up_z};
    normalise_if_nonzero(f);
    normalise_if_nonzero(up);
    double s[3], u[3];
    cross(f, up, s);
    // If up is parallel to the view direction, s stays zero and so does u, which flattens the
    // matrix; callers need an up vector that differs in direction.
    normalise_if_nonzero(s);
    cross(s, f, u);
    // L has rows (S, 0), (U, 0), (−F, 0), (0, 0, 0, 1); M × L is done in double.
    const double rows[3][3] = {{s[0], s[1], s[2]}, {u[0], u[1], u[2]}, {-f[0], -f[1], -f[2]}};
    float* m = matrix_current;
    float old[12];
    memcpy(old, m, sizeof(old));
    for(int j = 0; j < 3; j++) {
        for(int r = 0; r < 4; r++) {
            double sum = rows[0][j] * old[r] + rows[1][j] * old[4 + r] + rows[2][j] * old[8 + r];
            m[4 * j + r] = static_cast<float>(sum);
        }
    }
    // Applied last on the right, so points are first moved relative to the eye and then rotated.
    matrix_translate(static_cast<float>(-eye_x), static_cast<float>(-eye_y),
                     static_cast<float>(-eye_z));
}

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    // GL ends up with view × model, so the model transform reaches the vertices first. The matrix
    // mode stays on modelview.
    glLoadMatrixf(matrix_view);
    glMultMatrixf(matrix_model);
}

void matrix_upload_projection() {
    // Leaves GL in projection mode; matrix_upload switches back to modelview.
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(matrix_projection);
}

void camera_extract_frustum() {
    // Q = projection × view × model, built aside so the stack and M stay untouched.
    float vm[16], q[16];
    multiply_into(vm, matrix_view, matrix_model);
    multiply_into(q, matrix_projection, vm);
    auto row = [&q](int i, int k) { return q[4 * k + i]; };
    for(int k = 0; k < 4; k++) {
        // A visible point has −w ≤ x ≤ w, so w − x ≥ 0 gives the right plane: the fourth row minus
        // the first. The other planes follow in the same way.
        camera_frustum[0][k] = row(3, k) - row(0, k); // right
        camera_frustum[1][k] = row(3, k) + row(0, k); // left
        camera_frustum[2][k] = row(3, k) + row(1, k); // bottom
        camera_frustum[3][k] = row(3, k) - row(1, k); // top
        camera_frustum[4][k] = row(3, k) - row(2, k); // far
        camera_frustum[5][k] = row(3, k) + row(2, k); // near
    }
    for(auto& plane : camera_frustum) {
        // Scaling to a unit normal turns plane values into distances without changing their sign.
        float inv = 1.0f / sqrtf(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        for(float& value : plane)
            value *= inv;
    }
}

// Returns 0 for outside, 1 for possibly visible and 2 for wholly inside. The box reaches size to
// each side and below y, but height above it.
int camera_box_in_frustum(float x, float y, float z, float size, float height) {
    const float xs[2] = {x - size, x + size};
    const float ys[2] = {y - size, y + height};
    const float zs[2] = {z - size, z + size};
    int planes_passed = 0;
    for(const auto& p : camera_frustum) {
        int inside = 0;
        for(int corner = 0; corner < 8; corner++) {
            // The bits of corner pick the x, y and z ends: corner 5 takes the upper x, lower y and
            // upper z.
            float px = xs[corner & 1], py = ys[(corner >> 1) & 1], pz = zs[(corner >> 2) & 1];
            if(p[0] * px + p[1] * py + p[2] * pz + p[3] > 0.0f)
                inside++;
        }
        // All corners behind one plane prove the box invisible. A box outside near an edge of the
        // frustum may pass this test for each plane and still get 1, so 1 is no proof of
        // visibility.
        if(inside == 0)
            return 0;
        if(inside == 8)
            planes_passed++;
    }
    return planes_passed == 6 ? 2 : 1;
}
