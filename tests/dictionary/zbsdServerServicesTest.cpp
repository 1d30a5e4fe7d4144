/*
 * Runs two table name checks over sample names and compares the error code and, where a row gives
 * a detail, the whole message. Code 0 means the name is accepted. A check returns a code and
 * leaves its detail behind; RaisedMessage builds an exception from that code to pick the detail
 * up, so it has to run before the next check does.
 */
#include <gtest/gtest.h>

#include <string>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllException.h"

namespace {

// The message a caller raising the code would give: the standard text and
// the detail the check left behind.
std::string RaisedMessage(uint32_t aCode) { return EzbBaseException(aCode).Message(); }

struct TNameCase {
  const char* Name;
  uint32_t Code;
  const char* Detail;  // nil: no detail checked
};

TEST(TableNameCheck, RootNamesWithOptionalRelativePaths) {
  // The rows keep only c_str() pointers, so both strings must outlive the table. They sit on
  // either side of the limit: 128 characters pass, 129 are refused.
  const std::string longest(128, 'a');
  const std::string tooLong(129, 'a');
  const TNameCase cases[] = {
      {"Customers", 0, nullptr},
      {"Order Items", 0, nullptr},
      {longest.c_str(), 0, nullptr},
      {tooLong.c_str(), 10039, " Maximum length of 128 characters has been exceeded."},
      {" Customers", 10039, " Leading/trailing spaces are not allowed."},
      {"Customers ", 10039, " Leading/trailing spaces are not allowed."},
      {"Cust*", 10039, " \"*\" is not a valid character."},
      {"K\xC3\xA4se", 10039, " \"\xC3\xA4\" is not a valid character."},
      {"$SQL$PROCEDURES", 10039, " Reserved Identifier not allowed."},
      {"<Global>", 0, nullptr},
      {"<>", 10039, " \"<\" is not a valid character."},
      {"Customers:Addresses", 0, nullptr},
      {"Customers:..:Notes", 0, nullptr},
      {"Customers:.", 0, nullptr},
      {"Customers:", 0, nullptr},
      {"Customers:Bad*", 10039, " \"*\" is not a valid character."},
      {"Customers::Notes", 10039, " Empty string is not allowed."},
      {"Customers:$Hidden", 0, nullptr},
      {":Addresses", 10039, " Empty string is not allowed."},
      {"", 10039, " Empty string is not allowed."},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint32_t code = zbCheckValidTableName(c.Name, false, false);
    EXPECT_EQ(code, c.Code);
    // The bracket that ends the message repeats the code in hexadecimal and decimal: $2737 is
    // 10039.
    if (c.Detail) {
      EXPECT_EQ(RaisedMessage(code),
                "ZorbeDB: Invalid table name." + std::string(c.Detail) + " [$2737/10039]");
    }
  }
}

TEST(TableNameCheck, SystemNamesAndEmptyNamesFollowTheCallersWish) {
  EXPECT_EQ(zbCheckValidTableName("$SQL$PROCEDURES", false, true), 0u);
  // Angle brackets do not hide the reserved prefix: the name inside them is still refused until
  // the third argument permits system names.
  EXPECT_EQ(zbCheckValidTableName("<$SQL$TEMP>", false, false), 10039u);
  EXPECT_EQ(zbCheckValidTableName("<$SQL$TEMP>", false, true), 0u);
  // With the second argument true an empty name yields 10024 instead of the 10039 in the table
  // above. A single space does not count as empty.
  EXPECT_EQ(zbCheckValidTableName("", true, false), 10024u);
  EXPECT_EQ(zbCheckValidTableName(" ", true, false), 10039u);
}

// A relative path may start with dots or a $ name, both without any flag, but the bracketed form
// is refused. An empty part is an error except after a final colon.
TEST(TableNameCheck, RelativePathsOfIdentifiersAndDots) {
  const TNameCase cases[] = {
      {"Addresses", 0, nullptr},
      {".", 0, nullptr},
      {"..:..:Notes", 0, nullptr},
      {"Notes:", 0, nullptr},
      {"$Hidden", 0, nullptr},
      {"Notes|Old", 10039, " \"|\" is not a valid character."},
      {"", 10039, " Empty string is not allowed."},
      {"Notes::Other", 10039, " Empty string is not allowed."},
      {"<Global>", 10039, " \"<\" is not a valid character."},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint32_t code = zbCheckValidRelativeTableName(c.Name);
    EXPECT_EQ(code, c.Code);
    if (c.Detail) {
      EXPECT_EQ(RaisedMessage(code),
                "ZorbeDB: Invalid table name." + std::string(c.Detail) + " [$2737/10039]");
    }
  }
}

}  // namespace
