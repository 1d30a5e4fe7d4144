#include "dictionary/zbsdMapperEngineBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdMapperDescriptor.h"
#include "tests/zbTestSupport.h"

namespace {

std::vector<std::string> gCalls;

// Probes for the lookup rule of the bases: the server engine's real engines
// live in a higher library (tested with it), so these register under the
// names the plain descriptors lead to.
class TzbProbeFieldMapperEngine : public TzbBaseFieldMapperEngine {
  ZB_CLASS(TzbProbeFieldMapperEngine, TzbBaseFieldMapperEngine)

 public:
  TzbProbeFieldMapperEngine(const TzbFieldMapperDescriptor* aDescriptor, TzbAbstractCursor* aSource,
                       TzbAbstractCursor* aTarget)
      : TzbBaseFieldMapperEngine(aDescriptor, aSource, aTarget), fTarget(aDescriptor->TargetName()) {}
  void BeforeFirstRecord() override { gCalls.push_back("first " + fTarget); }
  void BeforeCommit() override { gCalls.push_back("commit " + fTarget); }
  uint32_t MapField(const uint8_t*, uint8_t*) override { return fTarget == "Bad" ? 10002 : 0; }

 private:
  std::string fTarget;
};

class TzbProbeRecordMapperEngine : public TzbBaseRecordMapperEngine {
  ZB_CLASS(TzbProbeRecordMapperEngine, TzbBaseRecordMapperEngine)

 public:
  TzbProbeRecordMapperEngine(const TzbBaseRecordMapperDescriptor* aDescriptor, TzbAbstractCursor* aSource,
                        TzbAbstractCursor* aTarget)
      : TzbBaseRecordMapperEngine(aDescriptor, aSource, aTarget) {
    const auto* records = static_cast<const TzbRecordMapperDescriptor*>(aDescriptor);
    for (int32_t i = 0; i < records->FieldMapperCount(); ++i)
      fFields.push_back(TzbBaseFieldMapperEngine::CreateFor(records->FieldMappers(i), aSource, aTarget));
  }
  void BeforeFirstRecord() override {
    for (auto& f : fFields) f->BeforeFirstRecord();
  }
  void BeforeCommit() override {
    for (auto& f : fFields) f->BeforeCommit();
  }
  uint32_t MapRecord(const uint8_t* aSource, uint8_t* aTarget) override {
    for (auto& f : fFields)
      if (const uint32_t result = f->MapField(aSource, aTarget)) return result;
    return 0;
  }

 private:
  std::vector<std::unique_ptr<TzbBaseFieldMapperEngine>> fFields;
};

class TzbAutoIncSpecialEngine : public TzbProbeFieldMapperEngine {
  ZB_CLASS(TzbAutoIncSpecialEngine, TzbProbeFieldMapperEngine)

 public:
  using TzbProbeFieldMapperEngine::TzbProbeFieldMapperEngine;
};

class TzbOtherSpecialEngine : public TzbProbeFieldMapperEngine {
  ZB_CLASS(TzbOtherSpecialEngine, TzbProbeFieldMapperEngine)

 public:
  using TzbProbeFieldMapperEngine::TzbProbeFieldMapperEngine;
};

// A descriptor class whose name holds no "Descriptor".
class TzbPlainFieldMapping : public TzbFieldMapperDescriptor {
  ZB_CLASS(TzbPlainFieldMapping, TzbFieldMapperDescriptor)

 public:
  using TzbFieldMapperDescriptor::TzbFieldMapperDescriptor;
};

}  // namespace

TEST(MapperEngineBase, EnginesFoundByTheDescriptorsClassName) {
  TzbRegistration<TzbProbeFieldMapperEngine> field({"TzbFieldMapperEngine"});
  TzbRegistration<TzbProbeRecordMapperEngine> record({"TzbRecordMapperEngine"});
  TzbRecordMapperDescriptor records;
  records.AddMapping("a", "A", dlaFail);
  records.AddMapping("b", "Bad", dlaFail);
  gCalls.clear();
  auto engine = TzbBaseRecordMapperEngine::CreateFor(&records, nullptr, nullptr);
  ASSERT_EQ(engine->ClassName(), "TzbProbeRecordMapperEngine");
  engine->BeforeFirstRecord();
  EXPECT_EQ(engine->MapRecord(nullptr, nullptr), 10002u);
  engine->BeforeCommit();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"first A", "first Bad", "commit A", "commit Bad"}));

  TzbPlainFieldMapping plain("a", "b", dlaFail);
  EXPECT_EQ(zbMessageOf([&] { TzbBaseFieldMapperEngine::CreateFor(&plain, nullptr, nullptr); }),
            "ZorbeDB: Unknown FieldMapper engine: \"TzbPlainFieldMapping\" [$3C8F/15503]");
}

TEST(MapperEngineBase, UnknownEngineIs15503) {
  TzbRecordMapperDescriptor records;
  EXPECT_EQ(zbMessageOf([&] { TzbBaseRecordMapperEngine::CreateFor(&records, nullptr, nullptr); }),
            "ZorbeDB: Unknown RecordMapper engine: \"TzbRecordMapperEngine\" [$3C8F/15503]");
}

TEST(MapperEngineBase, SpecialEnginesPerFieldType) {
  for (int t = 0; t < zbFieldTypeCount; ++t) EXPECT_FALSE(TzbBaseFieldMapperEngine::HasSpecialMapper(TzbFieldType(t)));
  TzbBaseFieldMapperEngine::RegisterSpecialMapper<TzbAutoIncSpecialEngine>(zbtAutoInc);
  TzbBaseFieldMapperEngine::RegisterSpecialMapper<TzbAutoIncSpecialEngine>(zbtAutoInc);  // again: fine
  EXPECT_TRUE(TzbBaseFieldMapperEngine::HasSpecialMapper(zbtAutoInc));
  EXPECT_EQ(zbMessageOf([] { TzbBaseFieldMapperEngine::RegisterSpecialMapper<TzbOtherSpecialEngine>(zbtAutoInc); }),
            "ZorbeDB: A special Field Mapper has already been registered for this FieldType [no error code]");
  TzbFieldMapperDescriptor desc("", "Counter", dlaFail);
  auto special = TzbBaseFieldMapperEngine::CreateSpecialMapper(zbtAutoInc, &desc, nullptr, nullptr);
  ASSERT_NE(special, nullptr);
  EXPECT_EQ(special->ClassName(), "TzbAutoIncSpecialEngine");
  EXPECT_EQ(TzbBaseFieldMapperEngine::CreateSpecialMapper(zbtInt32, &desc, nullptr, nullptr), nullptr);
  TzbBaseFieldMapperEngine::UnregisterSpecialMapper<TzbOtherSpecialEngine>(zbtAutoInc);
  EXPECT_TRUE(TzbBaseFieldMapperEngine::HasSpecialMapper(zbtAutoInc));
  TzbBaseFieldMapperEngine::UnregisterSpecialMapper<TzbAutoIncSpecialEngine>(zbtAutoInc);
  EXPECT_FALSE(TzbBaseFieldMapperEngine::HasSpecialMapper(zbtAutoInc));
}
