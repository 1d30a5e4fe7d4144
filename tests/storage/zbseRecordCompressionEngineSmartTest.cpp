#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbseRecordCompressionEngineSmart.h"
#include "tests/zbTestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Fields: I Int32 at 0 (4), S ShortString[20] at 4 (21), N NullString[9]
// at 25 (10), W WideString[4] at 35 (10); null flags at 48; 52 bytes.
class SmartCompressionTest : public ::testing::Test {
 protected:
  SmartCompressionTest() {
    TzbFieldsDescriptor* fields = fDict.FieldsDescriptor();
    fields->AddField("I", "", zbtInt32, 0, 0, false);
    fields->AddField("S", "", zbtShortString, 20, 0, false);
    fields->AddField("N", "", zbtNullString, 9, 0, false);
    fields->AddField("W", "", zbtWideString, 4, 0, false);
    auto* records = static_cast<TzbHeapRecordDescriptor*>(
        fDict.AddRecordDescriptor(TzbDataDictionary::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
    fEngine = TzbBaseRecordCompressionEngine::CreateEngine(records->AddRecordCompressionDescriptor(), 0);
  }

  TBytes Record(const std::string& aShort, const std::string& aNull, const std::u16string& aWide) {
    TBytes r(52, 0);
    const uint32_t i = 0x01020304;
    std::memcpy(r.data(), &i, 4);
    r[4] = static_cast<uint8_t>(aShort.size());
    std::memcpy(r.data() + 5, aShort.data(), aShort.size());
    std::memcpy(r.data() + 25, aNull.data(), aNull.size());
    std::memcpy(r.data() + 35, aWide.data(), 2 * aWide.size());
    return r;
  }
  TBytes Compress(const TBytes& aRecord) {
    TBytes out(52 + 8, 0xCC);
    out.resize(fEngine->CompressRecord(aRecord.data(), out.data()));
    return out;
  }
  // Into a buffer of exactly the record's length, so that a write past it
  // is caught by the sanitizer.
  TBytes Decompress(const TBytes& aForm) {
    auto target = std::make_unique<uint8_t[]>(52);
    fEngine->DecompressRecord(aForm.data(), static_cast<uint16_t>(aForm.size()), target.get());
    return TBytes(target.get(), target.get() + 52);
  }

  TzbDataDictionary fDict;
  std::unique_ptr<TzbBaseRecordCompressionEngine> fEngine;
};

TEST_F(SmartCompressionTest, TheStoredFormIsByteExactAndRoundTrips) {
  ASSERT_EQ(52, fDict.FieldsDescriptor()->RecordLength());
  ASSERT_EQ(TzbSmartRecordCompressionEngine::StaticClass(), fEngine->ClassType());
  const TBytes record = Record("abc", "xy", u"hi");
  const TBytes form = Compress(record);
  const TBytes golden = {0x00, 0x04, 0x03, 0x02, 0x01, 3, 'a', 'b', 'c', 'x', 'y', 0, 'h', 0, 'i', 0, 0, 0};
  EXPECT_EQ(golden, form);
  EXPECT_EQ(record, Decompress(form));

  // Empty texts store their length byte or terminator only.
  const TBytes empty = Compress(Record("", "", u""));
  EXPECT_EQ((TBytes{0x00, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}), empty);
  EXPECT_EQ(Record("", "", u""), Decompress(empty));
}

TEST_F(SmartCompressionTest, NullFieldsStoreNothingAndComeBackZeroed) {
  TBytes record = Record("abc", "xy", u"hi");
  record[48] = 0x04;  // N is null, its old bytes behind
  const TBytes form = Compress(record);
  EXPECT_EQ((TBytes{0x04, 0x04, 0x03, 0x02, 0x01, 3, 'a', 'b', 'c', 'h', 0, 'i', 0, 0, 0}), form);
  TBytes expected = record;
  std::memset(expected.data() + 25, 0, 10);
  EXPECT_EQ(expected, Decompress(form));

  // Every field null: the flags alone, and the initial record back.
  TBytes initial(52, 0x55);
  fDict.FieldsDescriptor()->InitRecord(initial.data());
  EXPECT_EQ(TBytes{0xFF}, Compress(initial));
  EXPECT_EQ(initial, Decompress(Compress(initial)));
}

TEST_F(SmartCompressionTest, BytesBehindTerminatorsComeBackAsZeros) {
  TBytes record = Record("abc", "xy", u"hi");
  record[10] = 0x77;  // behind the short string's three characters
  record[30] = 0x77;  // behind the null string's terminator
  const TBytes back = Decompress(Compress(record));
  EXPECT_EQ(Record("abc", "xy", u"hi"), back);
}

TEST_F(SmartCompressionTest, ARecordWhoseTextDoesNotEndInItsFieldIsKeptAsItIs) {
  TBytes record = Record("abc", "123456789", u"hi");
  record[34] = '!';  // N's ten bytes without a zero
  EXPECT_EQ(0u, Compress(record).size());
  record = Record("abc", "", u"abcd");
  record[43] = 'x';  // W's last character is not the terminator
  EXPECT_EQ(0u, Compress(record).size());
  record = Record("abc", "", u"");
  record[4] = 21;  // longer than the short string's field
  EXPECT_EQ(0u, Compress(record).size());
}

TEST_F(SmartCompressionTest, DamagedFormsRaise8962WithoutWritingPastTheRecord) {
  const TBytes good = Compress(Record("abc", "xy", u"hi"));
  struct TCase {
    const char* What;
    TBytes Form;
  };
  TBytes longShort = good;
  longShort[5] = 21;                            // the field holds 20 characters
  TBytes noTerminator = {0x08, 4, 3, 2, 1, 0};  // W null; N never ends
  noTerminator.insert(noTerminator.end(), 12, 'x');
  TBytes wideOpen = {0x06, 4, 3, 2, 1, 'h', 0, 'i', 0, 'j', 0, 'k', 0, 'l', 0, 'm', 0};  // W of 5 characters, no end
  const TCase cases[] = {
      {"no flags", {}},
      {"length byte beyond its field", longShort},
      {"cut inside a fixed value", TBytes(good.begin(), good.begin() + 3)},
      {"cut inside a short string", TBytes(good.begin(), good.begin() + 7)},
      {"cut before a terminator", TBytes(good.begin(), good.begin() + 10)},
      {"null string without terminator", noTerminator},
      {"wide string without terminator", wideOpen},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(8962u, zbErrorCodeOf([&] { Decompress(c.Form); }));
  }
}

TEST(RecordCompressionKind, RegistersNullAndSmartAndJoinsTheKindList) {
  EXPECT_EQ(TzbNullRecordCompressionEngine::StaticClass(),
            TzbBaseRecordCompressionEngine::FindEngineClass("NULL")->MetaClass());
  EXPECT_EQ(TzbSmartRecordCompressionEngine::StaticClass(),
            TzbBaseRecordCompressionEngine::FindEngineClass("smart")->MetaClass());
  const auto kinds = zbSubEngineKinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(TzbBaseRecordCompressionEngine::StaticClass(), kinds.back().KindClass);
}

TEST(RecordCompressionKind, WithoutADescriptorTheNullEngineKeepsRecordsAsTheyAre) {
  auto engine = TzbBaseRecordCompressionEngine::CreateEngine(nullptr, 0);
  ASSERT_EQ(TzbNullRecordCompressionEngine::StaticClass(), engine->ClassType());
  EXPECT_EQ(0, engine->ID());
  uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t target[16] = {};
  EXPECT_EQ(0u, engine->CompressRecord(record, target));
  EXPECT_EQ(12289u, zbErrorCodeOf([&] { engine->DecompressRecord(record, 8, target); }));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { engine->DecompressRecord(record, 8, target); }),
                         "DecompressRecord is not supported by TzbNullRecordCompressionEngine"));
}

TEST(RecordCompressionKind, AnUnknownEngineNameIs15503) {
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("I", "", zbtInt32, 0, 0, false);
  auto* records = static_cast<TzbHeapRecordDescriptor*>(
      dict.AddRecordDescriptor(TzbDataDictionary::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
  TzbBaseRecordCompressionDescriptor* descriptor = records->AddRecordCompressionDescriptor();
  descriptor->SetRecordCompressionEngine("Tight");
  EXPECT_EQ(15503u, zbErrorCodeOf([&] { TzbBaseRecordCompressionEngine::CreateEngine(descriptor, 0); }));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { TzbBaseRecordCompressionEngine::CheckValidBaseFromDescriptor(descriptor); }),
                         "Unknown RecordCompression engine: \"Tight\""));
  descriptor->SetRecordCompressionEngine("Smart");
  auto engine = TzbBaseRecordCompressionEngine::CreateEngine(descriptor, 0);
  EXPECT_EQ(descriptor->ID(), engine->ID());
}

}  // namespace
