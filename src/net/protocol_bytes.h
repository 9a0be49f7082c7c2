// Wire values (positions, blocks, colours) and the bounds-checked byte reader and writer.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// ---- wire values

// A position or direction in wire axes: x, y across the ground, z depth (0 at the top).
struct wire_vec3 {
    float x = 0, y = 0, z = 0;
};
// A block position in wire axes.
struct wire_block {
    int32_t x = 0, y = 0, z = 0;
};
// A colour; on the wire its bytes come blue, green, red.
struct wire_color {
    uint8_t red = 0, green = 0, blue = 0;
};

// Block words are 0x00BBGGRR (red in the low byte).
constexpr uint32_t wire_color_word(wire_color c) {
    return c.red | (uint32_t{c.green} << 8) | (uint32_t{c.blue} << 16);
}
constexpr wire_color wire_color_from_word(uint32_t word) {
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16)};
}

// Axis changes between the wire (height downwards) and the client (y up), as x, y, z.
constexpr std::array<float, 3> wire_pos_to_client(wire_vec3 w) {
    return {w.x, 63.0f - w.z, w.y};
}
constexpr wire_vec3 wire_pos_from_client(float x, float y, float z) {
    return {x, z, 63.0f - y};
}
constexpr std::array<float, 3> wire_dir_to_client(wire_vec3 w) {
    return {w.x, -w.z, w.y};
}
constexpr wire_vec3 wire_dir_from_client(float x, float y, float z) {
    return {x, z, -y};
}
constexpr std::array<int, 3> wire_block_to_client(wire_block b) {
    return {b.x, 63 - b.z, b.y};
}
constexpr wire_block wire_block_from_client(int x, int y, int z) {
    return {x, z, 63 - y};
}

// A fixed-size name field (team names in PacketStateData), not necessarily terminated.
template <size_t N> constexpr std::array<char, N> wire_name(std::string_view text) {
    std::array<char, N> out{};
    for(size_t i = 0; i < N && i < text.size(); i++)
        out[i] = text[i];
    return out;
}

// ---- byte reader and writer

// Reads little-endian fields from one payload. Reading past the end sets the failure flag
// and yields zeros; no byte outside the payload is ever touched.
class protocol_reader {
  public:
    explicit protocol_reader(std::span<const uint8_t> payload) : data_(payload) {}
    bool ok() const { return ok_; }
    size_t left() const { return data_.size() - pos_; }

    void operator()(uint8_t& v) { v = take(1) ? data_[pos_ - 1] : 0; }
    void operator()(int8_t& v) { v = take(1) ? static_cast<int8_t>(data_[pos_ - 1]) : 0; }
    void operator()(uint32_t& v) { v = take(4) ? get_u32(pos_ - 4) : 0; }
    void operator()(int32_t& v) { v = take(4) ? static_cast<int32_t>(get_u32(pos_ - 4)) : 0; }
    void operator()(float& v) { v = take(4) ? std::bit_cast<float>(get_u32(pos_ - 4)) : 0.0f; }
    void operator()(wire_vec3& v) {
        (*this)(v.x);
        (*this)(v.y);
        (*this)(v.z);
    }
    void operator()(wire_block& v) {
        (*this)(v.x);
        (*this)(v.y);
        (*this)(v.z);
    }
    void operator()(wire_color& v) {
        (*this)(v.blue);
        (*this)(v.green);
        (*this)(v.red);
    }
    template <size_t N> void operator()(std::array<char, N>& v) {
        for(char& c : v) {
            uint8_t b = 0;
            (*this)(b);
            c = static_cast<char>(b);
        }
    }
    template <size_t N> void operator()(std::array<uint8_t, N>& v) {
        for(uint8_t& b : v)
            (*this)(b);
    }
    // A name or text: up to its terminating zero, or to the end of the payload without one.
    void text(std::string_view& v) {
        size_t end = pos_;
        while(end < data_.size() && data_[end] != 0)
            end++;
        v = view(pos_, end - pos_);
        pos_ = end < data_.size() ? end + 1 : end;
    }
    // A text that runs to the end of the payload and has no terminator.
    void text_to_end(std::string_view& v) {
        v = view(pos_, left());
        pos_ = data_.size();
    }
    // The rest of the payload as bytes.
    void rest(std::span<const uint8_t>& v) {
        v = data_.subspan(pos_);
        pos_ = data_.size();
    }
    // A trailing part present when bytes are left (the long form of PacketMapStart).
    bool optional(bool& present) {
        present = ok_ && left() > 0;
        return present;
    }

  private:
    bool take(size_t n) {
        if(!ok_ || left() < n) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }
    uint32_t get_u32(size_t at) const {
        return uint32_t{data_[at]} | (uint32_t{data_[at + 1]} << 8) |
               (uint32_t{data_[at + 2]} << 16) | (uint32_t{data_[at + 3]} << 24);
    }
    std::string_view view(size_t at, size_t n) const {
        return {reinterpret_cast<const char*>(data_.data()) + at, n};
    }

    std::span<const uint8_t> data_{};
    size_t pos_ = 0;
    bool ok_ = true;
};

// Writes little-endian fields into a buffer; a field that does not fit sets the failure flag.
class protocol_writer {
  public:
    constexpr explicit protocol_writer(std::span<uint8_t> out) : out_(out) {}
    constexpr bool ok() const { return ok_; }
    constexpr size_t length() const { return pos_; }

    constexpr void operator()(const uint8_t& v) { put(v); }
    constexpr void operator()(const int8_t& v) { put(static_cast<uint8_t>(v)); }
    constexpr void operator()(const uint32_t& v) {
        for(int shift = 0; shift < 32; shift += 8)
            put(static_cast<uint8_t>(v >> shift));
    }
    constexpr void operator()(const int32_t& v) { (*this)(static_cast<uint32_t>(v)); }
    constexpr void operator()(const float& v) { (*this)(std::bit_cast<uint32_t>(v)); }
    constexpr void operator()(const wire_vec3& v) {
        (*this)(v.x);
        (*this)(v.y);
        (*this)(v.z);
    }
    constexpr void operator()(const wire_block& v) {
        (*this)(v.x);
        (*this)(v.y);
        (*this)(v.z);
    }
    constexpr void operator()(const wire_color& v) {
        put(v.blue);
        put(v.green);
        put(v.red);
    }
    template <size_t N> constexpr void operator()(const std::array<char, N>& v) {
        for(char c : v)
            put(static_cast<uint8_t>(c));
    }
    template <size_t N> constexpr void operator()(const std::array<uint8_t, N>& v) {
        for(uint8_t b : v)
            put(b);
    }
    // The text up to its first zero, then one terminating zero.
    constexpr void text(const std::string_view& v) {
        for(char c : v) {
            if(c == 0)
                break;
            put(static_cast<uint8_t>(c));
        }
        put(0);
    }
    constexpr void text_to_end(const std::string_view& v) {
        for(char c : v)
            put(static_cast<uint8_t>(c));
    }
    constexpr void rest(const std::span<const uint8_t>& v) {
        for(uint8_t b : v)
            put(b);
    }
    constexpr bool optional(const bool& present) { return present; }

  private:
    constexpr void put(uint8_t b) {
        if(!ok_ || pos_ >= out_.size()) {
            ok_ = false;
            return;
        }
        out_[pos_++] = b;
    }

    std::span<uint8_t> out_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Counts the fixed part of a layout at compile time (texts and tails count as nothing) and
// notes whether a text or a tail follows it.
struct protocol_sizer {
    size_t size = 0;
    bool text_follows = false;
    bool tail_follows = false;
    constexpr void operator()(const uint8_t&) { size += 1; }
    constexpr void operator()(const int8_t&) { size += 1; }
    constexpr void operator()(const uint32_t&) { size += 4; }
    constexpr void operator()(const int32_t&) { size += 4; }
    constexpr void operator()(const float&) { size += 4; }
    constexpr void operator()(const wire_vec3&) { size += 12; }
    constexpr void operator()(const wire_block&) { size += 12; }
    constexpr void operator()(const wire_color&) { size += 3; }
    template <class T, size_t N> constexpr void operator()(const std::array<T, N>&) {
        size += N * sizeof(T);
    }
    constexpr void text(const std::string_view&) { text_follows = true; }
    constexpr void text_to_end(const std::string_view&) { text_follows = true; }
    constexpr void rest(const std::span<const uint8_t>&) { tail_follows = true; }
    constexpr bool optional(const bool& present) { return present; }
};
