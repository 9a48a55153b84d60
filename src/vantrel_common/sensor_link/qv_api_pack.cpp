// Request texts of the sensor protocol.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vantrel/common/logger.h"
#include "vantrel/qv_api/commands.h"

namespace QV_API {
namespace {

// A ',' would shift the sensor's fields, a CR or LF would end the request early and start
// another one.
bool SafeField(std::string_view text) { return text.find_first_of(",\r\n") == std::string_view::npos; }

// The text of a fixed-size field up to its NUL (or its end).
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

int Refuse(const char* request, char* buffer, size_t size) {
  vantrel::GetLogger()->error("Refused to send {}: a text field holds ',', CR or LF", request);
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return 1;
}

int Refuse(const char* request, std::vector<uint8_t>& out) {
  vantrel::GetLogger()->error("Refused to send {}: the file name or data holds ',', CR or LF", request);
  out.clear();
  return 1;
}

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
int PackSetBootMode(char* buffer, size_t size, const BootMode& mode) {
  if (!SafeField(FieldText(mode.mode)) || !SafeField(FieldText(mode.param))) return Refuse("SET bootmode", buffer, size);
  Print(buffer, size, "SET bootmode %.*s,%.*s\n", static_cast<int>(sizeof mode.mode), mode.mode,
        static_cast<int>(sizeof mode.param), mode.param);
  return 0;
}

int PackSetCurve(char* buffer, size_t size, const CurveData& c) {
  if (!SafeField(FieldText(c.curvename))) return Refuse("SET curve", buffer, size);
  Print(buffer, size, "SET curve %d,%d,%s,%d,%d,%.2f,%d,%d,%d,%d,%d,%d,%d,%.*s\n", c.sprintmode, c.sprintbutton,
        BoolText(c.invertyaxis), c.deadzone, c.sprintthreshold, static_cast<double>(c.maxpulses), c.y1, c.y2, c.y3,
        c.y4, c.y5, c.reversemode, c.position, static_cast<int>(sizeof c.curvename), c.curvename);
  return 0;
}

int PackSetProfiles(char* buffer, size_t size, const ProfileData& p) {
  if (!SafeField(FieldText(p.name))) return Refuse("SET profiles", buffer, size);
  Print(buffer, size, "SET profiles %d,%.*s,%.2f,%.2f,%.2f,%d,%s\n", p.id, static_cast<int>(sizeof p.name), p.name,
        static_cast<double>(p.weight), static_cast<double>(p.incline), static_cast<double>(p.shaftdiameter),
        p.nummagnets, BoolText(p.metric));
  return 0;
}

void PackSetStream(char* buffer, size_t size, bool on, bool wired, bool third) {
  Print(buffer, size, "SET stream %s,%s,%s\n", BoolText(on), wired ? "WIRED" : "GATT", BoolText(on && third));
}

void PackGetDevice(char* buffer, size_t size, const char* a, const char* b) {
  Print(buffer, size, "GET device %s,%s", a != nullptr ? a : "", b != nullptr ? b : "");
}

std::string CutFileName(const std::string& name) { return name.substr(0, name.find('.')); }

void PackGetFilesystem(std::vector<uint8_t>& out) { Assign(out, "GET filesystem\n"); }

namespace {

// "<verb> filesystem <name>[,<data>]\n" with the name cut before its first '.'; refused when
// the name holds ',', CR or LF or the data holds CR or LF.
int PackFileRequest(std::vector<uint8_t>& out, const char* verb, const std::string& name, const std::string* data) {
  const std::string cut = CutFileName(name);
  const std::string request = std::string(verb) + " filesystem";
  if (!SafeField(cut) || (data != nullptr && data->find_first_of("\r\n") != std::string::npos)) {
    return Refuse(request.c_str(), out);
  }
  Assign(out, request + " " + cut + (data != nullptr ? "," + *data : std::string()) + "\n");
  return 0;
}

}  // namespace

int PackReadFile(std::vector<uint8_t>& out, const std::string& name) {
  return PackFileRequest(out, "READ", name, nullptr);
}

int PackReadNextFile(std::vector<uint8_t>& out, const std::string& name) {
  return PackFileRequest(out, "RNEXT", name, nullptr);
}

int PackWriteFile(std::vector<uint8_t>& out, const std::string& name, const std::string& data) {
  return PackFileRequest(out, "WRITE", name, &data);
}

int PackWriteNextFile(std::vector<uint8_t>& out, const std::string& name, const std::string& data) {
  return PackFileRequest(out, "WNEXT", name, &data);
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
