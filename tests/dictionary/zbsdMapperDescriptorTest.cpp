#include "dictionary/zbsdMapperDescriptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "tests/zbTestSupport.h"

namespace {

using TTableClass = TzbBaseTableMapperDescriptor::TzbTableMapperClass;

std::string StreamBytes(TzbMemoryStream& aStream) {
  std::string bytes(static_cast<size_t>(aStream.Size()), '\0');
  aStream.SetPosition(0);
  aStream.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

template <class F>
std::string Written(F aWrite) {
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    aWrite(writer);
    writer.FlushBuffer();
  }
  return StreamBytes(stream);
}

template <class F>
auto ReadBack(const std::string& aBytes, F aRead) {
  TzbMemoryStream stream;
  stream.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  stream.SetPosition(0);
  TzbReader reader(stream);
  return aRead(reader);
}

std::unique_ptr<TzbBaseTableMapperDescriptor> ReadTable(const std::string& aBytes) {
  return ReadBack(aBytes, [](TzbReader& r) { return TzbBaseTableMapperDescriptor::CreateFromReader(r); });
}

void AddFields(TzbBaseTableDescriptor& aTable, std::initializer_list<const char*> aNames) {
  for (const char* name : aNames) aTable.FieldsDescriptor()->AddField(name, "", zbtInt32, 0, 0, false);
}

// A root with a record mapper and a nested child with one of its own.
std::unique_ptr<TzbTableMapperDescriptor> SampleTree() {
  auto root = std::make_unique<TzbTableMapperDescriptor>();
  auto* records = static_cast<TzbRecordMapperDescriptor*>(root->AddRecordMapper());
  records->AddMapping("Old", "New", dlaBestFit)->SetApplyDefault(true);
  records->AddMapping("", "Added", dlaNull);
  records->SetApplyDefaultForUnmapped(false);
  auto* child = root->AddTable("Lines", TTableClass::For<TzbTableMapperDescriptor>());
  child->SetMapTo("Items");
  static_cast<TzbRecordMapperDescriptor*>(child->AddRecordMapper())->AddMapping("A", "B", dlaFail);
  child->AddTable("Notes");
  return root;
}

}  // namespace

TEST(MapperDescriptor, MapAllByNameMatchesNamesIgnoringCase) {
  TzbDataDictionary oldTable, newTable;
  AddFields(oldTable, {"ID", "Name", "Extra"});
  AddFields(newTable, {"id", "NAME", "Added"});
  TzbRecordMapperDescriptor records;
  records.MapAllFieldsByName(*oldTable.FieldsDescriptor(), *newTable.FieldsDescriptor(), dlaBestFit);
  ASSERT_EQ(records.FieldMapperCount(), 2);
  EXPECT_EQ(records.FieldMappers(0)->TargetName(), "id");
  EXPECT_EQ(records.FieldMappers(0)->SourceName(), "ID");
  EXPECT_EQ(records.FieldMappers(1)->TargetName(), "NAME");
  EXPECT_EQ(records.FieldMappers(1)->SourceName(), "Name");
  EXPECT_EQ(records.FieldMappers(1)->DataLossAction(), dlaBestFit);
  EXPECT_THROW(records.MapAllFieldsByName(*oldTable.FieldsDescriptor(), *newTable.FieldsDescriptor(), dlaFail),
               EStringListError);

  TzbRecordMapperDescriptor byPosition;
  byPosition.MapAllFieldsByPosition(*oldTable.FieldsDescriptor(), *newTable.FieldsDescriptor(), dlaFail);
  ASSERT_EQ(byPosition.FieldMapperCount(), 3);
  EXPECT_EQ(byPosition.FieldMappers(byPosition.FieldMapperIndexOf("added"))->SourceName(), "Extra");
}

TEST(MapperDescriptor, RecordMappingsKeyedByTargetName) {
  TzbRecordMapperDescriptor records;
  records.AddMapping("a", "X", dlaFail);
  records.AddMapping("b", "Y", dlaFail);
  EXPECT_EQ(zbMessageOf([&] { records.AddMapping("c", "x", dlaFail); }), "String list does not allow duplicates");
  EXPECT_EQ(records.FieldMapperCount(), 2);
  EXPECT_EQ(records.UpdateSourceName("y", "bb")->SourceName(), "bb");
  EXPECT_EQ(records.UpdateTargetName("X", "Z")->TargetName(), "Z");
  EXPECT_EQ(records.FieldMapperIndexOf("X"), -1);
  EXPECT_EQ(records.UpdateTargetName("z", "Z")->TargetName(), "Z");
  EXPECT_THROW(records.UpdateTargetName("Z", "y"), EStringListError);
  EXPECT_EQ(records.FieldMappers(records.FieldMapperIndexOf("Z"))->TargetName(), "Z");
  EXPECT_EQ(zbMessageOf([&] { records.DeleteMapping("nope"); }), "List index out of bounds (-1)");
  records.DeleteMapping("Y");
  EXPECT_EQ(records.FieldMapperCount(), 1);
}

TEST(MapperDescriptor, TableNodes) {
  TzbBaseTableMapperDescriptor root;
  EXPECT_EQ(root.Name(), ".");
  EXPECT_EQ(root.MapTo(), ".");
  auto* a = root.AddTable("A");
  root.AddTable("B");
  EXPECT_EQ(a->Parent(), &root);
  EXPECT_EQ(zbErrorCodeOf([&] { root.AddTable("a"); }), 10009u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { root.AddTable("a"); }), "Duplicated table name: a"));
  EXPECT_EQ(zbErrorCodeOf([&] { root.GetTableDescriptorFromName("C"); }), 10024u);
  root.RemoveTable(5);
  EXPECT_EQ(root.TableCount(), 2);
  root.RemoveTable("a");
  ASSERT_EQ(root.TableCount(), 1);
  EXPECT_EQ(root.TableDescriptor(0)->Name(), "B");
  root.Clear();
  EXPECT_EQ(root.TableCount(), 0);
}

TEST(MapperDescriptor, StreamRoundTripsByteExactWithParents) {
  const auto root = SampleTree();
  const std::string bytes = Written([&](TzbWriter& w) { root->WriteToWriter(w, 41201); });
  const auto copy = ReadTable(bytes);
  ASSERT_EQ(copy->ClassName(), "TzbTableMapperDescriptor");
  EXPECT_EQ(Written([&](TzbWriter& w) { copy->WriteToWriter(w, 41201); }), bytes);
  ASSERT_EQ(copy->TableCount(), 1);
  TzbBaseTableMapperDescriptor* child = copy->TableDescriptor(0);
  EXPECT_EQ(child->Parent(), copy.get());
  EXPECT_EQ(child->Name(), "Lines");
  EXPECT_EQ(child->MapTo(), "Items");
  ASSERT_EQ(child->TableCount(), 1);
  EXPECT_EQ(child->TableDescriptor(0)->Parent(), child);
  EXPECT_EQ(child->TableDescriptor(0)->ClassName(), "TzbBaseTableMapperDescriptor");
  auto* records = static_cast<TzbRecordMapperDescriptor*>(copy->RecordMapper());
  ASSERT_EQ(records->FieldMapperCount(), 2);
  EXPECT_FALSE(records->ApplyDefaultForUnmapped());
  const TzbFieldMapperDescriptor* mapping = records->FieldMappers(records->FieldMapperIndexOf("New"));
  EXPECT_EQ(mapping->SourceName(), "Old");
  EXPECT_EQ(mapping->DataLossAction(), dlaBestFit);
  EXPECT_TRUE(mapping->ApplyDefault());
}

TEST(MapperDescriptor, GoldenBytesOfAnEmptyRecordMapper) {
  TzbRecordMapperDescriptor records;
  const std::string bytes = Written([&](TzbWriter& w) { records.WriteToWriter(w, 41201); });
  // Identifier, integer 1, list start, end of list, True.
  EXPECT_EQ(bytes, std::string("\x07\x19TzbRecordMapperDescriptor\x02\x01\x01\x00\x09", 32));
}

TEST(MapperDescriptor, DuplicateOfAChildIsARoot) {
  const auto root = SampleTree();
  const auto copy = root->TableDescriptor(0)->Duplicate();
  EXPECT_EQ(copy->Parent(), nullptr);
  EXPECT_EQ(copy->Name(), "Lines");
  EXPECT_EQ(copy->ClassName(), "TzbTableMapperDescriptor");
  ASSERT_NE(copy->RecordMapper(), nullptr);
  const auto records = root->RecordMapper()->Duplicate();
  EXPECT_EQ(static_cast<TzbRecordMapperDescriptor*>(records.get())->FieldMapperCount(), 2);
}

TEST(MapperDescriptor, BadStreamsAreRefused) {
  TzbRecordMapperDescriptor records;
  std::string bytes = Written([&](TzbWriter& w) { records.WriteToWriter(w, 41201); });
  bytes[28] = 2;  // the version
  EXPECT_EQ(zbErrorCodeOf([&] {
              ReadBack(bytes, [](TzbReader& r) { return TzbBaseRecordMapperDescriptor::CreateFromReader(r); });
            }),
            15498u);
  const std::string unknown = Written([](TzbWriter& w) { w.WriteIdent("TzbNoSuchDescriptor"); });
  EXPECT_EQ(zbMessageOf([&] {
              ReadBack(unknown, [](TzbReader& r) { return TzbBaseRecordMapperDescriptor::CreateFromReader(r); });
            }),
            "ZorbeDB: RecordMapperDescriptor class is not supported: TzbNoSuchDescriptor [$3C8B/15499]");
  // A count of children the stream does not hold, and a negative one.
  const auto node = [](int32_t aCount) {
    return Written([&](TzbWriter& w) {
      w.WriteIdent("TzbBaseTableMapperDescriptor");
      w.WriteInteger(1);
      w.WriteString(".");
      w.WriteString(".");
      w.WriteBoolean(false);
      w.WriteInteger(aCount);
    });
  };
  EXPECT_ANY_THROW(ReadTable(node(2000000000)));
  EXPECT_EQ(zbErrorCodeOf([&] { ReadTable(node(-1)); }), 15498u);
  // A chain deeper than the limit.
  const std::string deep = Written([](TzbWriter& w) {
    for (int i = 0; i <= zbMaxMapperNesting; ++i) {
      w.WriteIdent("TzbBaseTableMapperDescriptor");
      w.WriteInteger(1);
      w.WriteString("T");
      w.WriteString(".");
      w.WriteBoolean(false);
      w.WriteInteger(1);
    }
  });
  EXPECT_EQ(zbErrorCodeOf([&] { ReadTable(deep); }), 15498u);
}

TEST(MapperDescriptor, MapAllTablesAndFieldsByName) {
  TzbDataDictionary oldTable, newTable;
  AddFields(oldTable, {"ID"});
  AddFields(newTable, {"Id"});
  AddFields(*oldTable.TablesDescriptor()->AddTable("Lines"), {"Qty"});
  AddFields(*newTable.TablesDescriptor()->AddTable("LINES"), {"QTY"});
  oldTable.TablesDescriptor()->AddTable("Gone");
  TzbTableMapperDescriptor root;
  root.MapAllTablesAndFieldsByName(oldTable, newTable, dlaNull);
  ASSERT_EQ(root.TableCount(), 1);
  auto* child = root.TableDescriptor(0);
  EXPECT_EQ(child->Name(), "Lines");
  EXPECT_EQ(child->MapTo(), ".");
  EXPECT_EQ(child->ClassName(), "TzbTableMapperDescriptor");
  auto* records = static_cast<TzbRecordMapperDescriptor*>(child->RecordMapper());
  ASSERT_EQ(records->FieldMapperCount(), 1);
  EXPECT_EQ(records->FieldMappers(0)->SourceName(), "Qty");
  EXPECT_EQ(records->FieldMappers(0)->DataLossAction(), dlaNull);
}
