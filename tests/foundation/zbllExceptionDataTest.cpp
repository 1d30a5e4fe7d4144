/*
 * Checks the tree that describes an exception: how it is built, encoded to Base64, decoded and
 * listed as text. Most trees are built through a root container's Add methods, then encoded for a
 * given version, read back and compared, or rendered with ToString. Input that the tree does not
 * write itself comes from Encode and Header, which drive a TzbWriter by hand. Small objects that
 * describe themselves, link to each other or have just a text form exercise AddObject. The fixture
 * resets the pending exception text and the peer version around each test, because both outlive a
 * single test.
 */
#include "foundation/zbllExceptionData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zbllBase64.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every line gets a CR LF, the last one included, which matches a listing that ends in a line
// break. Lines({"a", "b"}) gives "a\r\nb\r\n".
std::string Lines(std::initializer_list<std::string> aLines) {
  std::string text;
  for (const std::string& line : aLines) text += line + "\r\n";
  return text;
}

// The decoded text goes into a byte vector so that zero bytes and values above 127 compare as
// plain numbers.
Bytes Unbase64(const std::string& aText) {
  const std::string raw = zbBase64ToStr(aText);
  return Bytes(raw.begin(), raw.end());
}

// An encoded stream written by hand, for input the tree itself never writes.
std::string Encode(const std::function<void(TzbWriter&)>& aBody) {
  // The stream is declared outside the inner block so that it outlives the writer, which refers to
  // it.
  TzbAnsiStringStream stream;
  {
    TzbWriter writer(stream);
    aBody(writer);
    // The writer buffers its output, so it is flushed before the stream's data is read below.
    writer.FlushBuffer();
  }
  return zbStrToBase64(stream.DataString());
}

// Every encoded value opens with an identifier and a version number; the root value's kind, name
// and content follow. The identifier is a parameter so that a test can write a wrong one or one in
// another case.
void Header(TzbWriter& aWriter, std::string_view aIdent = "EDV") {
  aWriter.WriteIdent(aIdent);
  aWriter.WriteInteger(int32_t{41201});
}

// Runs aCall and returns the engine error it raised (code 0 when none).
std::pair<uint32_t, std::string> EngineError(const std::function<void()>& aCall) {
  // Just engine exceptions are turned into a pair. Any other type leaves this helper and fails the
  // calling test, so a result of code 0 means that aCall returned normally.
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    return {e.GetErrorCode(), e.GetErrorString()};
  }
  return {0, ""};
}

// An object that describes itself and then the objects it links to.
class TDescribed : public TObject, public IzbExceptionData {
 public:
  explicit TDescribed(std::string aName) : fName(std::move(aName)) {}
  void FillExceptionData(IzbExceptionDataContainer* aContainer, uint8_t aDetail) override {
    aContainer->AddString("Name", fName);
    aContainer->AddInteger("Detail", aDetail);
    // Linked objects are described through the container, not by calling their FillExceptionData
    // directly, so the container sees each step down and can cut cycles and leave out excluded
    // objects.
    for (const auto& [name, object] : Links) aContainer->AddObject(name, object, aDetail);
  }
  // The pointers are not owned and may form a cycle, even one from the object to itself. The
  // linked objects must live until the tree has been filled.
  std::vector<std::pair<std::string, TObject*>> Links;

 private:
  std::string fName;
};

// Has no IzbExceptionData, so its ToString is what a container can show for it.
class TPlain : public TObject {
 public:
  std::string ToString() const override { return "plain text"; }
};

// The reset runs before a test as well as after it, so a test neither depends on what ran earlier
// in this thread nor leaves anything behind.
class ExceptionDataTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    EzbBaseException::SetLastConvertedException(0, "");
    zbSetThreadPeerVersion(0);
  }
};

// --- encoded form ------------------------------------------------------------

TEST_F(ExceptionDataTest, EncodingIsByteExact) {
  const auto root = zbCreateExceptionDataContainer("R");
  root->AddString("S", "v");
  root->AddInteger("I", -2);
  root->AddInteger("L", int64_t{4294967296});
  root->AddBoolean("B", true);
  root->AddFloat("F", 1.5);
  root->AddVariant("V", Variant(int32_t{300}));
  root->AddContainer("C");

  // Each value is a kind, a name and a payload, and integers take the narrowest form that fits. -2
  // is the single byte FE, 300 is $012C and so 2C 01 with the low byte first, and 4294967296 is 2
  // to the power of 32, which puts a 1 in the fifth of eight bytes. 1.5 is an 80-bit float with
  // mantissa $C000000000000000 and exponent $3FFF, again low byte first.
  const Bytes body = {
      0x02, 0x05, 0x06, 0x01, 'R', 0x01,                          // container "R", list
      0x02, 0x00, 0x06, 0x01, 'S', 0x06, 0x01, 'v',               // string
      0x02, 0x01, 0x06, 0x01, 'I', 0x02, 0xFE,                    // integer, vaInt8
      0x02, 0x01, 0x06, 0x01, 'L', 0x13, 0, 0, 0, 0, 1, 0, 0, 0,  // integer, vaInt64
      0x02, 0x02, 0x06, 0x01, 'B', 0x09,                          // Boolean, vaTrue
      0x02, 0x03, 0x06, 0x01, 'F', 0x05,                          // float, vaExtended
      0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F,                      //
      0x02, 0x04, 0x06, 0x01, 'V', 0x03, 0x2C, 0x01,              // variant, vaInt16
      0x02, 0x05, 0x06, 0x01, 'C', 0x01, 0x00,                    // empty container
      0x00,                                                       // end of "R"
  };
  // Both versions are above 32767 and therefore need the four-byte integer form: 41201 is $A0F1,
  // stored as F1 A0 00 00, and 41199 is $A0EF. The body after them is the same for both.
  const std::pair<int32_t, Bytes> versions[] = {
      {41201, {0x04, 0xF1, 0xA0, 0x00, 0x00}},
      {41199, {0x04, 0xEF, 0xA0, 0x00, 0x00}},
  };
  for (const auto& [version, versionBytes] : versions) {
    SCOPED_TRACE(version);
    Bytes expected = {0x07, 0x03, 'E', 'D', 'V'};
    expected.insert(expected.end(), versionBytes.begin(), versionBytes.end());
    expected.insert(expected.end(), body.begin(), body.end());
    const std::string encoded = root->AsEncodedString(version);
    // The encoded text has to stay on one line, whatever its length.
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Unbase64(encoded), expected);
  }
}

// Walks both trees in step, with aExpected deciding which accessor is used. The ASSERT checks
// leave just the current call, so after a mismatch in one child the loop in the caller still
// compares its siblings.
void ExpectSameTree(IzbExceptionDataValue* aExpected, IzbExceptionDataValue* aActual) {
  SCOPED_TRACE(aExpected->GetName());
  ASSERT_EQ(aActual->GetName(), aExpected->GetName());
  // The kinds must agree before a value is read, because an accessor that does not fit the kind
  // raises an exception.
  ASSERT_EQ(aActual->GetKind(), aExpected->GetKind());
  switch (aExpected->GetKind()) {
    case zbedkContainer: {
      const auto expected = aExpected->AsContainer();
      const auto actual = aActual->AsContainer();
      // Equal counts are required before the loop, since GetValue raises ERangeError for an index
      // past the end.
      ASSERT_EQ(actual->GetCount(), expected->GetCount());
      for (int32_t i = 0; i < expected->GetCount(); ++i)
        ExpectSameTree(expected->GetValue(i).Get(), actual->GetValue(i).Get());
      break;
    }
    case zbedkFloat: EXPECT_EQ(aActual->AsFloat(), aExpected->AsFloat()); break;
    // Null and empty are two different states, so each is compared by itself, and VarSameValue is
    // used only when a real value is there. Comparing by value also allows for integers whose
    // width changed in the encoding, such as an int32 300 written as 16 bits.
    case zbedkVariant: {
      const Variant expected = aExpected->AsVariant();
      const Variant actual = aActual->AsVariant();
      EXPECT_EQ(actual.IsNull(), expected.IsNull());
      EXPECT_EQ(actual.IsEmpty(), expected.IsEmpty());
      if (!expected.IsNull() && !expected.IsEmpty()) {
        EXPECT_TRUE(VarSameValue(actual, expected));
      }
      break;
    }
    // Strings, integers and Booleans come here; their text form shows any difference in the value.
    default: EXPECT_EQ(aActual->AsString(), aExpected->AsString()); break;
  }
}

TEST_F(ExceptionDataTest, RoundTripKeepsNamesKindsValuesAndOrder) {
  const auto root = zbCreateExceptionDataContainer("ExceptionData");
  root->AddString("Plain", "text");
  root->AddString("", "");
  // The literal is split before the final "e" because a hex escape takes as many hex digits as
  // follow, and "\x9Fe" would be read as one number.
  root->AddString("Gr\xC3\xB6\xC3\x9F" "e", "\xE2\x82\xAC 5\r\nnext line");
  // 300 characters do not fit a length stored in one byte, so this value needs the long string
  // form.
  root->AddString("Long", std::string(300, 'x'));
  root->AddInteger("Zero", 0);
  root->AddInteger("Min", INT64_MIN);
  root->AddInteger("Max", INT64_MAX);
  root->AddBoolean("No", false);
  root->AddFloat("Third", 1.0 / 3);
  // The smallest positive double. It would come back as zero if the encoding lost any of the
  // exponent's range.
  root->AddFloat("Tiny", 5e-324);
  root->AddVariant("Null", Variant::Null());
  root->AddVariant("Empty", Variant());
  root->AddVariant("Text", Variant("v"));
  root->AddVariant("Int", Variant(int64_t{-70000}));
  root->AddVariant("Double", Variant(2.25));
  root->AddVariant("Bool", Variant(true));
  root->AddVariant("Money", Variant::FromCurrency(123456));
  // The container is kept in a variable because its first value is encoded by itself at the end of
  // the test.
  const auto nested = root->AddContainer("Nested");
  nested->AddInteger("Inner", 7);
  nested->AddContainer("Deeper")->AddString("Leaf", "l");
  root->AddContainer("Empty container");

  for (const int32_t version : {41201, 41199}) {
    SCOPED_TRACE(version);
    const auto decoded = zbExceptionDataFromString(root->AsEncodedString(version));
    ExpectSameTree(root.Get(), decoded.Get());
    // The listing is compared as well, so a difference that the walk over the values does not look
    // at would still show.
    EXPECT_EQ(decoded->ToString(), root->ToString());
  }

  // A scalar can be the root as well.
  const auto decodedLeaf = zbExceptionDataFromString(nested->GetValue(0)->AsEncodedString(41201));
  EXPECT_EQ(decodedLeaf->GetName(), "Inner");
  EXPECT_EQ(decodedLeaf->AsInteger(), 7);
}

TEST_F(ExceptionDataTest, DecodingAcceptsWhatTheFormatAllows) {
  // The identifier in any case.
  const auto lower = zbExceptionDataFromString(Encode([](TzbWriter& w) {
    Header(w, "edv");
    w.WriteInteger(int32_t{0});
    w.WriteString("n");
    w.WriteString("v");
  }));
  EXPECT_EQ(lower->GetKind(), zbedkString);
  EXPECT_EQ(lower->AsString(), "v");

  // Only the low 8 bits of the kind count (261 = $105).
  const auto wideKind = zbExceptionDataFromString(Encode([](TzbWriter& w) {
    Header(w);
    w.WriteInteger(int32_t{261});
    w.WriteString("c");
    w.WriteListBegin();
    w.WriteListEnd();
  }));
  EXPECT_EQ(wideKind->GetKind(), zbedkContainer);
  EXPECT_EQ(wideKind->AsContainer()->GetCount(), 0);
}

TEST_F(ExceptionDataTest, DecodingRefusesMalformedInput) {
  // The pair EngineError returns for input that can be read but is not accepted: code 15498 with
  // no text of its own.
  const auto incompatible = std::make_pair(15498u, std::string());
  struct Case {
    const char* What;
    std::string Text;
  };
  // These streams are well formed for the reader, so the refusal has to come from checks on the
  // identifier and the kind.
  const Case engineErrors[] = {
      {"wrong identifier", Encode([](TzbWriter& w) {
         Header(w, "EDX");
         w.WriteInteger(int32_t{0});
         w.WriteString("n");
         w.WriteString("v");
       })},
      {"kind above 5", Encode([](TzbWriter& w) {
         Header(w);
         // The kinds run from 0 to 5, so 6 is the first value outside the range.
         w.WriteInteger(int32_t{6});
         w.WriteString("n");
         w.WriteString("v");
       })},
  };
  for (const Case& c : engineErrors) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(EngineError([&] { zbExceptionDataFromString(c.Text); }), incompatible);
  }

  // Here the stream itself breaks off or holds another type than the one due, and the error is the
  // reader's EReadError instead of an engine code.
  const Case readerErrors[] = {
      {"no identifier", Encode([](TzbWriter& w) { w.WriteInteger(int32_t{5}); })},
      {"Boolean for a string", Encode([](TzbWriter& w) {
         Header(w);
         w.WriteInteger(int32_t{0});
         w.WriteString("n");
         w.WriteBoolean(true);
       })},
      {"container without list", Encode([](TzbWriter& w) {
         Header(w);
         w.WriteInteger(int32_t{5});
         w.WriteString("c");
         // A container's name must be followed by the start of a list; this integer stands in its
         // place.
         w.WriteInteger(int32_t{1});
       })},
      {"list without end", Encode([](TzbWriter& w) {
         Header(w);
         w.WriteInteger(int32_t{5});
         w.WriteString("c");
         w.WriteListBegin();
         w.WriteInteger(int32_t{2});
         w.WriteString("b");
         // The stream ends after this complete value, so the reader finds no further kind and no
         // end of list.
         w.WriteBoolean(false);
       })},
      {"string longer than the stream", Encode([](TzbWriter& w) {
         Header(w);
         w.WriteInteger(int32_t{0});
         w.WriteString("n");
         // The tag and length are written raw because WriteString would always write a length that
         // matches its text. The stream claims 2147483647 characters and supplies none.
         w.WriteTag(vaLString);
         const int32_t length = 0x7FFFFFFF;
         w.Write(&length, 4);
       })},
  };
  for (const Case& c : readerErrors) {
    SCOPED_TRACE(c.What);
    EXPECT_THROW(zbExceptionDataFromString(c.Text), EReadError);
  }

  try {
    // Base64 text comes in groups of four characters. Three characters are refused by the Base64
    // conversion, before any stream is read.
    zbExceptionDataFromString("QUJ");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Base64ToStr: illegal input length!");
  }
}

// Containers nested without bound would exhaust the stack while reading.
TEST_F(ExceptionDataTest, DecodingLimitsContainerNesting) {
  // Builds containers that each hold just the next one. With aClosed false no list is ended, so
  // reading to the innermost level would run into the end of the stream.
  auto nested = [](int aContainers, bool aClosed) {
    return Encode([=](TzbWriter& w) {
      Header(w);
      for (int i = 0; i < aContainers; ++i) {
        w.WriteInteger(int32_t{5});
        w.WriteString("c");
        w.WriteListBegin();
      }
      if (aClosed)
        for (int i = 0; i < aContainers; ++i) w.WriteListEnd();
    });
  };
  const int deepest = 1 + zbExceptionDataMaxDepth;  // the root and its nested levels
  auto value = zbExceptionDataFromString(nested(deepest, true));
  // Each step goes one level down, so deepest - 1 steps from the root reach the innermost
  // container, which is empty.
  for (int i = 1; i < deepest; ++i) value = value->AsContainer()->GetValue(0);
  EXPECT_EQ(value->AsContainer()->GetCount(), 0);

  // One level more is refused although every list is properly closed, which fixes the limit
  // exactly.
  EXPECT_EQ(EngineError([&] { zbExceptionDataFromString(nested(deepest + 1, true)); }).first,
            15498u);
  // The lists are left open here, so code 15498 instead of a read error shows that the depth is
  // checked on the way down and not once the tree is complete.
  EXPECT_EQ(EngineError([&] { zbExceptionDataFromString(nested(10000, false)); }).first, 15498u);
}

// --- accessors -------------------------------------------------------------

TEST_F(ExceptionDataTest, ScalarAccessorsConvertThroughTheVariant) {
  const auto root = zbCreateExceptionDataContainer("R");
  root->AddString("S", "42");
  root->AddInteger("I", 123);
  root->AddBoolean("B", true);
  root->AddFloat("F", 2.5);
  root->AddVariant("V", Variant("7"));
  root->AddVariant("E", Variant());

  struct Case {
    std::string AsString;
    int64_t AsInteger;
    bool AsBoolean;
    double AsFloat;
    TzbVarType VarType;
  };
  // The cases stand in the order of the Add calls above. A true Boolean gives -1 as a number, the
  // variant convention, while the integer's text carries its hex form. The string "42" is parsed
  // when a number is asked for, and an empty variant gives an empty text, zero and false.
  const Case cases[] = {
      {"42", 42, true, 42.0, varUString},
      {"123 ($0000007B)", 123, true, 123.0, varInt64},
      {"True", -1, true, -1.0, varBoolean},
      {"2.5", 2, true, 2.5, varDouble},  // rounded half to even
      {"7", 7, true, 7.0, varUString},
      {"", 0, false, 0.0, varEmpty},
  };
  // Ties the table to the tree: a value added without a case would otherwise index past the end of
  // the array.
  ASSERT_EQ(root->GetCount(), static_cast<int32_t>(std::size(cases)));
  for (int32_t i = 0; i < root->GetCount(); ++i) {
    const auto value = root->GetValue(i);
    const Case& c = cases[i];
    SCOPED_TRACE(value->GetName());
    EXPECT_EQ(value->AsString(), c.AsString);
    EXPECT_EQ(value->AsInteger(), c.AsInteger);
    EXPECT_EQ(value->AsBoolean(), c.AsBoolean);
    EXPECT_EQ(value->AsFloat(), c.AsFloat);
    EXPECT_EQ(value->AsVariant().VarType(), c.VarType);
  }
}

// Values from 0 to 4294967295 show eight hex digits. Any other value shows sixteen, followed by
// its signed high and unsigned low 32 bits: -1 is all ones and gives -1:4294967295, and 4294967296
// gives 1:0.
TEST_F(ExceptionDataTest, IntegerTextShowsHexAndBothHalves) {
  const std::pair<int64_t, std::string> cases[] = {
      {123, "123 ($0000007B)"},
      {0, "0 ($00000000)"},
      {4294967295, "4294967295 ($FFFFFFFF)"},
      {-1, "-1 ($FFFFFFFFFFFFFFFF, -1:4294967295)"},
      {4294967296, "4294967296 ($0000000100000000, 1:0)"},
      {INT64_MIN, "-9223372036854775808 ($8000000000000000, -2147483648:0)"},
  };
  const auto root = zbCreateExceptionDataContainer("R");
  for (const auto& [value, text] : cases) {
    // The same name is added each time. Names need not be unique, and a new value goes to the end,
    // so the last index reads it back.
    root->AddInteger("I", value);
    EXPECT_EQ(root->GetValue(root->GetCount() - 1)->AsString(), text);
  }
}

TEST_F(ExceptionDataTest, WrongAccessorsRaiseNotSupported) {
  const auto root = zbCreateExceptionDataContainer("R");
  root->AddString("S", "x");
  // The scalar accessors convert through AsVariant, so on a container they all report AsVariant as
  // the unsupported call, whichever one was used.
  const std::pair<uint32_t, std::string> asVariant = {
      12289, "AsVariant not supported by TzbExceptionDataBaseValue"};
  EXPECT_EQ(EngineError([&] { root->AsString(); }), asVariant);
  EXPECT_EQ(EngineError([&] { root->AsInteger(); }), asVariant);
  EXPECT_EQ(EngineError([&] { root->AsBoolean(); }), asVariant);
  EXPECT_EQ(EngineError([&] { root->AsFloat(); }), asVariant);
  EXPECT_EQ(EngineError([&] { root->AsVariant(); }), asVariant);
  EXPECT_EQ(EngineError([&] { root->GetValue(0)->AsContainer(); }),
            std::make_pair(12289u,
                           std::string("AsContainer not supported for TzbExceptionDataBaseValue")));
  // For a container, AsContainer returns the object itself and not a copy.
  EXPECT_EQ(root->AsContainer(), root);

  EXPECT_THROW(root->GetValue(1), ERangeError);
  EXPECT_THROW(root->GetValue(-1), ERangeError);
}

// --- readable listing --------------------------------------------------------

TEST_F(ExceptionDataTest, ListingIndentsAndFormatsEveryKind) {
  const auto root = zbCreateExceptionDataContainer("ExceptionData");
  root->AddString("Single", "one line");
  // CR LF and a single LF both separate lines. A text with several lines moves below its name,
  // indented two blanks further, while a text of one line stays beside the name.
  root->AddString("Multi", "first\r\nsecond\nthird");
  root->AddInteger("Int", -1);
  root->AddBoolean("Yes", true);
  // Floats are listed with 15 significant digits, so a third ends after fifteen 3s; the encoded
  // form keeps the full value.
  root->AddFloat("Third", 1.0 / 3);
  root->AddFloat("Big", 1e15);
  root->AddVariant("Null", Variant::Null());
  root->AddVariant("Empty", Variant());
  // The wide and the ANSI string are listed in quotes with inner apostrophes doubled, whereas the
  // native string below is shown as it is.
  root->AddVariant("Ole", Variant(u"it's"));
  root->AddVariant("Ansi", Variant::FromAnsiString("a'b"));
  root->AddVariant("Native", Variant("it's"));
  root->AddVariant("Number", Variant(7));
  root->AddVariant("Bytes", Variant(Bytes{1, 2}));
  const auto sub = root->AddContainer("Sub");
  sub->AddBoolean("No", false);
  sub->AddContainer("Inner")->AddString("Lines", "a\nb");

  const std::string listing = root->ToString();
  // The listing is checked in three parts, split around the "Bytes" line, so that the conversion
  // message can be compared separately.
  EXPECT_EQ(listing.substr(0, listing.find("  Bytes: ")),
            Lines({"ExceptionData:", "  Single: one line", "  Multi:", "    first", "    second",
                   "    third", "  Int: -1 ($FFFFFFFFFFFFFFFF, -1:4294967295)", "  Yes: True",
                   "  Third: 0.333333333333333", "  Big: 1E15", "  Null: NULL", "  Empty: EMPTY",
                   "  Ole: 'it''s'", "  Ansi: 'a''b'", "  Native: it's", "  Number: 7"}));
  // A variant without a text form shows the conversion's message.
  const std::string tail = listing.substr(listing.find("  Bytes: "));
  EXPECT_EQ(tail.substr(0, tail.find("\r\n")),
            "  Bytes: [Error: Could not convert variant of type (Array Byte) into type "
            "(UnicodeString)]");
  EXPECT_EQ(tail.substr(tail.find("\r\n") + 2),
            Lines({"  Sub:", "    No: False", "    Inner:", "      Lines:", "        a",
                   "        b"}));

  // A single value can be listed without its container and then starts at the left margin.
  EXPECT_EQ(root->GetValue(0)->ToString(), Lines({"Single: one line"}));
}

// --- objects -----------------------------------------------------------------

TEST_F(ExceptionDataTest, ObjectsDescribeThemselvesAndCyclesAreCut) {
  TDescribed a("a");
  TDescribed b("b");
  // a leads to b, and b leads back to a and to itself, which gives a cycle of two objects and one
  // of a single object.
  a.Links = {{"B", &b}};
  b.Links = {{"A", &a}, {"Self", &b}};

  const auto root = zbCreateExceptionDataContainer("ExceptionData");
  root->AddObject("A", &a, 1);
  // A null object adds no entry, not even its name.
  root->AddObject("Nil", nullptr, 1);
  EXPECT_EQ(root->ToString(),
            Lines({"ExceptionData:",
                   "  A:",
                   "    Name: a",
                   "    Detail: 1 ($00000001)",
                   "    B:",
                   "      Name: b",
                   "      Detail: 1 ($00000001)",
                   "      A: [Omitted to prevent cycle. Object already present 1 step up in "
                   "history.]",
                   // Only ancestors are looked at, so b is described once more below itself.
                   "      Self:",
                   "        Name: b",
                   "        Detail: 1 ($00000001)",
                   "        A: [Omitted to prevent cycle. Object already present 2 step up in "
                   "history.]",
                   "        Self: [Omitted to prevent cycle. Object already present 1 step up in "
                   "history.]"}));
}

TEST_F(ExceptionDataTest, ExcludedObjectsAreNamedNotDescribed) {
  TDescribed owner("owner");
  TDescribed engine("engine");
  TDescribed session("session");
  session.Links = {{"Engine", &engine}};

  // The last argument lists the objects to leave out. The list also holds for containers further
  // down, so engine is named but not described when session links to it.
  const auto root = zbCreateExceptionDataContainer("ExceptionData", &owner, {&engine});
  root->AddObject("Engine", &engine, 0);    // excluded by the container itself
  root->AddObject("Session", &session, 0);  // and in its subtree
  EXPECT_EQ(root->ToString(), Lines({"ExceptionData:", "  Engine: [Excluded]", "  Session:",
                                     "    Name: session", "    Detail: 0 ($00000000)",
                                     "    Engine: [Excluded]"}));
}

TEST_F(ExceptionDataTest, StringListsPlainObjectsAndPointers) {
  TStringList list;
  // The lines cover each way a list entry can be split. A name and a value are separated at the
  // first "=", so "p=q=r" gives p and "q=r". A line without a name is listed under its zero-based
  // position, as in "[3]: x" for "=x".
  for (const char* line : {"x", "a=b", "", "=x", "k=", "p=q=r"}) list.Add(line);
  TPlain plain;
  int target = 0;

  const auto root = zbCreateExceptionDataContainer("R");
  root->AddObject("List", &list, 0);
  root->AddObject("Plain", &plain, 0);
  root->AddPointer("Ptr", &target);
  // The address differs from run to run, so the expected text for "Ptr" is taken from the value,
  // and the number itself is checked separately below.
  EXPECT_EQ(root->ToString(), Lines({"R:", "  List:", "    [0]: x", "    a: b", "    [2]: ",
                                     "    [3]: x", "    k: ", "    p: q=r", "  Plain: plain text",
                                     "  Ptr: " + root->GetValue(2)->AsString()}));
  EXPECT_EQ(root->GetValue(2)->GetKind(), zbedkInteger);
  EXPECT_EQ(root->GetValue(2)->AsInteger(),
            static_cast<int64_t>(reinterpret_cast<uintptr_t>(&target)));
}

}  // namespace
