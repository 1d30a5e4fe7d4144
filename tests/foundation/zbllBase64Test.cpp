#include "foundation/zbllBase64.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/zbllException.h"
#include "platform/zbRtl.h"

namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zbStrToBase64(c.plain), c.encoded) << c.plain;
    if (*c.plain) {
      EXPECT_EQ(zbBase64ToStr(c.encoded), c.plain) << c.encoded;
    }
  }
}

TEST(Base64, RoundTripOfEveryByteAndLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(zbStrToBase64("\xFB\xFF\xBF"), "+/+/");  // both extra characters
  for (size_t len = 1; len <= bytes.size(); ++len) {
    std::string part = bytes.substr(bytes.size() - len);
    std::string encoded = zbStrToBase64(part);
    EXPECT_EQ(encoded.size() % 4, 0u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(zbBase64ToStr(encoded), part) << len;
  }
}

TEST(Base64, IllegalLengthRaisesThePlainRuntimeException) {
  for (const char* text : {"", "Q", "QQ=", "QUJDRA", "QUJDR"}) {
    try {
      zbBase64ToStr(text);
      FAIL() << "no exception for \"" << text << "\"";
    } catch (const EzbBaseException&) {
      FAIL() << "an engine exception instead of the runtime one";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), "Base64ToStr: illegal input length!");
    }
  }
}

TEST(Base64, ForeignCharactersDecodeAsSixtyOne) {
  // "9" is the alphabet's 61; any stranger stands for it, "=" inside too.
  EXPECT_EQ(zbBase64ToStr("*AAA"), zbBase64ToStr("9AAA"));
  EXPECT_EQ(zbBase64ToStr("A=AA"), zbBase64ToStr("A9AA"));
  EXPECT_EQ(zbBase64ToStr("\xC3\xA9\xC3\xA9"), zbBase64ToStr("9999"));
  // Each trailing "=" drops one byte, whatever came before.
  EXPECT_EQ(zbBase64ToStr("QUJD"), "ABC");
  EXPECT_EQ(zbBase64ToStr("QUJ="), "AB");
  EXPECT_EQ(zbBase64ToStr("QU=="), "A");
  EXPECT_EQ(zbBase64ToStr("Q==="), "");
  EXPECT_EQ(zbBase64ToStr("===="), "");  // never more bytes than were decoded
  EXPECT_EQ(zbBase64ToStr("QUJDQUJD===="), "ABCAB");  // reaches into the group before
}

}  // namespace
