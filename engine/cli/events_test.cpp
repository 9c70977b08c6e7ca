/*
 * Pins the exact text of event lines and of user-facing failure messages. The formatting tests
 * compare whole lines from event_line, so separators, key order and the final newline are checked
 * along with the values. Tests that go through emit or fail capture standard output instead, and
 * need a process in which no stop signal has arrived, because emit would otherwise throw before
 * writing.
 */
#include "cli/events.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "modules/errors.hpp"

namespace larkvane::cli {
namespace {

// "event" is set before "v" because the expected lines rely on insertion order.
Json number_event(double value) {
  Json event = Json::object();
  event["event"] = "x";
  event["v"] = value;
  return event;
}

TEST(EventLine, FloatsReadLikeTheShortestRepr) {
  // The rows straddle both switches of notation: 0.0001 and 1e15 stay positional, while 1e-05 and
  // 1e16 take an exponent. -0.0 checks that the sign of zero survives, 0.30000000000000004 needs
  // all 17 digits, and the last two rows are the smallest positive and the largest finite double.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},
      {1.5e-07, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {9007199254740992.0, "9007199254740992.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_line(number_event(c.value)), std::string("{\"event\": \"x\", \"v\": ") + c.text + "}\n")
        << "value " << c.text;
  }
}

TEST(EventLine, StringsArePureAsciiWithLowerCaseEscapes) {
  // The input is a std::string because one row holds a NUL byte, which needs an explicit length.
  // Some literals are split, as in "a\xff" "b", since a hex escape would otherwise swallow the
  // following letter as another digit.
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain /text~", "\"plain /text~\""},
      {"\xc3\xa9", "\"\\u00e9\""},                        // é
      {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},         // U+1F600, a surrogate pair
      {"\x7f", "\"\\u007f\""},                             // DEL
      {std::string("\0\x1f", 2), "\"\\u0000\\u001f\""},
      {"\"\\\b\f\n\r\t", "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      // Bytes that are not UTF-8 come out as lone surrogates, one per byte.
      {"a\xff" "b", "\"a\\udcffb\""},
      {"\xe2\x82" "A", "\"\\udce2\\udc82A\""},            // truncated sequence
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                  // overlong "/"
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},       // encoded surrogate
  };
  for (const auto& c : cases) {
    Json event = Json::object();
    event["event"] = c.text;
    // PrintToString makes unprintable bytes readable in the failure message.
    EXPECT_EQ(event_line(event), "{\"event\": " + c.written + "}\n") << "text " << ::testing::PrintToString(c.text);
  }
}

TEST(EventLine, KeepsInsertionOrderAndSeparators) {
  Json event = Json::object();
  event["event"] = "done";
  event["output"] = "protected.png";
  // A braced list of pairs that each start with a string becomes an object. The keys are
  // deliberately not alphabetical, so an object type that sorted its keys would fail here.
  event["metrics"] = {{"SSIM", 0.9877}, {"L", nullptr}, {"A", 3}};
  // Covers empty containers too, which must print as [] and {} without inner spaces.
  event["warnings"] = Json::array({"a", true, false, -7, Json::array(), Json::object()});
  EXPECT_EQ(event_line(event),
            "{\"event\": \"done\", \"output\": \"protected.png\", \"metrics\": {\"SSIM\": 0.9877, \"L\": null, "
            "\"A\": 3}, \"warnings\": [\"a\", true, false, -7, [], {}]}\n");
}

TEST(EventLine, RefusesNonFiniteNumbersAnywhere) {
  const struct {
    double value;
    const char* name;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    Json event = Json::object();
    event["event"] = "done";
    // The bad number sits in an array inside an object, after a valid sibling, so the refusal has
    // to come up through the recursion.
    event["metrics"] = {{"ok", 1.0}, {"bad", Json::array({c.value})}};
    try {
      emit(event);
      // Reached only when emit returns normally; it records the failure and lets the remaining
      // rows run.
      ADD_FAILURE() << "no failure for " << c.name;
    } catch (const ValueError& refused) {
      EXPECT_STREQ(refused.what(), (std::string("Out of range float values are not JSON compliant: ") + c.name).c_str());
    }
  }
}

TEST(Emit, WritesOneFlushedLineAndNothingWhenRefused) {
  ::testing::internal::CaptureStdout();
  emit(number_event(0.5));
  // The refused event shares the capture with the accepted one, so the comparison below also
  // proves that it wrote no partial text.
  EXPECT_THROW(emit(number_event(std::nan(""))), ValueError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "{\"event\": \"x\", \"v\": 0.5}\n");
}

TEST(Message, UserTextNeverCarriesAPath) {
  const OsError os(ENOENT, "cannot open /home/someone/secret.png");
  EXPECT_EQ(message(os), "No such file or directory");
  // The what() text of a filesystem_error can include the path given here, so message has to take
  // its words from the error code.
  const std::filesystem::filesystem_error fs_error("cannot open", "/home/someone/secret.png",
                                                   std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(message(fs_error), "Permission denied");
  EXPECT_EQ(message(ValueError("could not decode image")), "could not decode image");
  // Empty texts fall back to the kind. The engine's own types report their names, while a plain
  // std::runtime_error matches none of the casts and keeps the default "Exception".
  EXPECT_EQ(message(ValueError("")), "ValueError");
  EXPECT_EQ(message(BadArgs("")), "BadArgs");
  EXPECT_EQ(message(LimitError("")), "LimitError");
  EXPECT_EQ(message(std::runtime_error("")), "Exception");
}

TEST(Fail, EmitsErrorWithExtrasInOrder) {
  ::testing::internal::CaptureStdout();
  // Both calls share one capture, which shows that each event ends its own line and that omitted
  // extras add no keys.
  EXPECT_EQ(fail("too long", {{"code", "limit"}, {"scope", "engine"}}), 1);
  EXPECT_EQ(fail("plain"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "{\"event\": \"error\", \"error\": \"too long\", \"code\": \"limit\", \"scope\": \"engine\"}\n"
            "{\"event\": \"error\", \"error\": \"plain\"}\n");
}

TEST(MissingPackage, NamesThePartBeforeTheFirstDot) {
  const struct {
    const char* name;
    const char* component;
  } cases[] = {{"stages", "stages"}, {"cv2.photo.x", "cv2"}, {"", "unknown"}, {".hidden", "unknown"}};
  for (const auto& c : cases) {
    const Json event = missing_package(c.name);
    // begin() is the first key in iteration order, so this checks that "event" leads the line.
    EXPECT_EQ(event.begin().key(), "event") << c.name;
    EXPECT_EQ(event["event"], "error") << c.name;
    EXPECT_EQ(event.size(), 2u) << c.name;
    const std::string text = event["error"];
    EXPECT_NE(text.find(c.component), std::string::npos) << "name '" << c.name << "' gave: " << text;
    // Guards the "cv2.photo.x" row: what follows the first dot must not reach the user's text.
    EXPECT_EQ(text.find("photo"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace larkvane::cli
