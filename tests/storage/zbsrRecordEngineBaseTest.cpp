/*
 * Checks how CreateEngine turns a table's record descriptor into an engine: the name selects the
 * registered class, the file number selects the block access, and the record length comes from the
 * fields. The same dictionary is then broken step by step to reach the failures.
 */
#include "storage/zbsrRecordEngineBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "tests/storage/zbsrSubEngineBaseTest.h"
#include "tests/zbTestSupport.h"

namespace {

TEST(RecordEngineBase, TakesItsFileIdVersionAndRecordLength) {
  TzbSubEngineRegistration<TCheckedRecordEngine> records{"TestRecords"};
  TzbTestTableFiles files(2);
  TzbBlockAccessList& list = files.List();
  auto dict = std::make_unique<TzbDataDictionary>();
  dict->FilesDescriptor()->AddFile("Ext", zbbs4k, "");
  dict->FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField("B", "", zbtShortString, 30, 0, false);
  dict->RecordDescriptor()->SetRecordEngine("TestRecords");
  dict->RecordDescriptor()->SetFileNumber(1);

  std::unique_ptr<TzbBaseRecordEngine> engine = TzbBaseRecordEngine::CreateEngine(*dict, list, nullptr);
  ASSERT_EQ(TCheckedRecordEngine::StaticClass(), engine->ClassType());
  EXPECT_EQ(list[1], engine->DataFile());
  EXPECT_EQ(dict->RecordDescriptor()->ID(), engine->ID());
  // The version is that of the first file (100), although the records live in file 1, whose
  // version is 101.
  EXPECT_EQ(100, engine->TableVersion());
  EXPECT_EQ(dict->FieldsDescriptor()->RecordLength(), engine->RecordLength());
  EXPECT_GE(engine->RecordLength(), 4 + 31 + 4);
  EXPECT_EQ(engine->RecordLength(), static_cast<TCheckedRecordEngine*>(engine.get())->TempRecBufSize());

  list.pop_back();
  EXPECT_EQ(9999u, zbErrorCodeOf([&] { TzbBaseRecordEngine::CreateEngine(*dict, list, nullptr); }));
  // The list is still one file short, yet the unknown name is what gets reported, so the class is
  // looked up before the file.
  dict->RecordDescriptor()->SetRecordEngine("Missing");
  EXPECT_TRUE(zbContains(zbMessageOf([&] { TzbBaseRecordEngine::CreateEngine(*dict, list, nullptr); }),
                         "Unknown Record engine: \"Missing\""));
  // Without a record descriptor there is no engine and no error, even with the short file list.
  dict->RemoveRecordDescriptor();
  EXPECT_EQ(nullptr, TzbBaseRecordEngine::CreateEngine(*dict, list, nullptr));
}

}  // namespace
