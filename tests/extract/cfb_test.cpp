/*
 * Checks the compound-file reader mostly against small files made in memory. Most tests build a
 * file with build_cfb, overwrite chosen header, FAT or directory fields at fixed byte offsets,
 * then open it and compare what find_stream returns. Entry 0 is the root, and the given entries
 * follow from 1 in order. The expected results keep two outcomes apart: a file that can't be
 * opened or a name that isn't found gives no value, while a damaged chain gives the bytes read
 * before the damage. The last test reads documents from disk instead.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "extract/cfb_builder.h"
#include "extract/compound_file.h"

namespace vantoli {
namespace {

using testing::build_cfb;
using testing::BuiltCfb;
using testing::CFB_END_OF_CHAIN;
using testing::pattern_bytes;
using testing::put_u16;
using testing::put_u32;

// 32 MiB, far above the 70,000 bytes of the largest stream built here, so a short result comes
// from the file and not from the limit.
constexpr uint64_t DOC_LIMIT = 33'554'432;

// No value means either that the file was rejected or that the name wasn't found; tests that must
// tell these apart call open_compound_file themselves. A stream that is found without data gives
// an empty string.
std::optional<std::string> stream_of(const std::string& bytes, std::string_view name, uint64_t limit = DOC_LIMIT) {
    auto file = open_compound_file(bytes);
    if (!file) return std::nullopt;
    return find_stream(*file, name, limit);
}

TEST(CompoundFile, RejectsWhatIsNotACompoundFile) {
    BuiltCfb good = build_cfb({{"A", "x"}});
    std::string wrong_signature = good.bytes;
    wrong_signature[7] = 0;
    std::string shift_10 = good.bytes;
    // Offset 30 holds the sector size as a power of two: 9 means 512 bytes and 12 means 4,096. 10
    // would mean 1,024, which is refused.
    put_u16(shift_10, 30, 10);
    // Right signature and shift, but only 40 bytes: every later header field
    // takes its default, so the directory chain starts at a marker.
    std::string forty = good.bytes.substr(0, 40);
    std::string no_directory = good.bytes;
    // Offset 48 holds the first directory sector. With an end marker there the directory has no
    // entries, not even a root.
    put_u32(no_directory, 48, CFB_END_OF_CHAIN);

    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"31 bytes", good.bytes.substr(0, 31)},
        {"wrong signature", wrong_signature},
        {"sector shift 10", shift_10},
        {"40-byte header", forty},
        {"no directory entry", no_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(open_compound_file(c.bytes).has_value());
    }
    EXPECT_TRUE(open_compound_file(good.bytes).has_value());
}

TEST(CompoundFile, ReadsStreamsFromTheMiniStreamAndFromRegularSectors) {
    for (uint32_t sector_size : {512u, 4096u}) {
        SCOPED_TRACE(sector_size);
        // 4,095 and 4,096 lie on the two sides of the cutoff: the first is stored in 64-byte mini
        // sectors, the second in regular ones.
        std::string small = pattern_bytes(4095, 1), big = pattern_bytes(4096, 2), empty;
        // With 512-byte sectors this takes 137 sectors, more than the 128 entries of one FAT
        // sector, so the FAT must be joined from at least two.
        std::string large = pattern_bytes(70'000, 3);
        BuiltCfb cfb = build_cfb({{"Small", small}, {"Big", big}, {"Empty", empty}, {"Large", large}}, sector_size);
        auto file = open_compound_file(cfb.bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->sector_size, sector_size);
        EXPECT_EQ(find_stream(*file, "Small", DOC_LIMIT), small);
        EXPECT_EQ(find_stream(*file, "Big", DOC_LIMIT), big);
        EXPECT_EQ(find_stream(*file, "Empty", DOC_LIMIT), empty);
        EXPECT_EQ(find_stream(*file, "Large", DOC_LIMIT), large);
        EXPECT_EQ(find_stream(*file, "Large", 1000), large.substr(0, 1000));
        EXPECT_FALSE(find_stream(*file, "Missing", DOC_LIMIT).has_value());
    }
}

TEST(CompoundFile, TheDeclaredSizeDecidesWhereAStreamIsRead) {
    // Swapping the sizes across the cutoff makes each stream's start sector
    // be read in the other area, which shows where each read went.
    BuiltCfb cfb = build_cfb({{"Mini", pattern_bytes(4095, 1)}, {"Regular", pattern_bytes(4096, 2)}});
    put_u32(cfb.bytes, 56, 0);  // 0 means the default cutoff of 4,096
    auto file = open_compound_file(cfb.bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->mini_cutoff, 4096u);
    const std::string mini_stream = file->mini_stream;
    const uint32_t regular_start = cfb.start_sectors[2];
    ASSERT_EQ(cfb.start_sectors[1], 0u);
    // Offset 120 in a directory entry is the low word of the size. Entry 1 goes from 4,095 to
    // 4,096 and so to the regular sectors; entry 2 goes the other way.
    put_u32(cfb.bytes, cfb.dir_entry_offset(1) + 120, 4096);
    put_u32(cfb.bytes, cfb.dir_entry_offset(2) + 120, 4095);
    file = open_compound_file(cfb.bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(find_stream(*file, "Mini", DOC_LIMIT)->substr(0, 512), cfb.bytes.substr(cfb.sector_offset(0), 512));
    // Mini sector n covers bytes 64n to 64n + 63, so the swapped start sector has to lie inside
    // the mini stream before its bytes can be compared.
    ASSERT_LE((regular_start + 1) * 64, mini_stream.size());
    EXPECT_EQ(find_stream(*file, "Regular", DOC_LIMIT)->substr(0, 64), mini_stream.substr(regular_start * 64, 64));
}

TEST(CompoundFile, DamagedChainsEndWithoutReadingMore) {
    // 4,608 bytes is above the cutoff, so the stream takes nine regular sectors; the cases rely on
    // the builder numbering them consecutively from the start sector.
    const std::string data = pattern_bytes(9 * 512, 4);
    struct Case {
        const char* name;
        std::function<void(BuiltCfb&)> damage;
        std::string expected;
    } cases[] = {
        {"FAT loop back to the first sector",
         [](BuiltCfb& c) {
             uint32_t s = c.start_sectors[1];
             // The chain runs s, s + 1, s + 2 and back to s. Each sector is read once, so the
             // result is 3 * 512 = 1,536 bytes.
             put_u32(c.bytes, c.fat_entry_offset(s + 2), s);
         },
         data.substr(0, 3 * 512)},
        {"FAT entry pointing at itself",
         [](BuiltCfb& c) { put_u32(c.bytes, c.fat_entry_offset(c.start_sectors[1]), c.start_sectors[1]); },
         data.substr(0, 512)},
        {"next sector past the end of the file",
         [](BuiltCfb& c) { put_u32(c.bytes, c.fat_entry_offset(c.start_sectors[1] + 1), 0x00FFFFFF); },
         data.substr(0, 2 * 512)},
        {"start sector past the end of the file",
         [](BuiltCfb& c) { put_u32(c.bytes, c.dir_entry_offset(1) + 116, 0x7FFFFFF0); }, ""},
        {"start sector a marker", [](BuiltCfb& c) { put_u32(c.bytes, c.dir_entry_offset(1) + 116, 0xFFFFFFFA); }, ""},
        {"file cut inside the fourth sector",
         [](BuiltCfb& c) { c.bytes.resize(c.sector_offset(c.start_sectors[1] + 3) + 100); }, data.substr(0, 3 * 512)},
        {"declared size far beyond the chain",
         [](BuiltCfb& c) {
             put_u32(c.bytes, c.dir_entry_offset(1) + 120, 0xFFFFFFFF);
             put_u32(c.bytes, c.fat_entry_offset(c.start_sectors[1] + 1), CFB_END_OF_CHAIN);
         },
         data.substr(0, 2 * 512)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltCfb cfb = build_cfb({{"S", data}, {"Tiny", "tiny"}});
        c.damage(cfb);
        // The two cases with a bad start sector expect an empty string: the stream is still found,
        // it just has no data.
        EXPECT_EQ(stream_of(cfb.bytes, "S"), c.expected);
    }
}

// 4,096 bytes take eight sectors. The end marker goes into the FAT entry of the second, so 2 * 512
// = 1,024 bytes come back, without padding up to the declared 10,000.
TEST(CompoundFile, DeclaredSizeOf10000WithATwoSectorChainGives1024Bytes) {
    BuiltCfb cfb = build_cfb({{"S", pattern_bytes(4096, 5)}});
    put_u32(cfb.bytes, cfb.dir_entry_offset(1) + 120, 10'000);
    put_u32(cfb.bytes, cfb.fat_entry_offset(cfb.start_sectors[1] + 1), CFB_END_OF_CHAIN);
    auto s = stream_of(cfb.bytes, "S");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->size(), 1024u);
}

TEST(CompoundFile, MiniChainsEndAtLoopsAndAtTheEndOfTheMiniStream) {
    const std::string data = pattern_bytes(300, 6);  // five mini sectors
    BuiltCfb loop = build_cfb({{"S", data}});
    auto file = open_compound_file(loop.bytes);
    ASSERT_TRUE(file.has_value());
    // The mini FAT is the sector after the directory's.
    size_t mini_fat = loop.sector_offset(loop.first_directory_sector + 1);
    put_u32(loop.bytes, mini_fat + 4 * 2, 0);  // sector 2 leads back to sector 0
    EXPECT_EQ(stream_of(loop.bytes, "S"), data.substr(0, 192));

    BuiltCfb short_root = build_cfb({{"S", data}});
    // The root entry's size is the length of the mini stream. 130 bytes hold two whole mini
    // sectors, and the 2 bytes left over are not read as a third, so 128 bytes remain.
    put_u32(short_root.bytes, short_root.dir_entry_offset(0) + 120, 130);  // the mini stream holds two sectors
    EXPECT_EQ(stream_of(short_root.bytes, "S"), data.substr(0, 128));

    BuiltCfb huge_root = build_cfb({{"S", data}});
    put_u32(huge_root.bytes, huge_root.dir_entry_offset(0) + 120, 0xFFFFFFFF);
    EXPECT_EQ(stream_of(huge_root.bytes, "S"), data);
}

TEST(CompoundFile, TheHighSizeWordCountsOnlyWith4096ByteSectors) {
    const std::string data = pattern_bytes(5000, 7);
    for (uint32_t sector_size : {512u, 4096u}) {
        SCOPED_TRACE(sector_size);
        BuiltCfb cfb = build_cfb({{"S", data}}, sector_size);
        // Offset 124 is the high word of the size. Set to 1 it adds 2^32, but with 512-byte
        // sectors it is ignored and the size stays 5,000.
        put_u32(cfb.bytes, cfb.dir_entry_offset(1) + 124, 1);
        auto file = open_compound_file(cfb.bytes);
        ASSERT_TRUE(file.has_value());
        uint64_t expected_size = sector_size == 512 ? 5000 : (uint64_t{1} << 32) + 5000;
        EXPECT_EQ(file->entries[1].size, expected_size);
        // With both words the size exceeds the chain, which then gives its
        // whole two sectors and no more.
        auto s = find_stream(*file, "S", DOC_LIMIT);
        ASSERT_TRUE(s.has_value());
        // 5,000 bytes fill one 4,096-byte sector and part of a second. The expected 8,192 bytes
        // come from the file itself, because they include what follows the data in that second
        // sector.
        EXPECT_EQ(*s, sector_size == 512 ? data : cfb.bytes.substr(cfb.sector_offset(cfb.start_sectors[1]), 8192));
    }
}

TEST(CompoundFile, DecodesEntryNames) {
    BuiltCfb cfb = build_cfb({{"Zero", "a"}, {"Seventy", "b"}, {"Padded", "c"}, {"Surrogate", "d"}});
    // Offset 64 of an entry is the length of its name in bytes. Zero gives an empty name, whatever
    // the name field holds.
    put_u16(cfb.bytes, cfb.dir_entry_offset(1) + 64, 0);
    // 32 code units of 'x', and a length past the name field.
    cfb.bytes.replace(cfb.dir_entry_offset(2), 64, testing::utf16le(std::string(32, 'x')));
    // The field has 64 bytes, so a length of 70 is cut to that and 32 units are read, with no
    // terminator needed.
    put_u16(cfb.bytes, cfb.dir_entry_offset(2) + 64, 70);
    put_u16(cfb.bytes, cfb.dir_entry_offset(3) + 64, 40);  // "Padded" and many zero units
    // The unit replaces the 'S'. The 'u' after it is no low surrogate, so just this unit becomes
    // U+FFFD.
    put_u16(cfb.bytes, cfb.dir_entry_offset(4), 0xD800);   // a lone high surrogate first
    auto file = open_compound_file(cfb.bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->entries[0].name, "Root Entry");
    EXPECT_EQ(file->entries[1].name, "");
    EXPECT_EQ(file->entries[2].name, std::string(32, 'x'));
    EXPECT_EQ(file->entries[3].name, "Padded");
    EXPECT_EQ(file->entries[4].name, "\uFFFDurrogate");
    EXPECT_EQ(find_stream(*file, "Padded", DOC_LIMIT), "c");
}

TEST(CompoundFile, LooksUpTopLevelStreamsByNameWithoutAsciiCase) {
    // The third value is the entry type, 1 for a storage and 2 for a stream; the fourth is the
    // parent's entry number, so Inner lies in Folder, which is entry 2.
    BuiltCfb cfb = build_cfb({
        {"Workbook", "top"},
        {"Folder", "", 1},
        {"Inner", "inner", 2, 2},
        {"Storage", "", 1},
    });
    auto file = open_compound_file(cfb.bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(find_stream(*file, "workbook", DOC_LIMIT), "top");
    EXPECT_EQ(find_stream(*file, "WORKBOOK", DOC_LIMIT), "top");
    EXPECT_FALSE(find_stream(*file, "Workbook ", DOC_LIMIT).has_value());
    EXPECT_FALSE(find_stream(*file, "Inner", DOC_LIMIT).has_value()) << "streams in sub-storages are never found";
    EXPECT_FALSE(find_stream(*file, "Storage", DOC_LIMIT).has_value()) << "only streams match";
    std::string_view names[] = {"Book", "Workbook"};
    EXPECT_EQ(find_stream(*file, names, DOC_LIMIT), "top");
}

TEST(CompoundFile, TheRightHandSideOfTheTreeIsVisitedFirst) {
    // Root → A; A.left = B, A.right = C; B and C share a name.
    BuiltCfb cfb = build_cfb({{"A", "a"}, {"Book", "left"}, {"Book", "right"}});
    // Offsets 68 and 72 of an entry are its left and right sibling.
    put_u32(cfb.bytes, cfb.dir_entry_offset(1) + 68, 2);
    put_u32(cfb.bytes, cfb.dir_entry_offset(1) + 72, 3);
    // Without a right sibling on B, C is reached from A alone, so the result depends on the order
    // in which A's two sides are visited.
    put_u32(cfb.bytes, cfb.dir_entry_offset(2) + 72, testing::CFB_NO_ENTRY);
    EXPECT_EQ(stream_of(cfb.bytes, "Book"), "right");
}

TEST(CompoundFile, SiblingLoopsAndBadEntryNumbersEndTheWalk) {
    BuiltCfb cfb = build_cfb({{"A", "a"}, {"B", "b"}});
    put_u32(cfb.bytes, cfb.dir_entry_offset(1) + 68, 1);           // A.left = A
    put_u32(cfb.bytes, cfb.dir_entry_offset(2) + 72, 0);           // B.right = the root
    put_u32(cfb.bytes, cfb.dir_entry_offset(2) + 68, 0x7FFFFFFF);  // B.left outside the directory
    auto file = open_compound_file(cfb.bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(find_stream(*file, "B", DOC_LIMIT), "b");
    // A name that isn't there forces the walk through the whole tree, so this returns only if the
    // loops are noticed.
    EXPECT_FALSE(find_stream(*file, "C", DOC_LIMIT).has_value());
}

TEST(CompoundFile, AFatSectorOutsideTheFileAddsNothingToTheFat) {
    // The one FAT sector is listed second, after a number past the end: the
    // FAT still starts with its words, so the stream reads whole.
    const std::string data = pattern_bytes(6000, 8);
    BuiltCfb cfb = build_cfb({{"S", data}});
    // Offsets 76 and 80 are the first two FAT sector numbers in the header; the real FAT is sector
    // 0. Filling in 128 empty entries for the bad number would shift the real ones.
    put_u32(cfb.bytes, 76, 0x00100000);
    put_u32(cfb.bytes, 80, 0);
    EXPECT_EQ(stream_of(cfb.bytes, "S"), data);
}

TEST(CompoundFile, TheDifatChainIsCutAtTheHeaderCountPlusOne) {
    // The FAT sector is listed only in the third sector of a DIFAT chain.
    const std::string data = pattern_bytes(6000, 9);
    for (uint32_t count : {1u, 2u}) {
        SCOPED_TRACE(count);
        BuiltCfb cfb = build_cfb({{"S", data}});
        put_u32(cfb.bytes, 76, testing::CFB_FREE);
        // The chain is built from its end, because each sector's last word, at offset 508, needs
        // the number of the one after it. Bytes of 0xFF make the unused words free entries.
        std::string third(512, '\xFF');
        put_u32(third, 0, 0);
        uint32_t d3 = cfb.append_sector(third);
        std::string second(512, '\xFF');
        put_u32(second, 508, d3);
        uint32_t d2 = cfb.append_sector(second);
        std::string first(512, '\xFF');
        put_u32(first, 508, d2);
        uint32_t d1 = cfb.append_sector(first);
        put_u32(cfb.bytes, 68, d1);
        // Offset 72 is the declared number of DIFAT sectors, and one more than that is read: with
        // 1 the walk stops after the second sector and misses the FAT, with 2 it reaches the
        // third.
        put_u32(cfb.bytes, 72, count);
        auto s = stream_of(cfb.bytes, "S");
        ASSERT_TRUE(s.has_value());
        // Without a FAT every chain stops after its first sector.
        EXPECT_EQ(*s, count == 2 ? data : data.substr(0, 512));
    }
}

TEST(CompoundFile, ADifatChainThatLoopsEnds) {
    BuiltCfb cfb = build_cfb({{"S", pattern_bytes(6000, 10)}});
    put_u32(cfb.bytes, 76, testing::CFB_FREE);
    std::string difat(512, '\0');
    for (size_t k = 0; k < 127; ++k) put_u32(difat, 4 * k, 0x00100000);  // outside the file
    // The header takes the space of one sector, so a file of 20 blocks holds sectors 0 to 18 and
    // the next one appended is 19. The number is needed beforehand, since the sector points at
    // itself.
    uint32_t d = static_cast<uint32_t>(cfb.bytes.size() / 512 - 1);
    put_u32(difat, 508, d);
    ASSERT_EQ(cfb.append_sector(difat), d);
    put_u32(cfb.bytes, 68, d);
    put_u32(cfb.bytes, 72, 0xFFFFFFFF);
    auto file = open_compound_file(cfb.bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->fat.empty());
    EXPECT_EQ(find_stream(*file, "S", DOC_LIMIT)->size(), 512u);
}

TEST(CompoundFile, AFatSectorListedOverAndOverDoesNotGrowTheFat) {
    // 109 header entries and a looping DIFAT sector all name the one FAT
    // sector: the FAT stays the size that describes the file's sectors.
    const std::string data = pattern_bytes(6000, 10);
    BuiltCfb cfb = build_cfb({{"S", data}});
    for (size_t k = 0; k < 109; ++k) put_u32(cfb.bytes, 76 + 4 * k, 0);
    // With zero bytes throughout, each of the 127 entries names sector 0, the FAT sector.
    std::string difat(512, '\0');
    uint32_t d = static_cast<uint32_t>(cfb.bytes.size() / 512 - 1);
    put_u32(difat, 508, d);
    ASSERT_EQ(cfb.append_sector(difat), d);
    put_u32(cfb.bytes, 68, d);
    put_u32(cfb.bytes, 72, 0xFFFFFFFF);
    auto file = open_compound_file(cfb.bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(find_stream(*file, "S", DOC_LIMIT), data);
    EXPECT_EQ(file->fat.size(), 128u);
}

TEST(CompoundFile, EveryTruncationOfAFileFailsCleanly) {
    BuiltCfb cfb = build_cfb({{"WordDocument", pattern_bytes(9000, 11)}, {"1Table", pattern_bytes(700, 12)}});
    for (size_t length = 0; length <= cfb.bytes.size(); length += 37) {
        SCOPED_TRACE(length);
        auto file = open_compound_file(cfb.bytes.substr(0, length));
        if (!file) continue;
        auto s = find_stream(*file, "WordDocument", DOC_LIMIT);
        if (s) {
            // A cut file may fail to open, lose the stream or give less of it, but must not give
            // more than the declared 9,000 bytes.
            EXPECT_LE(s->size(), 9000u);
        }
    }
}

TEST(CompoundFile, ReadsTheRealTestDocuments) {
    struct Case {
        const char* path;
        const char* stream;
    } cases[] = {
        {"legacy-word-doc/simple.doc", "WordDocument"},
        {"legacy-word-doc/testWORD_features.doc", "1Table"},
        {"legacy-excel-xls/testEXCEL_hyperlinks.xls", "Workbook"},
        {"legacy-powerpoint-ppt/testPPT_custom_props.ppt", "PowerPoint Document"},
        {"outlook-msg/msg_simple.msg", "__substg1.0_0037001F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::ifstream in(std::string(VANTOLI_TESTDATA) + "/documents/" + c.path, std::ios::binary);
        ASSERT_TRUE(in.good());
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto file = open_compound_file(bytes.str());
        ASSERT_TRUE(file.has_value());
        auto s = find_stream(*file, c.stream, DOC_LIMIT);
        ASSERT_TRUE(s.has_value());
        EXPECT_FALSE(s->empty());
    }
}

}  // namespace
}  // namespace vantoli
