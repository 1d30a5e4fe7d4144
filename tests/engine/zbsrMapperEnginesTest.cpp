// The record and field mapper engines over real table cursors: creation
// errors, failure texts, the data-loss actions with defaults, unmapped
// target fields and the auto-increment engine.

#include "engine/zbsrMapperEngines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/zbsrMapperTestSupport.h"
#include "tests/zbTestSupport.h"

namespace zbMapperTest {
namespace {

// How a message of several lines ends.
const std::string kEnd = "\r\n\r\n [$2712/10002]";

class MapperEnginesTest : public TMapperTest {
 protected:
  void SetUp() override {
    TMapperTest::SetUp();
    if (HasFatalFailure()) return;
    fTarget = MakeTable("Dst", {{"Id", zbtInt32},
                                {"A", zbtInt32, 0, 0, false, Variant(int32_t{42})},
                                {"T", zbtNullString, 8},
                                {"F", zbtFmtBCD, 10}});
  }

  TzbServerTableCursor* Source(const std::vector<TIndexDef>& aIndices = {{"ById", {"Id"}, idNone}},
                               const std::string& aName = "Src") {
    return MakeTable(aName, {{"Id", zbtInt32, 0, 0, true}, {"S", zbtNullString, 8}, {"N", zbtInt32}, {"D", zbtDate}},
                     aIndices);
  }

  TzbServerTableCursor* fTarget = nullptr;
};

TEST_F(MapperEnginesTest, PlainDescriptorsGetTheEnginesOfThisUnit) {
  TzbServerTableCursor* source = Source();
  TzbRecordMapperDescriptor records;
  records.AddMapping("Id", "Id", dlaFail);
  records.AddMapping("S", "T", dlaFail);
  auto engine = TzbBaseRecordMapperEngine::CreateFor(&records, source, fTarget);
  EXPECT_EQ(engine->ClassName(), "TzbRecordMapperEngine");
  auto* record = static_cast<TzbRecordMapperEngine*>(engine.get());
  // A has a default but ApplyDefaultForUnmapped makes it an engine of its own.
  ASSERT_EQ(record->FieldEngineCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(record->FieldEngine(i)->ClassName(), "TzbFieldMapperEngine");
  EXPECT_EQ(static_cast<TzbFieldMapperEngine*>(record->FieldEngine(2))->TargetField()->Name(), "A");
}

TEST_F(MapperEnginesTest, CreationRefusesUnknownFieldsAndPairsWithoutMapper) {
  TzbServerTableCursor* source = Source();
  const struct {
    const char* From;
    const char* To;
    const char* Message;
  } cases[] = {
      {"Id", "Missing", "ZorbeDB: Invalid field name. Field \"Missing\" not in target dictionary [$2736/10038]"},
      {"Gone", "A", "ZorbeDB: Invalid field name. Field \"Gone\" not in source dictionary [$2736/10038]"},
      {"D", "A",
       "ZorbeDB: Invalid field transformation.\r\n\r\nNo valid Field Mapper available.\r\n\r\n"
       "Source Field: [3] D - Date\r\nTarget Field: [1] A - Int32\r\n\r\n [$2712/10002]"},
  };
  for (const auto& c : cases) {
    TzbFieldMapperDescriptor desc(c.From, c.To, dlaFail);
    EXPECT_EQ(zbMessageOf([&] { TzbBaseFieldMapperEngine::CreateFor(&desc, source, fTarget); }), c.Message)
        << c.From << " -> " << c.To;
  }
  // The record engine passes them on.
  TzbRecordMapperDescriptor records;
  records.AddMapping("D", "A", dlaNull);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseRecordMapperEngine::CreateFor(&records, source, fTarget); }), 10002u);
}

TEST_F(MapperEnginesTest, AFailedRunNamesFieldsValueTableAndIdentifyingKey) {
  const std::string value = "Source Value: 'O''x'";
  const std::string fields = "Source Field: [1] S - NullString(8)\r\nTarget Field: [1] A - Int32\r\n";
  const struct {
    std::vector<TIndexDef> Indices;
    const char* KeyLine;  // empty: none
  } cases[] = {
      {{{"ById", {"Id"}, idNone}}, "\r\nSource Key (Index: ById): 7"},
      // Duplicates allowed: no index names the record.
      {{{"ByIdDup", {"Id"}, idAll}}, ""},
      // Duplicate nulls over a field that may be null: not identifying; the
      // next index is.
      {{{"ByS", {"S"}, idNull}, {"ByIdNull", {"Id"}, idNull}}, "\r\nSource Key (Index: ByIdNull): 7"},
      {{}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    TzbServerTableCursor* source = Source(c.Indices, "Src" + std::to_string(n++));
    Insert(source, {{"Id", Variant(int32_t{7})}, {"S", Variant(std::string("O'x"))}});
    TzbRecordMapperDescriptor records;
    records.AddMapping("Id", "Id", dlaFail);
    records.AddMapping("S", "A", dlaFail);
    ASSERT_EQ(Run(records, source, fTarget), 10002u);
    EXPECT_EQ(MessageOf(10002), "ZorbeDB: Invalid field transformation.\r\n" + fields + value +
                                    "\r\nSource Table: " + source->FullName() + c.KeyLine + kEnd);
    EXPECT_TRUE(Records(fTarget).empty());
  }
}

TEST_F(MapperEnginesTest, TheSourceValueIsShownByItsKind) {
  TzbServerTableCursor* source =
      MakeTable("Src", {{"Id", zbtInt32}, {"S", zbtNullString, 8}, {"B", zbtFmtBCD, 10}});
  auto text = [&](const char* aFrom, const char* aTo, const TValues& aValues, uint32_t aCode = 10002) {
    TzbFieldMapperDescriptor desc(aFrom, aTo, dlaFail);
    auto engine = TzbBaseFieldMapperEngine::CreateFor(&desc, source, fTarget);
    EzbBaseException::SetLastConvertedException(0, std::string());
    std::vector<uint8_t> r = Rec(source, aValues);
    EXPECT_EQ(static_cast<TzbFieldMapperEngine*>(engine.get())->DescribeError(aCode, r.data()), aCode);
    return MessageOf(aCode);
  };
  const std::string head = "ZorbeDB: Invalid field transformation.\r\nSource Field: ";
  EXPECT_EQ(text("Id", "A", {}), head + "[0] Id - Int32\r\nTarget Field: [1] A - Int32\r\nSource Value: NULL" + kEnd);
  EXPECT_EQ(text("Id", "A", {{"Id", Variant(int32_t{-12})}}),
            head + "[0] Id - Int32\r\nTarget Field: [1] A - Int32\r\nSource Value: -12" + kEnd);
  EXPECT_EQ(text("S", "T", {{"S", Variant(std::string("it's"))}}),
            head + "[1] S - NullString(8)\r\nTarget Field: [2] T - NullString(8)\r\nSource Value: 'it''s'" + kEnd);
  // Bytes no BCD writer makes cannot be read as a value.
  std::vector<uint8_t> bad = Rec(source, {{"B", Variant(int32_t{1})}});
  std::fill_n(bad.begin() + Fields(source)->FieldDescriptor(2)->Offset(), Fields(source)->FieldDescriptor(2)->Length(),
              uint8_t{0xFF});
  TzbFieldMapperDescriptor desc("B", "F", dlaFail);
  auto engine = TzbBaseFieldMapperEngine::CreateFor(&desc, source, fTarget);
  static_cast<TzbFieldMapperEngine*>(engine.get())->DescribeError(10002, bad.data());
  EXPECT_TRUE(zbContains(MessageOf(10002), "\r\nSource Value: [Error: ")) << MessageOf(10002);
  // Other codes pass unchanged and keep the thread's text.
  EzbBaseException::SetLastConvertedException(10249, "kept");
  EXPECT_EQ(static_cast<TzbFieldMapperEngine*>(engine.get())->DescribeError(10249, bad.data()), 10249u);
  EXPECT_EQ(LastConvertedText(), "kept");
}

TEST_F(MapperEnginesTest, OtherCodesCarryTheSourceTableAndKey) {
  TzbServerTableCursor* source = Source();
  TzbRecordMapperDescriptor records;
  records.AddMapping("Id", "Id", dlaFail);
  auto engine = TzbBaseRecordMapperEngine::CreateFor(&records, source, fTarget);
  std::vector<uint8_t> r = Rec(source, {{"Id", Variant(int32_t{3})}});
  auto* record = static_cast<TzbRecordMapperEngine*>(engine.get());
  // A text stored for another code is not this error's.
  EzbBaseException::SetLastConvertedException(10002, "stale");
  EXPECT_EQ(record->DescribeError(10249, r.data()), 10249u);
  EXPECT_EQ(MessageOf(10249), "ZorbeDB: Lock time out.\r\nSource Table: " + source->FullName() +
                                  "\r\nSource Key (Index: ById): 3\r\n\r\n [$2809/10249]");
  EzbBaseException::SetLastConvertedException(10249, zbStandardTextMarker() + " (while copying)");
  record->DescribeError(10249, r.data());
  EXPECT_EQ(MessageOf(10249), "ZorbeDB: Lock time out. (while copying)\r\nSource Table: " + source->FullName() +
                                  "\r\nSource Key (Index: ById): 3\r\n\r\n [$2809/10249]");
}

TEST_F(MapperEnginesTest, DataLossActionsAndDefaults) {
  TzbServerTableCursor* source = Source();
  Insert(source, {{"Id", Variant(int32_t{1})}, {"S", Variant(std::string("12"))}});
  Insert(source, {{"Id", Variant(int32_t{2})}, {"S", Variant(std::string("x"))}});
  Insert(source, {{"Id", Variant(int32_t{3})}});
  const struct {
    TzbDataLossAction Action;
    bool ApplyDefault;
    uint32_t Result;
    std::vector<Variant> A;  // per record when the run succeeds
  } cases[] = {
      {dlaNull, false, 0, {Variant(int32_t{12}), Variant::Null(), Variant::Null()}},
      {dlaNull, true, 0, {Variant(int32_t{12}), Variant(int32_t{42}), Variant(int32_t{42})}},
      {dlaFail, true, 10002, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Action) * 10 + c.ApplyDefault);
    TzbRecordMapperDescriptor records;
    records.SetApplyDefaultForUnmapped(false);
    records.AddMapping("Id", "Id", dlaFail);
    records.AddMapping("S", "A", c.Action)->SetApplyDefault(c.ApplyDefault);
    ASSERT_EQ(Run(records, source, fTarget), c.Result) << LastConvertedText();
    std::vector<std::vector<uint8_t>> rows = Records(fTarget);
    ASSERT_EQ(rows.size(), c.A.size());
    std::sort(rows.begin(), rows.end(), [&](const auto& x, const auto& y) {
      return Get(fTarget, x, "Id").AsInteger() < Get(fTarget, y, "Id").AsInteger();
    });
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(Get(fTarget, rows[i], "Id").AsInteger(), static_cast<int32_t>(i + 1));
      const Variant a = Get(fTarget, rows[i], "A");
      EXPECT_EQ(a.IsNull(), c.A[i].IsNull()) << i;
      if (!a.IsNull() && !c.A[i].IsNull()) {
        EXPECT_EQ(a.AsInteger(), c.A[i].AsInteger()) << i;
      }
    }
    ASSERT_EQ(fTarget->DeleteRecords(), 0u);
  }
}

TEST_F(MapperEnginesTest, UnmappedTargetFieldsGetTheirDefaultOnlyWhenAsked) {
  TzbServerTableCursor* source = Source();
  for (int32_t id = 1; id <= 3; ++id) Insert(source, {{"Id", Variant(id)}});
  for (bool apply : {true, false}) {
    TzbRecordMapperDescriptor records;
    records.SetApplyDefaultForUnmapped(apply);
    records.AddMapping("Id", "Id", dlaFail);
    ASSERT_EQ(Run(records, source, fTarget), 0u) << LastConvertedText();
    std::vector<std::vector<uint8_t>> rows = Records(fTarget);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
      EXPECT_EQ(Get(fTarget, row, "A").IsNull(), !apply);
      if (apply) {
        EXPECT_EQ(Get(fTarget, row, "A").AsInteger(), 42);
      }
      // No default: the cleared buffer's null stays.
      EXPECT_TRUE(Get(fTarget, row, "T").IsNull());
    }
    ASSERT_EQ(fTarget->DeleteRecords(), 0u);
  }
}

TEST_F(MapperEnginesTest, AnAutoIncFieldWithoutSourceIsNumberedInMappingOrder) {
  TzbServerTableCursor* source = Source();
  for (int32_t id : {30, 10, 20}) Insert(source, {{"Id", Variant(id)}});
  TzbServerTableCursor* target = MakeTable("Numbered", {{"Id", zbtInt32}, {"No", zbtAutoInc}});
  TzbRecordMapperDescriptor records;
  records.AddMapping("Id", "Id", dlaFail);
  ASSERT_EQ(Run(records, source, target), 0u) << LastConvertedText();
  std::vector<int32_t> mappedOrder, ids, numbers;
  for (const auto& row : Records(source)) mappedOrder.push_back(Get(source, row, "Id").AsInteger());
  for (const auto& row : Records(target)) {
    ids.push_back(Get(target, row, "Id").AsInteger());
    numbers.push_back(Get(target, row, "No").AsInteger());
  }
  EXPECT_EQ(ids, mappedOrder);
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3}));
  uint32_t counter = 0;
  ASSERT_EQ(target->AutoIncGet(counter), 0u);
  EXPECT_EQ(counter, 3u);

  // Without defaults for unmapped fields the null stays and the counter
  // stays at 0.
  TzbServerTableCursor* plain = MakeTable("Plain", {{"Id", zbtInt32}, {"No", zbtAutoInc}});
  records.SetApplyDefaultForUnmapped(false);
  ASSERT_EQ(Run(records, source, plain), 0u) << LastConvertedText();
  for (const auto& row : Records(plain)) EXPECT_TRUE(Get(plain, row, "No").IsNull());
  ASSERT_EQ(plain->AutoIncGet(counter), 0u);
  EXPECT_EQ(counter, 0u);
}

TEST_F(MapperEnginesTest, AnAutoIncFieldTakesTheSourcesCounterAtCommit) {
  TzbServerTableCursor* source = MakeTable("Counted", {{"ID", zbtAutoInc}, {"S", zbtNullString, 8}});
  for (const char* s : {"a", "b", "c"}) Insert(source, {{"S", Variant(std::string(s))}});
  ASSERT_EQ(source->AutoIncSet(10), 0u);
  TzbServerTableCursor* target = MakeTable("Copy", {{"ID", zbtAutoInc}, {"S", zbtNullString, 8}});
  TzbRecordMapperDescriptor records;
  records.AddMapping("ID", "ID", dlaFail);
  records.AddMapping("S", "S", dlaFail);
  ASSERT_EQ(Run(records, source, target), 0u) << LastConvertedText();
  std::vector<int32_t> ids;
  for (const auto& row : Records(target)) ids.push_back(Get(target, row, "ID").AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  uint32_t counter = 0;
  ASSERT_EQ(target->AutoIncGet(counter), 0u);
  EXPECT_EQ(counter, 10u);
}

class TzbOtherAutoIncEngine : public TzbBaseFieldMapperEngine {
  ZB_CLASS(TzbOtherAutoIncEngine, TzbBaseFieldMapperEngine)

 public:
  using TzbBaseFieldMapperEngine::TzbBaseFieldMapperEngine;
  void BeforeFirstRecord() override {}
  void BeforeCommit() override {}
  uint32_t MapField(const uint8_t*, uint8_t*) override { return 0; }
};

TEST_F(MapperEnginesTest, TheAutoIncEngineIsTheOneSpecialEngineOfItsType) {
  EXPECT_TRUE(TzbBaseFieldMapperEngine::HasSpecialMapper(zbtAutoInc));
  EXPECT_EQ(zbMessageOf([] { TzbBaseFieldMapperEngine::RegisterSpecialMapper<TzbOtherAutoIncEngine>(zbtAutoInc); }),
            "ZorbeDB: A special Field Mapper has already been registered for this FieldType [no error code]");
  TzbServerTableCursor* target = MakeTable("Numbered", {{"No", zbtAutoInc}});
  TzbFieldMapperDescriptor desc("", "No", dlaFail);
  auto special = TzbBaseFieldMapperEngine::CreateSpecialMapper(zbtAutoInc, &desc, nullptr, target);
  ASSERT_NE(special, nullptr);
  EXPECT_EQ(special->ClassName(), "TzbFieldMapperEngineAutoInc");
  // A source field needs a server cursor to read the counter from.
  TzbFieldMapperDescriptor sourced("No", "No", dlaFail);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseFieldMapperEngine::CreateSpecialMapper(zbtAutoInc, &sourced, nullptr, target); }),
            9986u);
  TzbFieldMapperDescriptor missing("", "Gone", dlaFail);
  EXPECT_EQ(zbMessageOf([&] { TzbBaseFieldMapperEngine::CreateSpecialMapper(zbtAutoInc, &missing, nullptr, target); }),
            "ZorbeDB: Invalid field name. [$2736/10038]");
}

}  // namespace
}  // namespace zbMapperTest
