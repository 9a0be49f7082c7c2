// The asset generator's parts: each writes one kind of asset below the run folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Writes bytes to root/name, creating folders; a failure ends the program.
void write_asset(const std::string& root, const std::string& name, std::span<const uint8_t> bytes);
// Creates a folder and its parents; a failure ends the program.
void make_folder(const std::string& path);
// Prints the message and ends the program with status 1.
[[noreturn]] void assetgen_fail(const std::string& message);

void generate_models(const std::string& root); // kv6/
void generate_images(const std::string& root); // png/, png/ui/ (but the flag atlas)
void generate_flags(const std::string& root);  // png/ui/flags.png
void generate_sounds(const std::string& root); // wav/
void generate_fonts(const std::string& root);  // fonts/
void generate_maps(const std::string& root);   // maps/

// Encodes straight RGBA (rows from the top) as PNG and writes it.
void write_png(const std::string& root, const std::string& name, std::span<const uint8_t> rgba,
               int width, int height);
