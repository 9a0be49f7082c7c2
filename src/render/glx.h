// GL extension entry points, stored batches of quads (buffer objects or display lists), fog.
#pragma once

#include <cstdint>

// True when buffer objects are used; fixed after glext_init (tests may switch it to exercise
// the display-list path, with no displaylist alive across the switch).
extern bool glext_vbo;

// Reads the context's version and fetches the entry points through glfwGetProcAddress.
// Main thread, with the GL context current.
void glext_init();
// The decision glext_init takes from a version string: its leading integer (0 when it has
// none) must be at least 2. Exposed so the rule can be checked without a special context.
bool glext_version_has_buffers(const char* version);

// The GL context is current on the calling thread (the main thread). GL objects are created
// and deleted only there; the helpers below log an error and do nothing elsewhere.
bool glx_context_current(const char* caller);

// The four buffer entry points, for any module that fills buffers itself. Null until
// glext_init loads them.
using glext_GenBuffers_fn = void (*)(int n, unsigned* buffers);
using glext_DeleteBuffers_fn = void (*)(int n, const unsigned* buffers);
using glext_BindBuffer_fn = void (*)(unsigned target, unsigned buffer);
using glext_BufferData_fn = void (*)(unsigned target, intptr_t size, const void* data,
                                     unsigned usage);
extern glext_GenBuffers_fn glext_GenBuffers;
extern glext_DeleteBuffers_fn glext_DeleteBuffers;
extern glext_BindBuffer_fn glext_BindBuffer;
extern glext_BufferData_fn glext_BufferData;

// Vertex formats; normals are 3 × int8 in either.
constexpr int DISPLAYLIST_SHORT = 0; // position 3 × int16, colour 3 × uint8 (r, g, b)
constexpr int DISPLAYLIST_FLOAT = 1; // position 3 × float, colour 4 × uint8 (r, g, b, a)

struct displaylist {
    unsigned list;       // GL display-list name (display-list path)
    unsigned buffers[3]; // positions, colours, normals (buffer-object path)
    int size;            // vertices stored; every four form one quad
    bool has_normal;     // the last update supplied normals
};

void displaylist_create(displaylist* dl);
void displaylist_destroy(displaylist* dl);
// Copies size vertices into GL; the arrays may be freed afterwards. normals may be null.
void displaylist_update(displaylist* dl, int size, int format, const void* colours,
                        const void* positions, const int8_t* normals);
// Draws the stored quads; format must match the last update.
void displaylist_render(const displaylist* dl, int format);

// Sky and fog colour, red, green, blue, alpha; set by fog_set_color only.
extern float fog_color[4];
// The sky and fog colour from 0 … 255 components (alpha stays).
void fog_set_color(uint8_t red, uint8_t green, uint8_t blue);
// True between fog_enable and fog_disable.
extern bool fog_active;

// Horizontal distance fog: the fog gradient texture (texture_gradient) applied in decal mode
// through eye-linear texture generation on world x and z, centred on the camera and reaching
// full cover at render_distance blocks. Call while GL modelview holds the view transform with
// an identity model, so the planes act on world coordinates.
void fog_enable(float camera_x, float camera_z, float render_distance);
void fog_disable();
