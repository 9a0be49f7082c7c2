// File loading, its fatal path, and the little-endian readers.
#include "core/file.h"

#include "core/log.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Exercises the file loader, its fatal exits and the byte readers on real files and small fixed
// arrays. Paths are relative, so a test that touches the disk makes a TempDir first and keeps it
// until its end. Calls that end the process go through run_in_child, and the parent judges them by
// exit code and captured output. The readers take a buffer and a byte offset and need no setup.
TEST(File, LoadAddsTerminatingNul) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {{"empty.bin", ""}, {"three.bin", std::string("a\0b", 3)}};
    for(const Case& c : cases) {
        dir.write(c.name, c.bytes);
        // Starts at 99 so that the empty file shows size being written as 0 and not just left
        // alone.
        size_t size = 99;
        uint8_t* data = file_load(c.name, &size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, c.bytes.size());
        // Compared by length, not as a string: the second case has a NUL at index 1 and must still
        // load as 3 bytes.
        EXPECT_EQ(memcmp(data, c.bytes.data(), c.bytes.size()), 0);
        EXPECT_EQ(data[c.bytes.size()], 0);
        free(data);
    }
}

TEST(File, PresentForFilesAndFolders) {
    TempDir dir;
    dir.write("sub/x.txt", "x");
    EXPECT_EQ(file_present("sub"), 1);
    EXPECT_EQ(file_present("sub/x.txt"), 1);
    EXPECT_EQ(file_present("nope"), 0);
}

TEST(File, MissingFileIsFatal) {
    TempDir dir;
    ChildResult r = run_in_child([] {
        log_set_level(LOG_INFO);
        file_load("no/such/file.kv6");
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("FATAL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ERROR: failed to open 'no/such/file.kv6', exiting"), std::string::npos)
        << r.output;
}

TEST(File, OutOfMemoryHelperNamesFunctionAndLine) {
    ChildResult r = run_in_child([] {
        log_set_level(LOG_INFO);
        fatal_out_of_memory("list_add", 42);
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("Critical error: memory allocation failed (list_add:42)"),
              std::string::npos)
        << r.output;
}

TEST(Bytes, LittleEndianReads) {
    // Bytes 4 to 7, lowest first, form 0x3F800000, which is the float 1.0.
    const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F, 0xFF};
    EXPECT_EQ(bytes_get_u8(b, 8), 0xFF);
    EXPECT_EQ(bytes_get_u16(b, 0), 0x0201);
    EXPECT_EQ(bytes_get_u16(b, 1), 0x0302); // unaligned
    EXPECT_EQ(bytes_get_u32(b, 0), 0x04030201u);
    EXPECT_EQ(bytes_get_f32(b, 4), 1.0f);
    const uint8_t high[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(bytes_get_u32(high, 0), 0xFFFFFFFFu);
    // NaN is unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(bytes_get_f32(high, 0)));
}

} // namespace
