// Frames of the main channel between program and driver, and their one-line text form:
//   <FRAME://STAMP:ms|DEVICE:d|MAC:m|DAT1:a|DAT2:b|VALID:T|RESET:F|name:TAG;f1,f2,...|>
// Header texts must not contain "|"; entry names must contain neither "|" nor ":".
// Parsing is defensive: a bad line throws std::invalid_argument (or std::out_of_range for an
// out-of-range number) with a fixed message and never yields a partial frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace vantrel::data_frame {

// One entry's payload; the concrete kind is told apart by its dynamic type.
struct Data {
  virtual ~Data() = default;
  // The payload text including its tag, e.g. "BUT;T,F".
  virtual std::string ToString() const = 0;
};

struct JoystickFrame : Data {
  float x = 0.0f;
  float y = 0.0f;
  bool sprint = false;
  bool touch = false;
  float value = 0.0f;

  std::string ToString() const override;  // "JOY;x,y,sprint,touch,value"
  static std::shared_ptr<JoystickFrame> FromString(const std::string& data);
};

struct TriggerFrame : Data {
  float value1 = 0.0f;
  float value2 = 0.0f;
  bool flag1 = false;
  bool flag2 = false;

  std::string ToString() const override;  // "TRIG;value1,value2,flag1,flag2"
  static std::shared_ptr<TriggerFrame> FromString(const std::string& data);
};

struct ButtonFrame : Data {
  bool flag1 = false;
  bool flag2 = false;

  std::string ToString() const override;  // "BUT;flag1,flag2"
  static std::shared_ptr<ButtonFrame> FromString(const std::string& data);
};

// Row-major 3x4 pose: rotation in the first three columns, translation in the fourth.
struct PoseFrame : Data {
  float matrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

  PoseFrame() = default;
  explicit PoseFrame(const float (&m)[3][4]);

  std::string ToString() const override;  // "POSE;" and 12 values row by row
  static std::shared_ptr<PoseFrame> FromString(const std::string& data);
};

struct DataFrame {
  int64_t stamp = 0;  // 100-ns ticks since 1970-01-01 UTC; the line carries milliseconds
  std::string data1;
  std::string data2;
  std::string device;
  std::string mac;
  std::unordered_map<std::string, std::shared_ptr<Data>> entries;
  bool valid = false;
  bool reset = false;

  std::string ToString() const;
  static DataFrame FromString(const std::string& line);
};

// Exactly "T" is true and "F" false; anything else throws std::invalid_argument
// "Invalid bool string".
bool ParseTFBool(const std::string& text);

}  // namespace vantrel::data_frame
