// Mapping lines from the controller configuration screen and the player's mapping file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "input/controller_config.h"
#include "test_support.h"

namespace {

// Table-driven and on-disk tests of how controller mapping lines are checked, normalised, merged
// and saved. The first three tests work on strings alone, while the last drives the save call
// against a real folder and compares the file's exact text. Each on-disk block makes its own
// temp_folder, so it starts with no mapping file and is removed when the block ends. Expected
// lines are built from these two GUIDs, which stand for two different devices.
const std::string guid_a = "03000000aaaa00000000000000000000";
const std::string guid_b = "03000000bbbb00000000000000000000";

struct temp_folder {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and must
    // keep that ending.
    char dir[64] = "/tmp/loom_pads_XXXXXX";
    temp_folder() { mkdtemp(dir); }
    ~temp_folder()
    {
        // Restores owner access first, since rm cannot empty a folder it may not write to or
        // search.
        chmod(dir, 0755);
        std::string cmd = std::string("rm -rf '") + dir + "'";
        if (system(cmd.c_str()) != 0) return;
    }
    std::string file() const { return std::string(dir) + "/" CONTROLLER_CONFIG_FILE; }
    // Counts names with ls -A, which includes dotfiles but not "." and "..", so a leftover hidden
    // temporary file shows up too. The count is written outside the folder so that it does not
    // count itself. Returns -1 if the shell command fails.
    int entries() const
    {
        std::string cmd = std::string("ls -A '") + dir + "' | wc -l > /tmp/loom_pads_count";
        if (system(cmd.c_str()) != 0) return -1;
        return std::stoi(test_read_file("/tmp/loom_pads_count"));
    }
};

} // namespace

TEST(ControllerConfig, GuidsAndNames)
{
    // A valid GUID is exactly 32 hex digits in either case, and not all zeros.
    struct { std::string guid; bool valid; } guids[] = {
        {guid_a, true},
        {"03000000AAAA00000000000000000000", true},
        {"00000000000000000000000000000000", false},   // SDL's answer for no device
        {"03000000aaaa0000000000000000000", false},    // 31 digits
        {"03000000aaaa000000000000000000000", false},  // 33
        {"03000000aaaa0000000000000000000g", false},
        {"", false},
    };
    for (auto &c : guids) EXPECT_EQ(controller_config_guid_valid(c.guid), c.valid) << c.guid;

    // A comma separates fields in a mapping line, so each one becomes a space: "Pad, Pro" ends up
    // with two spaces. Control characters, line breaks included, are dropped without a
    // replacement.
    struct { std::string in, out; } names[] = {
        {"Pad, Pro", "Pad  Pro"},
        {"Evil\nplatform:Linux,a:b0", "Evilplatform:Linux a:b0"},
        {"Tab\tand\r\x7f bell\x07", "Taband bell"},
        {"Gr\xc3\xa5 Pad", "Gr\xc3\xa5 Pad"},   // UTF-8 names are kept
    };
    for (auto &c : names) EXPECT_EQ(controller_config_clean_name(c.in), c.out) << c.in;
}

TEST(ControllerConfig, LinesAreNormalisedOrRefused)
{
    // The platform passed in replaces the line's own, or is added right after the name, and a
    // trailing comma goes. For the checksum, GUID digits 5 to 8 hold it low byte first: "234c"
    // becomes crc:4c23, those digits become 0000, and the pair goes last, overriding a crc already
    // in the line. guid_a has 0000 there, so it gains no crc pair.
    struct { std::string in; bool ok; std::string out; } cases[] = {
        {guid_a + ",Pad,platform:Mac OS X,a:b0,leftx:a0", true, guid_a + ",Pad,platform:Linux,a:b0,leftx:a0"},
        {guid_a + ",Pad,a:b0,", true, guid_a + ",Pad,platform:Linux,a:b0"},
        {guid_a + ",Pad  Pro,platform:Linux", true, guid_a + ",Pad  Pro,platform:Linux"},
        {guid_a + ",Pad,platform:Linux,a:b0\n" + guid_b + ",X,a:b1", false, ""},   // a second line smuggled in
        {guid_a + ",Pad", true, guid_a + ",Pad,platform:Linux"},
        // the name checksum SDL puts in the GUID moves to a crc pair
        {"ff00234c4f64642c2053746963007600,Odd,a:b0", true,
         "ff0000004f64642c2053746963007600,Odd,platform:Linux,a:b0,crc:4c23"},
        {"ff00234c4f64642c2053746963007600,Odd,crc:ffff,a:b0", true,
         "ff0000004f64642c2053746963007600,Odd,platform:Linux,a:b0,crc:4c23"},
        {"xyz,Pad,a:b0", false, ""},
        {guid_a, false, ""},
        {guid_a + ",Pad, Pro,a:b0", false, ""},   // an uncleaned comma in the name
        {guid_a + ",Pad,a b:b0", false, ""},
        {guid_a + ",Pad,a:", false, ""},
    };
    for (auto &c : cases) {
        std::string out, why;
        EXPECT_EQ(controller_config_normalise_line(c.in, "Linux", &out, &why), c.ok) << c.in << " / " << why;
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        } else {
            // A refusal must always come with a reason.
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(ControllerConfig, MergeReplacesTheSameDeviceAndKeepsTheRest)
{
    std::string line = guid_a + ",Pad,platform:Linux,a:b1";
    std::string other = guid_b + ",Other,platform:Linux,a:b0";
    std::string old_a = guid_a + ",Pad,platform:Linux,a:b0";
    std::string mac_a = guid_a + ",Pad,platform:Mac OS X,a:b0";
    // A replaced line is removed from its place and the new one goes at the end, so old_a then
    // other becomes other then line. A line counts as the same device only if GUID (ignoring
    // case), platform and crc all agree. Comments, blank lines and the xinput entry survive, CRLF
    // becomes LF, and one unreadable line refuses the whole merge. The binary case passes its
    // length, 6, because a plain C string would end at the first zero byte.
    struct { std::string existing; bool ok; std::string merged; } cases[] = {
        {"", true, line + "\n"},
        {other + "\n", true, other + "\n" + line + "\n"},
        {other, true, other + "\n" + line + "\n"},   // no final line break
        {old_a + "\n" + other + "\n", true, other + "\n" + line + "\n"},
        {"03000000AAAA00000000000000000000,Pad,platform:Linux,x:b3\n", true, line + "\n"},   // GUID case
        {guid_a + ",Pad,a:b0\r\n" + other + "\r\n", true, other + "\n" + line + "\n"},      // no platform: SDL's
        {mac_a + "\n", true, mac_a + "\n" + line + "\n"},   // another platform's line stays
        {"# my pads\n\n" + other + "\n", true, "# my pads\n\n" + other + "\n" + line + "\n"},
        {"xinput,XInput Controller,a:b0\n", true, "xinput,XInput Controller,a:b0\n" + line + "\n"},
        {guid_a + ",Named,platform:Linux,a:b0,crc:4c23\n", true,   // another device name
         guid_a + ",Named,platform:Linux,a:b0,crc:4c23\n" + line + "\n"},
        {other + "\nhello world\n", false, ""},
        {other + "\n" + std::string("\0\0\x89PNG", 6), false, ""},
        {"not,a,mapping\n", false, ""},
    };
    for (auto &c : cases) {
        std::string out, why;
        EXPECT_EQ(controller_config_merge(c.existing, line, &out, &why), c.ok) << c.existing << " / " << why;
        if (c.ok) {
            EXPECT_EQ(out, c.merged) << c.existing;
        }
    }
}

TEST(ControllerConfig, SaveWritesThroughATemporaryFileAndLeavesBadFilesAlone)
{
    std::string line = guid_a + ",Pad,platform:Linux,a:b0";
    std::string why;
    {
        temp_folder f;
        ASSERT_TRUE(controller_config_save(f.dir, line, &why)) << why;
        // The second save must read back what the first wrote and add to it. The first began with
        // no file at all, which counts as an empty one.
        ASSERT_TRUE(controller_config_save(f.dir, guid_b + ",B,platform:Linux", &why)) << why;
        EXPECT_EQ(test_read_file(f.file()), line + "\n" + guid_b + ",B,platform:Linux\n");
        EXPECT_EQ(f.entries(), 1);   // no temporary file left behind
    }
    {
        temp_folder f;
        std::string corrupt = guid_b + ",B,platform:Linux\ngarbage that is no mapping\n";
        test_write_file(f.file(), corrupt);
        EXPECT_FALSE(controller_config_save(f.dir, line, &why));
        // Line numbers in the message start at 1.
        EXPECT_EQ(why, "line 2 is not a mapping line");
        EXPECT_EQ(test_read_file(f.file()), corrupt);
        EXPECT_EQ(f.entries(), 1);
    }
    {
        // A folder that cannot take the file (it is gone), and a mapping "file" that is a folder.
        temp_folder f;
        std::string gone = std::string(f.dir) + "/gone";
        EXPECT_FALSE(controller_config_save(gone.c_str(), line, &why));
        EXPECT_NE(why.find("temporary file"), std::string::npos) << why;
        // A folder at the mapping file's own path makes the save fail even though its parent is
        // writable. The one entry counted below is this folder, so the failed save left no
        // temporary file.
        ASSERT_EQ(mkdir(f.file().c_str(), 0755), 0);
        EXPECT_FALSE(controller_config_save(f.dir, line, &why));
        EXPECT_NE(why.find("cannot be"), std::string::npos) << why;
        EXPECT_EQ(f.entries(), 1);
    }
}
