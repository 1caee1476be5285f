// The stand-in raster kernel: files, palettes, bitmaps, device contexts, fault hooks.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/rk.h"
#include "kernels/kept_blocks.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_surface.h"
#include "tests/support.h"

namespace {

// Exercises the raster kernel through its plain calls: file handles in text and binary mode,
// memory blocks, palettes, bitmaps, device contexts and injected faults. The file tests mostly
// drive a handle over a temporary file and compare results with the raw bytes on disk. Bitmap work
// has a fixed order: rkInitBitmap sets the sizes, rkAllocBitmap supplies pixels, and only then
// does rkCreateBitmapDC succeed; the context is deleted before the bitmap is freed. Fault settings
// and counters belong to the calling thread, so the last test arms and disarms each operation
// itself.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a
// following rkOpen sees the full contents. Binary mode keeps CR and LF bytes as given.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// POSIX umask reports the old mask only by setting a new one, hence the second call to put it
// back. The mask belongs to the whole process, so no other thread should be creating files in
// between.
mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The descriptor behind a file handle: the kernel keeps it as descriptor * 2 plus the
// text-mode bit.
int DescriptorOf(int32_t handle) { return handle >> 1; }

// Everything rkRead gives in calls of count bytes until the end.
std::string ReadAllInSteps(int32_t file, int32_t count) {
  std::string out;
  std::string buffer(count, '\0');
  for (;;) {
    int32_t n = rkRead(file, buffer.data(), count);
    EXPECT_GE(n, 0);
    // EXPECT does not leave the function, so a negative result must end the loop here as well as
    // the zero that marks the end.
    if (n <= 0) return out;
    EXPECT_LE(n, count);
    out.append(buffer.data(), n);
  }
}

// ---- Files ----

struct OpenCase {
  const char* what;
  bool exists;         // the file holds "old-data" before the open
  // The bits add up: 0x8102 is 0x8000 for binary, 0x100 to create and 2 for read-write. Text mode
  // has 0x4000 in place of 0x8000.
  int32_t flags;
  int32_t permission;
  const char* write;   // written after a successful open, or null
  bool opens;
  const char* after;   // the file's contents afterwards, or null when it must not exist
};

// Refused opens must leave the disk alone: an existing file still holds "old-data" and a missing
// one is not created. Without truncation, "XY" replaces only the first two bytes, giving
// "XYd-data"; in text mode each LF is stored as CR LF.
const OpenCase kOpenCases[] = {
    {"create read-write", false, 0x8102, 0x80, "ab", true, "ab"},
    {"create write-only", false, 0x8101, 0x80, "w", true, "w"},
    {"missing, read only", false, 0x8000, 0x100, nullptr, false, nullptr},
    {"missing, no create", false, 0x8002, 0x80, nullptr, false, nullptr},
    {"truncate", true, 0x8202, 0x80, "xy", true, "xy"},
    {"no truncate writes in place", true, 0x8002, 0x80, "XY", true, "XYd-data"},
    {"append", true, 0x8009, 0x80, "!!", true, "old-data!!"},
    {"exclusive create of an existing file", true, 0x8502, 0x80, nullptr, false, "old-data"},
    {"truncate without write access", true, 0x8200, 0x100, nullptr, false, "old-data"},
    {"text and binary together", false, 0xC102, 0x80, nullptr, false, nullptr},
    {"the save's flags, text mode", false, 0x4302, 0x80, "a\nb\n\n", true, "a\r\nb\r\n\r\n"},
    {"the save's flags over a file", true, 0x4302, 0x80, "z\n", true, "z\r\n"},
};

TEST(RKernelFiles, OpenFlagsMapToPosix) {
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.what);
    test::TempFile file;
    if (c.exists) WriteFile(file.path(), "old-data");
    int32_t h = rkOpen(file.path().c_str(), c.flags, c.permission);
    ASSERT_EQ(h >= 0, c.opens) << h;
    if (h >= 0) {
      // Descriptors must be close-on-exec, so that a program started by this process does not
      // inherit them.
      EXPECT_NE(fcntl(DescriptorOf(h), F_GETFD) & FD_CLOEXEC, 0);
      if (c.write) {
        int32_t n = static_cast<int32_t>(strlen(c.write));
        EXPECT_EQ(rkWrite(h, c.write, n), n);  // input bytes, not stored bytes
      }
      EXPECT_EQ(rkClose(h), 0);
    }
    // Checked for refused opens too, since a failing open could still have created or emptied the
    // file.
    ASSERT_EQ(Exists(file.path()), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(file.Read(), c.after);
    }
  }
}

TEST(RKernelFiles, OpenRefusesWhatIsNotAFile) {
  test::TempFile file;
  EXPECT_EQ(rkOpen((file.path() + "-missing-dir/x.dxf").c_str(), 0x8102, 0x80), -1);
  // POSIX open accepts a directory for reading, so the kernel has to turn it away itself.
  EXPECT_EQ(rkOpen("/tmp", 0x8000, 0x100), -1);
  EXPECT_EQ(rkOpen(nullptr, 0x8000, 0x100), -1);
  EXPECT_EQ(rkOpen(file.path().c_str(), 0x8003, 0x80), -1);  // write-only and read-write
}

TEST(RKernelFiles, CreatedFilesTakeTheirPermissionThroughTheUmask) {
  const mode_t mask = CurrentUmask();
  struct Case {
    int32_t permission;
    mode_t mode;
  } cases[] = {{0x80, 0666}, {0x180, 0666}, {0x100, 0444}, {0, 0444}};
  // The 0x80 bit alone decides between 0666 and 0444; 0x100 changes nothing. With a umask of 022
  // the files end up as 0644 and 0444.
  for (const Case& c : cases) {
    test::TempFile file;
    int32_t h = rkOpen(file.path().c_str(), 0x8102, c.permission);
    ASSERT_GE(h, 0);
    EXPECT_EQ(rkWrite(h, "x", 1), 1);  // the new file's own handle may write
    EXPECT_EQ(rkClose(h), 0);
    struct stat info;
    ASSERT_EQ(stat(file.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode & ~mask) << std::hex << c.permission;
  }
}

// Text mode both ways, with CR LF pairs split at every place a chunk or a caller's
// count can end.
TEST(RKernelFiles, TextModeStoresLfAsCrLfAndReadsItBack) {
  std::string raw, want;
  for (int i = 0; i < 3000; ++i) {
    raw += "ab\r\n";
    want += "ab\n";
  }
  // The last CR has no byte after it, so a reader holding it back to look for an LF must still
  // deliver it at the end of the file.
  raw += "\r\rc\r\n\r";  // lone CRs stay
  want += "\r\rc\n\r";
  test::TempFile file;
  int32_t w = rkOpen(file.path().c_str(), 0x4302, 0x80);
  ASSERT_GE(w, 0);
  // The result counts the caller's bytes: 9005 here, although the file grows to 12006 because 3001
  // LFs each gain a CR.
  EXPECT_EQ(rkWrite(w, want.data(), static_cast<int32_t>(want.size())), static_cast<int32_t>(want.size()));
  EXPECT_EQ(rkClose(w), 0);
  ASSERT_EQ(file.Read(), raw);
  // Counts apply to translated bytes. With 2, the calls give "ab", "\na", "b\n", so the boundary
  // moves through the line; the values around 4096 do the same for large reads.
  for (int32_t count : {1, 2, 3, 5, 4095, 4096, 4097, 100000}) {
    SCOPED_TRACE(count);
    int32_t h = rkOpen(file.path().c_str(), 0x4000, 0x100);
    ASSERT_GE(h, 0);
    EXPECT_EQ(ReadAllInSteps(h, count), want);
    EXPECT_EQ(rkClose(h), 0);
  }
  // A binary handle on the same file must show the stored bytes with no translation.
  int32_t h = rkOpen(file.path().c_str(), 0x8000, 0x100);
  ASSERT_GE(h, 0);
  EXPECT_EQ(ReadAllInSteps(h, 4096), raw);
  EXPECT_EQ(rkClose(h), 0);
}

// Handles of both modes open side by side on one file, each reading in its own mode
// whatever descriptors the system hands out.
TEST(RKernelFiles, EachHandleKeepsItsMode) {
  test::TempFile file("a\r\nb\r\n");
  std::vector<std::pair<int32_t, bool>> open;
  for (int i = 0; i < 9; ++i) {
    // Binary handles fall on turns 1, 4 and 7. If descriptors come out consecutively, each mode
    // meets both odd and even descriptors, so a mode bit mixed up with the descriptor's lowest bit
    // would show.
    const bool text = i % 3 != 1;
    const int32_t h = rkOpen(file.path().c_str(), text ? 0x4000 : 0x8000, 0x100);
    ASSERT_GE(h, 0);
    open.emplace_back(h, text);
  }
  for (auto [h, text] : open) {
    EXPECT_EQ(ReadAllInSteps(h, 3), text ? "a\nb\n" : "a\r\nb\r\n") << h;
    // Positions count stored bytes in both modes: the end is at 6 even for a text handle that
    // delivered only 4 characters.
    EXPECT_EQ(rkSeek(h, 0, 2), 6);
  }
  for (auto [h, text] : open) EXPECT_EQ(rkClose(h), 0);
}

TEST(RKernelFiles, ReadLoopsToTheCountAndSeekMoves) {
  test::TempFile file(std::string(5000, 'q'));
  int32_t h = rkOpen(file.path().c_str(), 0x8000, 0x100);
  ASSERT_GE(h, 0);
  char buffer[8192];
  EXPECT_EQ(rkRead(h, buffer, 1024), 1024);
  EXPECT_EQ(rkSeek(h, 0, 1), 1024);
  // Asking for more than is left gives the remaining 3976 bytes, and the next call gives 0 for the
  // end of the file rather than an error.
  EXPECT_EQ(rkRead(h, buffer, 8192), 5000 - 1024);
  EXPECT_EQ(rkRead(h, buffer, 8192), 0);
  EXPECT_EQ(rkSeek(h, -10, 2), 4990);
  EXPECT_EQ(rkSeek(h, 0, 0), 0);
  EXPECT_EQ(rkSeek(h, -1, 0), -1);
  // On Linux, lseek knows an origin of 3, so the kernel must check the range instead of passing
  // the number through.
  EXPECT_EQ(rkSeek(h, 0, 3), -1);
  EXPECT_EQ(rkRead(h, buffer, -1), -1);
  EXPECT_EQ(rkRead(h, nullptr, 1), -1);
  EXPECT_EQ(rkClose(h), 0);
}

// Over a pipe a read returns what is there: rkRead must keep reading, and a CR at the
// end of what arrived must wait for the byte after it.
TEST(RKernelFiles, PipesAreReadToTheCountAndJoinSplitCrLf) {
  test::TempFile fifo;
  ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0);
  for (bool text : {false, true}) {
    SCOPED_TRACE(text);
    // Opening a FIFO for writing blocks until someone opens it for reading, so the writer needs a
    // thread of its own.
    std::thread writer([&] {
      int fd = open(fifo.path().c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // Each piece goes in only when the reader has taken the one before.
      for (const char* piece : {"ab\r", "\ncd\r", "ef"}) {
        // FIONREAD gives the bytes still unread in the pipe. Waiting for zero keeps the pieces
        // from merging, so the CR and its LF really arrive in separate reads.
        for (int waiting = 1; waiting > 0;) {
          ASSERT_EQ(ioctl(fd, FIONREAD, &waiting), 0);
          if (waiting) sched_yield();
        }
        ASSERT_EQ(write(fd, piece, strlen(piece)), static_cast<ssize_t>(strlen(piece)));
      }
      // Closing the write end gives the reader its end of file; without it, rkRead would wait for
      // the rest of its 64 bytes.
      close(fd);
    });
    int32_t h = rkOpen(fifo.path().c_str(), text ? 0x4000 : 0x8000, 0x100);
    if (h < 0) close(open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK));  // lets the writer go
    char buffer[64];
    int32_t n = h >= 0 ? rkRead(h, buffer, sizeof buffer) : -1;
    // Join before any ASSERT can return, because destroying a thread that is still joinable ends
    // the whole process.
    writer.join();
    ASSERT_GE(h, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), text ? "ab\ncd\ref" : "ab\r\ncd\ref");
    EXPECT_EQ(rkClose(h), 0);
  }
}

// A regular text file's output gathers in the kernel: whatever the sizes of the writes,
// the file holds every byte, translated, once it is closed, and a seek or a read on the
// same handle first finds everything written before it.
TEST(RKernelFiles, GatheredTextOutputIsWholeAtCloseSeekAndRead) {
  std::mt19937 random(11);
  std::string text;
  while (text.size() < 300000) {
    const uint32_t r = random();
    text += r % 7 == 0 ? '\n' : r % 29 == 0 ? '\r' : static_cast<char>('a' + r % 26);
    if (r % 1000 == 0) text += std::string(r % 64, '\n');  // runs of line feeds
  }
  test::TempFile file;
  int32_t h = rkOpen(file.path().c_str(), 0x4302, 0x80);
  ASSERT_GE(h, 0);
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = std::min<size_t>(text.size() - at, 1 + random() % 5000);
    ASSERT_EQ(rkWrite(h, text.data() + at, static_cast<int32_t>(n)), static_cast<int32_t>(n));
    at += n;
    if (random() % 40 == 0) {  // the position counts the stored bytes so far
      ASSERT_EQ(rkSeek(h, 0, 1), static_cast<int32_t>(test::ToCrlf(text.substr(0, at)).size()));
    }
  }
  EXPECT_EQ(rkClose(h), 0);
  EXPECT_EQ(file.Read(), test::ToCrlf(text));

  // Written, moved back and read on one read-write handle.
  h = rkOpen(file.path().c_str(), 0x4302, 0x80);
  ASSERT_GE(h, 0);
  EXPECT_EQ(rkWrite(h, "one\ntwo\n", 8), 8);
  EXPECT_EQ(rkSeek(h, 0, 0), 0);
  char back[16] = {};
  EXPECT_EQ(rkRead(h, back, sizeof back), 8);
  EXPECT_EQ(std::string(back, 8), "one\ntwo\n");
  EXPECT_EQ(rkWrite(h, "three\n", 6), 6);
  EXPECT_EQ(rkClose(h), 0);
  EXPECT_EQ(file.Read(), "one\r\ntwo\r\nthree\r\n");
}

// A gathered write that the file refuses (here: past the process's file size limit)
// fails that rkWrite, every later one and the close; what went before stays in the file.
TEST(RKernelFiles, AFailedGatheredWriteFailsTheLaterWritesAndTheClose) {
  test::TempFile file;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    const int32_t h = rkOpen(file.path().c_str(), 0x4302, 0x80);
    if (h < 0) _exit(11);
    const std::string block(2048, 'x');
    int32_t refused = -1;
    for (int32_t i = 0; i < 200 && refused < 0; ++i) {
      if (rkWrite(h, block.data(), 2048) != 2048) refused = i;
    }
    if (refused < 0) _exit(12);                       // the limit was never met
    if (rkWrite(h, "y", 1) != -1) _exit(13);          // the failure stays
    if (rkClose(h) != -1) _exit(14);
    _exit(refused < 100000 / 2048 ? 15 : 0);          // not before the limit
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string stored = file.Read();
  EXPECT_LE(stored.size(), 100000u);
  EXPECT_EQ(stored, std::string(stored.size(), 'x'));
}

TEST(RKernelFiles, WriteAndCloseFailuresAreReported) {
  // Linux's /dev/full opens normally but fails writes with "no space left", so the error has to
  // come from rkWrite in both modes.
  for (int32_t flags : {0x8001, 0x4001}) {
    int32_t h = rkOpen("/dev/full", flags, 0x80);
    ASSERT_GE(h, 0);
    EXPECT_EQ(rkWrite(h, "line\n", 5), -1);
    EXPECT_EQ(rkWrite(h, "", 0), 0);
    EXPECT_EQ(rkClose(h), 0);   // the failure was the write's; nothing is left to store
    EXPECT_EQ(rkClose(h), -1);  // closed already
  }
  test::TempFile file("");
  int32_t h = rkOpen(file.path().c_str(), 0x8000, 0x100);
  ASSERT_GE(h, 0);
  EXPECT_EQ(rkWrite(h, "x", 1), -1);  // opened read only
  EXPECT_EQ(rkWrite(h, nullptr, 1), -1);
  EXPECT_EQ(rkClose(h), 0);
  EXPECT_EQ(rkClose(-1), -1);
}

TEST(RKernelMemory, ZeroSizeGivesABlockAndNullIsIgnored) {
  // The C library may answer a zero-size request with null, which a caller would take for a
  // failure, so rkAlloc must give a real block.
  void* block = rkAlloc(0);
  EXPECT_NE(block, nullptr);
  rkFree(block);
  rkFree(nullptr);
  EXPECT_EQ(rkAlloc(0x80000000u), nullptr);  // beyond the largest block
}

// ---- Palettes ----

struct Rgb {
  uint8_t r, g, b;
};

// Entries are stored blue, green, red, with the fourth byte left zero. At most 256 colours fit,
// and the caller deletes the returned palette with DeleteObject.
HPALETTE MakePalette(std::initializer_list<Rgb> colors) {
  uint8_t entries[256][4] = {};
  int32_t n = 0;
  for (const Rgb& c : colors) {
    entries[n][0] = c.b;
    entries[n][1] = c.g;
    entries[n][2] = c.r;
    ++n;
  }
  return rkCreatePalette(entries, n);
}

TEST(RKernelPalette, CreateDupDelete) {
  uint8_t entries[256][4] = {};
  EXPECT_EQ(rkCreatePalette(entries, 0), nullptr);
  EXPECT_EQ(rkCreatePalette(entries, 257), nullptr);
  EXPECT_EQ(rkCreatePalette(nullptr, 1), nullptr);
  EXPECT_EQ(rkDupPalette(nullptr), nullptr);

  HPALETTE p = MakePalette({{1, 2, 3}, {4, 5, 6}});
  ASSERT_NE(p, nullptr);
  HPALETTE d = rkDupPalette(p);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d, p);
  EXPECT_EQ(DeleteObject(p), 1);  // the duplicate lives on by itself
  uint8_t got[256][4];
  // The 0xAA fill proves that rkPaletteEntries also writes zeros past the palette's count: the
  // third entry compared below is beyond the two colours.
  memset(got, 0xAA, sizeof got);
  int32_t count = 0;
  ASSERT_EQ(rkPaletteEntries(d, got, &count), 1);
  EXPECT_EQ(count, 2);
  const uint8_t want[3][4] = {{3, 2, 1, 0}, {6, 5, 4, 0}, {0, 0, 0, 0}};
  EXPECT_EQ(memcmp(got, want, sizeof want), 0);
  EXPECT_EQ(DeleteObject(d), 1);

  EXPECT_EQ(DeleteObject(nullptr), 0);
  uint32_t notAPalette[8] = {};
  EXPECT_EQ(DeleteObject(notAPalette), 0);
  EXPECT_EQ(rkPaletteEntries(nullptr, got, &count), -1);
}

TEST(RKernelPalette, NearestIndexIsTheFirstOfLeastDistance) {
  // The order matters, since equal distances go to the lower index. For (105, 100, 100), entries 5
  // and 6 both differ by 5 in red, so 5 wins; for red 108 the differences are 8 and 2, so 6 wins.
  HPALETTE p = MakePalette({{0, 0, 0}, {255, 0, 0}, {255, 0, 0}, {0, 0, 255}, {10, 20, 30},
                            {100, 100, 100}, {110, 100, 100}});
  ASSERT_NE(p, nullptr);
  struct Case {
    COLORREF color;
    UINT index;
  } cases[] = {
      {0x000000FF, 1},  // exact red: the first of the two
      {0xFF0000FF, 1},  // the high byte does not count
      {0x02000000, 0},
      {0x00FF0000, 3},  // blue sits in the third byte
      {0x00E00000, 3},
      {0x001E140A, 4},  // exact (10, 20, 30)
      {0x001C160C, 4},  // near it
      {0x00646469, 5},  // (105, 100, 100): a tie goes to the first
      {0x0064646C, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(GetNearestPaletteIndex(p, c.color), c.index) << std::hex << c.color;
  EXPECT_EQ(GetNearestPaletteIndex(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(DeleteObject(p), 1);
}

// ---- Bitmaps ----

TEST(RKernelBitmap, RowSizes) {
  struct Case {
    // Rows are padded to a multiple of four bytes: 401 becomes 404, 5 becomes 8 and 0 stays 0.
    // Refused sizes leave both results at zero.
    int32_t width, height, bpp, status, rows, bytesPerRow;
  } cases[] = {
      {401, 7, 8, 1, 7, 404}, {1, 1, 8, 1, 1, 4},    {4, 2, 8, 1, 2, 4},
      {5, 2, 8, 1, 2, 8},     {0, 3, 8, 1, 3, 0},    {3, 0, 8, 1, 0, 4},
      {-5, 3, 8, -1, 0, 0},   {3, -1, 8, -1, 0, 0},  {3, 3, 24, -1, 0, 0},
      {INT32_MAX, 1, 8, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
    BitmapRecord b;
    // Garbage beforehand shows that the call sets these fields itself, even when it refuses the
    // sizes.
    memset(&b, 0x5A, sizeof b);
    EXPECT_EQ(rkInitBitmap(&b, c.width, c.height, c.bpp), c.status);
    EXPECT_EQ(b.rowCount, c.rows);
    EXPECT_EQ(b.bytesPerRow, c.bytesPerRow);
    EXPECT_EQ(b.pixels, nullptr);
    EXPECT_EQ(b.palette, nullptr);
    EXPECT_EQ(b.copiedField, 0);
  }
  // Sizes whose product is too large are kept, and the pixels are refused.
  BitmapRecord big;
  // The product is 1,600,000,000 bytes, which still fits a signed 32-bit number, so the refusal
  // comes from a lower limit and not from overflow.
  EXPECT_EQ(rkInitBitmap(&big, 40000, 40000, 8), -1);
  EXPECT_EQ(big.rowCount, 40000);
  EXPECT_EQ(rkAllocBitmap(&big, 1), -1);
  EXPECT_EQ(big.pixels, nullptr);
  // This product does not fit 32 bits, so a size check done in 32-bit arithmetic could wrap round
  // and let it pass.
  big.rowCount = INT32_MAX;
  big.bytesPerRow = INT32_MAX;
  EXPECT_EQ(rkAllocBitmap(&big, 0), -1);
  EXPECT_EQ(rkAllocBitmap(nullptr, 0), -1);
  EXPECT_EQ(rkInitBitmap(nullptr, 1, 1, 8), -1);
}

// The pixels of a freed bitmap go to the next one while another bitmap is in use; a bitmap
// asked for clear is clear all the same, over all its rows.
TEST(RKernelBitmap, PixelsOfAFreedBitmapComeBackCleared) {
  BitmapRecord held, used, next;
  ASSERT_EQ(rkInitBitmap(&held, 1024, 512, 8), 1);
  ASSERT_EQ(rkAllocBitmap(&held, 0), 1);
  ASSERT_EQ(rkInitBitmap(&used, 1024, 1024, 8), 1);
  ASSERT_EQ(rkAllocBitmap(&used, 0), 1);
  rkFillBitmap(&used, 0xAB);
  const uint8_t* was = used.pixels;
  rkFreeBitmap(&used);
  ASSERT_EQ(rkInitBitmap(&next, 1000, 1000, 8), 1);
  ASSERT_EQ(rkAllocBitmap(&next, 1), 1);
#if KERNEL_KEEP_BLOCKS
  EXPECT_EQ(next.pixels, was) << "the freed pixels were not taken again";
#else
  (void)was;
#endif
  size_t stray = 0;
  for (size_t i = 0; i < size_t{1000} * 1000; ++i) stray += next.pixels[i] != 0;
  EXPECT_EQ(stray, 0u);
  rkFreeBitmap(&next);
  rkFreeBitmap(&held);
}

TEST(RKernelBitmap, FillGetRowAccessFree) {
  BitmapRecord b;
  ASSERT_EQ(rkInitBitmap(&b, 5, 3, 8), 1);
  uint8_t row[12];
  EXPECT_EQ(rkGetBitmapRow(&b, row, 0, 8), -1);  // no pixels yet
  EXPECT_EQ(rkAccessBitmap(&b), -1);
  ASSERT_EQ(rkAllocBitmap(&b, 1), 1);
  ASSERT_NE(b.pixels, nullptr);
  memset(row, 0xEE, sizeof row);
  EXPECT_EQ(rkGetBitmapRow(&b, row, 2, 8), 1);
  // A nonzero second argument to rkAllocBitmap gives zeroed pixels. The ninth byte is a guard that
  // shows nothing was copied beyond the eight asked for.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 9), std::string(8, '\0') + "\xEE");

  rkFillBitmap(&b, 0x107);  // the low byte
  b.pixels[1 * 8 + 4] = 9;  // row 1, pixel 4
  memset(row, 0xEE, sizeof row);
  EXPECT_EQ(rkGetBitmapRow(&b, row, 1, 12), 1);  // no more than a row
  // Twelve bytes are asked for but a row has only eight, so the guard survives. The 9 sits in the
  // last real pixel; the three padding bytes after it were filled as well.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 9), "\7\7\7\7\x09\7\7\7\xEE");
  memset(row, 0xEE, sizeof row);
  EXPECT_EQ(rkGetBitmapRow(&b, row, 0, 3), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 4), "\7\7\7\xEE");  // 3 bytes asked for
  EXPECT_EQ(rkGetBitmapRow(&b, row, 3, 8), -1);
  EXPECT_EQ(rkGetBitmapRow(&b, row, -1, 8), -1);

  EXPECT_EQ(rkAccessBitmap(&b), 1);
  EXPECT_EQ(rkAccessBitmap(&b), 1);
  EXPECT_EQ(b.accessCount, 2);
  rkReleaseBitmap(&b);
  rkReleaseBitmap(&b);
  // One release more than there were accesses: the count must stop at zero and not go negative.
  rkReleaseBitmap(&b);
  EXPECT_EQ(b.accessCount, 0);

  b.palette = MakePalette({{1, 1, 1}});  // released with the pixels (a leak shows under ASan)
  rkFreeBitmap(&b);
  EXPECT_EQ(b.pixels, nullptr);
  EXPECT_EQ(b.palette, nullptr);
  // Freeing again must find nothing left, because the first call cleared both pointers.
  rkFreeBitmap(&b);
  rkFreeBitmap(nullptr);
}

// ---- Device contexts ----

TEST(RKernelDc, SurfaceIsTopDown) {
  BitmapRecord b;
  ASSERT_EQ(rkInitBitmap(&b, 3, 2, 8), 1);
  EXPECT_EQ(rkCreateBitmapDC(&b), nullptr);  // no pixels
  ASSERT_EQ(rkAllocBitmap(&b, 1), 1);
  HDC dc = rkCreateBitmapDC(&b);
  ASSERT_NE(dc, nullptr);
  RkSurface s;
  ASSERT_EQ(rkDcSurface(dc, &s), 1);
  EXPECT_EQ(s.width, 3);
  EXPECT_EQ(s.height, 2);
  // Rows lie bottom-up in memory, so topRow points at the last one and each step down the image
  // goes back by the padded row size: 3 pixels take 4 bytes.
  EXPECT_EQ(s.stride, -4);
  EXPECT_EQ(s.palette, nullptr);
  s.topRow[0 * s.stride + 1] = 5;  // top line: the last row in memory
  s.topRow[1 * s.stride + 2] = 6;  // bottom line: row 0
  uint8_t row[4];
  ASSERT_EQ(rkGetBitmapRow(&b, row, 1, 4), 1);
  EXPECT_EQ(row[1], 5);
  ASSERT_EQ(rkGetBitmapRow(&b, row, 0, 4), 1);
  EXPECT_EQ(row[2], 6);
  rkDeleteBitmapDC(dc);
  rkDeleteBitmapDC(nullptr);
  EXPECT_EQ(rkDcSurface(nullptr, &s), -1);
  rkFreeBitmap(&b);

  // No rows still gives pixels and a context: an empty image is painted and delivered.
  ASSERT_EQ(rkInitBitmap(&b, 3, 0, 8), 1);
  ASSERT_EQ(rkAllocBitmap(&b, 1), 1);
  dc = rkCreateBitmapDC(&b);
  ASSERT_NE(dc, nullptr);
  ASSERT_EQ(rkDcSurface(dc, &s), 1);
  EXPECT_EQ(s.height, 0);
  rkDeleteBitmapDC(dc);
  rkFreeBitmap(&b);
}

TEST(RKernelDc, SelectPaletteReturnsThePreviousOne) {
  BitmapRecord b;
  ASSERT_EQ(rkInitBitmap(&b, 4, 4, 8), 1);
  ASSERT_EQ(rkAllocBitmap(&b, 0), 1);
  HDC dc = rkCreateBitmapDC(&b);
  ASSERT_NE(dc, nullptr);
  HPALETTE p1 = MakePalette({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  HPALETTE p2 = MakePalette({{9, 9, 9}});
  EXPECT_EQ(RealizePalette(dc), 0u);
  EXPECT_EQ(SelectPalette(dc, p1, 0), nullptr);
  EXPECT_EQ(RealizePalette(dc), 3u);
  EXPECT_EQ(SelectPalette(dc, p2, 1), p1);
  EXPECT_EQ(RealizePalette(dc), 1u);
  RkSurface s;
  ASSERT_EQ(rkDcSurface(dc, &s), 1);
  EXPECT_EQ(s.palette, p2);
  uint32_t foreign[4] = {};
  // Null can mean either a refusal or no previous palette. The next call tells them apart by
  // returning p2.
  EXPECT_EQ(SelectPalette(dc, foreign, 0), nullptr);  // refused, p2 stays
  EXPECT_EQ(SelectPalette(dc, nullptr, 0), p2);       // back to none
  EXPECT_EQ(RealizePalette(dc), 0u);
  EXPECT_EQ(SelectPalette(nullptr, p1, 0), nullptr);
  EXPECT_EQ(RealizePalette(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(DeleteObject(dc), 0);  // not a palette
  rkDeleteBitmapDC(dc);
  // Selecting a palette does not hand it over: the test still owns both and deletes them once the
  // context is gone.
  DeleteObject(p1);
  DeleteObject(p2);
  rkFreeBitmap(&b);

  RECT r{0, 0, 0, 0};
  const RECT src{1, 2, 3, 4};
  EXPECT_EQ(CopyRect(&r, &src), 1);
  // Packs the four fields into one number: 1 + 20 + 300 + 4000 = 4321, so a swapped or missing
  // field changes the result.
  EXPECT_EQ(r.left + r.top * 10 + r.right * 100 + r.bottom * 1000, 4321);
  EXPECT_EQ(CopyRect(nullptr, &src), 0);
  EXPECT_EQ(CopyRect(&r, nullptr), 0);
}

// ---- Fault hooks ----

TEST(RKernelFaults, TheNthCallFailsOnceOnThisThread) {
  test::TempFile file("0123456789");
  BitmapRecord b;
  ASSERT_EQ(rkInitBitmap(&b, 2, 2, 8), 1);
  ASSERT_EQ(rkAllocBitmap(&b, 1), 1);
  // Keeps the handle from the latest close, so that its descriptor can be checked after the call
  // has ended.
  int32_t lastClosed = -1;
  struct Op {
    int32_t op;
    std::function<bool()> call;  // true when the call succeeded
  };
  const Op ops[] = {
      {kRkFaultAlloc, [] { void* p = rkAlloc(8); rkFree(p); return p != nullptr; }},
      {kRkFaultOpen, [&] { int32_t h = rkOpen(file.path().c_str(), 0x8000, 0x100);
                           if (h >= 0) rkClose(h);
                           return h >= 0; }},
      {kRkFaultRead, [&] { int32_t h = rkOpen(file.path().c_str(), 0x8000, 0x100);
                           char c[4];
                           int32_t n = rkRead(h, c, 4);
                           rkClose(h);
                           return n == 4; }},
      {kRkFaultWrite, [&] { int32_t h = rkOpen(file.path().c_str(), 0x8002, 0x80);
                            int32_t n = rkWrite(h, "ab", 2);
                            rkClose(h);
                            return n == 2; }},
      {kRkFaultAllocBitmap, [&] { return rkAllocBitmap(&b, 0) == 1; }},
      {kRkFaultCreateDC, [&] { HDC dc = rkCreateBitmapDC(&b);
                               rkDeleteBitmapDC(dc);
                               return dc != nullptr; }},
      {kRkFaultClose, [&] { int32_t h = rkOpen(file.path().c_str(), 0x8000, 0x100);
                            lastClosed = h;
                            return rkClose(h) == 0; }},
  };
  for (const Op& o : ops) {
    SCOPED_TRACE(o.op);
    // Arms the second call: the first succeeds, the second fails and the third succeeds, which
    // makes three counted calls. The other thread's call must not add to them.
    rkFaultFailNth(o.op, 2);
    EXPECT_TRUE(o.call());
    std::thread other([&] { EXPECT_TRUE(o.call()); });  // its own counters
    // The join also keeps the threads from using the shared bitmap and lastClosed at the same
    // time.
    other.join();
    EXPECT_FALSE(o.call());
    if (o.op == kRkFaultClose) {
      // A failed close must still release the descriptor, or each reported failure would leak one.
      // fcntl returns -1 once it is no longer open.
      EXPECT_EQ(fcntl(DescriptorOf(lastClosed), F_GETFD), -1);  // closed anyway
    }
    EXPECT_TRUE(o.call());
    EXPECT_EQ(rkFaultCalls(o.op), 3);
    // Zero disarms the fault and restarts the count, so the one call that follows succeeds and is
    // counted as 1.
    rkFaultFailNth(o.op, 0);
    EXPECT_TRUE(o.call());
    EXPECT_EQ(rkFaultCalls(o.op), 1);
  }
  EXPECT_EQ(rkFaultCalls(99), 0);
  rkFreeBitmap(&b);
}

}  // namespace
