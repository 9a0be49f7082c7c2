// GL entry-point loading, displaylist storage on both paths, and the gradient-texture fog.
#include "render/glx.h"

#include "core/log.h"
#include "render/texture.h"

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <iterator>

// Fixed after glext_init; lives for the process.
bool glext_vbo = false;
// Test glext_vbo before calling through these: on the display-list path they may be null, or only
// some of them loaded.
glext_GenBuffers_fn glext_GenBuffers = nullptr;
glext_DeleteBuffers_fn glext_DeleteBuffers = nullptr;
glext_BindBuffer_fn glext_BindBuffer = nullptr;
glext_BufferData_fn glext_BufferData = nullptr;

// Network handlers replace red, green and blue when a server sends its fog colour.
float fog_color[4] = {0.5f, 0.9098f, 1.0f, 1.0f};
bool fog_active = false;

// The factor is 1/255, so 255 gives 1.0 and 128 about 0.502.
void fog_set_color(uint8_t red, uint8_t green, uint8_t blue) {
    fog_color[0] = red * 0.003921569f;
    fog_color[1] = green * 0.003921569f;
    fog_color[2] = blue * 0.003921569f;
}

namespace {

// Shader entry points are fetched with the buffer ones but nothing calls them yet.
const char* const SHADER_ENTRY_POINTS[] = {
    "glCreateShader", "glShaderSource",     "glCompileShader",      "glCreateProgram",
    "glAttachShader", "glLinkProgram",      "glUseProgram",         "glUniform1f",
    "glUniform3f",    "glUniformMatrix4fv", "glGetUniformLocation",
};
GLFWglproc shader_entry_points[std::size(SHADER_ENTRY_POINTS)];

// The cast is unchecked: F must match the entry point's real signature.
template <typename F> F load(const char* name) {
    return reinterpret_cast<F>(glfwGetProcAddress(name));
}

// Bytes per vertex of positions and colours in each format.
int position_bytes(int format) {
    return format == DISPLAYLIST_SHORT ? 6 : format == DISPLAYLIST_FLOAT ? 12 : 0;
}
// Also used as the number of colour components in displaylist_render, which works because each
// component is one byte.
int colour_bytes(int format) {
    return format == DISPLAYLIST_SHORT ? 3 : format == DISPLAYLIST_FLOAT ? 4 : 0;
}
bool format_known(int format) {
    return format == DISPLAYLIST_SHORT || format == DISPLAYLIST_FLOAT;
}

// Any format other than DISPLAYLIST_SHORT is treated as float here, so callers test format_known
// first.
void set_pointers(int format, const void* colours, const void* positions) {
    if(format == DISPLAYLIST_SHORT) {
        glColorPointer(3, GL_UNSIGNED_BYTE, 0, colours);
        glVertexPointer(3, GL_SHORT, 0, positions);
    } else {
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
        glVertexPointer(3, GL_FLOAT, 0, positions);
    }
}

} // namespace

bool glext_version_has_buffers(const char* version) {
    // A string that does not start with a number reads as 0.
    long major = version ? strtol(version, nullptr, 10) : 0;
    // strtol skips leading blanks and accepts a sign, so " 3.0" would read as 3; this makes it 0.
    // "2.1 Mesa" still gives 2, and "OpenGL ES 3.2" gives 0 and selects display lists.
    if(version && (version[0] < '0' || version[0] > '9'))
        major = 0;
    return major >= 2;
}

void glext_init() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // Cleared first so that each early return below leaves the display-list path selected.
    glext_vbo = false;
    if(!glext_version_has_buffers(version)) {
        log_info("GL %s: drawing with display lists", version ? version : "(none)");
        return;
    }
    // glfwGetProcAddress answers unknown names too under some drivers, so the version above
    // is what decides; a null here still means the entry point is unusable.
    glext_GenBuffers = load<glext_GenBuffers_fn>("glGenBuffers");
    glext_DeleteBuffers = load<glext_DeleteBuffers_fn>("glDeleteBuffers");
    glext_BindBuffer = load<glext_BindBuffer_fn>("glBindBuffer");
    glext_BufferData = load<glext_BufferData_fn>("glBufferData");
    for(size_t i = 0; i < std::size(SHADER_ENTRY_POINTS); i++)
        shader_entry_points[i] = glfwGetProcAddress(SHADER_ENTRY_POINTS[i]);
    // One missing buffer function rules out the whole path, since create, update, render and
    // destroy need all four between them. Missing shader functions do not matter here.
    if(!glext_GenBuffers || !glext_DeleteBuffers || !glext_BindBuffer || !glext_BufferData) {
        log_warn("GL %s lacks buffer object entry points: drawing with display lists", version);
        return;
    }
    glext_vbo = true;
    log_info("GL %s: drawing with buffer objects", version);
}

bool glx_context_current(const char* caller) {
    if(glfwGetCurrentContext())
        return true;
    log_error("%s: no GL context on this thread, skipped", caller);
    return false;
}

// Fills only the names for the active path and leaves size and has_normal to the caller or the
// first update. Without a context the struct is untouched.
void displaylist_create(displaylist* dl) {
    if(!glx_context_current("displaylist_create"))
        return;
    if(glext_vbo)
        glext_GenBuffers(3, dl->buffers);
    else
        dl->list = glGenLists(1);
}

void displaylist_destroy(displaylist* dl) {
    if(!glx_context_current("displaylist_destroy"))
        return;
    if(glext_vbo) {
        glext_DeleteBuffers(3, dl->buffers);
        // GL ignores the name 0 when deleting, so destroying twice does no harm.
        dl->buffers[0] = dl->buffers[1] = dl->buffers[2] = 0;
    } else {
        glDeleteLists(dl->list, 1);
        dl->list = 0;
    }
}

void displaylist_update(displaylist* dl, int size, int format, const void* colours,
                        const void* positions, const int8_t* normals) {
    if(!glx_context_current("displaylist_update"))
        return;
    // A negative count becomes an empty batch instead of a negative byte size.
    if(size < 0)
        size = 0;
    if(glext_vbo) {
        dl->size = size;
        dl->has_normal = normals != nullptr;
        if(format_known(format)) {
            glext_BindBuffer(GL_ARRAY_BUFFER, dl->buffers[0]);
            // Widened before multiplying, so a large batch does not overflow int. 100 vertices
            // take 600 bytes of positions in the short format and 1200 in the float one.
            glext_BufferData(GL_ARRAY_BUFFER, intptr_t(size) * position_bytes(format), positions,
                             GL_DYNAMIC_DRAW);
            glext_BindBuffer(GL_ARRAY_BUFFER, dl->buffers[1]);
            glext_BufferData(GL_ARRAY_BUFFER, intptr_t(size) * colour_bytes(format), colours,
                             GL_DYNAMIC_DRAW);
        }
        if(normals) {
            glext_BindBuffer(GL_ARRAY_BUFFER, dl->buffers[2]);
            glext_BufferData(GL_ARRAY_BUFFER, intptr_t(size) * 3, normals, GL_DYNAMIC_DRAW);
        }
        // A buffer left bound would turn the client-memory pointers used by font drawing and
        // others into offsets.
        glext_BindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }
    // Compiling copies the arrays into the list, so the caller may free them afterwards.
    dl->size = size;
    dl->has_normal = normals != nullptr;
    // Client array state is never compiled into a list. It has to be set before glDrawArrays,
    // which reads the arrays while the list is being recorded.
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    if(normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    // Replaces the old contents. With no vertices or an unknown format the list is recorded empty,
    // so rendering it draws nothing.
    glNewList(dl->list, GL_COMPILE);
    if(size > 0 && format_known(format)) {
        set_pointers(format, colours, positions);
        if(normals)
            glNormalPointer(GL_BYTE, 0, normals);
        glDrawArrays(GL_QUADS, 0, size);
    }
    glEndList();
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if(normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void displaylist_render(const displaylist* dl, int format) {
    // The recorded list already holds the vertex data, so format plays no part on this path.
    if(!glext_vbo) {
        glCallList(dl->list);
        return;
    }
    // Without a known format there are no pointers to set, and stale ones must not be read.
    if(!format_known(format) || dl->size <= 0)
        return;
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    if(dl->has_normal)
        glEnableClientState(GL_NORMAL_ARRAY);
    // Each pointer call remembers the buffer bound at that moment, and nullptr means offset 0 in
    // it. So the binding must precede its pointer call, and unbinding before the draw is harmless.
    glext_BindBuffer(GL_ARRAY_BUFFER, dl->buffers[0]);
    if(format == DISPLAYLIST_SHORT)
        glVertexPointer(3, GL_SHORT, 0, nullptr);
    else
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glext_BindBuffer(GL_ARRAY_BUFFER, dl->buffers[1]);
    glColorPointer(colour_bytes(format), GL_UNSIGNED_BYTE, 0, nullptr);
    if(dl->has_normal) {
        glext_BindBuffer(GL_ARRAY_BUFFER, dl->buffers[2]);
        glNormalPointer(GL_BYTE, 0, nullptr);
    }
    glext_BindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawArrays(GL_QUADS, 0, dl->size);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if(dl->has_normal)
        glDisableClientState(GL_NORMAL_ARRAY);
}

// render_distance must not be 0, as it is a divisor. Texturing, decal mode and coordinate
// generation stay on until fog_disable.
void fog_enable(float camera_x, float camera_z, float render_distance) {
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glBindTexture(GL_TEXTURE_2D, texture_gradient.name);
    // Beyond the render distance the coordinates leave 0 … 1. Clamping holds the edge colour
    // there, where repeating would start the gradient again.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    // T follows world x, S world z; both are 0.5 at the camera and 0 or 1 at the distance.
    float b = 0.5f / render_distance;
    // With camera_x = 200 and a distance of 128, b is 1/256: x = 200 gives 0.5, x = 328 gives 1
    // and x = 72 gives 0.
    const float t_plane[4] = {b, 0.0f, 0.0f, 0.5f - camera_x * b};
    const float s_plane[4] = {0.0f, 0.0f, b, 0.5f - camera_z * b};
    // GL converts the plane with the modelview matrix in force at this call, so later model
    // transforms move the geometry but not the fog.
    glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
    glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_S);
    fog_active = true;
}

void fog_disable() {
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_S);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Back to GL's default mode, in which textures are multiplied by the current colour, as text
    // drawing needs.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    fog_active = false;
}
