// The four payload kinds of a frame entry: text form and parsers.
#include <stdexcept>
#include <string_view>

#include "text_fields.h"
#include "vantrel/common/data_frame.h"

namespace vantrel::data_frame {

using detail::FormatBool;
using detail::FormatFloat;
using detail::ParseFloat;

namespace {

// The fields after `tag` (which includes its ";"), or the header error.
std::string_view FieldsAfter(const std::string& data, std::string_view tag, const char* header_error) {
  // Returns a view into data itself, so data must outlive it.
  if (std::string_view(data).substr(0, tag.size()) != tag) throw std::invalid_argument(header_error);
  return std::string_view(data).substr(tag.size());
}

}  // namespace

// E.g. x 0.5, y -1, sprint on, touch off, value 0 give "JOY;0.500000,-1.000000,T,F,0.000000".
std::string JoystickFrame::ToString() const {
  return "JOY;" + FormatFloat(x) + "," + FormatFloat(y) + "," + FormatBool(sprint) + "," + FormatBool(touch) +
         "," + FormatFloat(value);
}

std::shared_ptr<JoystickFrame> JoystickFrame::FromString(const std::string& data) {
  const auto pieces = detail::SplitAll(FieldsAfter(data, "JOY;", "Invalid Joystick header"), ',');
  // Exactly five pieces: a trailing comma makes six and is rejected.
  if (pieces.size() != 5) throw std::invalid_argument("Invalid Joystick string");
  auto frame = std::make_shared<JoystickFrame>();
  // Last field first: the last faulty field decides the error.
  frame->value = ParseFloat(pieces[4]);
  frame->touch = ParseTFBool(pieces[3]);
  frame->sprint = ParseTFBool(pieces[2]);
  frame->y = ParseFloat(pieces[1]);
  frame->x = ParseFloat(pieces[0]);
  return frame;
}

std::string TriggerFrame::ToString() const {
  return "TRIG;" + FormatFloat(value1) + "," + FormatFloat(value2) + "," + FormatBool(flag1) + "," +
         FormatBool(flag2);
}

std::shared_ptr<TriggerFrame> TriggerFrame::FromString(const std::string& data) {
  const auto pieces = detail::SplitAll(FieldsAfter(data, "TRIG;", "Invalid Trigger header"), ',');
  // Four pieces, read last to first like the joystick fields.
  if (pieces.size() != 4) throw std::invalid_argument("Invalid Trigger string");
  auto frame = std::make_shared<TriggerFrame>();
  frame->flag2 = ParseTFBool(pieces[3]);
  frame->flag1 = ParseTFBool(pieces[2]);
  frame->value2 = ParseFloat(pieces[1]);
  frame->value1 = ParseFloat(pieces[0]);
  return frame;
}

std::string ButtonFrame::ToString() const {
  return std::string("BUT;") + FormatBool(flag1) + "," + FormatBool(flag2);
}

std::shared_ptr<ButtonFrame> ButtonFrame::FromString(const std::string& data) {
  const auto pieces = detail::SplitAll(FieldsAfter(data, "BUT;", "Invalid Button header"), ',');
  // Two pieces: "BUT;T" alone is one piece and fails.
  if (pieces.size() != 2) throw std::invalid_argument("Invalid Button string");
  auto frame = std::make_shared<ButtonFrame>();
  frame->flag2 = ParseTFBool(pieces[1]);
  frame->flag1 = ParseTFBool(pieces[0]);
  return frame;
}

// Copies the 3x4 array element by element into matrix.
PoseFrame::PoseFrame(const float (&m)[3][4]) {
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) matrix[row][col] = m[row][col];
  }
}

// Row-major: index i is row i / 4, column i % 4, so i = 6 is matrix[1][2]; twelve values joined by
// eleven commas.
std::string PoseFrame::ToString() const {
  std::string text = "POSE;";
  for (int i = 0; i < 12; ++i) {
    if (i > 0) text += ',';
    text += FormatFloat(matrix[i / 4][i % 4]);
  }
  return text;
}

// Unlike the other payloads this does not use SplitAll, and every number error, out_of_range
// included, is rethrown as invalid_argument with one message.
std::shared_ptr<PoseFrame> PoseFrame::FromString(const std::string& data) {
  std::string_view rest = FieldsAfter(data, "POSE;", "Invalid Pose header");
  auto frame = std::make_shared<PoseFrame>();
  int count = 0;
  // Pieces end at each ","; an empty piece between commas counts, an empty tail does not.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string piece(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Checked before the piece is parsed, so a thirteenth value is reported as too many even when
    // it is not a number.
    if (count == 12) throw std::invalid_argument("Too many elements in Pose string");
    try {
      frame->matrix[count / 4][count % 4] = ParseFloat(piece);
    } catch (const std::exception&) {
      throw std::invalid_argument("Invalid float in Pose string");
    }
    ++count;
  }
  // Also catches "POSE;" with nothing after it, where count stays 0.
  if (count < 12) throw std::invalid_argument("Pose string must have exactly 12 floats");
  return frame;
}

}  // namespace vantrel::data_frame
