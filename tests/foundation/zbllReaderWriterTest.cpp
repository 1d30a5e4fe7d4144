#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Contents(TzbCustomMemoryStream& aStream) {
  const auto* p = static_cast<const uint8_t*>(aStream.Memory());
  return Bytes(p, p + aStream.Size());
}

Bytes Written(const std::function<void(TzbWriter&)>& aWrite) {
  TzbMemoryStream s(-1);
  {
    TzbWriter w(s);
    aWrite(w);
  }
  return Contents(s);
}

Bytes Concat(std::initializer_list<Bytes> aParts) {
  Bytes all;
  for (const Bytes& p : aParts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Repeat(size_t aCount, uint8_t aByte) { return Bytes(aCount, aByte); }

// Expects aRead to fail with EReadError and aMessage.
void ExpectReadError(const Bytes& aBytes, const std::function<void(TzbReader&)>& aRead,
                     const std::string& aMessage) {
  TzbBytesStream s(aBytes);
  TzbReader r(s);
  try {
    aRead(r);
    ADD_FAILURE() << "no error, expected " << aMessage;
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), aMessage);
  }
}

struct Golden {
  const char* name;
  std::function<void(TzbWriter&)> write;
  Bytes bytes;
  std::function<void(TzbReader&)> readBack;
};

const std::string k255(255, 'x');
const std::string k256(256, 'y');
const TGUID kGuid{"{00112233-4455-6677-8899-AABBCCDDEEFF}"};

const Golden kGoldens[] = {
    {"int8 low", [](TzbWriter& w) { w.WriteInteger(-128); }, {2, 0x80},
     [](TzbReader& r) { EXPECT_EQ(r.ReadInteger(), -128); }},
    {"int8 high", [](TzbWriter& w) { w.WriteInteger(127); }, {2, 0x7F},
     [](TzbReader& r) { EXPECT_EQ(r.ReadInteger(), 127); }},
    {"int16 low", [](TzbWriter& w) { w.WriteInteger(-129); }, {3, 0x7F, 0xFF},
     [](TzbReader& r) { EXPECT_EQ(r.ReadInteger(), -129); }},
    {"int16 from 128", [](TzbWriter& w) { w.WriteInteger(128); }, {3, 0x80, 0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadInt64(), 128); }},
    {"int32 from 32768", [](TzbWriter& w) { w.WriteInteger(32768); }, {4, 0, 0x80, 0, 0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadInteger(), 32768); }},
    {"int32 65536", [](TzbWriter& w) { w.WriteInteger(65536); }, {4, 0, 0, 1, 0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadInteger(), 65536); }},
    {"int64 small takes int8", [](TzbWriter& w) { w.WriteInteger(int64_t{-5}); }, {2, 0xFB},
     [](TzbReader& r) { EXPECT_EQ(r.ReadInt64(), -5); }},
    {"int64 2^31", [](TzbWriter& w) { w.WriteInteger(int64_t{2147483648}); },
     {19, 0, 0, 0, 0x80, 0, 0, 0, 0}, [](TzbReader& r) { EXPECT_EQ(r.ReadInt64(), 2147483648); }},
    {"int64 below int32", [](TzbWriter& w) { w.WriteInteger(int64_t{-2147483649}); },
     {19, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF},
     [](TzbReader& r) { EXPECT_EQ(r.ReadInt64(), -2147483649); }},
    {"false", [](TzbWriter& w) { w.WriteBoolean(false); }, {8},
     [](TzbReader& r) { EXPECT_FALSE(r.ReadBoolean()); }},
    {"true", [](TzbWriter& w) { w.WriteBoolean(true); }, {9},
     [](TzbReader& r) { EXPECT_TRUE(r.ReadBoolean()); }},
    {"empty string", [](TzbWriter& w) { w.WriteString(""); }, {18, 0, 0, 0, 0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadString(), ""); }},
    {"ascii string", [](TzbWriter& w) { w.WriteString("abc"); }, {6, 3, 0x61, 0x62, 0x63},
     [](TzbReader& r) { EXPECT_EQ(r.ReadString(), "abc"); }},
    {"255 ascii bytes", [](TzbWriter& w) { w.WriteString(k255); },
     Concat({{6, 255}, Repeat(255, 'x')}), [](TzbReader& r) { EXPECT_EQ(r.ReadString(), k255); }},
    {"256 ascii bytes", [](TzbWriter& w) { w.WriteString(k256); },
     Concat({{12, 0, 1, 0, 0}, Repeat(256, 'y')}),
     [](TzbReader& r) { EXPECT_EQ(r.ReadString(), k256); }},
    {"one non-ascii char is wide", [](TzbWriter& w) { w.WriteString("\xC3\xA9"); },
     {18, 1, 0, 0, 0, 0xE9, 0}, [](TzbReader& r) { EXPECT_EQ(r.ReadString(), "\xC3\xA9"); }},
    {"utf-16 input, same rule", [](TzbWriter& w) { w.WriteString(u"\u00E9"); },
     {18, 1, 0, 0, 0, 0xE9, 0}, [](TzbReader& r) { EXPECT_EQ(r.ReadWideString(), u"\u00E9"); }},
    {"utf-8 below two bytes a unit", [](TzbWriter& w) { w.WriteString("a\xC3\xA9"); },
     {20, 3, 0, 0, 0, 0x61, 0xC3, 0xA9},
     [](TzbReader& r) { EXPECT_EQ(r.ReadWideString(), u"a\u00E9"); }},
    {"two bytes a unit is wide", [](TzbWriter& w) { w.WriteString("\xC3\xA9\xC3\xA9"); },
     {18, 2, 0, 0, 0, 0xE9, 0, 0xE9, 0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadString(), "\xC3\xA9\xC3\xA9"); }},
    {"char", [](TzbWriter& w) { w.WriteChar(u'Z'); }, {6, 1, 'Z'},
     [](TzbReader& r) { EXPECT_EQ(r.ReadWideChar(), u'Z'); }},
    {"ansi string of 256 bytes", [](TzbWriter& w) { w.WriteAnsiString(k256); },
     Concat({{12, 0, 1, 0, 0}, Repeat(256, 'y')}),
     [](TzbReader& r) { EXPECT_EQ(r.ReadWideString(), std::u16string(256, u'y')); }},
    {"ansi char", [](TzbWriter& w) { w.WriteAnsiChar('A'); }, {6, 1, 0x41},
     [](TzbReader& r) { EXPECT_EQ(r.ReadAnsiChar(), 'A'); }},
    {"ansi char in the 0x80 block", [](TzbWriter& w) { w.WriteAnsiChar('\x80'); }, {6, 1, 0x80},
     [](TzbReader& r) { EXPECT_EQ(r.ReadAnsiChar(), '\x80'); }},
    {"8-bit text decodes as 1252", [](TzbWriter& w) { w.WriteAnsiString("\x80\xE9\x81"); },
     {6, 3, 0x80, 0xE9, 0x81},
     [](TzbReader& r) { EXPECT_EQ(r.ReadWideString(), u"\u20AC\u00E9\u0081"); }},
    {"wide string always wide", [](TzbWriter& w) { w.WriteWideString(u"ab"); },
     {18, 2, 0, 0, 0, 'a', 0, 'b', 0}, [](TzbReader& r) { EXPECT_EQ(r.ReadString(), "ab"); }},
    {"empty wide string", [](TzbWriter& w) { w.WriteWideString(u""); }, {18, 0, 0, 0, 0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadWideString(), u""); }},
    {"ident", [](TzbWriter& w) { w.WriteIdent("Name"); }, {7, 4, 'N', 'a', 'm', 'e'},
     [](TzbReader& r) { EXPECT_EQ(r.ReadIdent(), "Name"); }},
    {"ident true", [](TzbWriter& w) { w.WriteIdent("tRUE"); }, {9},
     [](TzbReader& r) { EXPECT_EQ(r.ReadIdent(), "True"); }},
    {"ident nil", [](TzbWriter& w) { w.WriteIdent("NIL"); }, {13},
     [](TzbReader& r) { EXPECT_EQ(r.ReadIdent(), "nil"); }},
    {"ident null", [](TzbWriter& w) { w.WriteIdent("null"); }, {0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadIdent(), "Null"); }},
    {"long ident cut to 255", [](TzbWriter& w) { w.WriteIdent(std::string(300, 'i')); },
     Concat({{7, 255}, Repeat(255, 'i')}),
     [](TzbReader& r) { EXPECT_EQ(r.ReadIdent(), std::string(255, 'i')); }},
    {"extended 1", [](TzbWriter& w) { w.WriteFloat(1.0); },
     {5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, [](TzbReader& r) { EXPECT_EQ(r.ReadFloat(), 1.0); }},
    {"extended -2.5", [](TzbWriter& w) { w.WriteFloat(-2.5); },
     {5, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadFloat(), -2.5); }},
    {"single", [](TzbWriter& w) { w.WriteSingle(1.5f); }, {15, 0, 0, 0xC0, 0x3F},
     [](TzbReader& r) { EXPECT_EQ(r.ReadSingle(), 1.5f); }},
    {"double", [](TzbWriter& w) { w.WriteDouble(1.5); }, {21, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
     [](TzbReader& r) { EXPECT_EQ(r.ReadDouble(), 1.5); }},
    {"currency", [](TzbWriter& w) { w.WriteCurrency(12345); }, {16, 0x39, 0x30, 0, 0, 0, 0, 0, 0},
     [](TzbReader& r) { EXPECT_EQ(r.ReadCurrency(), 12345); }},
    {"date", [](TzbWriter& w) { w.WriteDate(2.5); }, {17, 0, 0, 0, 0, 0, 0, 0x04, 0x40},
     [](TzbReader& r) { EXPECT_EQ(r.ReadDate(), 2.5); }},
    {"guid", [](TzbWriter& w) { w.WriteGuid(kGuid); },
     {10, 16, 0, 0, 0, 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB,
      0xCC, 0xDD, 0xEE, 0xFF},
     [](TzbReader& r) { EXPECT_EQ(r.ReadGuid(), kGuid); }},
    {"binary", [](TzbWriter& w) { w.WriteBinary("\x01\x02\x03", 3); }, {10, 3, 0, 0, 0, 1, 2, 3},
     [](TzbReader& r) {
       uint8_t b[3];
       r.ReadBinary(b, 3);
       EXPECT_EQ(Bytes(b, b + 3), (Bytes{1, 2, 3}));
     }},
    {"empty bytes", [](TzbWriter& w) { w.WriteBytes({}); }, {10, 0, 0, 0, 0},
     [](TzbReader& r) { EXPECT_TRUE(r.ReadBytes().empty()); }},
    {"bytes", [](TzbWriter& w) { w.WriteBytes({9, 8}); }, {10, 2, 0, 0, 0, 9, 8},
     [](TzbReader& r) { EXPECT_EQ(r.ReadBytes(), (Bytes{9, 8})); }},
    {"list of strings",
     [](TzbWriter& w) {
       TStringList l;
       l.Add("a");
       l.Add("\xC3\xA9");
       w.WriteStrings(l);
     },
     {1, 6, 1, 'a', 18, 1, 0, 0, 0, 0xE9, 0, 0},
     [](TzbReader& r) {
       TStringList l;
       l.Add("stale");
       r.ReadStrings(l);
       EXPECT_EQ(l.ToVector(), (std::vector<std::string>{"a", "\xC3\xA9"}));
       EXPECT_EQ(l.UpdateCount(), 0);
     }},
    {"nested lists", [](TzbWriter& w) {
       w.WriteListBegin();
       w.WriteTag(vaList);
       w.WriteInteger(1);
       w.WriteListEnd();
       w.WriteListEnd();
     },
     {1, 1, 2, 1, 0, 0},
     [](TzbReader& r) {
       r.ReadListBegin();
       r.ReadListBegin();
       EXPECT_EQ(r.ReadInteger(), 1);
       EXPECT_TRUE(r.EndOfList());
       r.ReadListEnd();
       r.ReadListEnd();
     }},
};

}  // namespace

TEST(ReaderWriter, GoldenBytesReadBackAndSkip) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    const Bytes bytes = Written(g.write);
    EXPECT_EQ(bytes, g.bytes);
    {
      TzbBytesStream s(g.bytes);
      TzbReader r(s);
      g.readBack(r);
      EXPECT_EQ(r.Position(), static_cast<int32_t>(g.bytes.size()));
    }
    // SkipValue consumes exactly one value of every kind.
    const Bytes twice = Concat({g.bytes, {2, 42}});
    TzbBytesStream s(twice);
    TzbReader r(s);
    r.SkipValue();
    EXPECT_EQ(r.Position(), static_cast<int32_t>(g.bytes.size()));
    EXPECT_EQ(r.ReadInteger(), 42);
  }
}

TEST(ReaderWriter, StringListsInEveryFormReadBack) {
  TStringList l;
  l.Add("plain");
  l.Add("caf\xC3\xA9 \xE2\x82\xAC");  // representable in 1252
  l.Add("");
  for (auto write : {&TzbWriter::WriteStrings, &TzbWriter::WriteAnsiStrings,
                     &TzbWriter::WriteWideStrings}) {
    const Bytes bytes = Written([&](TzbWriter& w) { (w.*write)(l); });
    TzbBytesStream s(bytes);
    TzbReader r(s);
    TStringList back;
    r.ReadStrings(back);
    EXPECT_EQ(back.ToVector(), l.ToVector());
  }
  // Outside the code page: one "?" per character.
  TStringList greek;
  greek.Add("\xCE\xB1\xF0\x9F\x98\x80!");
  EXPECT_EQ(Written([&](TzbWriter& w) { w.WriteAnsiStrings(greek); }),
            (Bytes{1, 6, 3, '?', '?', '!', 0}));
}

TEST(ReaderWriter, SkipsSetsAndCollections) {
  const Bytes body = {
      11, 2, 'a', 'b', 1, 'c', 0,           // set [ab, c]
      14,                                   // collection
      2, 5, 1, 1, 'p', 6, 1, 'v', 0,        //   item 5: p = 'v'
      1, 1, 'q', 14, 1, 0, 0, 0,            //   item: q = an empty-item collection
      0,                                    // end of collection
      2, 42};
  TzbBytesStream s(body);
  TzbReader r(s);
  r.SkipValue();
  r.SkipValue();
  EXPECT_EQ(r.ReadInteger(), 42);
}

TEST(ReaderWriter, WrongKindsFailWithInvalidPropertyValue) {
  const std::string invalid = "Invalid property value";
  const Bytes int64Value = Written([](TzbWriter& w) { w.WriteInteger(int64_t{-2147483649}); });
  ExpectReadError(int64Value, [](TzbReader& r) { r.ReadInteger(); }, invalid);
  ExpectReadError({2, 1}, [](TzbReader& r) { r.ReadBoolean(); }, invalid);
  ExpectReadError({2, 1}, [](TzbReader& r) { r.ReadString(); }, invalid);
  ExpectReadError({6, 1, 'a'}, [](TzbReader& r) { r.ReadIdent(); }, invalid);
  ExpectReadError({6, 2, 'a', 'b'}, [](TzbReader& r) { r.ReadChar(); }, invalid);
  ExpectReadError({18, 0, 0, 0, 0}, [](TzbReader& r) { r.ReadAnsiChar(); }, invalid);
  ExpectReadError(Concat({{10, 15, 0, 0, 0}, Repeat(15, 0)}), [](TzbReader& r) { r.ReadGuid(); },
                  invalid);
  ExpectReadError({10, 2, 0, 0, 0, 1, 2}, [](TzbReader& r) {
    uint8_t b[3];
    r.ReadBinary(b, 3);
  }, invalid);
  ExpectReadError({21, 0, 0, 0, 0, 0, 0, 0, 0}, [](TzbReader& r) { r.ReadInt64(); }, invalid);
  ExpectReadError({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, [](TzbReader& r) { r.ReadDouble(); },
                  invalid);
  // Currency from an integer counts whole units; one too large to scale is refused.
  ExpectReadError(Written([](TzbWriter& w) { w.WriteInteger(INT64_MAX / 100); }),
                  [](TzbReader& r) { r.ReadCurrency(); }, invalid);

  // CheckValue skips the whole value it did not want.
  const Bytes body = Written([](TzbWriter& w) {
    w.WriteString(std::string(300, 's'));
    w.WriteInteger(7);
  });
  TzbBytesStream s(body);
  TzbReader r(s);
  EXPECT_THROW(r.ReadListBegin(), EReadError);
  EXPECT_EQ(r.ReadInteger(), 7);
}

TEST(ReaderWriter, NumbersWidenAcrossKinds) {
  const Bytes body = Written([](TzbWriter& w) {
    for (int i = 0; i < 5; ++i) w.WriteInteger(int64_t{3000000000});
  });
  TzbBytesStream s(body);
  TzbReader r(s);
  EXPECT_EQ(r.ReadFloat(), 3e9);
  EXPECT_EQ(r.ReadDouble(), 3e9);
  EXPECT_EQ(r.ReadSingle(), 3e9f);
  EXPECT_EQ(r.ReadCurrency(), 30000000000000);
  EXPECT_EQ(r.ReadDate(), 3e9);
}

TEST(ReaderWriter, TruncatedOrOversizedInputFailsWithReadError) {
  const std::string readError = "Stream read error";
  ExpectReadError({}, [](TzbReader& r) { r.ReadValue(); }, readError);
  ExpectReadError({4, 1, 2}, [](TzbReader& r) { r.ReadInteger(); }, readError);
  ExpectReadError({6, 5, 'a'}, [](TzbReader& r) { r.ReadString(); }, readError);
  // Lengths that claim 2 GB in a 10-byte body fail before any allocation.
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5};
  for (uint8_t tag : {vaLString, vaUTF8String, vaWString, vaBinary}) {
    const Bytes body = Concat({{tag}, huge});
    ExpectReadError(body, [](TzbReader& r) { r.SkipValue(); }, readError);
    if (tag == vaBinary)
      ExpectReadError(body, [](TzbReader& r) { r.ReadBytes(); }, readError);
    else
      ExpectReadError(body, [](TzbReader& r) { r.ReadString(); }, readError);
  }
  ExpectReadError({12, 0xFB, 0xFF, 0xFF, 0xFF}, [](TzbReader& r) { r.ReadString(); }, readError);
  ExpectReadError({99}, [](TzbReader& r) { r.SkipValue(); }, readError);
  ExpectReadError({7, 1, 'x'}, [](TzbReader& r) { r.ReadVariant(); }, readError);
}

TEST(ReaderWriter, NestingIsFollowedToAFixedDepth) {
  const Bytes deepest = Concat({Repeat(zbReaderMaxDepth, vaList), Repeat(zbReaderMaxDepth, 0)});
  TzbBytesStream s(deepest);
  TzbReader r(s);
  r.SkipValue();
  EXPECT_EQ(r.Position(), static_cast<int32_t>(deepest.size()));

  const Bytes tooDeep =
      Concat({Repeat(zbReaderMaxDepth + 1, vaList), Repeat(zbReaderMaxDepth + 1, 0)});
  ExpectReadError(tooDeep, [](TzbReader& r) { r.SkipValue(); }, "Stream read error");
  ExpectReadError(Repeat(100000, vaList), [](TzbReader& r) { r.SkipValue(); },
                  "Stream read error");

  // Collections whose one item holds the next collection as a property.
  auto nestedCollections = [](int aLevels) {
    Bytes b = {vaCollection};
    for (int i = 1; i < aLevels; ++i) b.insert(b.end(), {vaList, 1, 'p', vaCollection});
    b.push_back(0);
    for (int i = 1; i < aLevels; ++i) b.insert(b.end(), {0, 0});
    return b;
  };
  const Bytes fits = nestedCollections(zbReaderMaxDepth);
  TzbBytesStream fs(fits);
  TzbReader fr(fs);
  fr.SkipValue();
  EXPECT_EQ(fr.Position(), static_cast<int32_t>(fits.size()));
  ExpectReadError(nestedCollections(zbReaderMaxDepth + 1), [](TzbReader& r) { r.SkipValue(); },
                  "Stream read error");
}

TEST(ReaderWriter, ReaderReadsAheadAndGivesBackWhatItDidNotConsume) {
  const Bytes body = Written([](TzbWriter& w) {
    for (int i = 0; i < 2500; ++i) w.WriteInteger(1000 + i);  // 3 bytes each
    w.WriteBinary(std::string(2500, 'b').data(), 2500);
  });
  ASSERT_EQ(body.size(), 10005u);
  TzbBytesStream s(body);
  {
    TzbReader r(s);
    EXPECT_EQ(r.ReadInteger(), 1000);
    EXPECT_EQ(r.ReadInteger(), 1001);
    EXPECT_EQ(s.Position(), 4096);
    EXPECT_EQ(r.Position(), 6);
    r.FlushBuffer();
    EXPECT_EQ(s.Position(), 6);
    EXPECT_EQ(r.ReadInteger(), 1002);
    r.SetPosition(3 * 2499);
    EXPECT_EQ(r.ReadInteger(), 3499);
    EXPECT_EQ(r.ReadBytes().size(), 2500u);
    EXPECT_EQ(r.Position(), 10005);
    r.SetPosition(3);
    EXPECT_EQ(r.ReadInteger(), 1001);
  }
  EXPECT_EQ(s.Position(), 6) << "destroying the reader moves the stream back";
}

TEST(ReaderWriter, WriterBuffersUntilFullFlushedOrDestroyed) {
  TzbMemoryStream s(-1);
  {
    TzbWriter w(s);
    w.WriteInteger(1);
    EXPECT_EQ(s.Size(), 0);
    w.FlushBuffer();
    EXPECT_EQ(s.Size(), 2);
    for (int i = 0; i < 2000; ++i) w.WriteInteger(1000);
    EXPECT_EQ(s.Size(), 2 + 4095);  // 1365 whole values filled the buffer
    const Bytes big(10000, 7);
    w.WriteBinary(big.data(), 10000);
  }
  EXPECT_EQ(s.Size(), 2 + 6000 + 5 + 10000);
  s.SetPosition(0);
  TzbReader r(s);
  EXPECT_EQ(r.ReadInteger(), 1);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.ReadInteger(), 1000);
  EXPECT_EQ(r.ReadBytes(), Bytes(10000, 7));
}

TEST(ReaderWriter, FailedFlushIsReported) {
  uint8_t block[4];
  TzbStaticMemoryStream s(block, 4);
  TzbWriter w(s);
  w.WriteInteger(100000);  // 5 bytes into a 4-byte block
  try {
    w.FlushBuffer();
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

// --- 80-bit extended --------------------------------------------------------

namespace {

Bytes Extended(uint64_t aSignificand, uint16_t aSignExponent) {
  Bytes b = {vaExtended};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(aSignificand >> (8 * i)));
  b.push_back(static_cast<uint8_t>(aSignExponent));
  b.push_back(static_cast<uint8_t>(aSignExponent >> 8));
  return b;
}

double ReadExtended(uint64_t aSignificand, uint16_t aSignExponent) {
  TzbBytesStream s(Extended(aSignificand, aSignExponent));
  TzbReader r(s);
  return r.ReadFloat();
}

uint64_t Bits(double aValue) { return std::bit_cast<uint64_t>(aValue); }

constexpr uint64_t kOne = uint64_t{1} << 63;

}  // namespace

TEST(Extended, WritesSpecialValues) {
  const double minDenormal = std::numeric_limits<double>::denorm_min();
  struct Case {
    double value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0.0, Extended(0, 0)},
      {-0.0, Extended(0, 0x8000)},
      {minDenormal, Extended(kOne, 16383 - 1074)},
      {std::numeric_limits<double>::min(), Extended(kOne, 16383 - 1022)},
      {std::numeric_limits<double>::max(), Extended(~uint64_t{0} << 11, 16383 + 1023)},
      {HUGE_VAL, Extended(kOne, 0x7FFF)},
      {-HUGE_VAL, Extended(kOne, 0xFFFF)},
      {std::numeric_limits<double>::quiet_NaN(), Extended(kOne | kOne >> 1, 0x7FFF)},
      // A signalling NaN is quieted, its payload kept.
      {std::bit_cast<double>(uint64_t{0x7FF0000000000001}), Extended(kOne | kOne >> 1 | 1 << 11, 0x7FFF)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written([&](TzbWriter& w) { w.WriteFloat(c.value); }), c.bytes) << c.value;
    TzbBytesStream s(c.bytes);
    TzbReader r(s);
    const double back = r.ReadFloat();
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(back));
    else
      EXPECT_EQ(Bits(back), Bits(c.value)) << c.value;
  }
}

TEST(Extended, ReadingRoundsTheExtraBitsToNearestEven) {
  struct Case {
    const char* name;
    uint64_t significand;
    uint16_t signExponent;
    double expected;
  };
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Case cases[] = {
      {"tie, even stays", kOne | 0x400, 0x3FFF, 1.0},
      {"tie, odd rounds up", kOne | 0xC00, 0x3FFF, 1.0 + 0x1p-51},
      {"above the tie", kOne | 0x401, 0x3FFF, 1.0 + 0x1p-52},
      {"below the tie", kOne | 0x3FF, 0x3FFF, 1.0},
      {"carry into the exponent", ~uint64_t{0}, 0xBFFF, -2.0},
      {"past the largest double", ~uint64_t{0}, 16383 + 1023, HUGE_VAL},
      {"exponent beyond double", kOne, 16383 + 1024, HUGE_VAL},
      {"half the smallest denormal ties to zero", kOne, 16383 - 1075, 0.0},
      {"just above half rounds up", kOne | 1, 16383 - 1075, tiny},
      {"one and a half ties to two", kOne | kOne >> 1, 16383 - 1074, 2 * tiny},
      {"denormal keeps its bits", kOne | kOne >> 2, 16383 - 1030, 0x1.4p-1030},
      {"far below", kOne, 1, 0.0},
      {"extended denormal", 1, 0, 0.0},
      {"unnormal at its value", kOne >> 1, 0x3FFF, 0.5},
      {"negative zero", 0, 0x8000, -0.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bits(ReadExtended(c.significand, c.signExponent)), Bits(c.expected)) << c.name;
  EXPECT_TRUE(std::isnan(ReadExtended(kOne | 5, 0x7FFF)));
}

TEST(Extended, RoundTripsEveryDouble) {
  std::mt19937_64 random(20240517);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    if (i % 4 == 0) bits &= 0x800FFFFFFFFFFFFF;  // denormals
    const double value = std::bit_cast<double>(bits);
    if (std::isnan(value)) continue;
    const Bytes b = Written([&](TzbWriter& w) { w.WriteFloat(value); });
    TzbBytesStream s(b);
    TzbReader r(s);
    ASSERT_EQ(Bits(r.ReadFloat()), bits);
#if defined(__x86_64__) || defined(__i386__)
    // The hardware's own 80-bit form agrees byte for byte.
    long double hardware = value;
    ASSERT_EQ(std::memcmp(&hardware, b.data() + 1, 10), 0) << value;
#endif
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(Extended, ReadingAgreesWithTheHardware) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t significand = random() | kOne;
    // Exponents around the double range, its edges and the denormal band.
    const int exponent = 16383 - 1100 + static_cast<int>(random() % 2200);
    const auto signExponent = static_cast<uint16_t>(exponent | (random() & 1 ? 0x8000 : 0));
    if (i % 3 == 0) significand &= ~uint64_t{0x7FF} | 0x400;  // many ties
    long double hardware;
    std::memcpy(&hardware, Extended(significand, signExponent).data() + 1, 10);
    ASSERT_EQ(Bits(ReadExtended(significand, signExponent)), Bits(static_cast<double>(hardware)))
        << std::hex << significand << " " << signExponent;
  }
}
#endif

// --- Variants ---------------------------------------------------------------

TEST(ReaderWriter, VariantsTakeTheirTags) {
  struct Case {
    Variant value;
    Bytes bytes;
    TzbVarType readType;
  };
  const Case cases[] = {
      {Variant(), {13}, varEmpty},
      {Variant::Null(), {0}, varNull},
      {Variant(int16_t{5}), {2, 5}, varShortInt},
      {Variant(int32_t{-300}), {3, 0xD4, 0xFE}, varSmallint},
      {Variant(uint32_t{4000000000}), {19, 0, 0x28, 0x6B, 0xEE, 0, 0, 0, 0}, varInt64},
      {Variant(int64_t{100000}), {4, 0xA0, 0x86, 1, 0}, varInteger},
      {Variant(1.5f), {15, 0, 0, 0xC0, 0x3F}, varDouble},
      {Variant(1.0), Extended(kOne, 0x3FFF), varDouble},
      {Variant::FromCurrency(5), {16, 5, 0, 0, 0, 0, 0, 0, 0}, varCurrency},
      {Variant::FromDate(2.5), {17, 0, 0, 0, 0, 0, 0, 0x04, 0x40}, varDate},
      {Variant(true), {9}, varBoolean},
      {Variant(u"ab"), {6, 2, 'a', 'b'}, varUString},
      {Variant("\xC3\xA9"), {18, 1, 0, 0, 0, 0xE9, 0}, varUString},
      {Variant::FromAnsiString("\xE9"), {18, 1, 0, 0, 0, 0xE9, 0}, varUString},
      {Variant(uint64_t{7}), {6, 1, '7'}, varUString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeAsText(c.value.VarType()));
    EXPECT_EQ(Written([&](TzbWriter& w) { w.WriteVariant(c.value); }), c.bytes);
    TzbBytesStream s(c.bytes);
    TzbReader r(s);
    const Variant back = r.ReadVariant();
    EXPECT_EQ(back.VarType(), c.readType);
    if (!c.value.IsNull() && !c.value.IsEmpty()) {
      EXPECT_EQ(back.AsString(), c.value.AsString());
    }
  }
}

TEST(ReaderWriter, VariantsWithoutATaggedFormFailToWrite) {
  TzbMemoryStream s(-1);
  TzbWriter w(s);
  try {
    w.WriteVariant(Variant(std::vector<uint8_t>{1, 2}));
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

// --- Request writer and reply reader ------------------------------------------

namespace {

// Stands in for a client session: records what was sent and answers with a
// reply body written by the test.
struct StandInSession {
  TzbMsgID lastMsgID = 0;
  Bytes lastRequest;
  bool sawReplyVariable = false;
  uint32_t result = 0;
  bool ownStream = false;  // answer in a stream of its own
  std::function<void(TzbWriter&)> reply = [](TzbWriter& w) { w.WriteString("pong"); };

  uint32_t operator()(TzbMsgID aMsgID, TzbMemoryStream& aRequest, TStream** aReply) {
    lastMsgID = aMsgID;
    lastRequest = Contents(aRequest);
    sawReplyVariable = aReply != nullptr;
    if (aReply) {
      TStream* target = *aReply;
      if (ownStream) {
        target = new TzbBytesStream();
        *aReply = target;
      }
      target->SetSize(0);
      {
        TzbWriter w(*target);
        reply(w);
      }
      target->SetPosition(0);
    }
    return result;
  }
};

}  // namespace

TEST(RequestWriter, SendsTheBodyAndReadsTheReply) {
  for (bool ownStream : {false, true}) {
    StandInSession session;
    session.ownStream = ownStream;
    TzbRequestWriter request(std::ref(session));
    request.WriteInteger(12);
    request.WriteString("ping");
    uint32_t result = 99;
    TzbReplyReader* reply = request.Request(0x1234, result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(session.lastMsgID, 0x1234u);
    EXPECT_EQ(session.lastRequest, (Bytes{2, 12, 6, 4, 'p', 'i', 'n', 'g'}));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->ReadString(), "pong");
  }
}

TEST(RequestWriter, AFailedRequestStillYieldsAReader) {
  StandInSession session;
  session.result = 10756;
  session.reply = [](TzbWriter&) {};
  TzbRequestWriter request(std::ref(session));
  uint32_t result = 0;
  TzbReplyReader* reply = request.Request(7, result);
  EXPECT_EQ(result, 10756u);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Stream().Size(), 0);
  EXPECT_THROW(reply->ReadInteger(), EReadError);
}

TEST(RequestWriter, HoldsOneReplyUntilReleased) {
  StandInSession session;
  TzbRequestWriter request(std::ref(session));
  uint32_t result;
  request.Request(1, result);
  EXPECT_THROW(request.Request(2, result), Exception);
  EXPECT_EQ(session.lastMsgID, 1u) << "the second request was not sent";
  std::unique_ptr<TzbReplyReader> kept = request.ReleaseReply();
  ASSERT_NE(kept, nullptr);
  TzbReplyReader* second = request.Request(3, result);
  EXPECT_NE(second, kept.get());
  EXPECT_EQ(kept->ReadString(), "pong");
  EXPECT_EQ(second->ReadString(), "pong");
}

TEST(RequestWriter, NoReplyAndReplyIntoAStream) {
  StandInSession session;
  TzbRequestWriter request(std::ref(session));
  request.WriteBoolean(true);
  EXPECT_EQ(request.RequestNoReply(5), 0u);
  EXPECT_FALSE(session.sawReplyVariable);
  EXPECT_EQ(session.lastRequest, Bytes{9});

  for (bool ownStream : {false, true}) {
    session.ownStream = ownStream;
    TzbMemoryStream target(-1);
    EXPECT_EQ(request.RequestIntoStream(6, target), 0u);
    EXPECT_EQ(Contents(target), (Bytes{6, 4, 'p', 'o', 'n', 'g'}));
  }
}

TEST(RequestWriter, ASendFailureLeavesTheWriterUsable) {
  int calls = 0;
  TzbRequestWriter request([&](TzbMsgID, TzbMemoryStream&, TStream** aReply) -> uint32_t {
    if (++calls == 1) throw Exception("connection lost");
    TzbWriter w(**aReply);
    w.WriteInteger(1);
    w.FlushBuffer();
    (*aReply)->SetPosition(0);
    return 0;
  });
  uint32_t result;
  EXPECT_THROW(request.Request(1, result), Exception);
  EXPECT_EQ(request.Request(1, result)->ReadInteger(), 1);
}
