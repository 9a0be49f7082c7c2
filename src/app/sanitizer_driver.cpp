// Linked into the client only in sanitizer builds (CMakeLists.txt): keeps what the GL
// driver does out of the reports, so a clean run exits 0 without special options. Only the
// driver's libraries are named here, never our code.

// LeakSanitizer: leaks inside the driver's own libraries.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\n"
           "leak:libgallium\n"
           "leak:libGLX_mesa.so\n"
           "leak:libLLVM\n";
}

// ThreadSanitizer: llvmpipe's rasteriser threads synchronise in code that is not
// instrumented, so their fences look like races.
extern "C" const char* __tsan_default_suppressions() {
    return "race:swrast_dri.so\n"
           "race:libgallium\n"
           "race:libLLVM\n";
}

#if defined(__SANITIZE_ADDRESS__)
// Mesa unloads the driver when the window closes; what its globals still pointed to then
// looks leaked, with frames in a library that is gone and cannot be named or suppressed.
// Libraries stay loaded until the process ends instead.
extern "C" int dlclose(void*) {
    return 0;
}
#endif
