#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/zbsdAuditDescriptor.h"
#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"
#include "tests/dictionary/zbsdStreamTestSupport.h"

namespace {

using zbDictionaryTest::Bytes;
using zbDictionaryTest::LoadItem;
using zbDictionaryTest::ReadDictionary;
using zbDictionaryTest::SaveItem;
using zbDictionaryTest::WriteDictionary;

std::vector<std::string> TableNames(TzbBaseTableDescriptor& aTable) {
  std::vector<std::string> names;
  TzbTablesDescriptor* tables = aTable.TablesDescriptor();
  for (int32_t i = 0; i < tables->TableCount(); ++i) names.push_back(tables->TableDescriptor(i)->Name());
  return names;
}

// A table "Orders" (ID, Name with a locale of its own, Price with a default
// value) audited through its "Auditing" descriptor, with
// every event recorded.
class AuditDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dict._BaseName("Orders");
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("ID", "Order number", zbtInt32, 0, 0, true);
    fields->AddField("Name", "Customer", zbtWideString, 20, 0, false)->AddLocaleDescriptor()->SetLocale(1031);
    TzbFieldDescriptor* price = fields->AddField("Price", "", zbtCurrency, 0, 0, false);
    price->AddDefaultValue();
    audit = static_cast<TzbAuditDescriptor*>(dict.CustomDescsDescriptor()->AddCustom(
        zbAuditDescriptorName, TzbCustomDescsDescriptor::TzbCustomClass::For<TzbAuditDescriptor>()));
    audit->SetUseAudit(true);
    audit->SetOnChildtableCreated([this](const std::string& aName) { events.push_back("created " + aName); });
    audit->SetOnChildtableRenamed([this](const std::string& aOld, const std::string& aNew) {
      events.push_back("renamed " + aOld + " -> " + aNew);
    });
  }

  TzbNestedTableDescriptor* AuditTable() {
    return dict.TablesDescriptor()->GetTableDescriptorFromName(zbAuditTableName);
  }

  std::unique_ptr<TzbDataDictionary> owned = std::make_unique<TzbDataDictionary>();
  TzbDataDictionary& dict = *owned;
  TzbAuditDescriptor* audit = nullptr;
  std::vector<std::string> events;
};

TEST_F(AuditDescriptorTest, CheckWithoutBuildOrAuditChangesNothing) {
  const Bytes before = WriteDictionary(dict);
  dict.CheckValid(false);
  EXPECT_EQ(WriteDictionary(dict), before);
  EXPECT_EQ(dict.TablesDescriptor()->TableCount(), 0);

  audit->SetUseAudit(false);
  dict.CheckValid(true);
  EXPECT_EQ(dict.TablesDescriptor()->TableCount(), 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(AuditDescriptorTest, BuildLaysOutTheAuditTable) {
  dict.CheckValid(true);
  EXPECT_EQ(events, std::vector<std::string>{"created Audit Log"});
  ASSERT_EQ(TableNames(dict), std::vector<std::string>{"Audit Log"});
  TzbNestedTableDescriptor* table = AuditTable();
  TzbFieldsDescriptor* fields = table->FieldsDescriptor();
  TzbFieldsDescriptor* original = dict.FieldsDescriptor();

  struct Expected {
    const char* Name;
    const char* Desc;
    TzbFieldType Type;
    int32_t Units;
  };
  const Expected expected[] = {
      {"ID", "Order number", zbtInt32, 0},
      {"Name", "Customer", zbtWideString, 20},
      {"Price", "", zbtCurrency, 0},
      {"Audit Changed At", "Audit Timestamp", zbtDateTime, 0},
      {"Audit User ID", "Audit User Identification", zbtWideString, 50},
      {"Audit Custom Data", "Audit Custom Data", zbtWideString, 50},
      {"Audit Update Type", "Audit Update Type", zbtWideChar, 0},
  };
  ASSERT_EQ(fields->FieldCount(), 7);
  for (int32_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(expected[k].Name);
    TzbFieldDescriptor* field = fields->FieldDescriptor(k);
    EXPECT_EQ(field->Name(), expected[k].Name);
    EXPECT_EQ(field->Desc(), expected[k].Desc);
    EXPECT_EQ(field->FieldType(), expected[k].Type);
    if (expected[k].Units) {
      EXPECT_EQ(field->Units(), expected[k].Units);
    }
    EXPECT_FALSE(field->Required());
    EXPECT_EQ(field->Validations(), nullptr);
    if (k < 3) {
      EXPECT_EQ(field->DefaultValue(), nullptr);
      EXPECT_EQ(field->Offset(), original->FieldDescriptor(k)->Offset());
    }
  }
  ASSERT_NE(fields->FieldDescriptor(1)->LocaleDescriptor(), nullptr);
  EXPECT_TRUE(fields->FieldDescriptor(1)->LocaleDescriptor()->IsEqual(
      original->FieldDescriptor(1)->LocaleDescriptor()));
  EXPECT_EQ(fields->FieldDescriptor(0)->LocaleDescriptor(), nullptr);
  ASSERT_NE(fields->FieldDescriptor(3)->DefaultValue(), nullptr);
  EXPECT_TRUE(fields->FieldDescriptor(3)->DefaultValue()->InheritsFrom(
      TzbCurrentDateTimeDefaultValueDescriptor::StaticClass()));

  TzbMainIndicesDescriptor* indices = table->IndicesDescriptor();
  ASSERT_NE(indices, nullptr);
  ASSERT_EQ(indices->IndexCount(), 2);
  const std::pair<const char*, std::vector<int32_t>> keys[] = {{"By Changed At and User ID", {3, 4}},
                                                               {"By User ID and Changed At", {4, 3}}};
  for (int32_t i = 0; i < 2; ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    EXPECT_EQ(index->Name(), keys[i].first);
    EXPECT_EQ(index->Dups(), idAll);
    EXPECT_EQ(index->FileNumber(), 0);
    ASSERT_TRUE(index->KeyDescriptor()->InheritsFrom(TzbCompKeyDescriptor::StaticClass()));
    auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
    ASSERT_EQ(key->KeyFieldCount(), 2);
    for (int32_t j = 0; j < 2; ++j) EXPECT_EQ(key->KeyFields(j)->FieldNumber(), keys[i].second[j]);
  }

  ASSERT_TRUE(table->RecordDescriptor()->InheritsFrom(TzbHeapRecordDescriptor::StaticClass()));
  auto* record = static_cast<TzbHeapRecordDescriptor*>(table->RecordDescriptor());
  EXPECT_EQ(record->RecordEngine(), "Variable");
  ASSERT_NE(record->RecordCompressionDescriptor(), nullptr);
  EXPECT_EQ(record->RecordCompressionDescriptor()->RecordCompressionEngine(), "Smart");
  EXPECT_TRUE(TzbAuditDescriptor::FieldsDescriptorContainsAllFields(fields, original));
  EXPECT_EQ(table->btdFullName(), "Orders:Audit Log");
  EXPECT_EQ(table->BlobDescriptor(), nullptr);  // the table keeps no BLOBs

  // A fitting audit table is left as it is, and the layout survives the
  // dictionary stream.
  const Bytes built = WriteDictionary(dict);
  dict.CheckValid(true);
  EXPECT_EQ(WriteDictionary(dict), built);
  EXPECT_EQ(events.size(), 1u);
  auto copy = ReadDictionary(built);
  EXPECT_TRUE(copy->IsEqual(&dict));
  copy->CheckValid(true);
  EXPECT_EQ(TableNames(*copy), std::vector<std::string>{"Audit Log"});
}

TEST_F(AuditDescriptorTest, ATableWithBlobsGivesItsAuditTableABlobEngine) {
  dict.FieldsDescriptor()->AddField("Notes", "", zbtBlobMemo, 0, 0, false);
  dict.AddBlobDescriptor();
  dict.CheckValid(true);
  ASSERT_NE(AuditTable(), nullptr);
  EXPECT_NE(AuditTable()->BlobDescriptor(), nullptr);
  auto copy = ReadDictionary(WriteDictionary(dict));
  EXPECT_TRUE(copy->IsEqual(&dict));
}

TEST_F(AuditDescriptorTest, ChangedTableRenamesTheOldAuditTable) {
  dict.CheckValid(true);
  dict.FieldsDescriptor()->AddField("Qty", "", zbtInt16, 0, 0, false);
  dict.CheckValid(true);
  dict.FieldsDescriptor()->FieldDescriptor(3)->ChangeName("Quantity");
  dict.CheckValid(true);

  EXPECT_EQ(events, (std::vector<std::string>{"created Audit Log", "renamed Audit Log -> Audit Log Old_1",
                                              "created Audit Log", "renamed Audit Log -> Audit Log Old_2",
                                              "created Audit Log"}));
  EXPECT_EQ(TableNames(dict), (std::vector<std::string>{"Audit Log Old_1", "Audit Log Old_2", "Audit Log"}));
  EXPECT_EQ(AuditTable()->FieldsDescriptor()->FieldDescriptor(3)->Name(), "Quantity");
  EXPECT_TRUE(TzbAuditDescriptor::FieldsDescriptorContainsAllFields(AuditTable()->FieldsDescriptor(),
                                                                   dict.FieldsDescriptor()));
  // The renamed table keeps its layout for the records it holds.
  TzbFieldsDescriptor* first = dict.TablesDescriptor()->TableDescriptor(0)->FieldsDescriptor();
  EXPECT_EQ(first->FieldCount(), 7);
  EXPECT_EQ(first->GetFieldFromName("Qty"), -1);
}

TEST_F(AuditDescriptorTest, OldAuditTableNumbers) {
  struct Case {
    std::vector<std::string> Existing;
    const char* Expected;
  };
  const Case cases[] = {
      {{}, "Audit Log Old_1"},
      {{"Audit Log Old_7", "Audit Log Old_x1", "Audit Log Old_"}, "Audit Log Old_8"},
      // The prefix is matched exactly; only the first ten characters count.
      {{"audit log old_5", "Audit Log Old_123456789012"}, "Audit Log Old_1234567891"},
      // A name taken in another spelling is skipped.
      {{"Audit Log Old_2", "AUDIT LOG OLD_3"}, "Audit Log Old_4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    auto owner = std::make_unique<TzbDataDictionary>();
    TzbDataDictionary& local = *owner;
    local.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    auto* a = static_cast<TzbAuditDescriptor*>(local.CustomDescsDescriptor()->AddCustom(
        zbAuditDescriptorName, TzbCustomDescsDescriptor::TzbCustomClass::For<TzbAuditDescriptor>()));
    a->SetUseAudit(true);
    for (const std::string& name : c.Existing) local.TablesDescriptor()->AddTable(name);
    local.TablesDescriptor()->AddTable(zbAuditTableName);  // no fields: does not fit
    std::string renamedTo;
    a->SetOnChildtableRenamed([&](const std::string&, const std::string& aNew) { renamedTo = aNew; });
    a->CheckValid(true);
    EXPECT_EQ(renamedTo, c.Expected);
    EXPECT_GE(local.TablesDescriptor()->GetTableIndexFromName(c.Expected), 0);
  }
}

TEST_F(AuditDescriptorTest, DiscardedAuditTableIsReplaced) {
  bool asked = false;
  audit->SetOnCanDiscardAuditTable([&](bool& aCanDiscard) {
    asked = true;
    aCanDiscard = true;
  });
  dict.CheckValid(true);
  EXPECT_TRUE(asked);
  const int32_t firstID = AuditTable()->ID();
  dict.FieldsDescriptor()->AddField("Qty", "", zbtInt16, 0, 0, false);
  dict.CheckValid(true);

  EXPECT_EQ(events, (std::vector<std::string>{"created Audit Log", "created Audit Log"}));
  EXPECT_EQ(TableNames(dict), std::vector<std::string>{"Audit Log"});
  EXPECT_NE(AuditTable()->ID(), firstID);
  EXPECT_EQ(AuditTable()->FieldsDescriptor()->FieldCount(), 8);
}

TEST_F(AuditDescriptorTest, FittingAuditTableLosesOnlyItsChecks) {
  dict.CheckValid(true);
  TzbNestedTableDescriptor* table = AuditTable();
  TzbFieldsDescriptor* fields = table->FieldsDescriptor();
  const int32_t tableID = table->ID();
  fields->AddValidations();
  fields->FieldDescriptor(0)->AddDefaultValue();
  fields->FieldDescriptor(2)->EnsureValidations()->AddValidation(
      "Fixed", TzbFieldValidationsDescriptor::TzbValidationClass::For<TzbNoChangeValidationDescriptor>());
  fields->FieldDescriptor(4)->AddDefaultValue();  // an audit field keeps its own

  dict.CheckValid(true);
  EXPECT_EQ(AuditTable(), table);
  EXPECT_EQ(table->ID(), tableID);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(fields->Validations(), nullptr);
  EXPECT_EQ(fields->FieldDescriptor(0)->DefaultValue(), nullptr);
  EXPECT_EQ(fields->FieldDescriptor(2)->Validations(), nullptr);
  EXPECT_NE(fields->FieldDescriptor(3)->DefaultValue(), nullptr);
  EXPECT_NE(fields->FieldDescriptor(4)->DefaultValue(), nullptr);
  // The audited table keeps its own default value.
  EXPECT_NE(dict.FieldsDescriptor()->FieldDescriptor(2)->DefaultValue(), nullptr);

  // A frozen dictionary whose audit table fits passes the check.
  dict.MakeReadOnly();
  dict.CheckValid(true);
}

TEST_F(AuditDescriptorTest, FieldsThatNoLongerFit) {
  // Each changes the table's fields (o) or the audit table's (a).
  using Change = std::function<void(TzbFieldsDescriptor& o, TzbFieldsDescriptor& a)>;
  const std::pair<const char*, Change> cases[] = {
      {"renamed field", [](auto& o, auto&) { o.FieldDescriptor(0)->ChangeName("No"); }},
      {"locale added", [](auto& o, auto&) { o.FieldDescriptor(0)->AddLocaleDescriptor(); }},
      {"locale changed", [](auto& o, auto&) { o.FieldDescriptor(1)->LocaleDescriptor()->SetLocale(1036); }},
      {"locale removed", [](auto& o, auto&) { o.FieldDescriptor(1)->RemoveLocaleDescriptor(); }},
      {"field moved", [](auto& o, auto&) { o.MoveField(0, 2); }},
      {"audit field missing", [](auto&, auto& a) { a.RemoveField(6); }},
      {"no field beyond the copies",
       [](auto& o, auto&) {
         for (const char* name : {"A1", "A2", "A3", "A4"}) o.AddField(name, "", zbtBoolean, 0, 0, false);
       }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    auto owner = std::make_unique<TzbDataDictionary>();
    TzbDataDictionary& original = *owner;
    original.Assign(&dict);
    auto* a = static_cast<TzbAuditDescriptor*>(original.CustomDescsDescriptor()->CustomDescriptor(0));
    a->SetUseAudit(true);
    original.CheckValid(true);
    TzbFieldsDescriptor& auditFields =
        *original.TablesDescriptor()->GetTableDescriptorFromName(zbAuditTableName)->FieldsDescriptor();
    ASSERT_TRUE(TzbAuditDescriptor::FieldsDescriptorContainsAllFields(&auditFields, original.FieldsDescriptor()));
    change(*original.FieldsDescriptor(), auditFields);
    EXPECT_FALSE(TzbAuditDescriptor::FieldsDescriptorContainsAllFields(&auditFields, original.FieldsDescriptor()));
  }
}

TEST_F(AuditDescriptorTest, FailedLayoutLeavesNoAuditTable) {
  // The table already has a field of an audit field's name.
  dict.FieldsDescriptor()->AddField("Audit User ID", "", zbtInt32, 0, 0, false);
  EXPECT_EQ(zbErrorCodeOf([&] { dict.CheckValid(true); }), 10009u);
  EXPECT_EQ(dict.TablesDescriptor()->TableCount(), 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(AuditDescriptorTest, SwitchesTravelInTheSection) {
  audit->SetIncludeBlobFields(true);
  auto copy = ReadDictionary(WriteDictionary(dict));
  TzbCustomDescsDescriptor* customs = copy->CustomDescsDescriptor();
  ASSERT_EQ(customs->CustomCount(), 1);
  ASSERT_TRUE(customs->CustomDescriptor(0)->InheritsFrom(TzbAuditDescriptor::StaticClass()));
  auto* read = static_cast<TzbAuditDescriptor*>(customs->CustomDescriptor(0));
  EXPECT_EQ(read->Name(), "Auditing");
  EXPECT_TRUE(read->UseAudit());
  EXPECT_TRUE(read->IncludeBlobFields());
  EXPECT_TRUE(copy->IsEqual(&dict));

  read->SetIncludeBlobFields(false);
  EXPECT_FALSE(read->IsEqual(audit));
  read->SetIncludeBlobFields(true);
  read->SetUseAudit(false);
  EXPECT_FALSE(read->IsEqual(audit));
  auto plain = std::make_unique<TzbBaseCustomDescriptor>(nullptr, "Auditing");
  EXPECT_FALSE(audit->IsEqual(plain.get()));
}

TEST_F(AuditDescriptorTest, SectionVersions) {
  audit->SetIncludeBlobFields(true);
  const Bytes section = SaveItem(*audit);
  // The section ends: version 2, list begin, UseAudit, IncludeBlobFields,
  // list end.
  ASSERT_GE(section.size(), 6u);
  const Bytes tail(section.end() - 6, section.end());
  EXPECT_EQ(tail, (Bytes{vaInt8, 2, vaList, vaTrue, vaTrue, vaNull}));

  // Version 1 has no IncludeBlobFields: the descriptor's own value stays.
  Bytes v1(section.begin(), section.end() - 6);
  for (uint8_t b : {uint8_t(vaInt8), uint8_t(1), uint8_t(vaList), uint8_t(vaTrue), uint8_t(vaNull)}) v1.push_back(b);
  for (bool includeBlobs : {false, true}) {
    auto fresh = std::make_unique<TzbAuditDescriptor>(nullptr, "Auditing");
    fresh->SetIncludeBlobFields(includeBlobs);
    LoadItem(*fresh, v1);
    EXPECT_TRUE(fresh->UseAudit());
    EXPECT_EQ(fresh->IncludeBlobFields(), includeBlobs);
    const Bytes rewritten = SaveItem(*fresh);
    EXPECT_EQ(rewritten[rewritten.size() - 5], 2);
  }

  for (uint8_t version : {0, 3}) {
    Bytes bad = section;
    bad[bad.size() - 5] = version;
    auto fresh = std::make_unique<TzbAuditDescriptor>(nullptr, "Auditing");
    EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(*fresh, bad); }), 15498u);
    EXPECT_FALSE(fresh->UseAudit());
  }
}

}  // namespace
