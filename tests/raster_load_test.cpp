// The rasterised load: fltLoad with a target bitmap paints the drawing and hands the rows
// to the host's callback, top of the picture first; every failure releases what it held.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/requests.h"
#include "host/rk.h"
#include "host/status.h"
#include "kernels/raster/rk_faults.h"
#include "tests/support.h"

namespace {

// What the callback saw.
struct Delivery {
  std::vector<int32_t> flags;
  std::vector<int32_t> rowNumbers;
  std::vector<int32_t> rowCounts;
  std::vector<const uint8_t*> buffers;
  std::vector<std::vector<uint8_t>> rows;  // the first `width` bytes of each row
  std::vector<void*> bitmaps;
  std::vector<int32_t> values;
  std::vector<void*> contexts;
  size_t width = 0;
  int32_t stopAt = -1;      // the row number whose call returns stopStatus
  int32_t stopStatus = 0;
};

int32_t Record(void* context, void* bitmap, uint8_t* row, int32_t flags, int32_t rowNumber,
               int32_t rowCount, int32_t value) {
  auto* d = static_cast<Delivery*>(context);
  d->contexts.push_back(context);
  d->bitmaps.push_back(bitmap);
  d->buffers.push_back(row);
  d->rows.emplace_back(row, row + d->width);
  d->flags.push_back(flags);
  d->rowNumbers.push_back(rowNumber);
  d->rowCounts.push_back(rowCount);
  d->values.push_back(value);
  return rowNumber == d->stopAt ? d->stopStatus : 1;
}

constexpr int32_t kValue1 = 0x1234, kValue2 = -77, kCallbackValue = 99;

// One rasterised load of a file into a zeroed target bitmap.
struct RasterLoad {
  BitmapRecord target{};
  Delivery delivery;

  RasterLoad() { target.copiedField = 0x55; }
  ~RasterLoad() {
    if (target.palette) DeleteObject(target.palette);
  }
  RasterLoad(const RasterLoad&) = delete;
  RasterLoad& operator=(const RasterLoad&) = delete;

  int32_t Run(const std::string& path, int32_t width, int32_t height) {
    const HostRaster raster = {width, height, Record, &delivery, kCallbackValue, kValue1, kValue2};
    delivery.width = static_cast<size_t>(width);
    return HostLoadRaster(path.c_str(), &target, &raster);
  }
};

std::string LineFile() {
  // A line along the top of the drawing in colour 1 and a shorter one along its bottom in
  // colour 3: the extents come from the lines, (0, 0) to (10, 10).
  return test::EntitiesFile(test::Pairs({{0, "LINE"}, {8, "0"}, {62, "1"}, {10, "0"}, {20, "10"},
                                         {11, "10"}, {21, "10"},
                                         {0, "LINE"}, {8, "0"}, {62, "3"}, {10, "0"}, {20, "0"},
                                         {11, "5"}, {21, "0"}}));
}

TEST(RasterLoadRows, FlagsRowNumbersAndTheTargetBitmap) {
  struct Case {
    int32_t height;
    std::vector<int32_t> flags;
  } cases[] = {
      {3, {7, 3, 11}},
      {1, {15}},
      {0, {}},
  };
  test::TempFile file(LineFile());
  for (const Case& c : cases) {
    RasterLoad load;
    EXPECT_EQ(load.Run(file.path(), 8, c.height), kStatusOk) << c.height;
    const Delivery& d = load.delivery;
    EXPECT_EQ(d.flags, c.flags) << c.height;
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < c.height; ++i) numbers.push_back(i);
    EXPECT_EQ(d.rowNumbers, numbers) << c.height;
    for (size_t i = 0; i < d.flags.size(); ++i) {
      EXPECT_EQ(d.buffers[i], d.buffers[0]) << "one buffer for every row";
      EXPECT_EQ(d.rowCounts[i], 1);
      EXPECT_EQ(d.bitmaps[i], &load.target);
      EXPECT_EQ(d.values[i], kCallbackValue);
      EXPECT_EQ(d.contexts[i], &load.delivery);
    }
    EXPECT_EQ(load.target.hostValue1, kValue1);
    EXPECT_EQ(load.target.hostValue2, kValue2);
    EXPECT_EQ(load.target.paletteSize, 256);
    EXPECT_NE(load.target.palette, nullptr);
    EXPECT_EQ(load.target.copiedField, 0);
  }
}

TEST(RasterLoadRows, ACallbackThatDoesNotReturnOneEndsTheLoad) {
  test::TempFile file(LineFile());
  for (const int32_t stop : {0, -5, 2}) {
    RasterLoad load;
    load.delivery.stopAt = 5;
    load.delivery.stopStatus = stop;
    EXPECT_EQ(load.Run(file.path(), 4, 10), stop);
    EXPECT_EQ(load.delivery.rowNumbers, (std::vector<int32_t>{0, 1, 2, 3, 4, 5})) << stop;
  }
}

TEST(RasterLoadPicture, ALineAtTheTopOfTheDrawingComesFirst) {
  test::TempFile file(LineFile());
  RasterLoad load;
  ASSERT_EQ(load.Run(file.path(), 11, 11), kStatusOk);
  const Delivery& d = load.delivery;
  ASSERT_EQ(d.rows.size(), 11u);
  EXPECT_EQ(d.rows[0], std::vector<uint8_t>(11, 1));
  std::vector<uint8_t> bottom(11, 0);
  for (size_t x = 0; x <= 5; ++x) bottom[x] = 3;
  EXPECT_EQ(d.rows[10], bottom);
  for (size_t y = 1; y < 10; ++y) EXPECT_EQ(d.rows[y], std::vector<uint8_t>(11, 0)) << y;
}

TEST(RasterLoadFailures, EachFailureReleasesWhatItHeld) {
  test::TempFile file(LineFile());
  // The work record and the row buffer are the load's last two allocations.
  rkFaultFailNth(kRkFaultAlloc, 0);
  {
    RasterLoad load;
    ASSERT_EQ(load.Run(file.path(), 6, 4), kStatusOk);
  }
  const int32_t allocations = rkFaultCalls(kRkFaultAlloc);
  ASSERT_GE(allocations, 2);

  struct Case {
    const char* name;
    int32_t op;
    int32_t nth;
    bool targetDescribed;  // the target bitmap got its fields before the failure
  } cases[] = {
      {"work record", kRkFaultAlloc, allocations - 1, false},
      {"work pixels", kRkFaultAllocBitmap, 1, false},
      {"device context", kRkFaultCreateDC, 1, false},
      {"row buffer", kRkFaultAlloc, allocations, true},
  };
  for (const Case& c : cases) {
    RasterLoad load;
    rkFaultFailNth(c.op, c.nth);
    const int32_t status = load.Run(file.path(), 6, 4);
    rkFaultFailNth(c.op, 0);
    EXPECT_EQ(status, kStatusNoMemory) << c.name;
    EXPECT_TRUE(load.delivery.flags.empty()) << c.name;
    EXPECT_EQ(load.target.palette != nullptr, c.targetDescribed) << c.name;
    EXPECT_EQ(load.target.hostValue1, c.targetDescribed ? kValue1 : 0) << c.name;
    EXPECT_EQ(load.target.copiedField, c.targetDescribed ? 0 : 0x55) << c.name;
  }
}

}  // namespace
