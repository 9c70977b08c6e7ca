/*
 * Runs one table of texts through both UUID checks, so each row also shows where the version 4
 * rule is narrower than the general one.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace larkvane {
namespace {

TEST(LowercaseUuid, ShapeAndVersion) {
  const std::string v4 = "0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10";
  // The row in braces and the one ending in "g" have 36 bytes, so a character fails them and not
  // the length.
  const struct {
    std::string text;
    bool uuid, uuid4;
  } cases[] = {
      {v4, true, true},
      {"0f8fad5b-d9cb-469f-b165-70867728950e", true, true},
      {"00000000-0000-0000-0000-000000000000", true, false},  // version 0
      {"0f8fad5b-d9cb-169f-a165-70867728950e", true, false},  // version 1
      {"0f8fad5b-d9cb-469f-c165-70867728950e", true, false},  // not the RFC variant
      {"0B5CBBD2-3A2E-4E7C-9D65-0F9B1D7C3A10", false, false},
      {v4 + "0", false, false},
      {v4 + "\n", false, false},
      {v4.substr(1), false, false},
      {"{b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a1}", false, false},
      {"0b5cbbd2a3a2e-4e7c-9d65-0f9b1d7c3a1", false, false},
      {"0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a1g", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_uuid(c.text), c.uuid) << c.text;
    EXPECT_EQ(lowercase_uuid4(c.text), c.uuid4) << c.text;
  }
}

}  // namespace
}  // namespace larkvane
