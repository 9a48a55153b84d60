// Error kinds, the error reporter and the catch ladder that entry points and workers end in.
#pragma once

#include <string>

namespace vantrel {

class LogRateLimiter;

// A report's message is logged and thrown with control characters escaped and cut to this many
// bytes (EscapeForLog), so an error carrying outside text stays one short line.
inline constexpr size_t kMaxReportMessageBytes = 1024;

enum ErrorType : int {
  RuntimeError = 0,
  InvalidArgument = 1,
  OutOfRange = 2,
  LogicError = 3,
  DomainError = 4,
  LengthError = 5,
  OverflowError = 6,
  UnderflowError = 7,
};

// "[Kind] message [file:line function]" (location only when file is non-null), logged at
// error level literally, then thrown as the kind's standard exception. Unknown kinds are
// RuntimeError. With a `limiter`, reports of this site repeated within its interval are held
// back from the log (LogLimited, keyed by the site); the report is thrown all the same.
[[noreturn]] void LogAndThrow(const std::string& message, int type, const char* file, int line,
                              const char* function, LogRateLimiter* limiter = nullptr);

// The report text LogAndThrow logs and throws.
std::string FormatErrorReport(const std::string& message, int type, const char* file, int line,
                              const char* function);

// The catch ladder: call only inside a catch handler. Maps the exception being handled to its
// ErrorType (anything not derived from std::exception becomes "Unknown exception caught") and
// hands it to LogAndThrow with the site's location.
[[noreturn]] void CatchLadder(const char* file, int line, const char* function,
                              LogRateLimiter* limiter = nullptr);

// Runs `body` inside a catch ladder and swallows what the ladder rethrows, for a worker that
// must carry on after an error has been logged. Returns false when the body threw.
template <class Body>
bool RunLogged(const char* file, int line, const char* function, Body&& body, LogRateLimiter* limiter = nullptr) {
  try {
    try {
      body();
      return true;
    } catch (...) {
      CatchLadder(file, line, function, limiter);
    }
  } catch (...) {
    return false;
  }
}

}  // namespace vantrel

// `try { ... } VANTREL_CATCH_LADDER("RunThread")`
#define VANTREL_CATCH_LADDER(function) \
  catch (...) {                        \
    ::vantrel::CatchLadder(__FILE__, __LINE__, function); \
  }

// The same ladder for a site that outside input can make fail on every message: repeated
// reports go through `limiter` (a LogRateLimiter&).
#define VANTREL_CATCH_LADDER_LIMITED(function, limiter)               \
  catch (...) {                                                        \
    ::vantrel::CatchLadder(__FILE__, __LINE__, function, &(limiter)); \
  }
