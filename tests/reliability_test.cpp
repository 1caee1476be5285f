// Reliability of the module against whatever a file or the kernels throw at it: every
// refused allocation, add, append, read and write on every path of the fixtures, every
// prefix of a file, random damage, inputs built to exhaust time or memory, and calls from
// many threads at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter/requests.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "host/vk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/vector/reader_hooks.h"
#include "kernels/vector/vk_faults.h"
#include "tests/support.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature, so both are asked.
// DXF_UNDER_ASAN has one use below: it skips the test that limits the address space.
#  define DXF_UNDER_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define DXF_UNDER_ASAN 1
#  endif
#endif

namespace {

using test::Drawing;
using test::Pairs;
using test::TempFile;

// --- Fixtures that reach every reader --------------------------------------------------------

const std::string kExtentsHeader = Pairs({{9, "$EXTMIN"}, {10, "-10"}, {20, "-10"}, {30, "0"},
                                          {9, "$EXTMAX"}, {10, "200"}, {20, "150"}, {30, "0"}});

// LINE, POINT, ARC, CIRCLE, ELLIPSE, 3DFACE, SOLID, TRACE, TEXT, MTEXT and LWPOLYLINE, with
// extents that switch the clip test on (and drop the last line).
std::string EntitiesFixture() {
  // The header's extents run from (-10, -10) to (200, 150), so the last LINE, from (500, 500) to
  // (600, 600), lies wholly outside them. The LWPOLYLINE gives its three vertices by repeating
  // groups 10 and 20, so the order of its pairs matters.
  const std::string body = Pairs({
      {0, "LINE"}, {8, "0"}, {62, "1"}, {10, "1"}, {20, "2"}, {30, "0"}, {11, "50"}, {21, "40"}, {31, "0"},
      {0, "POINT"}, {10, "5"}, {20, "5"}, {30, "0"},
      {0, "ARC"}, {62, "2"}, {10, "20"}, {20, "20"}, {40, "5"}, {50, "10"}, {51, "100"},
      {0, "CIRCLE"}, {62, "3"}, {10, "30"}, {20, "30"}, {40, "4"},
      {0, "ELLIPSE"}, {10, "40"}, {20, "40"}, {11, "6"}, {21, "0"}, {40, "0.5"}, {41, "0"}, {42, "3.1"},
      {0, "3DFACE"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"}, {12, "10"}, {22, "10"}, {13, "0"}, {23, "10"},
      {0, "SOLID"}, {62, "5"}, {10, "20"}, {20, "0"}, {11, "30"}, {21, "0"}, {12, "20"}, {22, "10"}, {13, "30"}, {23, "10"},
      {0, "TRACE"}, {10, "40"}, {20, "0"}, {11, "50"}, {21, "0"}, {12, "40"}, {22, "5"}, {13, "50"}, {23, "5"},
      {0, "TEXT"}, {62, "4"}, {10, "10"}, {20, "60"}, {40, "8"}, {50, "30"}, {1, "%%UHello"},
      {0, "MTEXT"}, {10, "10"}, {20, "90"}, {40, "6"}, {1, "Multi text"},
      {0, "LWPOLYLINE"}, {90, "3"}, {70, "1"}, {10, "0"}, {20, "120"}, {10, "10"}, {20, "130"}, {10, "20"}, {20, "120"},
      {0, "LINE"}, {10, "500"}, {20, "500"}, {11, "600"}, {21, "600"},
  });
  return test::File(kExtentsHeader, "", "", body);
}

// Without flags the vertex has no group 70 at all, as in a plain polyline. The meshes below pass
// 192 for a polyface position and 64 for a polygon mesh point.
std::string Vertex(const char* x, const char* y, const char* flags = nullptr) {
  std::vector<std::pair<int, std::string>> p = {{0, "VERTEX"}, {8, "0"}, {10, x}, {20, y}, {30, "0"}};
  if (flags) p.push_back({70, flags});
  return Pairs(p);
}

// A closed POLYLINE with VERTEX and SEQEND, a polyface mesh and a 2 x 3 polygon mesh.
std::string PolylineFixture() {
  std::string body = Pairs({{0, "POLYLINE"}, {8, "0"}, {62, "6"}, {66, "1"}, {70, "1"}, {10, "0"}, {20, "0"}, {30, "0"}});
  body += Vertex("0", "0") + Vertex("10", "0") + Vertex("10", "10") + Vertex("0", "10") + Pairs({{0, "SEQEND"}});
  // Flag 64 makes this a polyface mesh, with 71 announcing four positions and 72 two faces. The
  // position vertices must come before the face records that refer to them.
  body += Pairs({{0, "POLYLINE"}, {66, "1"}, {70, "64"}, {71, "4"}, {72, "2"}});
  body += Vertex("20", "0", "192") + Vertex("25", "0", "192") + Vertex("25", "5", "192") + Vertex("20", "5", "192");
  // A vertex flagged 128 is a face record: 71 to 74 are 1-based numbers of the positions above,
  // and a negative one such as -4 hides the edge that starts there. The second record gives three
  // numbers, so it is a triangle.
  body += Pairs({{0, "VERTEX"}, {10, "0"}, {20, "0"}, {70, "128"}, {71, "1"}, {72, "2"}, {73, "3"}, {74, "-4"}});
  body += Pairs({{0, "VERTEX"}, {10, "0"}, {20, "0"}, {70, "128"}, {71, "1"}, {72, "3"}, {73, "4"}});
  body += Pairs({{0, "SEQEND"}});
  // Flag 16 is a polygon mesh whose size is 71 by 72, so 2 x 3 needs exactly the six vertices that
  // follow.
  body += Pairs({{0, "POLYLINE"}, {66, "1"}, {70, "16"}, {71, "2"}, {72, "3"}});
  body += Vertex("30", "0", "64") + Vertex("31", "0", "64") + Vertex("32", "0", "64");
  body += Vertex("30", "1", "64") + Vertex("31", "1", "64") + Vertex("32", "1", "64");
  // The LINE after the last SEQEND shows whether reading goes on with ordinary entities once a
  // polyline has ended.
  body += Pairs({{0, "SEQEND"}, {0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}});
  return test::EntitiesFile(body);
}

// A LAYER table, a block of a line, a circle and a text, a block that inserts it twice,
// and INSERTs of both (one as a 2 x 3 array, one on a layer that is off).
std::string BlocksFixture() {
  // A negative colour number switches a layer off, so "Hidden" with -7 is the layer that is off.
  // The VPORT and LTYPE tables are empty and surround LAYER, so a reader has to get past tables
  // with no entries.
  const std::string tables = Pairs({{0, "TABLE"}, {2, "VPORT"}, {0, "ENDTAB"},
                                    {0, "TABLE"}, {2, "LAYER"}, {70, "2"},
                                    {0, "LAYER"}, {2, "Walls"}, {70, "0"}, {62, "2"}, {6, "CONTINUOUS"},
                                    {0, "LAYER"}, {2, "Hidden"}, {62, "-7"}, {0, "ENDTAB"},
                                    {0, "TABLE"}, {2, "LTYPE"}, {0, "ENDTAB"}});
  const std::string blocks = Pairs({
      {0, "BLOCK"}, {8, "0"}, {2, "Door"}, {70, "0"}, {10, "1"}, {20, "1"}, {30, "0"},
      {0, "LINE"}, {62, "0"}, {10, "0"}, {20, "0"}, {11, "2"}, {21, "0"},
      {0, "CIRCLE"}, {10, "1"}, {20, "1"}, {40, "1"},
      {0, "TEXT"}, {10, "0"}, {20, "2"}, {40, "1"}, {1, "D"},
      {0, "ENDBLK"},
      {0, "BLOCK"}, {2, "Pair"}, {10, "0"}, {20, "0"},
      {0, "INSERT"}, {2, "Door"}, {10, "0"}, {20, "0"},
      {0, "INSERT"}, {2, "Door"}, {10, "5"}, {20, "0"}, {50, "90"},
      {0, "ENDBLK"},
  });
  // The first INSERT repeats "Pair" in 2 columns (70) and 3 rows (71), 10 and 8 units apart. That
  // is 6 copies of "Pair" and so 12 of "Door", each scaled by 2 in x and mirrored in y by the -1.
  const std::string entities = Pairs({
      {0, "INSERT"}, {8, "Walls"}, {2, "Pair"}, {10, "10"}, {20, "10"}, {41, "2"}, {42, "-1"},
      {70, "2"}, {71, "3"}, {44, "10"}, {45, "8"},
      {0, "INSERT"}, {8, "Hidden"}, {2, "Door"},
      {0, "LINE"}, {8, "Walls"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"},
  });
  return test::File("", tables, blocks, entities);
}

struct Fixture {
  // Also the suffix of the parameterised test's name, so it must be unique and hold just letters,
  // digits and underscores.
  const char* name;
  std::string text;
};
// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// show the struct's raw bytes.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

// Built on the first call and kept for the whole run, so references to a fixture or its text stay
// valid.
const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"entities", EntitiesFixture()},
      {"polylines", PolylineFixture()},
      {"blocks", BlocksFixture()},
  };
  return fixtures;
}

// --- The four calls, each reduced to what it delivered -------------------------------------

struct Outcome {
  int32_t status = 0;
  int32_t objects = 0;   // vector load: objects; raster load: rows; probe: width
  int32_t points = 0;    // vector load: points; probe: height
  uint32_t digest = 0;   // a checksum of what was delivered
  // Compares all four fields, so two runs count as equal only if status, both counts and the
  // digest agree.
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{status " << o.status << ", " << o.objects << ", " << o.points << ", digest "
             << o.digest << "}";
}

// FNV-1a: each byte is xored in, then the hash is multiplied, wrapping at 32 bits. The running
// hash is passed in and returned, so several pieces can be chained; a fresh chain starts from the
// offset basis 2166136261.
uint32_t Fnv(uint32_t hash, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * 16777619u;
  return hash;
}

// Covers the first 16 bytes of each object and 12 of each point, in stored order. Widen this with
// care: hashing a pointer, such as the text of a StoredText, would make two equal loads differ.
uint32_t DrawingDigest(const VectorDrawing* d) {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < d->objects.count; ++i) h = Fnv(h, vkArrayGet(&d->objects, i), 16);
  for (int32_t i = 0; i < d->points.count; ++i) h = Fnv(h, vkArrayGet(&d->points, i), 12);
  return h;
}

// The counts and the digest are taken whatever the status was, because the sweeps check that a
// failed load delivers no objects.
Outcome VectorLoad(const std::string& path, Drawing* keep = nullptr) {
  Drawing local;
  Drawing* d = keep ? keep : &local;
  Outcome o;
  o.status = test::LoadFile(path, d);
  o.objects = d->ObjectCount();
  o.points = d->d.points.count;
  o.digest = DrawingDigest(&d->d);
  return o;
}

struct Rows {
  int32_t delivered = 0;
  uint32_t digest = 2166136261u;
  // Length of one row. It must be set before the load starts, as TakeRow hashes this many bytes
  // from each row it is given.
  int32_t bytes = 0;
};

// Row callback of the raster load; the context is the Rows of the calling RasterLoad, so loads on
// different threads share nothing here.
int32_t TakeRow(void* context, void*, uint8_t* row, int32_t, int32_t, int32_t, int32_t) {
  auto* rows = static_cast<Rows*>(context);
  rows->digest = Fnv(rows->digest, row, static_cast<size_t>(rows->bytes));
  ++rows->delivered;
  return kStatusOk;
}

Outcome RasterLoad(const std::string& path, int32_t width = 64, int32_t height = 48) {
  Rows rows;
  // One byte a pixel, rounded up to a multiple of 4: a width of 64 stays 64 and 41 becomes 44. The
  // padding bytes are hashed too, so they must come out the same in each run.
  rows.bytes = (width + 3) & ~3;
  Outcome o;
  o.status = test::RasterLoadFile(path, width, height, TakeRow, &rows);
  o.objects = rows.delivered;
  o.digest = rows.digest;
  return o;
}

Outcome Probe(const std::string& path, int32_t mode = 0) {
  FileInfoRecord info;
  // A known fill does two jobs: bytes the probe leaves unset hash the same each time, and a record
  // it never touched can be recognised by its digest.
  memset(&info, 0x5A, sizeof info);
  Outcome o;
  o.status = test::InfoFile(path, &info, 300, 200, mode);
  o.objects = info.width;
  o.points = info.height;
  o.digest = Fnv(2166136261u, &info, sizeof info);
  return o;
}

// Here the outcome's objects field holds the size of the written file in bytes, and the digest
// covers its contents.
Outcome Save(const VectorDrawing* drawing, const TempFile& out) {
  // The sweeps save to the same path again and again. Without this, a save that fails to open its
  // file would read back what the run before it wrote.
  unlink(out.path().c_str());
  Outcome o;
  o.status = test::SaveFile(drawing, out.path());
  const std::string written = out.Read();
  o.objects = static_cast<int32_t>(written.size());
  o.digest = Fnv(2166136261u, written.data(), written.size());
  return o;
}

// Descriptors open in this process: a run that leaves one open leaks a file.
int32_t OpenDescriptors() {
  int32_t n = 0;
  // F_GETFD fails on a number that is not open and changes nothing on one that is. Descriptors
  // from 1024 up are not counted.
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++n;
  }
  return n;
}

// --- Fault sweeps ----------------------------------------------------------------------------

struct FaultClass {
  const char* name;
  bool vector;     // an operation class of the vector kernel, else of the raster kernel
  // Numbered within the kernel that `vector` selects, so the two fields have to be read together.
  int32_t op;
  int32_t status;  // what the call gives when that operation fails
};

// Arms the n-th call of the class to fail; Sweep passes 0 after each run to switch the injection
// off again.
void Arm(const FaultClass& f, int32_t n) {
  if (f.vector) vkFaultFailNth(f.op, n); else rkFaultFailNth(f.op, n);
}
int32_t Calls(const FaultClass& f) { return f.vector ? vkFaultCalls(f.op) : rkFaultCalls(f.op); }

// Makes the first, second, ... call of the class fail until a run no longer reaches that
// call; that run must equal the undisturbed one. Every disturbed run gives the class's
// status, delivers what `delivered` says for a failure, and leaves no descriptor open.
// Adds the number of failures injected to *injected. A call that `unneeded` names (by its
// number and the run's count of calls) may instead leave the run undisturbed: the run made
// it ahead of need and never needed what it would have given.
void Sweep(const FaultClass& f, const std::function<Outcome()>& run, const Outcome& undisturbed,
           const std::function<void(const Outcome&)>& delivered, int32_t* injected,
           const std::function<bool(int32_t, int32_t)>& unneeded = nullptr) {
  SCOPED_TRACE(f.name);
  // The baseline is taken before the first run, so descriptors that the test itself holds open do
  // not count as leaks.
  const int32_t descriptors = OpenDescriptors();
  // The number of calls is not known beforehand, so the loop has no bound of its own. With a class
  // called 3 times, n = 1, 2 and 3 each inject a failure, and n = 4 finds only 3 calls, compares
  // with the undisturbed outcome and returns.
  for (int32_t n = 1;; ++n) {
    Arm(f, n);
    const Outcome o = run();
    // Read while the run's count still stands, before the fault is switched off.
    const int32_t calls = Calls(f);
    // Switched off before any check can leave the function, so that no fault stays armed for later
    // code.
    Arm(f, 0);
    ASSERT_EQ(OpenDescriptors(), descriptors) << "call " << n;
    // Fewer calls than n means the fault never fired. A class that the run does not use at all
    // ends here at n = 1, with nothing injected.
    if (calls < n) {
      EXPECT_EQ(o, undisturbed) << "no failure injected";
      return;
    }
    ++*injected;
    // Being excused is not enough: the run must also equal the undisturbed one. If it differs, it
    // has to pass the checks for a failure like the others.
    if (unneeded && unneeded(n, calls) && o == undisturbed) continue;
    EXPECT_EQ(o.status, f.status) << "call " << n << " of " << calls;
    delivered(o);
    // Guards against a run whose number of calls keeps growing with n, which would never reach the
    // return above.
    ASSERT_LT(n, 200000) << "the sweep does not end";
  }
}

const FaultClass kAlloc = {"rkAlloc", false, kRkFaultAlloc, kStatusNoMemory};
const FaultClass kAdd = {"vk add", true, kVkFaultAdd, kStatusNoMemory};
const FaultClass kAppend = {"vkArrayAppend", true, kVkFaultAppend, kStatusNoMemory};
const FaultClass kRead = {"rkRead", false, kRkFaultRead, kStatusReadFailed};
// What a failed open gives depends on the direction: a load reports kStatusReadFailed, while the
// save test sweeps the same operation with kStatusCannotCreate.
const FaultClass kOpen = {"rkOpen", false, kRkFaultOpen, kStatusReadFailed};
const FaultClass kReaderOpen = {"vkReaderOpen", true, kVkFaultReaderOpen, -1};
const FaultClass kCopy = {"vkDrawingCopy memory", true, kVkFaultCopyAlloc, kStatusNoMemory};
// A refused bitmap is expected to give -1, but a refused device context kStatusNoMemory, so the
// two cannot share one expectation.
const FaultClass kAllocBitmap = {"rkAllocBitmap", false, kRkFaultAllocBitmap, -1};
const FaultClass kCreateDC = {"rkCreateBitmapDC", false, kRkFaultCreateDC, kStatusNoMemory};
// A load ignores what closing its file gives.
const FaultClass kCloseAfterLoad = {"rkClose", false, kRkFaultClose, kStatusOk};

// Each TEST_P below runs once for each fixture.
class FaultSweep : public testing::TestWithParam<Fixture> {};

// Prints how many failures a test injected, for the record.
void Report(int32_t injected) {
  // Puts the number into GoogleTest's XML or JSON report as well as on the console.
  testing::Test::RecordProperty("injected_failures", injected);
  printf("%d failures injected\n", injected);
}

TEST_P(FaultSweep, VectorLoad) {
  int32_t injected = 0;
  TempFile file(GetParam().text);
  const Outcome undisturbed = VectorLoad(file.path());
  ASSERT_EQ(undisturbed.status, kStatusOk);
  // Without this, a fixture that loads as nothing would meet the "nothing is delivered" check
  // trivially.
  ASSERT_GT(undisturbed.objects, 0);
  const auto run = [&] { return VectorLoad(file.path()); };
  const auto nothing = [](const Outcome& o) { EXPECT_EQ(o.objects, 0) << "nothing is delivered"; };
  for (const FaultClass& f : {kAlloc, kAdd, kAppend, kRead, kOpen, kReaderOpen, kCopy}) {
    Sweep(f, run, undisturbed, nothing, &injected);
  }
  // The one sweep here whose failure must go unnoticed: status kStatusOk and the full drawing,
  // equal to the undisturbed load.
  Sweep(kCloseAfterLoad, run, undisturbed, [&](const Outcome& o) { EXPECT_EQ(o, undisturbed); }, &injected);
  Report(injected);
}

TEST_P(FaultSweep, RasterLoad) {
  int32_t injected = 0;
  TempFile file(GetParam().text);
  const Outcome undisturbed = RasterLoad(file.path());
  ASSERT_EQ(undisturbed.status, kStatusOk);
  // One row for each pixel line of RasterLoad's default height of 48.
  ASSERT_EQ(undisturbed.objects, 48);
  const auto run = [&] { return RasterLoad(file.path()); };
  const auto noRows = [](const Outcome& o) { EXPECT_EQ(o.objects, 0) << "no row is delivered"; };
  for (const FaultClass& f : {kAlloc, kAdd, kAppend, kRead, kOpen, kReaderOpen, kAllocBitmap, kCreateDC}) {
    Sweep(f, run, undisturbed, noRows, &injected);
  }
  Report(injected);
}

TEST_P(FaultSweep, Probe) {
  int32_t injected = 0;
  // The fixtures are short, and a file under 1024 bytes fails to probe, as the CR LF prefix test
  // below expects.
  TempFile file(test::PadForProbe(GetParam().text));
  const Outcome undisturbed = Probe(file.path());
  ASSERT_EQ(undisturbed.status, kStatusOk);
  FileInfoRecord untouched;
  memset(&untouched, 0x5A, sizeof untouched);
  // Must use the same fill byte as Probe. A record the call never wrote to then hashes to exactly
  // this value.
  const uint32_t untouchedDigest = Fnv(2166136261u, &untouched, sizeof untouched);
  const auto run = [&] { return Probe(file.path()); };
  const auto recordUntouched = [&](const Outcome& o) {
    EXPECT_EQ(o.digest, untouchedDigest) << "a failed probe leaves the record alone";
  };
  for (const FaultClass& f : {kAlloc, kAdd, kAppend, kRead, kReaderOpen}) {
    Sweep(f, run, undisturbed, recordUntouched, &injected);
  }
  Report(injected);
}

TEST_P(FaultSweep, SaveOfTheLoadedDrawing) {
  int32_t injected = 0;
  TempFile file(GetParam().text);
  // Loaded once, before any fault is armed, so each save in the sweeps starts from the same
  // complete drawing.
  Drawing loaded;
  ASSERT_EQ(test::LoadFile(file.path(), &loaded), kStatusOk);
  TempFile out;
  const Outcome undisturbed = Save(&loaded.d, out);
  ASSERT_EQ(undisturbed.status, kStatusOk);
  const auto run = [&] { return Save(&loaded.d, out); };
  // For failures that may leave part of a file behind; only the status and the descriptors are
  // checked.
  const auto any = [](const Outcome&) {};
  Sweep({"rkWrite", false, kRkFaultWrite, kStatusCannotCreate}, run, undisturbed, any, &injected);
  Sweep({"rkOpen", false, kRkFaultOpen, kStatusCannotCreate}, run, undisturbed,
        [](const Outcome& o) { EXPECT_EQ(o.objects, 0) << "nothing written"; }, &injected);
  Sweep({"vkWriterOpen", true, kVkFaultWriterOpen, -1}, run, undisturbed,
        [](const Outcome& o) { EXPECT_EQ(o.objects, 0) << "the file is left empty"; }, &injected);
  // Unlike after a load, a failed close matters here: the system may report a lost write only at
  // that point, so the save has to fail.
  Sweep({"rkClose", false, kRkFaultClose, kStatusCannotCreate}, run, undisturbed, any, &injected);
  Sweep(kAlloc, run, undisturbed, any, &injected);
  Report(injected);
}

INSTANTIATE_TEST_SUITE_P(, FaultSweep, testing::ValuesIn(Fixtures()),
                         [](const testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

// Sweeps over files large enough for many blocks: each of the reader's blocks of a
// 4 MB file, and each of the writer's blocks of a 500 KB save, fails once.
std::string ManyLines(int count) {
  // The start's x grows with i and the end's y cycles through 0 to 96, so neighbouring lines
  // differ and a lost or repeated block would show in the digest.
  std::string body;
  for (int i = 0; i < count; ++i) {
    body += Pairs({{0, "LINE"}, {10, std::to_string(i)}, {20, "0"}, {11, "1"}, {21, std::to_string(i % 97)}});
  }
  return test::EntitiesFile(body);
}

TEST(FaultSweepLarge, EveryBlockReadAndWritten) {
  int32_t injected = 0;
  // Large enough to take several reads. The last argument of the sweep below excuses just the
  // final read, n == calls; a failure of any earlier one must fail the load.
  TempFile big(ManyLines(140000));
  const Outcome undisturbed = VectorLoad(big.path());
  ASSERT_EQ(undisturbed.status, kStatusOk);
  // Past its first block the reader reads ahead, so it asks for the end of the file before
  // the parse reaches the "EOF" that comes before it.
  Sweep(kRead, [&] { return VectorLoad(big.path()); }, undisturbed,
        [](const Outcome& o) { EXPECT_EQ(o.objects, 0); }, &injected,
        [](int32_t n, int32_t calls) { return n == calls; });
  // Makes sure the file really took several reads, so that the sweep did not end after a block or
  // two.
  EXPECT_GE(injected, 4);

  // A much smaller drawing will do for the writer, since the whole save is repeated for each write
  // that is made to fail.
  TempFile file(ManyLines(4000));
  Drawing loaded;
  ASSERT_EQ(test::LoadFile(file.path(), &loaded), kStatusOk);
  TempFile out;
  const Outcome saved = Save(&loaded.d, out);
  ASSERT_EQ(saved.status, kStatusOk);
  Sweep({"rkWrite", false, kRkFaultWrite, kStatusCannotCreate}, [&] { return Save(&loaded.d, out); },
        saved, [&](const Outcome& o) { EXPECT_LT(o.objects, saved.objects) << "the file stops short"; },
        &injected);
  Report(injected);
}

// A load that reads ahead in pieces of any size gives the drawing of one that never does;
// so does a large file, which reads ahead past its first block.
TEST(ReadAhead, LoadsTheSameDrawing) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const Fixture& fixture : Fixtures()) files.emplace_back(fixture.name, fixture.text);
  files.emplace_back("4 MB of lines", ManyLines(140000));
  for (const auto& [name, text] : files) {
    TempFile file(text);
    // Reading ahead is off at -1, which gives the reference outcome for the loads below.
    vkReaderAheadPieces(-1);
    const Outcome alone = VectorLoad(file.path());
    // Pieces of 7 bytes end in the middle of lines and numbers, so the joins between pieces are
    // tested as well.
    for (const int32_t piece : {0, 7, 4096}) {
      vkReaderAheadPieces(piece);
      EXPECT_EQ(VectorLoad(file.path()), alone) << name << ", pieces of " << piece;
    }
    // The setting outlasts a load, so it is put back for the tests that follow.
    vkReaderAheadPieces(0);
  }
}

// --- Prefixes and damaged bytes ------------------------------------------------------------

// Every cut of a file loads with 1 or -7, and with 1 exactly when the cut keeps the whole
// "EOF" of the last line.
TEST(Prefix, EveryCutLoadsOrFailsWithReadFailed) {
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    const std::string& text = fixture.text;
    // The last occurrence is the closing one. If it starts at byte 500, cuts of 0 to 502 bytes
    // must fail and those from 503 on must load, with or without the newline after it.
    const size_t eof = text.rfind("EOF");
    ASSERT_NE(eof, std::string::npos);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      Drawing d;
      const int32_t status = test::LoadText(text.substr(0, cut), &d);
      ASSERT_EQ(status, cut >= eof + 3 ? kStatusOk : kStatusReadFailed) << "cut at " << cut;
      if (status != kStatusOk) {
        ASSERT_EQ(d.ObjectCount(), 0) << "cut at " << cut;
      }
    }
  }
}

TEST(Prefix, EveryCutOfACrLfFileProbes) {
  std::string text = test::PadForProbe(PolylineFixture());
  std::string crlf;
  // Padding comes first and conversion second, so the padding gets CR LF line ends too. Some cuts
  // then fall between a CR and its LF.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Starts just below 1024, so the first 24 cuts test the minimum size and the others the end
  // marker.
  for (size_t cut = 1000; cut <= crlf.size(); ++cut) {
    TempFile file(crlf.substr(0, cut));
    const Outcome o = Probe(file.path());
    const int32_t want = cut < 1024 ? kStatusReadFailed : (cut >= crlf.rfind("EOF") + 3 ? kStatusOk : kStatusReadFailed);
    ASSERT_EQ(o.status, want) << "cut at " << cut;
  }
}

// Everything a loaded drawing names exists, whatever the file was.
void ExpectConsistent(const VectorDrawing* d) {
  for (int32_t i = 0; i < d->objects.count; ++i) {
    const auto* o = static_cast<const ObjectHeader*>(vkArrayGet(&d->objects, i));
    ASSERT_NE(o, nullptr);
    std::vector<int32_t> points;
    // Stays -1 for text, which has a font in place of a pen and is left out of the pen check at
    // the end.
    int32_t pen = -1;
    switch (o->kind) {
      case kObjectLine: {
        const auto* s = reinterpret_cast<const StoredLine*>(o);
        points = {s->start, s->end};
        pen = s->pen;
        break;
      }
      case kObjectText: {
        const auto* s = reinterpret_cast<const StoredText*>(o);
        points = {s->insertion};
        ASSERT_NE(vkArrayGet(&d->fonts, s->font), nullptr);
        ASSERT_NE(s->text, nullptr);
        break;
      }
      case kObjectPolygon: {
        const auto* s = reinterpret_cast<const StoredPolygon*>(o);
        points = {s->corners[0], s->corners[1], s->corners[2], s->corners[3]};
        pen = s->pen;
        ASSERT_NE(vkArrayGet(&d->brushes, s->brush), nullptr);
        break;
      }
      case kObjectArc: {
        const auto* s = reinterpret_cast<const StoredArc*>(o);
        points = {s->centre};
        // A whole circle is checked by its centre alone; start and end are looked up only for a
        // partial arc.
        if (!s->whole) points = {s->centre, s->start, s->end};
        pen = s->pen;
        ASSERT_NE(vkArrayGet(&d->brushes, s->brush), nullptr);
        break;
      }
      default:
        FAIL() << "object " << i << " of kind " << o->kind;
    }
    for (int32_t p : points) ASSERT_NE(vkArrayGet(&d->points, p), nullptr) << "object " << i;
    if (o->kind != kObjectText) {
      ASSERT_NE(vkArrayGet(&d->pens, pen), nullptr) << "object " << i;
    }
  }
}

TEST(Prefix, SeededByteDamageNeverCrashes) {
  // The seed is fixed and the standard defines this generator's output, so a failing round can be
  // repeated from its number.
  std::mt19937 random(20240611u);
  // Includes a NUL and a 0xFF byte. The array's size less one, used below, drops the terminator
  // but keeps that embedded NUL, which strlen would stop at.
  const char kBytes[] = "0123456789-+.eE \t\r\n\0\xff";
  TempFile file;
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    for (int round = 0; round < 400; ++round) {
      std::string text = fixture.text;
      const int flips = 1 + static_cast<int>(random() % 6);
      for (int k = 0; k < flips; ++k) {
        // Drawn from the current size, since an earlier erase may have shortened the text.
        const size_t at = random() % text.size();
        switch (random() % 3) {
          case 0: text[at] = static_cast<char>(text[at] ^ (1u << (random() % 8))); break;
          case 1: text[at] = kBytes[random() % (sizeof kBytes - 1)]; break;
          default: text.erase(at, 1 + random() % 8); break;
        }
        // An empty text would make the next `random() % text.size()` divide by zero.
        if (text.empty()) text = "0";
      }
      std::string padded = test::PadForProbe(text);
      {
        FILE* f = fopen(file.path().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(padded.data(), 1, padded.size(), f);
        fclose(f);
      }
      Drawing d;
      const int32_t status = test::LoadFile(file.path(), &d);
      // Damage may leave a file readable, cut it short or make it ask for too much; any other
      // status is a failure.
      ASSERT_TRUE(status == kStatusOk || status == kStatusReadFailed || status == kStatusNoMemory)
          << "round " << round << " status " << status;
      // Checked whatever the status was, since a failed load must not leave dangling indices
      // either.
      ExpectConsistent(&d.d);
      const Outcome probe = Probe(file.path(), round % 3);
      ASSERT_TRUE(probe.status == kStatusOk || probe.status == kStatusReadFailed || probe.status == kStatusNoMemory)
          << "round " << round << " status " << probe.status;
      // Rasterising just one round in eight keeps the test quick: 50 of the 400 for each fixture.
      // Both kinds of load must judge the same bytes alike.
      if (round % 8 == 0) {
        const Outcome raster = RasterLoad(file.path(), 32, 24);
        ASSERT_EQ(raster.status, status) << "round " << round;
      }
    }
  }
}

// Names that are no regular file: a folder, an empty file, a device with no data.
TEST(ReliabilityOddFiles, LoadAndProbeFailWithReadFailed) {
  TempFile empty("");
  for (const std::string& path : {std::string("/tmp"), empty.path(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(VectorLoad(path).status, kStatusReadFailed);
    EXPECT_EQ(RasterLoad(path).objects, 0);
    EXPECT_EQ(RasterLoad(path).status, kStatusReadFailed);
    const int32_t probe = Probe(path).status;
    if (probe != -1000) {
      EXPECT_EQ(probe, kStatusReadFailed) << "when the host could open it";
    }
  }
  Drawing d;
  EXPECT_EQ(test::SaveFile(&d.d, "/tmp"), kStatusCannotCreate) << "a folder cannot be written";
}

// --- Resource bounds -----------------------------------------------------------------------

// Writes a file piece by piece, so that a large input never sits in memory whole.
class BigFile {
 public:
  BigFile() : out_(fopen(file_.path().c_str(), "wb")) {}
  ~BigFile() {
    if (out_) fclose(out_);
  }
  BigFile(const BigFile&) = delete;
  BigFile& operator=(const BigFile&) = delete;
  // Not to be called after Close, which leaves no open file to write to.
  void Put(const std::string& text) { fwrite(text.data(), 1, text.size(), out_); }
  // Writes piece `times` times using chunks of about 64 KB. Needs a non-empty piece and times of
  // at least 1, so that perChunk is above 0.
  void Repeat(const std::string& piece, int64_t times) {
    std::string chunk;
    while (chunk.size() < (1u << 16) && times > 0) {
      chunk += piece;
      --times;
    }
    const int64_t perChunk = static_cast<int64_t>(chunk.size() / piece.size());
    // The first chunk's pieces have already been taken off times. For 10,000,000 newlines the
    // chunk holds 65,536; this loop writes 151 chunks, the next line one more, and the last loop
    // the remaining 38,528 one by one.
    for (; times >= perChunk; times -= perChunk) Put(chunk);
    Put(chunk);  // the first chunk's share
    for (; times > 0; --times) Put(piece);
  }
  // Must come before the load, as it flushes what is still buffered. The reference it returns
  // lasts as long as this object, and the null pointer keeps the destructor from closing twice.
  const std::string& Close() {
    fclose(out_);
    out_ = nullptr;
    return file_.path();
  }

 private:
  // Declared before out_ on purpose: members are initialised in this order, and the constructor
  // opens out_ by this file's path.
  TempFile file_;
  FILE* out_;
};

const std::string kEntitiesOpen = "0\nSECTION\n2\nENTITIES\n";
const std::string kEntitiesClose = "0\nENDSEC\n0\nEOF\n";
const std::string kLine = Pairs({{0, "LINE"}, {10, "1"}, {20, "2"}, {11, "3"}, {21, "4"}});

TEST(Bounds, HundredMegabyteValueLine) {
  BigFile big;
  // Ends just after group code 1, so the 100 MB that follow form a single value line, closed by
  // the newline put after them.
  big.Put(kEntitiesOpen + "0\nTEXT\n10\n1\n20\n2\n40\n3\n1\n");
  big.Repeat(std::string(1 << 20, 'x'), 100);
  big.Put("\n" + kLine + kEntitiesClose);
  Drawing d;
  ASSERT_EQ(test::LoadFile(big.Close(), &d), kStatusOk);
  const auto texts = d.ObjectsOfKind(kObjectText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(strlen(reinterpret_cast<const StoredText*>(texts[0])->text), 255u) << "a value keeps 255 characters";
  EXPECT_EQ(d.ObjectsOfKind(kObjectLine).size(), 1u) << "the line after it is read";
}

TEST(Bounds, TenMillionEmptyLines) {
  BigFile big;
  big.Put(kEntitiesOpen + kLine);
  // An even number, so the file keeps its pairing of code lines and value lines and the second
  // LINE starts on a code line.
  big.Repeat("\n", 10000000);
  big.Put(kLine + kEntitiesClose);
  Drawing d;
  EXPECT_EQ(test::LoadFile(big.Close(), &d), kStatusOk);
  EXPECT_EQ(d.ObjectCount(), 2);
}

TEST(Bounds, MillionCommentPairs) {
  BigFile big;
  // The LINE is left half given: its end point follows only after 500,000 comments, so the reader
  // must hold on to the start point all that time.
  big.Put("0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1\n20\n2\n");
  big.Repeat("999\ninside an entity\n", 500000);
  big.Put("11\n3\n21\n4\n");
  big.Repeat("999\nbetween entities\n", 500000);
  big.Put(kLine + kEntitiesClose);
  Drawing d;
  EXPECT_EQ(test::LoadFile(big.Close(), &d), kStatusOk);
  EXPECT_EQ(d.ObjectCount(), 2);
}

std::string Block(const std::string& name, const std::string& body) {
  return Pairs({{0, "BLOCK"}, {2, name}, {10, "0"}, {20, "0"}, {30, "0"}}) + body + Pairs({{0, "ENDBLK"}});
}

TEST(Bounds, InsertBombFailsWithNoMemory) {
  const std::string blocks = Block("Tile", kLine);
  // 100,000 columns by 100,000 rows ask for 10^10 copies of one line from a very short file. All
  // three ways of reading it have to refuse.
  const std::string entities = Pairs({{0, "INSERT"}, {2, "Tile"}, {10, "0"}, {20, "0"}, {70, "100000"},
                                      {71, "100000"}, {44, "1"}, {45, "1"}});
  const std::string file = test::File("", "", blocks, entities);
  Drawing d;
  EXPECT_EQ(test::LoadText(file, &d), kStatusNoMemory);
  EXPECT_EQ(d.ObjectCount(), 0);
  // The temporary file lives until the end of the full expression, so it still exists while the
  // load runs.
  EXPECT_EQ(RasterLoad(TempFile(file).path()).status, kStatusNoMemory);
  EXPECT_EQ(Probe(TempFile(test::PadForProbe(file)).path()).status, kStatusNoMemory);
}

TEST(Bounds, NestedInsertBombFailsWithNoMemory) {
  // Level k holds 10^k lines: ten INSERTs of the level below, or one array of ten.
  std::string blocks = Block("L0", kLine);
  for (int level = 1; level <= 10; ++level) {
    const std::string below = "L" + std::to_string(level - 1);
    std::string body;
    // Odd and even levels multiply in different ways, so a limit that counted only array copies or
    // only separate INSERTs would not be enough. "L10" stands for 10^10 lines, though each level
    // adds at most ten INSERTs to the text.
    if (level % 2) {
      for (int i = 0; i < 10; ++i) body += Pairs({{0, "INSERT"}, {2, below}, {10, std::to_string(i)}, {20, "0"}});
    } else {
      body = Pairs({{0, "INSERT"}, {2, below}, {70, "10"}, {44, "5"}});
    }
    blocks += Block("L" + std::to_string(level), body);
  }
  const std::string file = test::File("", "", blocks, Pairs({{0, "INSERT"}, {2, "L10"}}));
  Drawing d;
  EXPECT_EQ(test::LoadText(file, &d), kStatusNoMemory);
  EXPECT_EQ(d.ObjectCount(), 0);
}

TEST(Bounds, MeshBombLoads) {
  // The header announces 100,000 x 100,000 vertices but only four follow. The load must succeed,
  // so memory cannot be set aside by the announced size.
  std::string body = Pairs({{0, "POLYLINE"}, {66, "1"}, {70, "16"}, {71, "100000"}, {72, "100000"}});
  body += Vertex("0", "0", "64") + Vertex("1", "0", "64") + Vertex("0", "1", "64") + Vertex("1", "1", "64");
  body += Pairs({{0, "SEQEND"}});
  Drawing d;
  EXPECT_EQ(test::LoadText(test::EntitiesFile(body), &d), kStatusOk);
  EXPECT_EQ(RasterLoad(TempFile(test::EntitiesFile(body)).path()).status, kStatusOk);
}

TEST(Bounds, LoadUnderAnAddressSpaceLimit) {
#if defined(DXF_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  BigFile big;
  big.Put(kEntitiesOpen);
  // 200 MB of short lines: their drawing would need about three times as much.
  big.Repeat(kLine, 200 * 1024 * 1024 / static_cast<int64_t>(kLine.size()));
  big.Put(kEntitiesClose);
  const std::string path = big.Close();

  // The limit is set in a child process because it covers the whole process, and a lowered hard
  // limit cannot normally be raised again.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t limit = 300u * 1024u * 1024u;
    struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(100);
    Drawing d;
    const int32_t status = test::LoadFile(path, &d);
    // Exit codes cannot be negative, so an unexpected status is shifted by 50: -7 leaves as 43,
    // and the parent subtracts 50 to print it. _exit skips exit handlers and flushes no output
    // buffers copied from the parent.
    _exit(status == kStatusNoMemory ? 0 : 50 + status);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  // A child that crashed, for instance on an unhandled refused allocation, has no exit code, so
  // this is settled before the code is read.
  ASSERT_TRUE(WIFEXITED(wstatus)) << "the load ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "status " << WEXITSTATUS(wstatus) - 50;
#endif
}

// --- Concurrency -----------------------------------------------------------------------------

// Vector loads, rasterised loads, probes and saves from 16 threads at once give what the
// same calls give one after another. Small on purpose: it also runs under DRD.
TEST(ReliabilityConcurrency, MixedCallsMatchSequential) {
  std::vector<std::unique_ptr<TempFile>> files;
  std::vector<std::unique_ptr<Drawing>> drawings;
  for (const Fixture& fixture : Fixtures()) {
    files.push_back(std::make_unique<TempFile>(test::PadForProbe(fixture.text)));
    drawings.push_back(std::make_unique<Drawing>());
    // Loaded before any thread starts; afterwards the saves on all threads share these drawings
    // and take them as const.
    ASSERT_EQ(test::LoadFile(files.back()->path(), drawings.back().get()), kStatusOk);
  }
  constexpr int kThreads = 16;
  constexpr int kCallsPerThread = 4;
  std::vector<std::unique_ptr<TempFile>> outputs;
  // One output for each of the 64 calls, because Save deletes, writes and reads back its file, and
  // two threads on one path would disturb each other.
  for (int i = 0; i < kThreads * kCallsPerThread; ++i) outputs.push_back(std::make_unique<TempFile>());

  // Call i of thread t: kind (i + t) % 4 on fixture (i + 2t) % 3.
  const auto call = [&](int t, int i) {
    const int fixture = (i + 2 * t) % static_cast<int>(files.size());
    const std::string& path = files[fixture]->path();
    // With four calls a thread, i + t passes through all four kinds once. Thread 1, for example,
    // starts with a raster load of fixture 2, 41 pixels wide.
    switch ((i + t) % 4) {
      case 0: return VectorLoad(path);
      case 1: return RasterLoad(path, 40 + t, 30);
      case 2: return Probe(path, t % 3);
      default: return Save(&drawings[fixture]->d, *outputs[t * kCallsPerThread + i]);
    }
  };
  // The reference outcomes come from the same function with the same arguments, run on this thread
  // before the others start.
  std::vector<Outcome> alone(kThreads * kCallsPerThread);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCallsPerThread; ++i) alone[t * kCallsPerThread + i] = call(t, i);
  }
  // Sized in full beforehand, so each thread writes to elements of its own and needs no lock.
  std::vector<Outcome> together(kThreads * kCallsPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value since the loop changes it while threads run; the rest is captured by
    // reference and outlives the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) together[t * kCallsPerThread + i] = call(t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int k = 0; k < kThreads * kCallsPerThread; ++k) {
    // Checked separately, since a call that fails the same way both times would pass the
    // comparison. Index 21, for instance, is thread 5, call 1.
    EXPECT_EQ(alone[k].status, kStatusOk) << "call " << k;
    EXPECT_EQ(together[k], alone[k]) << "thread " << k / kCallsPerThread << " call " << k % kCallsPerThread;
  }
}

}  // namespace
