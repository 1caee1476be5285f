// The DXF writer: exact output of every entity, colour matching, failures of the file and
// the kernels, long and control-character texts, the process locale, concurrent saves, and
// what two independent DXF readers make of our files.
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "host/vk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/vector/vk_faults.h"
#include "reader/context.h"
#include "tests/support.h"
#include "writer/writer.h"

// Checks the DXF writer by building small drawings in memory, saving them and comparing the
// resulting bytes, status codes or parsed contents with values written out by hand. A builder adds
// objects through the kernel and can then damage the stored form of the last one, which is how the
// broken-index cases arise. Most comparisons take the saved text with LF line ends, while the
// formatting tests skip the file and collect a writer's output in a string. Failure tests arm
// counted faults in the two kernels; that state outlives a statement, so each test disarms what it
// armed.
extern char** environ;

namespace {

VkPoint P(float x, float y, float z = 0) { return VkPoint{x, y, z, 0}; }

// Colours as GDI values 0x00BBGGRR.
constexpr uint32_t kRed = 0x000000FF;
constexpr uint32_t kGreen = 0x0000FF00;
constexpr uint32_t kBlue = 0x00FF0000;
constexpr uint32_t kWhite = 0x00FFFFFF;

// Builds a drawing through the kernel's add operations, as the readers do.
class Builder {
 public:
  // Holds a pointer into the drawing, so the drawing must outlive the builder. The builder has no
  // state besides it, and objects go into the drawing in the order of the calls, which is the
  // order the expected texts list them in.
  explicit Builder(test::Drawing& drawing) : d_(&drawing.d) {}

  // Adds a new pen on each call and gives back what the kernel answers, which callers pass on as
  // the object's pen. The colour is a GDI value with red in the lowest byte; the writer turns it
  // into a colour index when saving.
  int32_t Pen(uint32_t color) {
    PenRecord pen{sizeof(PenRecord), 1, 0, 1, 0, color};
    return vkAddPen(d_, &pen);
  }
  int32_t Brush(int32_t style, uint32_t color) {
    BrushRecord brush{sizeof(BrushRecord), 1, style, color, 0};
    return vkAddBrush(d_, &brush);
  }
  int32_t Font() {
    FontRecord font{};
    font.size = sizeof font;
    font.format = 1;
    strcpy(font.faceName, "Arial");
    return vkAddFont(d_, &font);
  }
  void Line(VkPoint a, VkPoint b, int32_t pen) {
    LineObjectRecord r{};
    r.header = {sizeof r, kObjectLine, 0, 0};
    r.start = a;
    r.end = b;
    r.pen = pen;
    EXPECT_EQ(vkAddLine(d_, &r), 1);
  }
  // Shared by Circle and PartialArc. The arc counts as partial when both ends are given; with
  // either pointer null it is marked whole, and the record's missing end stays zero.
  void Arc(VkPoint centre, float h, float v, const VkPoint* start, const VkPoint* end,
           int32_t pen) {
    ArcObjectRecord r{};
    r.header = {sizeof r, kObjectArc, 0, 0};
    r.centre = centre;
    r.whole = start && end ? 0 : 1;
    if (start) r.start = *start;
    if (end) r.end = *end;
    // The semi-axes travel as a point: the horizontal one in x, the vertical one in y, and z zero.
    r.semiAxes = P(h, v);
    r.pen = pen;
    // Each arc adds a hollow brush of its own, so a drawing with arcs holds more brushes than the
    // test asked for. Use the value Brush returns for a polygon rather than a number counted by
    // hand.
    r.brush = Brush(kBrushHollow, 0);
    EXPECT_EQ(vkAddArc(d_, &r), 1);
  }
  void Circle(VkPoint centre, float h, float v, int32_t pen) {
    Arc(centre, h, v, nullptr, nullptr, pen);
  }
  void PartialArc(VkPoint centre, float h, float v, VkPoint start, VkPoint end, int32_t pen) {
    Arc(centre, h, v, &start, &end, pen);
  }
  // Takes the corners in order around the outline. The writer, not this method, reorders them for
  // a SOLID, so tests pass the same order for either kind of face.
  void Polygon(VkPoint c1, VkPoint c2, VkPoint c3, VkPoint c4, int32_t pen, int32_t brush) {
    PolygonObjectRecord r{};
    r.header = {sizeof r, kObjectPolygon, 0, 0};
    r.corners[0] = c1;
    r.corners[1] = c2;
    r.corners[2] = c3;
    r.corners[3] = c4;
    r.pen = pen;
    r.brush = brush;
    EXPECT_EQ(vkAddPolygon(d_, &r), 1);
  }
  // A null text is accepted here and the add is still expected to succeed; leaving such an object
  // out of the file is the writer's part. Height and rotation are stored even when the font index
  // names no font.
  void Text(VkPoint at, const char* text, float height, int32_t rotation, uint32_t color,
            int32_t font) {
    TextObjectRecord r{};
    r.header = {sizeof r, kObjectText, 0, 0};
    r.insertion = at;
    r.textColour = color;
    r.font = font;
    r.height = height;
    r.rotation = rotation;
    r.text = text;
    EXPECT_EQ(vkAddText(d_, &r), 1);
  }
  // Sets the extents directly instead of deriving them from the objects, so the header of the file
  // can be predicted without regard to what is drawn.
  void Extents(VkPoint min, VkPoint max) {
    d_->extMin = min;
    d_->extMax = max;
  }
  // The stored form of the last object added, for changing what the kernel would not store.
  template <typename Stored>
  Stored* Last() {
    // The cast is unchecked: Stored must be the stored type of the object just added, or
    // ObjectHeader to reach its kind. At least one object must have been added, since an empty
    // drawing would ask for index -1.
    return static_cast<Stored*>(vkArrayGet(&d_->objects, d_->objects.count - 1));
  }

 private:
  VectorDrawing* d_;
};

// Lines joined, each ended by a line feed.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// The file's text with each CR LF read as LF; a lone CR or LF is a fault of the file.
std::string FromCrlf(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else {
      // The lone character is reported but still copied, so a comparison that follows shows where
      // it stands. The position counts bytes of the raw file, not of the converted text.
      if (raw[i] == '\r' || raw[i] == '\n') ADD_FAILURE() << "bare line end at byte " << i;
      out += raw[i];
    }
  }
  return out;
}

// Saves through fltSave and gives the file's text with LF line ends.
std::string SavedText(const test::Drawing& drawing, int32_t* status) {
  test::TempFile file;
  *status = test::SaveFile(&drawing.d, file.path());
  // The file is read whatever the status was, because a failed save leaves a partial file whose
  // exact contents the tests also check.
  return FromCrlf(file.Read());
}

// The header expected for the box that StandardExtents sets, with x, y and z under groups 10, 20
// and 30. The two must be changed together.
const std::string kHeader = Lines({"0", "SECTION", "2", "HEADER", "9", "$EXTMIN", "10", "0.000000",
                                   "20", "0.000000", "30", "0.000000", "9", "$EXTMAX", "10",
                                   "100.000000", "20", "50.000000", "30", "10.000000", "0",
                                   "ENDSEC"});
const std::string kEntitiesOpen = Lines({"0", "SECTION", "2", "ENTITIES"});
// Closes the ENTITIES section and then the file. Expected after a successful save alone: a save
// that fails on a missing point stops before these lines.
const std::string kEnd = Lines({"0", "ENDSEC", "0", "EOF"});

// The arc and circle centres in the entity cases lie inside this box, for example (1, 2, 3). That
// matters because the writer enlarges a usable box to hold arc centres; a case with a centre
// outside it would no longer match kHeader.
void StandardExtents(Builder& b) { b.Extents(P(0, 0, 0), P(100, 50, 10)); }

// A writer whose output collects in a string, for the formatting functions alone.
class CapturedWriter {
 public:
  CapturedWriter() {
    vkWriterInit(&state_.output);
    // The address of bytes_ is handed to the writer, which uses it for later output, so a
    // CapturedWriter must not be copied or moved while open.
    EXPECT_EQ(vkWriterOpen(&state_.output, kOutputBufferSize, Collect, &bytes_), 1);
  }
  // The close can still push buffered bytes into bytes_. It runs in the destructor's body, before
  // the members are destroyed, so the string is still there to receive them.
  ~CapturedWriter() { vkWriterClose(&state_.output); }
  DxfWriter* state() { return &state_; }
  std::string Take() {
    // Output is buffered, so the tail reaches bytes_ no earlier than the close. Taking the string
    // first would lose it. The writer is then opened again so that the next call to a formatting
    // function finds it ready.
    EXPECT_EQ(vkWriterClose(&state_.output), 1);
    EXPECT_EQ(vkWriterOpen(&state_.output, kOutputBufferSize, Collect, &bytes_), 1);
    std::string out;
    // The swap also leaves bytes_ empty, so each Take returns just what was written since the
    // previous one.
    out.swap(bytes_);
    return out;
  }

 private:
  static int32_t Collect(const void* bytes, int32_t count, void* data) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), count);
    // Zero lets the writer carry on; Take expects a close to succeed after it.
    return 0;
  }
  DxfWriter state_{};
  std::string bytes_;
};

// Runs a program with its arguments, no shell between; its exit status (or -1) and what it
// printed on stdout and stderr.
int32_t RunProgram(const std::vector<std::string>& args, std::string* out) {
  test::TempFile log;
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which therefore must stay unchanged until the
  // program has been started. The cast is there because posix_spawnp takes pointers to non-const
  // characters.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps the program from waiting for someone to type.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Must come after the action that opens the log as descriptor 1, since the actions run in order.
  // Sharing one descriptor makes both streams append at a common position instead of overwriting
  // each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int wstatus = -1;
  // Looks a bare name such as "python3" up in PATH and takes a name with a slash as it is. The
  // child inherits this process's environment.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A program that cannot be started gives -1 here or, on some systems, a nonzero exit status from
  // the child. Callers that probe for a tool treat both alike. On this return *out keeps its old
  // contents.
  if (spawned != 0) return -1;
  if (waitpid(pid, &wstatus, 0) != pid) return -1;
  *out = log.Read();
  // A program ended by a signal has no exit status and gives -1 as well, though *out then holds
  // what it printed.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// ---- Exact output, one case per entity and per path through the writers ----

struct EntityCase {
  // Shown by the test's trace, so a mismatch tells which case it belongs to.
  const char* name;
  // Gets a builder on a new drawing that has the standard extents and no objects, pens, brushes or
  // fonts added by the test.
  std::function<void(Builder&)> build;
  std::string entities;  // everything after the ENTITIES opening, up to its end
  // A value other than kStatusOk also changes the expected text: the closing lines are then left
  // off.
  int32_t status = kStatusOk;
};

// The cases share a pattern: an entity opens with its kind under group 0 and layer "0" under group
// 8, and closes with its colour index under group 62. New cases can be appended freely, since none
// depends on another's drawing.
std::vector<EntityCase> EntityCases() {
  std::vector<EntityCase> cases;
  // Even an empty drawing has an ENTITIES section that is opened and closed.
  cases.push_back({"no objects", [](Builder&) {}, ""});
  cases.push_back({"LINE with a red pen",
                   [](Builder& b) { b.Line(P(0, 0, 0), P(10, 5, 0), b.Pen(kRed)); },
                   Lines({"0", "LINE", "8", "0", "10", "0.000000", "20", "0.000000", "30",
                          "0.000000", "11", "10.000000", "21", "5.000000", "31", "0.000000",
                          "62", "1"})});
  // Equal ends are compared in all three coordinates' values here, (3, 4, 5) twice, and give a
  // POINT with one position and no second group of coordinates.
  cases.push_back({"POINT from a line whose ends are equal",
                   [](Builder& b) { b.Line(P(3, 4, 5), P(3, 4, 5), b.Pen(kWhite)); },
                   Lines({"0", "POINT", "8", "0", "10", "3.000000", "20", "4.000000", "30",
                          "5.000000", "62", "7"})});
  // No pen is added, so index 7 finds nothing. The line is still written and the save still
  // succeeds.
  cases.push_back({"pen index without a pen gives colour 0",
                   [](Builder& b) { b.Line(P(-1.5f, 0.25f), P(2, 3), 7); },
                   Lines({"0", "LINE", "8", "0", "10", "-1.500000", "20", "0.250000", "30",
                          "0.000000", "11", "2.000000", "21", "3.000000", "31", "0.000000",
                          "62", "0"})});
  cases.push_back({"CIRCLE from a whole arc with equal semi-axes",
                   [](Builder& b) { b.Circle(P(1, 2, 3), 5, 5, b.Pen(kGreen)); },
                   Lines({"0", "CIRCLE", "8", "0", "10", "1.000000", "20", "2.000000", "30",
                          "3.000000", "40", "5.000000", "62", "3"})});
  // Groups 11, 21 and 31 hold the end of the longer semi-axis and group 40 the shorter divided by
  // the longer: 2.5 / 5 = 0.5.
  cases.push_back({"ELLIPSE wider than tall",
                   [](Builder& b) { b.Circle(P(0, 0, 0), 5, 2.5f, b.Pen(kBlue)); },
                   Lines({"0", "ELLIPSE", "8", "0", "10", "0.000000", "20", "0.000000", "30",
                          "0.000000", "11", "5.000000", "21", "0.000000", "31", "0.000000",
                          "40", "0.500000", "62", "5"})});
  // The same ellipse turned upright: the longer semi-axis now points along y, so the 5 moves from
  // group 11 to group 21. The ratio stays 0.5, as it is again taken as shorter over longer.
  cases.push_back({"ELLIPSE taller than wide",
                   [](Builder& b) { b.Circle(P(0, 0, 0), 2.5f, 5, b.Pen(kBlue)); },
                   Lines({"0", "ELLIPSE", "8", "0", "10", "0.000000", "20", "0.000000", "30",
                          "0.000000", "11", "0.000000", "21", "5.000000", "31", "0.000000",
                          "40", "0.500000", "62", "5"})});
  // A centre away from the origin shows that the axis end is relative to the centre: group 11 is
  // 5, not 1 + 5 = 6. The ratio is 4 / 5 = 0.8.
  cases.push_back({"ELLIPSE with semi-axes 5 and 4",
                   [](Builder& b) { b.Circle(P(1, 1, 1), 5, 4, b.Pen(kBlue)); },
                   Lines({"0", "ELLIPSE", "8", "0", "10", "1.000000", "20", "1.000000", "30",
                          "1.000000", "11", "5.000000", "21", "0.000000", "31", "0.000000",
                          "40", "0.800000", "62", "5"})});
  cases.push_back({"ARC from right to left",
                   [](Builder& b) {
                     b.PartialArc(P(0, 0, 0), 10, 10, P(10, 0), P(-10, 0), b.Pen(kRed));
                   },
                   Lines({"0", "ARC", "8", "0", "10", "0.000000", "20", "0.000000", "30",
                          "0.000000", "40", "10.000000", "50", "0.000000", "51", "180.000000",
                          "62", "1"})});
  // The start (2, -8) is straight below the centre (2, 2), hence 270 degrees. The end has no
  // direction at all because it equals the centre; such a point counts as 90 degrees.
  cases.push_back({"ARC from below to the centre itself",
                   [](Builder& b) {
                     b.PartialArc(P(2, 2, 0), 10, 10, P(2, -8), P(2, 2), b.Pen(kRed));
                   },
                   Lines({"0", "ARC", "8", "0", "10", "2.000000", "20", "2.000000", "30",
                          "0.000000", "40", "10.000000", "50", "270.000000", "51", "90.000000",
                          "62", "1"})});
  // Between the axes the half turn of 3.142 shows: 45 degrees come out as 44.994167.
  cases.push_back({"ARC between the axes, first and second quadrant",
                   [](Builder& b) {
                     // The ends lie about 14.14 from the centre, while the radius is 10. Just
                     // their direction is used: group 40 stays 10.
                     b.PartialArc(P(0, 0, 0), 10, 10, P(10, 10), P(-10, 10), b.Pen(kRed));
                   },
                   Lines({"0", "ARC", "8", "0", "10", "0.000000", "20", "0.000000", "30",
                          "0.000000", "40", "10.000000", "50", "44.994167", "51", "135.005829",
                          "62", "1"})});
  // The ends are offset from the centre by (-3, -3) and (3, -3). In units where a half turn is
  // 3.142, the angles are 3.142 + 0.785398 and 6.284 - 0.785398; times 180 / 3.142 that is about
  // 224.994 and 315.006. The last decimals are those of the nearest float, so they differ slightly
  // from exact arithmetic.
  cases.push_back({"ARC between the axes, third and fourth quadrant",
                   [](Builder& b) {
                     b.PartialArc(P(1, 1, 0), 3, 3, P(-2, -2), P(4, -2), b.Pen(kRed));
                   },
                   Lines({"0", "ARC", "8", "0", "10", "1.000000", "20", "1.000000", "30",
                          "0.000000", "40", "3.000000", "50", "224.994171", "51", "315.005859",
                          "62", "1"})});
  // The vertical semi-axis of 5 leaves no trace in the output: the radius is 10, and the ends at
  // (0, 5) and (-10, 0) give 90 and 180 degrees by direction.
  cases.push_back({"partial arc of an ellipse is a circular ARC of the horizontal semi-axis",
                   [](Builder& b) {
                     b.PartialArc(P(0, 0, 0), 10, 5, P(0, 5), P(-10, 0), b.Pen(kRed));
                   },
                   Lines({"0", "ARC", "8", "0", "10", "0.000000", "20", "0.000000", "30",
                          "0.000000", "40", "10.000000", "50", "90.000000", "51", "180.000000",
                          "62", "1"})});
  cases.push_back({"TEXT with its font",
                   [](Builder& b) { b.Text(P(1, 2, 0), "Hello", 2.5f, 90, kGreen, b.Font()); },
                   Lines({"0", "TEXT", "8", "0", "1", "Hello", "10", "1.000000", "20", "2.000000",
                          "30", "0.000000", "40", "2.500000", "50", "90.000000", "62", "3"})});
  // Without a font, the height 2.5 and the rotation 90 are both written as zero; text, position
  // and colour are unaffected.
  cases.push_back({"TEXT whose font index has no font",
                   [](Builder& b) { b.Text(P(1, 2, 0), "Hello", 2.5f, 90, kGreen, 3); },
                   Lines({"0", "TEXT", "8", "0", "1", "Hello", "10", "1.000000", "20", "2.000000",
                          "30", "0.000000", "40", "0.000000", "50", "0.000000", "62", "3"})});
  // A control character becomes a caret and the character 0x40 above it: tab, 0x09, gives "^I" and
  // 0x1f gives "^_". Byte 0xe9 is negative where char is signed, so a signed comparison with 0x20
  // would wrongly escape it. A caret already in the text is not doubled.
  cases.push_back({"TEXT control characters in caret notation, other bytes as they are",
                   [](Builder& b) {
                     b.Text(P(0, 0, 0), "a\tb\nc\rd^e\x1f\x01\x7f\xe9|", 1, -30, kRed, b.Font());
                   },
                   Lines({"0", "TEXT", "8", "0", "1", "a^Ib^Jc^Md^e^_^A\x7f\xe9|", "10",
                          "0.000000", "20", "0.000000", "30", "0.000000", "40", "1.000000", "50",
                          "-30.000000", "62", "1"})});
  cases.push_back({"TEXT without text writes nothing",
                   [](Builder& b) { b.Text(P(1, 2, 0), nullptr, 2.5f, 90, kGreen, b.Font()); },
                   ""});
  // Unlike a null text, an empty one is an entity. Its group 1 is followed by an empty line, which
  // has to stay because DXF is read in pairs of code and value.
  cases.push_back({"TEXT that is empty",
                   [](Builder& b) { b.Text(P(1, 2, 0), "", 2, 0, kWhite, b.Font()); },
                   Lines({"0", "TEXT", "8", "0", "1", "", "10", "1.000000", "20", "2.000000", "30",
                          "0.000000", "40", "2.000000", "50", "0.000000", "62", "7"})});
  // The third and fourth corners change places: (0, 10) goes under 12 and 22, (10, 10) under 13
  // and 23. A SOLID joins its corners crosswise, so the outline's own order would draw a bow tie
  // instead of a square.
  cases.push_back({"SOLID lists its corners 1, 2, 4, 3",
                   [](Builder& b) {
                     b.Polygon(P(0, 0), P(10, 0), P(10, 10), P(0, 10), b.Pen(kRed),
                               b.Brush(kBrushSolid, kRed));
                   },
                   Lines({"0", "SOLID", "8", "0", "10", "0.000000", "20", "0.000000", "30",
                          "0.000000", "11", "10.000000", "21", "0.000000", "31", "0.000000", "12",
                          "0.000000", "22", "10.000000", "32", "0.000000", "13", "10.000000",
                          "23", "10.000000", "33", "0.000000", "62", "1"})});
  // Shared by the next two cases, since a hollow brush and a missing one must give the same
  // entity. Here the corners keep the order around the outline.
  const std::string face = Lines({"0", "3DFACE", "8", "0", "10", "0.000000", "20", "0.000000",
                                  "30", "0.000000", "11", "10.000000", "21", "0.000000", "31",
                                  "0.000000", "12", "10.000000", "22", "10.000000", "32",
                                  "0.000000", "13", "0.000000", "23", "10.000000", "33",
                                  "0.000000", "62", "1"});
  cases.push_back({"3DFACE from a hollow brush, corners in order",
                   [](Builder& b) {
                     b.Polygon(P(0, 0), P(10, 0), P(10, 10), P(0, 10), b.Pen(kRed),
                               b.Brush(kBrushHollow, 0));
                   },
                   face});
  cases.push_back({"3DFACE from a brush index without a brush",
                   [](Builder& b) {
                     b.Polygon(P(0, 0), P(10, 0), P(10, 10), P(0, 10), b.Pen(kRed), 9);
                   },
                   face});
  // The lines are added normally and their stored kind is then overwritten, with one value above
  // the known range and one below it. The POINT at the end shows that passing over them does not
  // stop the save.
  cases.push_back({"kinds above 3 are passed over, a negative kind too",
                   [](Builder& b) {
                     b.Line(P(0, 0), P(1, 1), b.Pen(kRed));
                     b.Last<ObjectHeader>()->kind = 4;
                     b.Line(P(0, 0), P(2, 2), b.Pen(kRed));
                     b.Last<ObjectHeader>()->kind = -1;
                     b.Line(P(5, 5, 5), P(5, 5, 5), b.Pen(kWhite));
                   },
                   Lines({"0", "POINT", "8", "0", "10", "5.000000", "20", "5.000000", "30",
                          "5.000000", "62", "7"})});

  // A point index without a point ends the save with -13. The objects before it stand in
  // the file, and of the failing one only what was written before the missing point.
  const std::string before = Lines({"0", "POINT", "8", "0", "10", "1.000000", "20", "1.000000",
                                    "30", "1.000000", "62", "7"});
  // Puts a good object on each side of the failing one. The wrapper copies failing by value
  // because the lambda it returns runs after this function, and its parameter, are gone.
  auto withBefore = [](std::function<void(Builder&)> failing) {
    return [failing](Builder& b) {
      b.Line(P(1, 1, 1), P(1, 1, 1), b.Pen(kWhite));
      failing(b);
      b.Line(P(2, 2), P(3, 3), b.Pen(kWhite));  // never reached
    };
  };
  // Both ends are looked up before anything is written, so not even the opening lines of the LINE
  // appear. Index 1000 lies far beyond the few points such a drawing holds.
  cases.push_back({"line end point missing: nothing of the line",
                   withBefore([](Builder& b) {
                     b.Line(P(0, 0), P(10, 5), b.Pen(kRed));
                     b.Last<StoredLine>()->end = 1000;
                   }),
                   before, kStatusNoDrawing});
  // The lower bound of the index check: -1 must be refused just like an index that is too large.
  cases.push_back({"line start point missing (negative index)",
                   withBefore([](Builder& b) {
                     b.Line(P(0, 0), P(10, 5), b.Pen(kRed));
                     b.Last<StoredLine>()->start = -1;
                   }),
                   before, kStatusNoDrawing});
  cases.push_back({"circle centre missing: its opening lines",
                   withBefore([](Builder& b) {
                     b.Circle(P(0, 0), 5, 5, b.Pen(kRed));
                     b.Last<StoredArc>()->centre = 1000;
                   }),
                   before + Lines({"0", "CIRCLE", "8", "0"}), kStatusNoDrawing});
  cases.push_back({"ellipse centre missing: its opening lines",
                   withBefore([](Builder& b) {
                     b.Circle(P(0, 0), 5, 4, b.Pen(kRed));
                     b.Last<StoredArc>()->centre = 1000;
                   }),
                   before + Lines({"0", "ELLIPSE", "8", "0"}), kStatusNoDrawing});
  cases.push_back({"arc centre missing: its opening lines",
                   withBefore([](Builder& b) {
                     b.PartialArc(P(0, 0), 5, 5, P(5, 0), P(0, 5), b.Pen(kRed));
                     b.Last<StoredArc>()->centre = 1000;
                   }),
                   before + Lines({"0", "ARC", "8", "0"}), kStatusNoDrawing});
  // The centre is out before the ends are looked up, and the radius comes after them, so the text
  // stops between group 30 and group 40.
  cases.push_back({"arc end point missing: opening lines and centre",
                   withBefore([](Builder& b) {
                     b.PartialArc(P(0, 0), 5, 5, P(5, 0), P(0, 5), b.Pen(kRed));
                     b.Last<StoredArc>()->end = 1000;
                   }),
                   before + Lines({"0", "ARC", "8", "0", "10", "0.000000", "20", "0.000000",
                                   "30", "0.000000"}),
                   kStatusNoDrawing});
  cases.push_back({"text insertion point missing: opening lines and text",
                   withBefore([](Builder& b) {
                     b.Text(P(1, 2), "Hello", 1, 0, kRed, b.Font());
                     b.Last<StoredText>()->insertion = 1000;
                   }),
                   before + Lines({"0", "TEXT", "8", "0", "1", "Hello"}), kStatusNoDrawing});
  // The fourth corner alone is missing, yet no corner is in the file: all four are looked up
  // before the first is written.
  cases.push_back({"polygon corner missing: its opening lines",
                   withBefore([](Builder& b) {
                     b.Polygon(P(0, 0), P(10, 0), P(10, 10), P(0, 10), b.Pen(kRed),
                               b.Brush(kBrushSolid, kRed));
                     b.Last<StoredPolygon>()->corners[3] = 1000;
                   }),
                   before + Lines({"0", "SOLID", "8", "0"}), kStatusNoDrawing});
  return cases;
}

TEST(WriterHeader, BoxHoldsEveryArcCentre) {
  // A reader clips an arc by its centre, which lies off the drawn extents of a partial arc:
  // the box written grows to hold it, so that the file loads again whole. Extents that a
  // reader would not clip against are written as they stand.
  struct Case {
    const char* name;
    VkPoint min, max;
    // The text expected right after the variable's name. It may stop early, as in the second case,
    // which compares x alone.
    std::string minLine, maxLine;
  };
  // In the first case the centre (300, -200) raises the largest x from 10 to 300 and lowers the
  // smallest y from 0 to -200; the other values stay. In the second, the minimum lies above the
  // maximum, which marks a box that holds nothing, and the centre must not change it.
  const Case cases[] = {
      {"usable box grows", P(0, 0, 0), P(10, 10, 0), "10\n0.000000\n20\n-200.000000\n30\n0.000000\n",
       "10\n300.000000\n20\n10.000000\n30\n0.000000\n"},
      {"none stays none", P(1e20f, 1e20f, 1e20f), P(-1e20f, -1e20f, -1e20f),
       "10\n100000002004087734272.000000\n", "10\n-100000002004087734272.000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Drawing drawing;
    Builder b(drawing);
    b.Extents(c.min, c.max);
    b.PartialArc(P(300, -200, 0), 5, 5, P(305, -200, 0), P(300, -195, 0), b.Pen(0x0000FF));
    int32_t status = 0;
    const std::string text = SavedText(drawing, &status);
    ASSERT_EQ(status, kStatusOk);
    EXPECT_NE(text.find("$EXTMIN\n" + c.minLine), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("$EXTMAX\n" + c.maxLine), std::string::npos) << text.substr(0, 200);
  }
}

TEST(WriterEntities, ExactOutputOfEveryCase) {
  for (const EntityCase& c : EntityCases()) {
    SCOPED_TRACE(c.name);
    test::Drawing drawing;
    Builder b(drawing);
    StandardExtents(b);
    c.build(b);
    int32_t status = 0;
    const std::string text = SavedText(drawing, &status);
    EXPECT_EQ(status, c.status);
    // The whole file is compared, so a stray line anywhere fails the case. A failing save must
    // also leave off the closing lines.
    EXPECT_EQ(text, kHeader + kEntitiesOpen + c.entities + (c.status == kStatusOk ? kEnd : ""));
  }
}

TEST(WriterEntities, HeaderCarriesTheExtentsAsTheyStand) {
  test::Drawing drawing;
  Builder b(drawing);
  // The values try the edges of the notation: 1e-7 rounds to zero, negative zero keeps its sign,
  // and 123456.7 and 1e20 print as the floats nearest to them. There are no arcs, so nothing
  // enlarges the box.
  b.Extents(P(-1.25f, 1e-7f, -0.0f), P(123456.7f, 0.0078125f, 1e20f));
  int32_t status = 0;
  const std::string text = SavedText(drawing, &status);
  EXPECT_EQ(status, kStatusOk);
  // 0.0078125 lies halfway between two sixth decimals and goes to the even one, as "%f" does.
  EXPECT_EQ(text, Lines({"0", "SECTION", "2", "HEADER", "9", "$EXTMIN", "10", "-1.250000", "20",
                         "0.000000", "30", "-0.000000", "9", "$EXTMAX", "10",
                         "123456.703125", "20", "0.007812", "30",
                         "100000002004087734272.000000", "0", "ENDSEC"}) +
                      kEntitiesOpen + kEnd);
}

TEST(WriterEntities, FileEndsEveryLineWithCrLf) {
  test::Drawing drawing;
  Builder b(drawing);
  StandardExtents(b);
  b.Line(P(0, 0), P(10, 5), b.Pen(kRed));
  b.Text(P(0, 0), "x\ry", 1, 0, kRed, b.Font());
  test::TempFile file;
  ASSERT_EQ(test::SaveFile(&drawing.d, file.path()), kStatusOk);
  const std::string raw = file.Read();
  EXPECT_EQ(raw.substr(0, 23), "0\r\nSECTION\r\n2\r\nHEADER\r\n");
  // Converting to LF and back must give the same bytes, which fails if a line ends in anything but
  // CR LF.
  EXPECT_EQ(raw, test::ToCrlf(FromCrlf(raw)));
  // The carriage return inside the text is written as "^M" and so cannot be taken for a line end.
  EXPECT_NE(raw.find("\r\nx^My\r\n"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.size() - 19), "0\r\nENDSEC\r\n0\r\nEOF\r\n");
}

// ---- Colour matching ----

TEST(WriterColors, FirstPaletteEntryNearestOrZero) {
  HPALETTE palette = rkCreatePalette(kColorIndexPalette, 256);
  ASSERT_NE(palette, nullptr);
  struct Case {
    uint32_t color;
    // With a palette, a colour that has no exact entry goes to the nearest one: 0x00828282 gives
    // 8.
    int32_t withPalette;
    // Without a palette an exact entry is needed, and anything else gives 0. Black gives 0 too, so
    // 0 alone does not tell a match from a miss.
    int32_t withoutPalette;
  } cases[] = {
      {0x000000FF, 1, 1},      // red stands at 1 and 10
      {0x00FFFFFF, 7, 7},      // white at 7 and 255
      {0x007F7F7F, 8, 8},      // grey at 8 and 9
      {0x00000000, 0, 0},      // black
      {0x00FF0000, 5, 5},      // blue
      {0x01003FFF, 20, 20},    // (255, 63, 0): the highest byte is not compared
      {0xFF00FF00, 3, 3},
      {0x003F004F, 234, 234},  // the one entry off the hue rule, (79, 0, 63)
      {0x000000FE, 1, 0},      // no exact entry: the nearest, or 0 without a palette
      {0x00828282, 8, 0},
      {0x00010101, 0, 0},
      {0x00FEFFFF, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(RgbToColorIndex(c.color, palette), c.withPalette);
    EXPECT_EQ(RgbToColorIndex(c.color, nullptr), c.withoutPalette);
  }
  DeleteObject(palette);
}

TEST(WriterColors, EveryPaletteColorComesBackAsItsFirstIndex) {
  for (int32_t n = 0; n < 256; ++n) {
    // The index may come back smaller than n where a colour stands twice: white at 255 returns as
    // 7. Hence the colours are compared for equality and the index just for not exceeding n.
    const int32_t index = RgbToColorIndex(ColorIndexToRgb(n), nullptr);
    EXPECT_EQ(ColorIndexToRgb(index), ColorIndexToRgb(n)) << n;
    EXPECT_LE(index, n);
  }
}

TEST(WriterColors, TextTakesItsOwnColorAndPolygonItsPen) {
  test::Drawing drawing;
  Builder b(drawing);
  StandardExtents(b);
  b.Text(P(0, 0), "t", 1, 0, 0x00828282, 5);  // no font: height and angle 0
  // Pen and brush differ on purpose: blue is 5 and green would be 3, so the final group 62 shows
  // which of them was used.
  b.Polygon(P(0, 0), P(1, 0), P(1, 1), P(0, 1), b.Pen(kBlue), b.Brush(kBrushSolid, kGreen));
  int32_t status = 0;
  const std::string text = SavedText(drawing, &status);
  EXPECT_EQ(status, kStatusOk);
  EXPECT_NE(text.find("t\n10\n0.000000\n20\n0.000000\n30\n0.000000\n40\n0.000000\n50\n"
                      "0.000000\n62\n8\n0\nSOLID\n"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - kEnd.size() - 5), "62\n5\n" + kEnd);
}

// ---- Formatting ----

TEST(WriterFormat, FixedNotationMatchesPrintfInTheCLocale) {
  CapturedWriter w;
  // Picked for range and rounding: values near half of the sixth decimal, the largest doubles with
  // over 300 digits, 16777217, which a float cannot hold, and 2147483648, which a 32-bit signed
  // integer cannot.
  std::vector<double> values = {0.0, -0.0, 1.5, -1.5, 0.1f, 0.0078125, 0.0000005, 0.0000015,
                                999999.9999995, 1e-7, FLT_MAX, -FLT_MAX, FLT_MIN, DBL_MAX,
                                -DBL_MAX, 16777217.0, 2147483648.0};
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 random(2024);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random numbers spread the values over the whole range of float
    // exponents. Infinities and NaNs turn up as well and are left out below.
    uint32_t bits = random();
    float f;
    memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) values.push_back(f);
  }
  std::vector<char> expected(400);
  for (double v : values) {
    // The reference is the C library's own output, which follows the process locale; this
    // comparison needs one with a decimal point.
    snprintf(expected.data(), expected.size(), "%f", v);
    ASSERT_EQ(WriteFormatted(w.state(), "%f", v), kStatusOk);
    ASSERT_EQ(w.Take(), expected.data()) << v;
  }
}

TEST(WriterFormat, IntegersTextsAndPercent) {
  CapturedWriter w;
  EXPECT_EQ(WriteFormatted(w.state(), "%d|%d|%d|%d|100%%|%s", INT32_MIN, -1, 0, INT32_MAX,
                           "abc"),
            kStatusOk);
  EXPECT_EQ(w.Take(), "-2147483648|-1|0|2147483647|100%|abc");
  // A value longer than the buffer goes out whole, in pieces.
  const std::string longText(3 * kFormatBufferSize + 7, 'x');
  EXPECT_EQ(WriteFormatted(w.state(), "<%s>%f", longText.c_str(), DBL_MAX), kStatusOk);
  std::vector<char> number(400);
  snprintf(number.data(), number.size(), "%f", DBL_MAX);
  EXPECT_EQ(w.Take(), "<" + longText + ">" + number.data());
}

// Texts of every length around the buffer's size are written whole: "1\n", the text in
// caret notation, "\n". The text's byte i lands at buffer offset i + 2, so a line feed at
// 797 or 798 has its caret notation cut by the end of the first buffer.
TEST(WriterFormat, TextsOfAnyLengthAreWrittenWhole) {
  CapturedWriter w;
  for (int32_t length : {0, 1, 796, 797, 798, 799, 800, 801, 1600, 5000}) {
    // Position -1 stands for a text without a line feed. Positions that fall outside the text are
    // skipped.
    for (int32_t position : {-1, 0, 796, 797, 798, 799}) {
      if (position >= length) continue;
      std::string text(length, 'a');
      // Running through the alphabet makes a lost, doubled or swapped piece visible, which a text
      // of equal letters would show by its length at most.
      for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
      std::string expected = text;
      if (position >= 0) {
        text[position] = '\n';
        expected.replace(position, 1, "^J");
      }
      SCOPED_TRACE(testing::Message() << length << " " << position);
      ASSERT_EQ(WriteTextGroup(w.state(), text.c_str()), kStatusOk);
      EXPECT_EQ(w.Take(), "1\n" + expected + "\n");
    }
  }
}

TEST(WriterFormat, LongTextInAFile) {
  test::Drawing drawing;
  Builder b(drawing);
  StandardExtents(b);
  std::string text;
  // A tab at each index ending in 99 gives 30 tabs in 3000 characters, so the escaped text has
  // 3030.
  for (int i = 0; i < 3000; ++i) text += (i % 100 == 99) ? '\t' : static_cast<char>('A' + i % 26);
  b.Text(P(1, 2), text.c_str(), 1, 0, kRed, b.Font());
  int32_t status = 0;
  const std::string saved = SavedText(drawing, &status);
  EXPECT_EQ(status, kStatusOk);
  std::string escaped = text;
  // The search resumes at the caret just inserted. As the replacement holds no tab, the loop moves
  // on and ends when none is left.
  for (size_t i = 0; (i = escaped.find('\t', i)) != std::string::npos;) escaped.replace(i, 1, "^I");
  EXPECT_EQ(saved, kHeader + kEntitiesOpen +
                       Lines({"0", "TEXT", "8", "0", "1", escaped.c_str(), "10", "1.000000", "20",
                              "2.000000", "30", "0.000000", "40", "1.000000", "50", "0.000000",
                              "62", "1"}) +
                       kEnd);
}

TEST(WriterFormat, PointAngleAtTheAxesAndBetween) {
  // The centre's z of 100 differs from that of the points, so the results also show that z plays
  // no part in the angle.
  const VkPoint c = P(5, -5, 100);
  struct Case {
    VkPoint point;
    float degrees;
  } cases[] = {
      {P(6, -5, 0), 0.0f},         {P(5, -4, 0), 90.0f},   {P(4, -5, 0), 180.0f},
      {P(5, -6, 0), 270.0f},       {P(5, -5, 7), 90.0f},   {P(6, -4, 0), 44.994167f},
      {P(4, -4, 0), 135.005829f},  {P(4, -6), 224.994171f}, {P(6, -6), 315.005859f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.point.x << "," << k.point.y);
    const float angle = PointAngle(&c, &k.point);
    // Floats from 32 upwards lie at least 3.8e-6 apart, so for the nonzero angles this tolerance
    // accepts the expected float and no neighbour.
    EXPECT_NEAR(angle, k.degrees, 2e-6);
    EXPECT_GE(angle, 0.0f);
    EXPECT_LE(angle, 360.0f);
  }
  // Just below the positive x axis the angle approaches 6.284 units, 360 degrees.
  const VkPoint below = P(1e6f, -1e-3f);
  const VkPoint origin = P(0, 0);
  EXPECT_NEAR(PointAngle(&origin, &below), 360.0f, 1e-4);
}

// A host that switched the process to a locale with a decimal comma still gets points.
TEST(WriterFormat, ProcessLocaleDoesNotChangeTheFile) {
  test::Drawing drawing;
  Builder b(drawing);
  StandardExtents(b);
  b.Line(P(1.5f, -2.25f), P(3, 4), b.Pen(kRed));
  b.Circle(P(0.5f, 0.5f), 1.5f, 0.75f, b.Pen(kRed));
  // The reference is saved before the locale is switched.
  test::TempFile inC;
  ASSERT_EQ(test::SaveFile(&drawing.d, inC.path()), kStatusOk);

  test::TempFile inLocale;
  int32_t status = 0;
  std::string found;
  {
    test::DecimalCommaLocale locale;
    // Skipping is right here: without such a locale the two saves would agree and prove nothing.
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma could be set";
    found = locale.name();
    status = test::SaveFile(&drawing.d, inLocale.path());
  }

  EXPECT_EQ(status, kStatusOk) << found;
  const std::string text = inLocale.Read();
  EXPECT_EQ(text, inC.Read()) << found;
  // Equality alone would also hold if both files had commas, so a number with its decimal point is
  // looked for as well.
  EXPECT_NE(text.find("\r\n1.500000\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n0.500000\r\n"), std::string::npos);  // the ellipse's ratio
}

// ---- Failures ----

TEST(WriterFailures, NoDrawingNoFile) {
  test::TempFile file;  // a fresh name, no file
  EXPECT_EQ(test::SaveFile(nullptr, file.path()), kStatusNoDrawing);
  // A null drawing is refused before the file is created, so the fresh name must still not exist.
  EXPECT_NE(access(file.path().c_str(), F_OK), 0);
  EXPECT_EQ(fltSave(nullptr), kStatusNoDrawing);
}

TEST(WriterFailures, FileThatCannotBeCreated) {
  test::Drawing drawing;
  const std::string folder = test::TempFile().path() + "-no-such-folder";
  EXPECT_EQ(test::SaveFile(&drawing.d, folder + "/out.dxf"), kStatusCannotCreate);
  EXPECT_EQ(test::SaveFile(&drawing.d, "/"), kStatusCannotCreate);  // a folder
  EXPECT_EQ(WriteDxf(&drawing.d, nullptr), kStatusCannotCreate);
  test::TempFile file;
  // Arms the fault so that the first open from now on fails; zero as the count disarms it. Without
  // the disarming, later saves in the same process could be hit.
  rkFaultFailNth(kRkFaultOpen, 1);
  EXPECT_EQ(test::SaveFile(&drawing.d, file.path()), kStatusCannotCreate);
  rkFaultFailNth(kRkFaultOpen, 0);
  EXPECT_NE(access(file.path().c_str(), F_OK), 0);
}

TEST(WriterFailures, WriterThatCannotOpenLeavesAnEmptyFile) {
  test::Drawing drawing;
  Builder b(drawing);
  b.Line(P(0, 0), P(1, 1), b.Pen(kRed));
  test::TempFile file("old contents");
  vkFaultFailNth(kVkFaultWriterOpen, 1);
  EXPECT_EQ(test::SaveFile(&drawing.d, file.path()), -1);
  vkFaultFailNth(kVkFaultWriterOpen, 0);
  // The file is created, and thereby emptied, before the buffered writer is opened. The old
  // contents are therefore lost even though the save failed.
  EXPECT_EQ(file.Read(), "");
}

// Many lines: the file takes several blocks.
void ManyLines(test::Drawing& drawing, int32_t count) {
  Builder b(drawing);
  StandardExtents(b);
  for (int32_t i = 0; i < count; ++i) {
    b.Line(P(i * 0.5f, -i * 0.25f, i), P(i * 1.5f, i * 2.0f), b.Pen(i % 2 ? kRed : kBlue));
  }
}

// Each rkWrite takes one full block of the buffered writer; whichever of them fails, the
// save reports it and the file holds exactly the blocks before the failure.
TEST(WriterFailures, EveryFailedWriteIsReported) {
  test::Drawing drawing;
  ManyLines(drawing, 250);
  test::TempFile file;
  // A count of zero makes nothing fail but still starts the counting afresh, so the number read
  // below belongs to this one save.
  rkFaultFailNth(kRkFaultWrite, 0);
  ASSERT_EQ(test::SaveFile(&drawing.d, file.path()), kStatusOk);
  const int32_t writes = rkFaultCalls(kRkFaultWrite);
  const std::string whole = FromCrlf(file.Read());
  ASSERT_GT(whole.size(), 8u * kOutputBufferSize);
  // Rounds up: one byte beyond eight full blocks would need nine writes. The size is that of the
  // LF text, because blocks are filled before the line ends become CR LF.
  EXPECT_EQ(writes, static_cast<int32_t>((whole.size() + kOutputBufferSize - 1) / kOutputBufferSize));
  for (int32_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    rkFaultFailNth(kRkFaultWrite, n);
    EXPECT_EQ(test::SaveFile(&drawing.d, file.path()), kStatusCannotCreate);
    EXPECT_EQ(rkFaultCalls(kRkFaultWrite), n);  // nothing more is tried after the failure
    // If write n fails, n - 1 blocks are in the file: none for n = 1, two for n = 3. The cut is
    // made in the LF text and converted afterwards, since that is how the blocks were divided.
    EXPECT_EQ(file.Read(), test::ToCrlf(whole.substr(0, static_cast<size_t>(n - 1) * kOutputBufferSize)));
  }
  rkFaultFailNth(kRkFaultWrite, 0);
}

TEST(WriterFailures, FailedCloseIsReported) {
  test::Drawing drawing;
  ManyLines(drawing, 3);
  test::TempFile file;
  ASSERT_EQ(test::SaveFile(&drawing.d, file.path()), kStatusOk);
  const std::string whole = file.Read();
  rkFaultFailNth(kRkFaultClose, 1);
  EXPECT_EQ(test::SaveFile(&drawing.d, file.path()), kStatusCannotCreate);
  rkFaultFailNth(kRkFaultClose, 0);
  // All blocks were written before the close failed, so the contents are complete and the status
  // is the sole sign of trouble.
  EXPECT_EQ(file.Read(), whole);
  // A failure found earlier is the one reported.
  test::Drawing broken;
  Builder b(broken);
  b.Line(P(0, 0), P(1, 1), b.Pen(kRed));
  b.Last<StoredLine>()->end = 99;
  // Two failures in one save: the missing end point comes first and the close fails after it. The
  // status must be that of the missing point.
  rkFaultFailNth(kRkFaultClose, 1);
  EXPECT_EQ(test::SaveFile(&broken.d, file.path()), kStatusNoDrawing);
  rkFaultFailNth(kRkFaultClose, 0);
}

TEST(WriterFailures, FullDisk) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Here the error cannot appear until the last flush, so the save must not ignore the result of
  // closing the writer. The large drawing below meets it while blocks are still being written.
  test::Drawing small;  // all of it is still buffered when the writer closes
  EXPECT_EQ(test::SaveFile(&small.d, "/dev/full"), kStatusCannotCreate);
  test::Drawing large;
  ManyLines(large, 250);
  EXPECT_EQ(test::SaveFile(&large.d, "/dev/full"), kStatusCannotCreate);
}

// ---- Saves side by side ----

TEST(WriterThreads, ConcurrentSavesGiveTheSameBytes) {
  constexpr int32_t kThreads = 8;
  std::vector<std::unique_ptr<test::Drawing>> drawings;
  std::vector<std::string> expected;
  for (int32_t t = 0; t < kThreads; ++t) {
    drawings.push_back(std::make_unique<test::Drawing>());
    Builder b(*drawings.back());
    b.Extents(P(-t, -t), P(1000.0f + t, 1000.0f + t));
    for (int32_t i = 0; i < 400; ++i) {
      // Each drawing has its own range of x, starting at t * 1000, and its own extents and radii.
      // Bytes that leaked from one save into another would therefore show.
      const float x = t * 1000.0f + i * 0.125f;
      b.Line(P(x, i), P(x + 1, i + 1, t), b.Pen(i % 3 ? kRed : kGreen));
      b.Circle(P(x, -i), 1.0f + t, 0.5f + t, b.Pen(kBlue));
      b.PartialArc(P(x, i), 2, 2, P(x + 2, i), P(x, i - 2.0f), b.Pen(kWhite));
      b.Text(P(x, 0), i % 2 ? "even\todd" : "thread text", 1.0f + t, i, kGreen, b.Font());
    }
    test::TempFile file;
    // Saved one after another before a thread starts; these files are the reference for the
    // concurrent saves.
    EXPECT_EQ(test::SaveFile(&drawings.back()->d, file.path()), kStatusOk);
    expected.push_back(file.Read());
  }
  // Sized in advance, with slot t * 3 + round belonging to one thread and round. No two threads
  // touch the same element and nothing is reallocated, so no lock is needed.
  std::vector<std::string> got(kThreads * 3);
  std::vector<int32_t> status(kThreads * 3, 0);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing t; the rest is taken by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int32_t round = 0; round < 3; ++round) {
        test::TempFile file;
        status[t * 3 + round] = test::SaveFile(&drawings[t]->d, file.path());
        got[t * 3 + round] = file.Read();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t i = 0; i < kThreads * 3; ++i) {
    EXPECT_EQ(status[i], kStatusOk) << i;
    // Compares inside EXPECT_TRUE so that a difference does not print two whole files. Slot i
    // belongs to drawing i / 3: slot 7 is the second save of drawing 2.
    EXPECT_TRUE(got[i] == expected[i / 3]) << "save " << i << " differs";
  }
}

// ---- Other DXF readers ----

// A drawing with every entity the writer knows, and how many of each it writes.
void EveryEntity(test::Drawing& drawing, std::map<std::string, int>* counts) {
  Builder b(drawing);
  b.Extents(P(-20, -20, 0), P(40, 40, 1));
  b.Line(P(0, 0), P(10, 5), b.Pen(kRed));
  b.Line(P(1, 1, 1), P(2, 3, 0), b.Pen(0x00123456));
  // Equal ends, so this call counts as the POINT and not as a third LINE. The counts at the end
  // are kept by hand and must follow any change to these calls.
  b.Line(P(7, 7), P(7, 7), b.Pen(kWhite));
  b.Circle(P(5, 5), 3, 3, b.Pen(kGreen));
  b.Circle(P(0, 0), 5, 2.5f, b.Pen(kBlue));
  b.Circle(P(0, 0), 2.5f, 5, b.Pen(kBlue));
  b.PartialArc(P(0, 0), 10, 10, P(10, 10), P(-10, 0), b.Pen(kRed));
  b.PartialArc(P(3, 3), 4, 4, P(3, -1), P(7, 3), b.Pen(kRed));
  b.Text(P(1, 2), "Hello", 2.5f, 90, kGreen, b.Font());
  b.Text(P(1, 8), "tab\there^caret", 1, -30, kRed, b.Font());
  b.Polygon(P(0, 0), P(10, 0), P(10, 10), P(0, 10), b.Pen(kRed), b.Brush(kBrushSolid, kRed));
  b.Polygon(P(0, 0, 1), P(10, 0, 1), P(10, 10, 0), P(0, 10, 0), b.Pen(kRed),
            b.Brush(kBrushHollow, 0));
  *counts = {{"LINE", 2}, {"POINT", 1}, {"CIRCLE", 1}, {"ELLIPSE", 2}, {"ARC", 2},
             {"TEXT", 2}, {"SOLID", 1}, {"3DFACE", 1}};
}

// Prints the number of audit errors, then the kinds in sorted order with their counts, then the
// texts. The test compares this output whole, so a change to a print needs the same change there.
constexpr char kEzdxfCheck[] = R"(
import collections, sys
import ezdxf
doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
print("errors", len(auditor.errors))
for kind, n in sorted(collections.Counter(e.dxftype() for e in doc.modelspace()).items()):
    print(kind, n)
for e in doc.modelspace().query("TEXT"):
    print("text", repr(e.dxf.text))
)";

TEST(WriterInterop, EzdxfReadsAndAuditsOurFile) {
  std::string python;
  std::string out;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    // Tries the import itself, so a Python without ezdxf is passed over just like a missing one.
    if (RunProgram({candidate, "-c", "import ezdxf"}, &out) == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty()) GTEST_SKIP() << "python3 with ezdxf is not installed";
  test::Drawing drawing;
  std::map<std::string, int> counts;
  EveryEntity(drawing, &counts);
  test::TempFile file;
  ASSERT_EQ(test::SaveFile(&drawing.d, file.path()), kStatusOk);
  ASSERT_EQ(RunProgram({python, "-c", kEzdxfCheck, file.path()}, &out), 0) << out;
  std::string expected = "errors 0\n";
  // The map runs through its keys in the order Python's sorted gives for these names, with 3DFACE
  // first, so the lines match without sorting.
  for (const auto& [kind, n] : counts) expected += kind + " " + std::to_string(n) + "\n";
  expected += "text 'Hello'\ntext 'tab^Ihere^caret'\n";
  // The output includes stderr, so a warning printed by the library would make the comparison fail
  // too.
  EXPECT_EQ(out, expected);
}

TEST(WriterInterop, OgrinfoReadsOurFile) {
  std::string out;
  if (RunProgram({"ogrinfo", "--version"}, &out) != 0) GTEST_SKIP() << "ogrinfo is not installed";
  test::Drawing drawing;
  std::map<std::string, int> counts;
  EveryEntity(drawing, &counts);
  test::TempFile file;
  ASSERT_EQ(test::SaveFile(&drawing.d, file.path()), kStatusOk);
  // Opens the file read-only and lists the features of all layers; the loop below counts from this
  // listing.
  ASSERT_EQ(RunProgram({"ogrinfo", "-ro", "-al", file.path()}, &out), 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  std::map<std::string, int> geometries;
  int features = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("OGRFeature(", 0) == 0) ++features;
    for (const char* kind : {"LINESTRING", "POINT", "POLYGON"}) {
      // Matches at the start of the line, with the two-space indent and the blank after the kind,
      // so "POINT" cannot be found inside another word.
      if (line.rfind(std::string("  ") + kind + " ", 0) == 0) ++geometries[kind];
    }
  }
  int written = 0;
  for (const auto& entry : counts) written += entry.second;
  // One feature for each entity written: an entity that the reader dropped or split would change
  // the sum.
  EXPECT_EQ(features, written);
  // Lines, circles, ellipses and arcs are line strings; points and texts points; faces polygons.
  EXPECT_EQ(geometries["LINESTRING"],
            counts["LINE"] + counts["CIRCLE"] + counts["ELLIPSE"] + counts["ARC"]);
  EXPECT_EQ(geometries["POINT"], counts["POINT"] + counts["TEXT"]);
  EXPECT_EQ(geometries["POLYGON"], counts["SOLID"] + counts["3DFACE"]);
}

}  // namespace
