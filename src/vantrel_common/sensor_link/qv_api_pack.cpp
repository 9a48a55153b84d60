// Request texts of the sensor protocol.
#include <cstdio>
#include <cstring>

#include "vantrel/qv_api/commands.h"

namespace QV_API {
namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

// Bounded print that tolerates a null buffer or a zero size.
template <class... Args>
void Print(char* buffer, size_t size, const char* format, Args... args) {
  if (buffer == nullptr || size == 0) return;
  std::snprintf(buffer, size, format, args...);
}

void Assign(std::vector<uint8_t>& out, const std::string& text) { out.assign(text.begin(), text.end()); }

}  // namespace

void PackGetBootMode(char* buffer, size_t size) { Print(buffer, size, "%s", "GET bootmode\n"); }

void PackGetCurve(char* buffer, size_t size) { Print(buffer, size, "%s", "GET curve\n"); }

void PackGetProfiles(char* buffer, size_t size) { Print(buffer, size, "%s", "GET profiles\n"); }

// Text fields are printed with their array size as precision, so a record whose field lacks
// its NUL is never read past its end.
void PackSetBootMode(char* buffer, size_t size, const BootMode& mode) {
  Print(buffer, size, "SET bootmode %.*s,%.*s\n", static_cast<int>(sizeof mode.mode), mode.mode,
        static_cast<int>(sizeof mode.param), mode.param);
}

void PackSetCurve(char* buffer, size_t size, const CurveData& c) {
  Print(buffer, size, "SET curve %d,%d,%s,%d,%d,%.2f,%d,%d,%d,%d,%d,%d,%d,%.*s\n", c.sprintmode, c.sprintbutton,
        BoolText(c.invertyaxis), c.deadzone, c.sprintthreshold, static_cast<double>(c.maxpulses), c.y1, c.y2, c.y3,
        c.y4, c.y5, c.reversemode, c.position, static_cast<int>(sizeof c.curvename), c.curvename);
}

void PackSetProfiles(char* buffer, size_t size, const ProfileData& p) {
  Print(buffer, size, "SET profiles %d,%.*s,%.2f,%.2f,%.2f,%d,%s\n", p.id, static_cast<int>(sizeof p.name), p.name,
        static_cast<double>(p.weight), static_cast<double>(p.incline), static_cast<double>(p.shaftdiameter),
        p.nummagnets, BoolText(p.metric));
}

void PackSetStream(char* buffer, size_t size, bool on, bool wired, bool third) {
  Print(buffer, size, "SET stream %s,%s,%s\n", BoolText(on), wired ? "WIRED" : "GATT", BoolText(on && third));
}

void PackGetDevice(char* buffer, size_t size, const char* a, const char* b) {
  Print(buffer, size, "GET device %s,%s", a != nullptr ? a : "", b != nullptr ? b : "");
}

std::string CutFileName(const std::string& name) { return name.substr(0, name.find('.')); }

void PackGetFilesystem(std::vector<uint8_t>& out) { Assign(out, "GET filesystem\n"); }

void PackReadFile(std::vector<uint8_t>& out, const std::string& name) {
  Assign(out, "READ filesystem " + CutFileName(name) + "\n");
}

void PackReadNextFile(std::vector<uint8_t>& out, const std::string& name) {
  Assign(out, "RNEXT filesystem " + CutFileName(name) + "\n");
}

void PackWriteFile(std::vector<uint8_t>& out, const std::string& name, const std::string& data) {
  Assign(out, "WRITE filesystem " + CutFileName(name) + "," + data + "\n");
}

void PackWriteNextFile(std::vector<uint8_t>& out, const std::string& name, const std::string& data) {
  Assign(out, "WNEXT filesystem " + CutFileName(name) + "," + data + "\n");
}

int32_t SprintButtonCode(int gamepad_button) {
  static constexpr int32_t kCodes[] = {64, 128, 8192, 16384, 1, 2, 8, 16};
  if (gamepad_button < 0 || gamepad_button >= static_cast<int>(std::size(kCodes))) return 0;
  return kCodes[gamepad_button];
}

int SprintButtonIndex(int32_t code) {
  for (int i = 0; i < 8; ++i) {
    if (SprintButtonCode(i) == code) return i;
  }
  return -1;
}

}  // namespace QV_API
