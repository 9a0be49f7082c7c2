// Text that comes from outside (servers, services, files) made safe to log and to show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest outside text kept: one chat line.
inline constexpr size_t TEXT_OUTSIDE_MAX = 255;

// The text up to its first zero byte, cut to at most max bytes, with every byte that could
// steer a terminal or forge a log line replaced by '?': control characters (below 0x20,
// DEL, and U+0080 … U+009F) and bytes that are not part of a whole UTF-8 sequence. Valid
// UTF-8 letters stay as they are.
std::string text_safe(std::string_view text, size_t max = TEXT_OUTSIDE_MAX);
