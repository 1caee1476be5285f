// The entry points, the read driver and the section parser, the colour services and the
// palette.
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "host/status.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/vector/vk_faults.h"
#include "reader/context.h"
#include "tests/support.h"

namespace {

using test::Drawing;
using test::EntitiesFile;
using test::Pairs;
using test::TempFile;

// One LINE from (1,2) to (3,4) on layer 0. It is bare group pairs with no section around it, so a
// test must wrap it, with EntitiesFile or kSection, before it can load.
const std::string kOneLine = Pairs({{0, "LINE"}, {8, "0"}, {10, "1"}, {20, "2"}, {11, "3"}, {21, "4"}});

// --- fltInfo: recognising the opening of a file -------------------------------------------

struct ProbeCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must differ from case to case.
  const char* name;
  std::string opening;
  int32_t status;
};

class InfoRecognition : public testing::TestWithParam<ProbeCase> {};

TEST_P(InfoRecognition, FirstTokens) {
  std::string contents = GetParam().opening;
  // Blank lines bring the file past the size below which the probe answers -7, and they add no
  // token, so the opening alone decides the result.
  contents.resize(1500, '\n');
  TempFile file(contents);
  FileInfoRecord info;
  // A pattern rather than zeros, so that a write of any other value to the record shows up.
  memset(&info, 0xAB, sizeof info);
  // Sizing mode 1 keeps the rest of the file from being parsed; with mode 0 these openings would
  // fail for want of an EOF marker.
  EXPECT_EQ(test::InfoFile(file.path(), &info, 0, 0, 1), GetParam().status);
  if (GetParam().status != 1) {
    EXPECT_EQ(info.format, static_cast<int32_t>(0xABABABAB)) << "a failed probe leaves the record alone";
  }
}

// The tokens must match whole: 9990 does not pass for 999, nor SECTIONS for SECTION, while blanks,
// line ends and letter case around them are ignored. The literals are split after the mark because
// a hex escape would otherwise swallow the digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Openings, InfoRecognition,
    testing::Values(ProbeCase{"comment", "999\nanything at all", 1},
                    ProbeCase{"section", "0\nSECTION\n", 1},
                    ProbeCase{"blanks_and_lower_case", "\n\n  \t\r\n0\r\n   section  \n", 1},
                    ProbeCase{"zero_then_other", "0\nSECTIONS\n", -9},
                    ProbeCase{"zero_only", "0\n", -9},
                    ProbeCase{"no_token", "", -9},
                    ProbeCase{"binary", "AutoCAD Binary DXF\r\n", -9},
                    ProbeCase{"comment_glued", "9990\nSECTION\n", -9},
                    // A UTF-8 byte-order mark before the first group is passed over; one
                    // anywhere else, or a part of one, is not.
                    ProbeCase{"byte_order_mark_section", "\xEF\xBB\xBF" "0\nSECTION\n", 1},
                    ProbeCase{"byte_order_mark_comment", "\xEF\xBB\xBF" "999\nmade by hand\n", 1},
                    ProbeCase{"byte_order_mark_after_blanks", "\n\xEF\xBB\xBF" "0\nSECTION\n", -9},
                    ProbeCase{"part_of_a_byte_order_mark", "\xEF\xBB" "0\nSECTION\n", -9},
                    ProbeCase{"two_byte_order_marks", "\xEF\xBB\xBF\xEF\xBB\xBF" "0\nSECTION\n", -9}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// A file that opens with a UTF-8 byte-order mark sizes and loads as the same file without.
TEST(Info, ByteOrderMarkSizesAndLoads) {
  const std::string dxf = test::PadForProbe(EntitiesFile(kOneLine));
  const std::string mark = "\xEF\xBB\xBF";
  TempFile plain(dxf);
  // The mark goes in front of the padded text. PadForProbe puts its comments first, so a mark
  // added before padding would end up in the middle of the file.
  TempFile marked(mark + dxf);
  FileInfoRecord plainInfo, markedInfo;
  // Mode 0 makes both probes parse the drawing, so the equal sizes below also show that the parser
  // gets past the mark, not just the check of the first tokens.
  ASSERT_EQ(test::InfoFile(plain.path(), &plainInfo, 300, 300, 0), 1);
  ASSERT_EQ(test::InfoFile(marked.path(), &markedInfo, 300, 300, 0), 1);
  EXPECT_EQ(markedInfo.width, plainInfo.width);
  EXPECT_EQ(markedInfo.height, plainInfo.height);
  Drawing d;
  ASSERT_EQ(test::LoadFile(marked.path(), &d), 1);
  EXPECT_EQ(d.ObjectsOfKind(kObjectLine).size(), 1u);
  // A file of nothing but the mark, or shorter than it, still needs its EOF marker.
  for (const std::string& text : {mark, mark.substr(0, 2), mark + "0\nEOF\n"}) {
    Drawing e;
    // The three texts are 3, 2 and 9 bytes long. Only the last is longer than the mark and holds
    // an EOF marker, so it alone loads.
    EXPECT_EQ(test::LoadText(text, &e), text.size() > mark.size() ? 1 : -7) << text.size();
  }
}

TEST(Info, ShortFileIsNotProbed) {
  std::string dxf = EntitiesFile(kOneLine);
  // Fills up to exactly 1023 bytes with blank lines after the EOF marker. The drawing text must
  // itself be no longer than that, or the unsigned subtraction would wrap round to a huge count.
  std::string contents = dxf + std::string(1023 - dxf.size(), '\n');
  ASSERT_EQ(contents.size(), 1023u);
  TempFile file(contents);
  FileInfoRecord info;
  EXPECT_EQ(test::InfoFile(file.path(), &info), -7);
  Drawing d;
  // The size limit belongs to the probe alone: the load takes the same bytes because they hold a
  // complete drawing.
  EXPECT_EQ(test::LoadFile(file.path(), &d), 1) << "the same file loads";
}

// A requested size and what the record should say for it. A zero or negative side is replaced by
// 400, and a positive one is kept as it is.
struct SizeCase {
  int32_t width, height;
  int32_t wantWidth, wantHeight;
  // Bytes in an image of 8 bits per pixel whose rows are rounded up to a multiple of four: a width
  // of 401 takes 404 bytes a row, so ten rows take 4040.
  uint32_t wantImageSize;
};

class InfoKeepsSize : public testing::TestWithParam<SizeCase> {};

TEST_P(InfoKeepsSize, FillsTheRecord) {
  // With sizing mode 1 the file is never parsed: a file without EOF still succeeds.
  TempFile file(test::PadForProbe("0\nSECTION\n2\nENTITIES\n"));
  FileInfoRecord info;
  // The fields expected to be zero start out as 0xAB bytes, so they pass only if the probe really
  // clears them.
  memset(&info, 0xAB, sizeof info);
  InfoRequest request;
  memset(&request, 0, sizeof request);
  request.file = rkOpen(file.path().c_str(), kRkOpenBinary, kRkPermissionRead);
  ASSERT_GE(request.file, 0);
  request.info = &info;
  // Two unlike values, one of them negative, so that swapping the two fields or losing the sign
  // would be noticed.
  request.passThrough1 = 111;
  request.passThrough2 = -222;
  request.width = GetParam().width;
  request.height = GetParam().height;
  request.sizingMode = 1;
  EXPECT_EQ(fltInfo(&request), 1);
  rkClose(request.file);
  EXPECT_EQ(info.format, 58);
  EXPECT_EQ(info.width, GetParam().wantWidth);
  EXPECT_EQ(info.height, GetParam().wantHeight);
  EXPECT_EQ(info.bitsPerPixel, 8);
  EXPECT_EQ(info.imageSize, GetParam().wantImageSize);
  EXPECT_STREQ(info.compression, "None");
  EXPECT_EQ(info.cleared60, 0);
  EXPECT_EQ(info.cleared64, 0);
  EXPECT_EQ(info.passThrough1, 111);
  EXPECT_EQ(info.passThrough2, -222);
}

// The first case covers both a negative and a zero side, the second a row that needs three bytes
// of padding, and the third a single pixel that still takes a four-byte row.
INSTANTIATE_TEST_SUITE_P(Sizes, InfoKeepsSize,
                         testing::Values(SizeCase{-5, 0, 400, 400, 400u * 400u},
                                         SizeCase{401, 10, 401, 10, 404u * 10u},
                                         SizeCase{1, 1, 1, 1, 4u},
                                         SizeCase{640, 480, 640, 480, 640u * 480u}));

TEST(Info, SizingParsesAndNeedsEof) {
  FileInfoRecord info;
  // The padding makes this file long enough to be probed, so the -7 comes from the missing EOF
  // marker and not from the size.
  TempFile truncated(test::PadForProbe("0\nSECTION\n2\nENTITIES\n" + kOneLine));
  EXPECT_EQ(test::InfoFile(truncated.path(), &info, 100, 100, 0), -7);

  TempFile whole(test::PadForProbe(EntitiesFile(kOneLine)));
  EXPECT_EQ(test::InfoFile(whole.path(), &info, 100, 100, 0), 1);
  EXPECT_EQ(info.format, 58);
}

TEST(Info, LeavesTheHostFileOpen) {
  TempFile file(test::PadForProbe(EntitiesFile(kOneLine)));
  int32_t handle = rkOpen(file.path().c_str(), kRkOpenBinary, kRkPermissionRead);
  ASSERT_GE(handle, 0);
  FileInfoRecord info;
  InfoRequest request;
  memset(&request, 0, sizeof request);
  request.file = handle;
  request.info = &info;
  request.sizingMode = 0;
  ASSERT_EQ(fltInfo(&request), 1);
  // The first call has moved the read position, so the second succeeds only if the probe seeks to
  // the start by itself.
  ASSERT_EQ(fltInfo(&request), 1) << "a second probe of the same handle starts from the beginning";
  char byte;
  // The handle still belongs to the caller after a probe: it must seek, read and close as before,
  // which would fail had fltInfo closed it.
  EXPECT_EQ(rkSeek(handle, 0, 0), 0);
  EXPECT_EQ(rkRead(handle, &byte, 1), 1);
  EXPECT_EQ(rkClose(handle), 0);
}

// --- requests without what their call needs ------------------------------------------------

TEST(EntryPoints, ARequestWithoutWhatItsCallNeedsFailsAndTouchesNothing) {
  TempFile file(test::PadForProbe(EntitiesFile(kOneLine)));
  const int32_t handle = rkOpen(file.path().c_str(), kRkOpenBinary, kRkPermissionRead);
  ASSERT_GE(handle, 0);
  // Parks the read position at 7, an offset that neither a rewind nor a read to the end would
  // leave behind.
  ASSERT_EQ(rkSeek(handle, 7, 0), 7);

  InfoRequest info;
  memset(&info, 0, sizeof info);
  info.file = handle;  // and no information record
  BitmapRecord bitmap;
  // The fill gives the bitmap a known content to compare with once the failed calls are over.
  memset(&bitmap, 0xAB, sizeof bitmap);
  LoadRequest raster;
  memset(&raster, 0, sizeof raster);
  raster.fileName = file.path().c_str();
  // Setting a target bitmap is what turns this request into a rasterised load; the vector request
  // below leaves the field null.
  raster.targetBitmap = &bitmap;  // and no row callback
  LoadRequest vector;
  memset(&vector, 0, sizeof vector);
  vector.fileName = file.path().c_str();  // and no target drawing

  // The entry points share one signature taking an untyped pointer, so null and both kinds of
  // request can go through the same loop.
  struct Case {
    const char* name;
    int32_t (*entry)(void*);
    void* request;
  } cases[] = {
      {"fltInfo(null)", fltInfo, nullptr},
      {"fltLoad(null)", fltLoad, nullptr},
      {"fltSave(null)", fltSave, nullptr},
      {"fltInfo without its information record", fltInfo, &info},
      {"rasterised fltLoad without its row callback", fltLoad, &raster},
      {"vector fltLoad without its target drawing", fltLoad, &vector},
  };
  for (const Case& c : cases) EXPECT_EQ(c.entry(c.request), kStatusNoDrawing) << c.name;

  // A seek of zero bytes from the current position moves nothing and returns where the file
  // stands.
  EXPECT_EQ(rkSeek(handle, 0, 1), 7) << "the probe did not read the host's file";
  EXPECT_EQ(rkClose(handle), 0);
  BitmapRecord untouched;
  memset(&untouched, 0xAB, sizeof untouched);
  // The whole record is compared as raw bytes, padding included, so a write to any part of it is
  // caught.
  EXPECT_EQ(memcmp(&bitmap, &untouched, sizeof bitmap), 0) << "the target bitmap is left alone";
}

// --- fltLoad and the section parser ----------------------------------------------------------

TEST(Load, MissingFile) {
  Drawing d;
  // A file that cannot be opened gives the same -7 as one without an EOF marker.
  EXPECT_EQ(test::LoadFile("/nonexistent/dir/file.dxf", &d), -7);
}

// A whole file text and what loading it must give. The line count is ignored when the load fails,
// as the drawing must then be empty.
struct ParseCase {
  const char* name;
  std::string dxf;
  int32_t status;
  int32_t lines;  // line objects in the loaded drawing, when the status is 1
};

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, StatusAndLines) {
  Drawing d;
  int32_t status = test::LoadText(GetParam().dxf, &d);
  EXPECT_EQ(status, GetParam().status);
  // Branches on the status received, not the one wanted, so a case with the wrong status is still
  // checked for a consistent drawing.
  if (status == 1) {
    EXPECT_EQ(static_cast<int32_t>(d.ObjectsOfKind(kObjectLine).size()), GetParam().lines);
    EXPECT_NE(d.d.palette, nullptr) << "a loaded drawing carries the DXF palette";
  } else {
    EXPECT_EQ(d.ObjectCount(), 0);
  }
}

// Opens the ENTITIES section and leaves it open; each case adds its own ending, or none where the
// missing end is the point.
const std::string kSection = "0\nSECTION\n2\nENTITIES\n";

// The EOF marker counts even as the text of a comment, as comment_eof shows, but only as a whole
// value: "EOF?" is passed over. Names match in any letter case, and a section's name is taken
// under code 5 as well as 2. In tables_before_layer a line type is called LINE, yet only the real
// entity may be counted.
INSTANTIATE_TEST_SUITE_P(
    Files, Parse,
    testing::Values(
        ParseCase{"eof_only", "0\nEOF\n", 1, 0},
        ParseCase{"empty", "", -7, 0},
        ParseCase{"no_eof", kSection + kOneLine + "0\nENDSEC\n", -7, 0},
        ParseCase{"comment_eof", kSection + kOneLine + "0\nENDSEC\n999\nEOF\n", 1, 1},
        ParseCase{"comments_before", "999\nmade by hand\n999\nEOF?\n" + EntitiesFile(kOneLine), 1, 1},
        ParseCase{"lower_case_names", "0\nsection\n2\nentities\n0\nline\n10\n1\n0\nendsec\n0\neof\n", 1, 1},
        ParseCase{"section_name_any_code", "0\nSECTION\n5\nENTITIES\n" + kOneLine + "0\nENDSEC\n0\nEOF\n", 1, 1},
        ParseCase{"unknown_section_skipped",
                  "0\nSECTION\n2\nCLASSES\n0\nCLASS\n1\nLINE\n0\nENDSEC\n" + EntitiesFile(kOneLine), 1, 1},
        // Inside a section a value names a section or an entity only under group code 0.
        ParseCase{"unknown_section_value_is_data",
                  "0\nSECTION\n2\nOBJECTS\n0\nDICTIONARY\n3\nENTITIES\n" + kOneLine + "0\nENDSEC\n0\nEOF\n", 1, 0},
        ParseCase{"unconverted_entity_value_is_data",
                  kSection + Pairs({{0, "SPLINE"}, {8, "0"}, {1, "LINE"}, {10, "5"}}) +
                      "0\nENDSEC\n0\nEOF\n", 1, 0},
        ParseCase{"empty_entities", kSection + "0\nENDSEC\n0\nEOF\n", 1, 0},
        ParseCase{"ends_inside_entity", kSection + "0\nLINE\n10\n", -7, 0},
        ParseCase{"tables_before_layer",
                  test::File("",
                             Pairs({{0, "TABLE"}, {2, "VPORT"}, {0, "VPORT"}, {2, "*ACTIVE"}, {0, "ENDTAB"},
                                    {0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "A"}, {62, "3"},
                                    {0, "ENDTAB"}, {0, "TABLE"}, {2, "LTYPE"}, {0, "LTYPE"}, {2, "LINE"},
                                    {0, "ENDTAB"}}),
                             "", kOneLine),
                  1, 1}),

    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(Load, CopiesIntoTheCallersDrawing) {
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(kOneLine), &d), 1);
  EXPECT_EQ(d.d.rasterFlag, 0) << "a vector load marks the drawing as not rasterised";
  ASSERT_EQ(d.ObjectCount(), 1);
}

// --- Failure paths, by fault injection ----------------------------------------------------------

TEST(LoadFaults, KernelRefusals) {
  TempFile file(EntitiesFile(kOneLine + kOneLine));
  // One refused kernel call. The vector flag says which kernel's fault counter the operation
  // number belongs to.
  struct Case {
    const char* what;
    int32_t op;
    bool vector;
    int32_t status;
  };
  // Refused memory and refused adds end in -1, while a file that cannot be opened or read ends in
  // -7.
  const Case cases[] = {
      {"block table allocation", kRkFaultAlloc, false, -1},
      {"file open", kRkFaultOpen, false, -7},
      {"file read", kRkFaultRead, false, -7},
      {"reader attach", kVkFaultReaderOpen, true, -1},
      {"first pen or line", kVkFaultAdd, true, -1},
      {"copy into the caller's drawing", kVkFaultCopyAlloc, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drawing d;
    // Armed only after the drawing has been set up, so the first matching call is one made by the
    // load.
    if (c.vector) vkFaultFailNth(c.op, 1); else rkFaultFailNth(c.op, 1);
    EXPECT_EQ(test::LoadFile(file.path(), &d), c.status);
    // Zero disarms. Both counters are reset whichever was armed, so no fault can leak into the
    // next case.
    vkFaultFailNth(c.op, 0);
    rkFaultFailNth(c.op, 0);
    EXPECT_EQ(d.ObjectCount(), 0) << "nothing is delivered";
  }
}

TEST(LoadFaults, SweepEveryAdd) {
  // Each refused add fails the whole load with -1; past the last add the load succeeds.
  TempFile file(EntitiesFile(kOneLine + kOneLine + kOneLine));
  // The loop has no count of its own, since the number of adds is learnt from the run. If a load
  // made five adds, n from 1 to 5 would each fail, and n = 6 would find five calls, succeed and
  // stop.
  for (int32_t n = 1;; ++n) {
    Drawing d;
    vkFaultFailNth(kVkFaultAdd, n);
    int32_t status = test::LoadFile(file.path(), &d);
    int32_t calls = vkFaultCalls(kVkFaultAdd);
    vkFaultFailNth(kVkFaultAdd, 0);
    // Fewer calls than n means the armed add was never reached, so this load ran undisturbed and
    // must deliver all three lines.
    if (calls < n) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(d.ObjectCount(), 3);
      break;
    }
    EXPECT_EQ(status, -1) << "add " << n;
    EXPECT_EQ(d.ObjectCount(), 0);
    // Keeps the sweep from running for ever should the load never get past its refused add.
    ASSERT_LT(n, 100);
  }
}

TEST(InfoFaults, ProbeBufferAndBlockTable) {
  TempFile file(test::PadForProbe(EntitiesFile(kOneLine)));
  FileInfoRecord info;
  // The first allocation is the probe's buffer and the second the block table. Mode 0 is needed to
  // reach the second, as mode 1 does not parse.
  rkFaultFailNth(kRkFaultAlloc, 1);
  EXPECT_EQ(test::InfoFile(file.path(), &info, 0, 0, 0), -1);
  rkFaultFailNth(kRkFaultAlloc, 2);
  EXPECT_EQ(test::InfoFile(file.path(), &info, 0, 0, 0), -1);
  rkFaultFailNth(kRkFaultAlloc, 0);
  // The same file must probe well once the fault is gone, which shows that the two failures left
  // nothing behind.
  EXPECT_EQ(test::InfoFile(file.path(), &info, 0, 0, 0), 1);
}

// --- Colour resolution, clipping and the palette ---------------------------------------------------

class ColorServices : public testing::Test {
 protected:
  // Builds the layer table the colour cases rely on: 0 has colour 2, WALLS colour 3, and OFF a
  // negative colour, which marks a layer as switched off.
  void SetUp() override {
    context_.vectorTarget = 1;
    InitLoadContext(&context_);
    AddLayer("0", 2);
    AddLayer("WALLS", 3);
    AddLayer("OFF", -7);
  }
  void TearDown() override { FreeLoadContext(&context_); }
  // Zeroes the entry so that only the name and colour carry meaning. The name must fit layer.name
  // with its terminator, as its length is not checked here.
  void AddLayer(const char* name, int32_t color) {
    LayerEntry layer;
    memset(&layer, 0, sizeof layer);
    strcpy(layer.name, name);
    layer.color = color;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(vkArrayAppend(&context_.layers, &layer, sizeof layer), 1);
  }
  DxfLoadContext context_;
};

TEST_F(ColorServices, ResolveEntityColorTable) {
  struct Case {
    int32_t level;
    const char* layer;
    int32_t color;
    int32_t want;
  };
  AddLayer("ZERO", 0);     // no palette index: drawn as 7
  AddLayer("HUGE", -1999);  // switched off, and no palette index either
  // Flag joined to a colour that stays open until the block is placed, when the layer of the
  // INSERT decides.
  const int32_t open = kColorOnInsertLayer;
  // Layers are found in any letter case, so "walls" with 256 gives 3, and an unknown layer gives
  // 7. A colour of -20 resolves just like 256. On a switched-off layer, by layer gives -7 and by
  // block -1, while an explicit 5 stays 5. An explicit 1999 becomes 7 inside a block but is kept
  // in the main drawing.
  const Case cases[] = {
      // Inside a block definition (level 0): on layer 0 the INSERT's layer is taken, and
      // by block the INSERT's colour, when the block is placed.
      {0, "0", 256, 256 | open}, {0, "0", -20, 256 | open}, {0, "0", 0, 0 | open}, {0, "0", 5, 5 | open},
      {0, "0", 1999, 7 | open}, {0, "0", -3, -3},
      {0, "walls", 256, 3}, {0, "walls", 0, 0}, {0, "walls", -20, 3}, {0, "walls", 4, 4},
      {0, "walls", 1999, 7}, {0, "off", -20, -7}, {0, "off", 0, -1}, {0, "off", 5, 5},
      {0, "nowhere", -20, 7}, {0, "nowhere", 0, 0},
      // The main drawing: by layer, given or not, is the layer's colour; by block is 7.
      {1, "walls", 256, 3}, {1, "0", 256, 2}, {1, "0", 0, 7}, {1, "0", -20, 2},
      {1, "walls", 0, 7}, {1, "WALLS", -20, 3}, {1, "Walls", 5, 5}, {1, "off", -20, -7},
      {1, "off", 256, -7}, {1, "off", 0, -1}, {1, "off", 5, 5}, {1, "walls", -3, -3}, {1, "nowhere", -20, 7}, {1, "", -20, 7},
      {1, "walls", 1999, 1999}, {1, "zero", -20, 7}, {1, "huge", 256, -7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveEntityColor(&context_, c.layer, c.color, c.level), c.want)
        << "level " << c.level << " layer '" << c.layer << "' colour " << c.color;
  }
}

TEST_F(ColorServices, EmptyLayerNameMatchesAnEmptyLayer) {
  // Without this entry an empty name resolves to 7, as the table above has it; with it the name is
  // looked up like any other and gives 4.
  AddLayer("", 4);
  EXPECT_EQ(ResolveEntityColor(&context_, "", -20, 1), 4);
}

// ClipTest tells whether the header's box holds the points; one that it does not marks
// the box stale (the emitters keep the object either way).
TEST_F(ColorServices, ClipTest) {
  // Against the box set below, corner lies exactly on the edge and counts as held, outside is past
  // it in x, and high leaves it only in z.
  VkPoint inside{1, 1, 0, 0}, corner{10, 10, 0, 0}, outside{11, 1, 0, 0}, high{1, 1, 0.5f, 0};
  // Comparisons with NaN are false, so a test that only looked for coordinates beyond the limits
  // would wrongly take this point as held.
  VkPoint notANumber{NAN, 1, 0, 0};
  EXPECT_EQ(ClipTest(&context_, &context_.drawing, &outside, nullptr, nullptr, nullptr), 1)
      << "no extents, no clipping";
  EXPECT_EQ(context_.extentsStale, 0);
  context_.extentsKnown = 1;
  // The box runs from 0 to 10 in x and y and is flat in z, so any height other than 0 falls
  // outside.
  context_.extMin = VkPoint{0, 0, 0, 0};
  context_.extMax = VkPoint{10, 10, 0, 0};
  VectorDrawing block;
  vkDrawingInit(&block);
  EXPECT_EQ(ClipTest(&context_, &context_.drawing, &inside, &corner, nullptr, nullptr), 1);
  EXPECT_EQ(ClipTest(&context_, &block, &outside, nullptr, nullptr, nullptr), 1)
      << "block drawings are never clipped";
  EXPECT_EQ(context_.extentsStale, 0) << "held points and block drawings leave the box standing";
  // Each row holds one point outside the box, in the second, fourth and first place in turn, so
  // every row must fail whatever its other points are. Null entries are passed over.
  const VkPoint* notHeld[][4] = {{&inside, &outside, nullptr, nullptr},
                                 {nullptr, nullptr, nullptr, &high},
                                 {&notANumber, nullptr, nullptr, nullptr}};
  for (const auto& points : notHeld) {
    // The flag stays set once raised, so it is cleared for each row to prove that this very call
    // raised it.
    context_.extentsStale = 0;
    EXPECT_EQ(ClipTest(&context_, &context_.drawing, points[0], points[1], points[2], points[3]), 0);
    EXPECT_EQ(context_.extentsStale, 1);
  }
  vkDrawingFree(&block);
}

TEST(Palette, Entries) {
  struct Case {
    int n;
    uint8_t r, g, b;
  };
  const Case cases[] = {{0, 0, 0, 0},        {1, 255, 0, 0},       {5, 0, 0, 255},
                        {7, 255, 255, 255},  {8, 127, 127, 127},   {9, 127, 127, 127},
                        {10, 255, 0, 0},     {11, 255, 127, 127},  {21, 255, 159, 127},
                        {43, 165, 145, 82},  {140, 0, 191, 255},   {234, 79, 0, 63},
                        {249, 38, 19, 23},   {250, 84, 84, 84},    {255, 255, 255, 255}};
  for (const Case& c : cases) {
    // Entries are stored as blue, green, red and a zero byte: colour 43 is red 165, green 145,
    // blue 82 and lies in the table as 82, 145, 165, 0.
    EXPECT_EQ(kColorIndexPalette[c.n][0], c.b) << c.n;
    EXPECT_EQ(kColorIndexPalette[c.n][1], c.g) << c.n;
    EXPECT_EQ(kColorIndexPalette[c.n][2], c.r) << c.n;
    EXPECT_EQ(kColorIndexPalette[c.n][3], 0) << c.n;
  }
}

TEST(Palette, ColorIndexToRgb) {
  // Here red sits in the lowest byte, the reverse of the table's order: pure red gives 0x0000FF
  // and pure blue 0xFF0000. An index outside 0 to 255 gives white.
  EXPECT_EQ(ColorIndexToRgb(1), 0x000000FFu);
  EXPECT_EQ(ColorIndexToRgb(5), 0x00FF0000u);
  EXPECT_EQ(ColorIndexToRgb(0), 0u);
  for (int32_t out : {256, 1999, -1, -20}) EXPECT_EQ(ColorIndexToRgb(out), 0x00FFFFFFu) << out;
}

// --- The corpus and concurrency ---------------------------------------------------------------------

TEST(Concurrency, LoadsAndProbesFromEightThreads) {
  auto files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  // Bounds the work: with 16 files there are 16 runs alone and 128 from the threads. CorpusFiles
  // sorts its list, so the same files are picked every time.
  if (files.size() > 16) files.resize(16);
  struct Result {
    int32_t load, objects, info, width, height;
    bool operator==(const Result&) const = default;
  };
  // Captures nothing and keeps its drawing and record local, so threads running it share no state
  // of the test's own.
  auto run = [](const std::string& path) {
    Result r{};
    Drawing d;
    r.load = test::LoadFile(path, &d);
    r.objects = d.ObjectCount();
    // Zeroed because a failed probe leaves the record alone; width and height would otherwise be
    // random and the comparison meaningless.
    FileInfoRecord info{};
    r.info = test::InfoFile(path, &info, 500, 300, 0);
    r.width = info.width;
    r.height = info.height;
    return r;
  };
  std::vector<Result> alone;
  for (const auto& f : files) alone.push_back(run(f));
  // Sized before the threads start. Each thread appends only to its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<Result>> together(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, as the loop variable changes while earlier threads
    // are still running.
    threads.emplace_back([&, t] {
      // Each thread starts one file further on, so different files are in work at once. With 16
      // files thread 3 takes 3 to 15 and then 0 to 2.
      for (size_t i = 0; i < files.size(); ++i) together[t].push_back(run(files[(i + t) % files.size()]));
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    for (size_t i = 0; i < files.size(); ++i) {
      // Slot i of thread t holds the result for file (i + t) modulo the count, so the comparison
      // must use the same shift as the threads did.
      EXPECT_TRUE(together[t][i] == alone[(i + t) % files.size()]) << files[(i + t) % files.size()];
    }
  }
}

TEST(Module, DllMainAlwaysSucceeds) {
  // The four reasons Windows passes: process detach, process attach, thread attach and thread
  // detach, in that order.
  for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
}

}  // namespace
