// Loading in a chosen drawing mode from a test.
#pragma once
#include <string>

namespace test {

// Sets DXFFLT_DRAW for the life of the object ("" or null unsets it) and puts the old
// value back.
class DrawModeScope {
 public:
  explicit DrawModeScope(const char* value);
  ~DrawModeScope();
  DrawModeScope(const DrawModeScope&) = delete;
  DrawModeScope& operator=(const DrawModeScope&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace test
