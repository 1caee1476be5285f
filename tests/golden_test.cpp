// The sample drawings render to exactly the committed pictures: the painter is
// deterministic, so any change of a pixel or of the palette shows here. After an intended
// change of the painting, scripts/update-golden renders the samples anew.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

// Runs the dxfflt program in a child process and compares the PNG it writes, pixel by pixel, with
// a stored picture or with rows that the rasteriser delivers in this process. Render starts the
// child and hands back its exit code; ReadPng then decodes the file into a Picture. Its pixels are
// palette indices and not colours, so a changed palette would go unseen if it were not compared
// apart from them. The child gets its drawing mode from the --draw argument, the load in this
// process from the DXFFLT_DRAW variable.
struct Picture {
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> pixels;  // one byte per pixel, rows top first
};

// Gives false for a file that cannot be opened, a failed allocation or an error inside libpng,
// which leaves by longjmp to the setjmp below. That jump point has to be set before the first call
// that reads. A null png leaves info null, so the test stops before it touches the jump buffer.
bool ReadPng(const std::string& path, Picture* out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bitDepth = png_get_bit_depth(png, info);
  out->colorType = png_get_color_type(png, info);
  png_colorp entries = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &entries, &count)) out->palette.assign(entries, entries + count);
  // Spreads pixels of 1, 2 or 4 bits to a byte each. Without it several pixels would share a byte
  // and y * width + x would not find them.
  png_set_packing(png);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  for (uint32_t y = 0; y < out->height; ++y) png_read_row(png, &out->pixels[static_cast<size_t>(y) * out->width], nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return true;
}

// Returns the program's exit code, 127 when it could not be started, or -1 when a signal ended it.
int Render(const std::string& input, const std::string& output, const char* draw) {
  const std::string program = std::string(DXF_BINARY_DIR) + "/bin/dxfflt";
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "render", input.c_str(), "-o", output.c_str(), "--draw", draw,
          nullptr);
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that the
    // child copied from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each sample has two pictures: NAME.png in the default drawing mode (--draw spec) and
// NAME.cad.png as CAD programs draw it (--draw cad).
class GoldenPictures : public testing::TestWithParam<const char*> {};

TEST_P(GoldenPictures, SamplesRenderToTheCommittedPictures) {
  const std::string draw = GetParam();
  const fs::path samples = fs::path(DXF_SOURCE_DIR) / "samples";
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(samples)) {
    if (entry.path().extension() != ".dxf") continue;
    fs::path golden = entry.path();
    // Only the last extension is replaced: floor-plan.dxf becomes floor-plan.cad.png or
    // floor-plan.png.
    golden.replace_extension(draw == "cad" ? ".cad.png" : ".png");
    // A sample without a picture for this mode is passed over; the count after the loop keeps the
    // test from passing when few or none were compared.
    if (!fs::exists(golden)) continue;
    SCOPED_TRACE(entry.path().string());
    test::TempFile rendered("", ".png");
    ASSERT_EQ(Render(entry.path().string(), rendered.path(), draw.c_str()), 0);
    Picture want, got;
    ASSERT_TRUE(ReadPng(golden.string(), &want));
    ASSERT_TRUE(ReadPng(rendered.path(), &got));
    EXPECT_EQ(got.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    // Fatal, because the loop below indexes both palettes by the wanted size.
    ASSERT_EQ(got.palette.size(), want.palette.size());
    for (size_t i = 0; i < want.palette.size(); ++i) {
      EXPECT_TRUE(got.palette[i].red == want.palette[i].red && got.palette[i].green == want.palette[i].green &&
                  got.palette[i].blue == want.palette[i].blue)
          << "palette entry " << i;
    }
    size_t differing = 0;
    // Differing sizes are only noted above, so the loop stops at the shorter of the two.
    for (size_t i = 0; i < want.pixels.size() && i < got.pixels.size(); ++i) differing += got.pixels[i] != want.pixels[i];
    EXPECT_EQ(differing, 0u) << "pixels that differ from " << golden.string();
    ++compared;
  }
  EXPECT_GE(compared, 3) << "the samples and their pictures are committed together";
}

INSTANTIATE_TEST_SUITE_P(Modes, GoldenPictures, testing::Values("spec", "cad"));

// A picture large enough to be deflated in many slices on several threads reads back whole:
// every row of the rasterised load in its place inside the empty margin.
TEST(PngOutput, ALargePictureHoldsEveryRowOfTheRasterisedLoad) {
  constexpr int32_t kWidth = 2400, kHeight = 1700, kMargin = 4;  // the default margin
  const std::string input = (fs::path(DXF_SOURCE_DIR) / "samples" / "floor-plan.dxf").string();
  test::TempFile rendered("", ".png");
  const std::string program = std::string(DXF_BINARY_DIR) + "/bin/dxfflt";
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "render", input.c_str(), "-o", rendered.path().c_str(), "--draw",
          "spec", "--size", size.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Picture got;
  ASSERT_TRUE(ReadPng(rendered.path(), &got));  // libpng checks every chunk and the stream
  ASSERT_EQ(got.width, static_cast<uint32_t>(kWidth));
  ASSERT_EQ(got.height, static_cast<uint32_t>(kHeight));

  struct Rows {
    int32_t width;
    std::vector<uint8_t> pixels;
  } rows{kWidth - 2 * kMargin, {}};
  // Captures nothing, so that it can be passed as a plain callback; the rows reach it through the
  // context pointer.
  const auto take = [](void* context, void*, uint8_t* row, int32_t, int32_t, int32_t, int32_t) -> int32_t {
    auto* r = static_cast<Rows*>(context);
    r->pixels.insert(r->pixels.end(), row, row + r->width);
    return 1;
  };
  setenv("DXFFLT_DRAW", "spec", 1);
  ASSERT_EQ(test::RasterLoadFile(input, kWidth - 2 * kMargin, kHeight - 2 * kMargin, take, &rows), 1);
  unsetenv("DXFFLT_DRAW");
  size_t differing = 0, inked = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool inside = x >= kMargin && x < kWidth - kMargin && y >= kMargin && y < kHeight - kMargin;
      // The load is 2392 by 1692, without the margins: picture pixel (4, 4) is compared with the
      // first byte of its first row, and the margin must hold index 0.
      const uint8_t want = inside ? rows.pixels[static_cast<size_t>(y - kMargin) * rows.width + (x - kMargin)] : 0;
      const uint8_t pixel = got.pixels[static_cast<size_t>(y) * kWidth + x];
      differing += pixel != want;
      inked += pixel != 0;
    }
  }
  EXPECT_EQ(differing, 0u);
  // Two blank pictures would agree as well, so a fair amount of ink is required.
  EXPECT_GT(inked, 10000u);
}

}  // namespace
