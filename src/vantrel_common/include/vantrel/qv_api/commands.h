// Request texts of the sensor protocol and the parsers of its replies. Pure functions on
// caller-supplied buffers and records: no state, no locking; only a refused request is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/qv_api/records.h"

namespace QV_API {

// Fixed requests, written like a bounded formatted print: cut to fit, always NUL-terminated
// (nothing is written for a null buffer or size 0). Booleans are written "true"/"false".
void PackGetBootMode(char* buffer, size_t size);   // "GET bootmode\n"
void PackGetCurve(char* buffer, size_t size);      // "GET curve\n"
void PackGetProfiles(char* buffer, size_t size);   // "GET profiles\n"
// The Set packers and the file packers refuse a text field or file name holding ',', CR or LF
// (and file data holding CR or LF): they log an error, write an empty text and return 1.
int PackSetBootMode(char* buffer, size_t size, const BootMode& mode);
int PackSetCurve(char* buffer, size_t size, const CurveData& curve);
int PackSetProfiles(char* buffer, size_t size, const ProfileData& profile);
// "SET stream <on>,<WIRED|GATT>,<on && third>\n"
void PackSetStream(char* buffer, size_t size, bool on, bool wired, bool third);
// "GET device <a>,<b>" without a line end.
void PackGetDevice(char* buffer, size_t size, const char* a, const char* b);

// File requests replace the vector's contents. The name travels cut before its first '.'.
void PackGetFilesystem(std::vector<uint8_t>& out);
int PackReadFile(std::vector<uint8_t>& out, const std::string& name);
int PackReadNextFile(std::vector<uint8_t>& out, const std::string& name);
int PackWriteFile(std::vector<uint8_t>& out, const std::string& name, const std::string& data);
int PackWriteNextFile(std::vector<uint8_t>& out, const std::string& name, const std::string& data);

// The name up to (not including) its first '.'; the whole name when it has none.
std::string CutFileName(const std::string& name);

// Parsers take a NUL-terminated reply and return 0 on success, 1 on failure (the record is
// then partly filled and must not be used). A text field longer than its record field is
// refused (1), never cut into a neighbour. Trailing CR and LF are stripped from text fields; a
// field of line ends only is refused like an empty one.
int UnpackBootMode(const char* reply, BootMode* out);
int UnpackCurve(const char* reply, CurveData* out);
// A weight, incline or shaft diameter that is not a finite number ("inf", "nan") reads as 0.
int UnpackProfile(const char* reply, ProfileData* out);
int UnpackDeviceData(const char* reply, DeviceData* out);
int UnpackStreamSample(const char* reply, StreamSample* out);

// The code of the first reply word found as a substring, in code order; ERR_COMM when none.
DeviceReplyCode ParseReplyCode(const char* reply);

// The reply to "GET filesystem": a text starting with '#' (blanks and line ends before it
// skipped) lists no files; otherwise every comma piece, trimmed of blanks and line ends, must be
// a file name ("<name>.<extension>" of letters, digits, '_' and '-', at most 31 characters).
// True with the names when the text is a listing; false (names emptied) for anything else: a
// status word, an empty text, another command's reply, a listing cut inside a name.
bool ParseFileListing(std::string_view reply, std::vector<std::string>* names);

// True when the text, trimmed of blanks and line ends, is exactly one of the error words
// ("ERR_PARAM" ... "ERR_RENAME"): the sensor refused the request.
bool IsErrorWord(std::string_view reply);

// 0 when the text is a data line (four comma-closed fields of digits and dots, blanks and
// line ends anywhere), 1 otherwise.
int IsStreamDataLine(const char* text);

}  // namespace QV_API
