#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlFilter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"
#include "tests/dictionary/zbsdSqlServicesDouble.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Envelope(const std::string& aClassName, const Bytes& aPayload) {
  Bytes bytes{static_cast<uint8_t>(aClassName.size())};
  bytes.insert(bytes.end(), aClassName.begin(), aClassName.end());
  bytes.insert(bytes.end(), aPayload.begin(), aPayload.end());
  return bytes;
}

Bytes Payload(uint8_t aVersion, int32_t aCount, const Bytes& aText) {
  Bytes bytes{aVersion};
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(aCount) >> shift));
  bytes.insert(bytes.end(), aText.begin(), aText.end());
  return bytes;
}

uint32_t Read(const Bytes& aBytes, std::unique_ptr<TzbBaseFilterDescriptor>& aFilter) {
  TzbBytesStream stream(aBytes);
  return TzbBaseFilterDescriptor::CreateFromStream(stream, aFilter);
}

TEST(SqlFilterDescriptor, PayloadVersionsAndBadInput) {
  // Version 1 (8-bit text) reads as the same condition as version 2 and is rewritten as version 2.
  std::unique_ptr<TzbBaseFilterDescriptor> filter;
  ASSERT_EQ(Read(Envelope("TzbSqlFilterDescriptor", Payload(1, 5, {'A', ' ', '>', ' ', '1'})), filter), 0u);
  EXPECT_EQ(static_cast<TzbSqlFilterDescriptor*>(filter.get())->Expression(), u"A > 1");
  TzbBytesStream out;
  ASSERT_EQ(filter->WriteToStream(out, 19999), 0u);
  const Bytes v2 =
      Envelope("TzbSqlFilterDescriptor", Payload(2, 5, {'A', 0, ' ', 0, '>', 0, ' ', 0, '1', 0}));
  EXPECT_EQ(out.Bytes(), v2);
  ASSERT_EQ(Read(v2, filter), 0u);
  EXPECT_EQ(static_cast<TzbSqlFilterDescriptor*>(filter.get())->Expression(), u"A > 1");

  const struct {
    const char* What;
    Bytes Stream;
  } bad[] = {
      {"version 3", Envelope("TzbSqlFilterDescriptor", Payload(3, 0, {}))},
      {"short length", Envelope("TzbSqlFilterDescriptor", {2, 1, 0})},
      {"short text", Envelope("TzbSqlFilterDescriptor", Payload(2, 3, {'A', 0}))},
      {"negative length", Envelope("TzbSqlFilterDescriptor", Payload(2, -1, {}))},
      {"huge length", Envelope("TzbSqlFilterDescriptor", Payload(1, 0x7FFFFFFF, {'A'}))},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(Read(c.Stream, filter), 15498u) << c.What;
    EXPECT_EQ(filter, nullptr);
  }
}

class SqlFilterEngine : public ::testing::Test {
 protected:
  SqlFilterEngine() {
    Fields = Dict.FieldsDescriptor();
    Fields->AddField("A", "", zbtInt32, 0, 0, false);
    Fields->AddField("M", "", zbtBlobMemo, 0, 0, false);
  }

  Bytes Record(const Variant& aA) {
    Bytes record(static_cast<size_t>(Fields->RecordLength()));
    Fields->InitRecord(record.data());
    Fields->fsdSetFieldByIndexAsVariant(record.data(), 0, aA);
    return record;
  }

  std::unique_ptr<TzbBaseFilterEngine> Engine(const std::u16string& aText) {
    const TzbSqlFilterDescriptor descriptor(aText);
    auto engine = TzbBaseFilterEngine::CreateFor(&descriptor, Fields);
    engine->SetActive(true);
    return engine;
  }

  TzbDataDictionary Dict;
  TzbFieldsDescriptor* Fields;
};

TEST_F(SqlFilterEngine, NeedsAnSqlEngine) {
  const std::string message = zbMessageOf([&] { Engine(u"A > 1"); });
  EXPECT_TRUE(zbContains(message, "SQL Filters require SqlFilterStatementClass to be assigned")) << message;
  EXPECT_EQ(zbErrorCodeOf([&] { Engine(u"A > 1"); }), 12289u);
}

TEST_F(SqlFilterEngine, OnlyTruePasses) {
  const zbSqlDouble::TInstalled sql;
  auto engine = Engine(u"A > 1");
  EXPECT_TRUE(engine->MatchesBuffer(Record(2).data()));
  EXPECT_FALSE(engine->MatchesBuffer(Record(1).data()));
  EXPECT_FALSE(engine->MatchesBuffer(Record(Variant::Null()).data()));  // unknown
  EXPECT_TRUE(engine->MatchesBuffer(nullptr));
  engine->SetActive(false);
  EXPECT_TRUE(engine->MatchesBuffer(Record(1).data()));
  // A condition that raises filters the record out instead of failing.
  auto failing = Engine(u"FAIL");
  EXPECT_FALSE(failing->MatchesBuffer(Record(2).data()));
  // The copy of the descriptor carries the condition.
  auto descriptor = engine->CreateDescriptor();
  EXPECT_EQ(static_cast<TzbSqlFilterDescriptor*>(descriptor.get())->Expression(), u"A > 1");
}

TEST_F(SqlFilterEngine, CompileErrorsPassAndBlobsDoNotResolve) {
  const zbSqlDouble::TInstalled sql;
  EXPECT_TRUE(
      zbContains(zbMessageOf([&] { Engine(u"A > 1; DELETE FROM x"); }), "Syntax error at line 1 pos 1"));
  // A BLOB over a plain fields descriptor does not resolve: the SQL engine's unknown-column error applies.
  auto engine = Engine(u"M = 1");
  EXPECT_FALSE(engine->MatchesBuffer(Record(2).data()));
  zbSqlDouble::TFilterStatement statement(Fields, u"A = 1");
  TzbFieldType type;
  int32_t units, decimals;
  TzbLocaleDescriptor* locale;
  EXPECT_EQ(statement.ResolveColumn("m", type, units, decimals, locale), -1);
  EXPECT_EQ(statement.ResolveColumn("a", type, units, decimals, locale), 0);
  EXPECT_EQ(type, zbtInt32);
  EXPECT_TRUE(statement.GetColumnValue(0).IsNull());  // no record under test
}

}  // namespace
