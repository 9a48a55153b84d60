// The records that cross the sensor protocol, the reply codes and the sprint-button codes.
// Plain structures, copied bytewise into command payloads and out of replies.
#pragma once

#include <cstdint>

namespace QV_API {

// The result of a sensor command. The enumerator names are the sensor's own reply words.
// Transports return only OK and ERR_COMM.
enum DeviceReplyCode : int {
  OK = 0,
  ERR_PARAM = 1,
  ERR_API = 2,
  ERR_COMM = 3,
  ERR_FILE = 4,
  ERR_FS_OPEN = 5,
  ERR_SHORT_WRITE = 6,
  ERR_RENAME = 7,
};

// The sensor's speed curve, in the field order of "SET curve".
struct CurveData {
  int32_t sprintmode;    // SprintMode: 0 None, 1 Hold, 2 Toggle
  int32_t sprintbutton;  // the sensor's button code (SprintButtonCode)
  bool invertyaxis;
  int32_t deadzone;
  int32_t sprintthreshold;
  float maxpulses;  // pulse rate at the end of the curve
  int32_t y1, y2, y3, y4, y5;  // joystick values 0..32767 of the five inner points
  int32_t reversemode;  // 0 Full Speed, 1 Linear Ramp, 2 Mirrored Curve, 3 none (program's marker), 4 Off
  int32_t position;     // position in the program's curve list
  char curvename[16];
};

// A user and treadmill profile.
struct ProfileData {
  int32_t id;
  char name[16];
  float weight;         // kg when metric, else lb
  float incline;        // percent
  float shaftdiameter;  // cm when metric, else inches
  int32_t nummagnets;
  bool metric;
};

// "GATT" (works with this program) or "XINPUT", and a second text kept as read.
struct BootMode {
  char mode[10];
  char param[10];
};

// The answer to "GET device", as far as it is used.
struct DeviceData {
  char mac[18];
  bool valid;
  char firmwareVersion[16];  // major.minor.patch
  char firmwareSha[8];
  char hardwareVersion[4];  // "HW1": no reverse mode
  char mode[8];             // current boot mode
};

// One parsed data line of the stream.
struct StreamSample {
  int32_t joystick;
  bool sprint;
  float pulses;     // current pulse rate
  float rotations;  // cumulative shaft revolutions
};

// The sensor's code of a sprint button by GamepadButton index (0 LB/L1 .. 7 Y); 0 for an
// index outside 0..7.
int32_t SprintButtonCode(int gamepad_button);

// The GamepadButton index of a sensor button code; -1 for a code not in the table.
int SprintButtonIndex(int32_t code);

}  // namespace QV_API
