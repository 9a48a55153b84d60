/*
 * Turns a caught exception into a logged report and a new standard exception. CatchLadder, run
 * inside a catch block, rethrows the current exception to learn its type and passes its message
 * with a kind code to LogAndThrow. LogAndThrow builds the report with FormatErrorReport, logs it
 * at error level when a logger exists, and throws the standard exception matching the kind, with
 * the report as its text.
 */
#include "vantrel/common/error_reporter.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

#include "vantrel/common/logger.h"

namespace vantrel {
namespace {

// Unknown codes print as "RuntimeError", the same type LogAndThrow throws for them.
const char* KindText(int type) {
  switch (type) {
    case InvalidArgument: return "InvalidArgument";
    case OutOfRange: return "OutOfRange";
    case LogicError: return "LogicError";
    case DomainError: return "DomainError";
    case LengthError: return "LengthError";
    case OverflowError: return "OverflowError";
    case UnderflowError: return "UnderflowError";
    default: return "RuntimeError";
  }
}

}  // namespace

// E.g. "[OutOfRange] bad value [frame.cpp:42 Parse]"; the message is escaped with a byte limit,
// and without a file the site bracket is left out.
std::string FormatErrorReport(const std::string& message, int type, const char* file, int line,
                              const char* function) {
  std::string report = "[";
  report += KindText(type);
  report += "] ";
  report += EscapeForLog(message, kMaxReportMessageBytes);
  if (file != nullptr) {
    report += " [";
    report += file;
    report += ":";
    report += std::to_string(line);
    report += " ";
    if (function != nullptr) report += function;
    report += "]";
  }
  return report;
}

void LogAndThrow(const std::string& message, int type, const char* file, int line, const char* function,
                 LogRateLimiter* limiter) {
  const std::string report = FormatErrorReport(message, type, file, line, function);
  std::shared_ptr<spdlog::logger> logger;
  try {
    logger = GetLogger();
  } catch (...) {
    // No logger (no application-data folder): the report is still thrown.
  }
  if (logger) {
    if (limiter != nullptr) {
      // Keyed by the site: the texts of a stream of bad messages differ from one to the next.
      const std::string site = fmt::format("{}:{}", file != nullptr ? file : "", line);
      LogLimited(*limiter, spdlog::level::err, report, site);
    } else if (logger->should_log(spdlog::level::err)) {
      logger->log(spdlog::level::err, std::string_view(report));
    }
    // Flushed so the report is written out before the throw below starts unwinding.
    logger->flush();
  }
  // The new exception's what() is the full report, so a report passed through CatchLadder again is
  // wrapped twice: "[InvalidArgument] [InvalidArgument] ...".
  switch (type) {
    case InvalidArgument: throw std::invalid_argument(report);
    case OutOfRange: throw std::out_of_range(report);
    case LogicError: throw std::logic_error(report);
    case DomainError: throw std::domain_error(report);
    case LengthError: throw std::length_error(report);
    case OverflowError: throw std::overflow_error(report);
    case UnderflowError: throw std::underflow_error(report);
    default: throw std::runtime_error(report);
  }
}

// Must run while an exception is being handled, since a bare throw with none active calls
// std::terminate. Derived types come before their bases: out_of_range, domain_error and
// length_error precede logic_error, or all three would report as LogicError.
void CatchLadder(const char* file, int line, const char* function, LogRateLimiter* limiter) {
  try {
    throw;
  } catch (const std::invalid_argument& e) {
    LogAndThrow(e.what(), InvalidArgument, file, line, function, limiter);
  } catch (const std::out_of_range& e) {
    LogAndThrow(e.what(), OutOfRange, file, line, function, limiter);
  } catch (const std::domain_error& e) {
    LogAndThrow(e.what(), DomainError, file, line, function, limiter);
  } catch (const std::length_error& e) {
    LogAndThrow(e.what(), LengthError, file, line, function, limiter);
  } catch (const std::logic_error& e) {
    LogAndThrow(e.what(), LogicError, file, line, function, limiter);
  } catch (const std::overflow_error& e) {
    LogAndThrow(e.what(), OverflowError, file, line, function, limiter);
  } catch (const std::underflow_error& e) {
    LogAndThrow(e.what(), UnderflowError, file, line, function, limiter);
  } catch (const std::runtime_error& e) {
    LogAndThrow(e.what(), RuntimeError, file, line, function, limiter);
  } catch (const std::exception& e) {
    LogAndThrow(e.what(), RuntimeError, file, line, function, limiter);
  } catch (...) {
    LogAndThrow("Unknown exception caught", RuntimeError, file, line, function, limiter);
  }
}

}  // namespace vantrel
