/*
 * Checks the error reporter. LogAndThrow and FormatErrorReport build a "[Kind] message [file:line
 * function]" text, log it and throw the matching standard exception. CatchLadder, called inside a
 * handler, rethrows the exception being handled as a reported exception of the same kind, and
 * RunLogged runs a body and returns false after logging whatever it threw. Outside text goes
 * through EscapeForLog and is cut so a report stays one short line. A LogRateLimiter handed to
 * either one holds back repeated reports from one site while the exception is still thrown.
 */
#include "vantrel/common/error_reporter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support/temp_app_data.h"
#include "vantrel/common/logger.h"

namespace vantrel {
namespace {

// A limited ladder at the same site as the test's RunLogged calls: held back, but thrown.
void CatchLadderLimitedProbe(LogRateLimiter& limiter) {
  // Like every CatchLadder call in this file, it sits in a handler, where the exception being
  // handled is the one it reports.
  try {
    throw std::invalid_argument("still thrown");
  } catch (...) {
    // Same file, line and function as the RunLogged calls in the limited-ladder test, so the
    // limiter sees the same site and holds this report back.
    CatchLadder("s.cpp", 9, "Receive", &limiter);
  }
}

class ErrorReporterTest : public ::testing::Test {
 protected:
  // Each test gets a temporary app data folder, so ReadAppLog returns only that test's log lines.
  test_support::TempAppData app_data_;
};

// A null file drops the whole bracketed location, line and function with it, leaving only the kind
// prefix and the message.
TEST_F(ErrorReporterTest, ThrowsKindWithBracketedPrefixAndNoLocationForNullFile) {
  try {
    LogAndThrow("x", UnderflowError, nullptr, 3, "F");
    FAIL();
  } catch (const std::underflow_error& e) {
    EXPECT_STREQ(e.what(), "[UnderflowError] x");
  }
}

TEST_F(ErrorReporterTest, UnknownKindsBecomeRuntimeError) {
  // 9 lies past the known kinds and -1 below them; both fall back to a plain runtime_error.
  for (int type : {9, -1}) {
    try {
      LogAndThrow("m", type, nullptr, 0, nullptr);
      FAIL();
    } catch (const std::runtime_error& e) {
      // Comparing typeid proves the object is exactly runtime_error, not a subclass caught through
      // the base reference.
      EXPECT_EQ(typeid(e), typeid(std::runtime_error));
      EXPECT_STREQ(e.what(), "[RuntimeError] m");
    }
  }
}

TEST_F(ErrorReporterTest, LocationCarriesFileLineAndFunction) {
  EXPECT_EQ(FormatErrorReport("M", InvalidArgument, "F", 139, "RunThread"), "[InvalidArgument] M [F:139 RunThread]");
  // With a file the location is kept even for a negative line, and a null function leaves an empty
  // name after the space.
  EXPECT_EQ(FormatErrorReport("M", LogicError, "F", -2, nullptr), "[LogicError] M [F:-2 ]");
}

TEST_F(ErrorReporterTest, BracesAreLoggedLiterally) {
  // Braces must not be read as format placeholders; the log holds them unchanged.
  EXPECT_THROW(LogAndThrow("value {} and {0}", RuntimeError, "f.cpp", 1, "G"), std::runtime_error);
  EXPECT_NE(app_data_.ReadAppLog().find("[RuntimeError] value {} and {0} [f.cpp:1 G]"), std::string::npos);
}

// thrower raises the exception, expected is the exact dynamic type the ladder must rethrow, and
// prefix is how its what() text must begin.
struct LadderCase {
  std::function<void()> thrower;
  const std::type_info& expected;
  std::string prefix;
};

TEST_F(ErrorReporterTest, LadderMapsEachStandardExceptionToItsKind) {
  // system_error has no kind of its own and maps to RuntimeError; bad_alloc keeps its what() text,
  // and a thrown non-exception gets a fixed text.
  const LadderCase cases[] = {
      {[] { throw std::invalid_argument("a"); }, typeid(std::invalid_argument), "[InvalidArgument] a"},
      {[] { throw std::out_of_range("a"); }, typeid(std::out_of_range), "[OutOfRange] a"},
      {[] { throw std::domain_error("a"); }, typeid(std::domain_error), "[DomainError] a"},
      {[] { throw std::length_error("a"); }, typeid(std::length_error), "[LengthError] a"},
      {[] { throw std::logic_error("a"); }, typeid(std::logic_error), "[LogicError] a"},
      {[] { throw std::overflow_error("a"); }, typeid(std::overflow_error), "[OverflowError] a"},
      {[] { throw std::underflow_error("a"); }, typeid(std::underflow_error), "[UnderflowError] a"},
      {[] { throw std::system_error(std::make_error_code(std::errc::io_error), "a"); },
       typeid(std::runtime_error), "[RuntimeError] a"},
      {[] { throw std::bad_alloc(); }, typeid(std::runtime_error), "[RuntimeError] std::bad_alloc"},
      {[] { throw 42; }, typeid(std::runtime_error), "[RuntimeError] Unknown exception caught"},
  };
  for (const auto& c : cases) {
    try {
      try {
        c.thrower();
      } catch (...) {
        CatchLadder("site.cpp", 7, "Body");
      }
      // Reached only if CatchLadder returned instead of throwing.
      FAIL();
    } catch (const std::exception& e) {
      EXPECT_EQ(typeid(e), c.expected) << c.prefix;
      // rfind at position 0 checks that the text starts with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(" [site.cpp:7 Body]"), std::string::npos);
    }
  }
}

TEST_F(ErrorReporterTest, TwoLaddersStackPrefixesAndLocationsInnerFirst) {
  try {
    try {
      try {
        throw std::out_of_range("deep");
      } catch (...) {
        CatchLadder("inner.cpp", 1, "Inner");
      }
    } catch (...) {
      CatchLadder("outer.cpp", 2, "Outer");
    }
    FAIL();
  } catch (const std::out_of_range& e) {
    // Each ladder puts its prefix in front and its location behind, so the outer prefix comes
    // first and the inner location precedes the outer one; the out_of_range type survives both
    // rethrows.
    EXPECT_STREQ(e.what(), "[OutOfRange] [OutOfRange] deep [inner.cpp:1 Inner] [outer.cpp:2 Outer]");
  }
}

TEST_F(ErrorReporterTest, RunLoggedSwallowsAfterLogging) {
  // The exception never leaves RunLogged: true means the body finished, false that it threw and
  // was logged.
  EXPECT_TRUE(RunLogged("w.cpp", 5, "Work", [] {}));
  EXPECT_FALSE(RunLogged("w.cpp", 5, "Work", [] { throw std::runtime_error("boom"); }));
  EXPECT_NE(app_data_.ReadAppLog().find("[RuntimeError] boom [w.cpp:5 Work]"), std::string::npos);
}

TEST(EscapeForLog, EscapesControlCharactersAndCutsLongTexts) {
  struct Case {
    std::string text;
    size_t max;
    std::string logged;
  };
  // Bytes below 0x20 and 0x7f become \xNN, NUL included; past max only the first max bytes stay,
  // followed by the input length, e.g. "0123456789" at 4 gives "0123... (10 bytes)".
  const std::vector<Case> cases = {
      {"plain text", 64, "plain text"},
      {"a\nforged line\r\tend\x7f", 64, "a\\x0aforged line\\x0d\\x09end\\x7f"},
      {std::string("nul\0byte", 8), 64, "nul\\x00byte"},
      {"0123456789", 4, "0123... (10 bytes)"},
      {"\x01\x02", 1, "\\x01... (2 bytes)"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForLog(c.text, c.max), c.logged) << c.text;
}

TEST_F(ErrorReporterTest, AReportOfOutsideTextStaysOneShortLine) {
  // Unescaped, the newline would start a second log line that looks like an entry of its own.
  const std::string hostile = "Invalid entry: " + std::string(100000, 'a') + "\n2026-01-01 [error] forged";
  const std::string report = FormatErrorReport(hostile, InvalidArgument, "f.cpp", 3, "Fn");
  EXPECT_EQ(report.find('\n'), std::string::npos);
  // The message part is capped at kMaxReportMessageBytes; 64 leaves room for the prefix, the cut
  // note and the location.
  EXPECT_LT(report.size(), kMaxReportMessageBytes + 64);
  // 100041 is the whole input: 15 bytes of opening words, 100000 letters, the newline and the
  // 25-byte tail.
  EXPECT_TRUE(report.ends_with("... (100041 bytes) [f.cpp:3 Fn]")) << report.substr(report.size() - 64);
}

TEST_F(ErrorReporterTest, ALimitedLadderLogsARepeatedErrorOncePerInterval) {
  // An interval of an hour means no later failure in the loop can pass.
  LogRateLimiter limiter(std::chrono::hours(1));
  for (int i = 0; i < 50; ++i) {
    // The texts differ: a stream of bad messages is held back by its site.
    EXPECT_FALSE(RunLogged("s.cpp", 9, "Receive",
                           [&] { throw std::invalid_argument("Invalid entry: " + std::to_string(i)); }, &limiter));
  }
  const std::string log = app_data_.ReadAppLog();
  EXPECT_NE(log.find("[InvalidArgument] Invalid entry: 0 [s.cpp:9 Receive]"), std::string::npos) << log;
  // The trailing space limits the search to entry 1, not 10 to 19; the second failure must be
  // absent from the log.
  EXPECT_EQ(log.find("Invalid entry: 1 "), std::string::npos) << log;
  try {
    // This site has already passed once, so the report is held back, yet the exception must arrive
    // with the full report text.
    CatchLadderLimitedProbe(limiter);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "[InvalidArgument] still thrown [s.cpp:9 Receive]");
  }
}

}  // namespace
}  // namespace vantrel
