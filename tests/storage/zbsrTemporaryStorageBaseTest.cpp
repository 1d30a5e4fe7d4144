/*
 * Checks a temporary store that reports no room and refuses block operations, and the statistics
 * read from its class and its instances. Stores are made directly with zbNew or through the class
 * reference, whose Create returns the base type. Statistics arrive as string lists, which Lines
 * copies into vectors so that one comparison covers count, order and text. Each test builds its
 * own store and lists, so the tests can run in any order.
 */
#include "storage/zbsrTemporaryStorageBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbStringList.h"
#include "tests/zbTestSupport.h"

namespace {

std::vector<std::string> Lines(const TStringList& aList) {
  std::vector<std::string> lines;
  for (int i = 0; i < aList.Count(); ++i) lines.push_back(aList.Strings(i));
  return lines;
}

TEST(NullTempStorage, HasNoRoomAndRefusesEveryBlockOperation) {
  std::unique_ptr<TzbNullTempStorage> store(zbNew<TzbNullTempStorage>());
  EXPECT_EQ(store->Size(), 0);
  EXPECT_EQ(store->InUse(), 0);
  for (TzbBlockSizeAll size : {zbbs4k, zbbs64k, zbbs4M}) EXPECT_FALSE(store->HasSpaceFor(size));

  char block[4096] = {};
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"ReadBlock", [&] { store->ReadBlock(0, zbbs4k, block); }},
      {"PeekBlock", [&] { store->PeekBlock(0, zbbs4k, block); }},
      {"ReleaseBlock", [&] { store->ReleaseBlock(0, zbbs4k); }},
      {"WriteBlock", [&] { store->WriteBlock(block, zbbs4k); }},
  };
  for (const auto& [name, call] : operations) {
    SCOPED_TRACE(name);
    try {
      call();
      // Reached only when the call returned; ADD_FAILURE records without throwing, so the loop
      // still tries the remaining operations.
      ADD_FAILURE() << "no exception";
    } catch (const EzbServerException& e) {
      EXPECT_EQ(e.GetErrorCode(), 12289u);
      EXPECT_TRUE(
          zbContains(e.Message(), std::string(name) + " is not supported by TzbNullTempStorage"))
          << e.Message();
    }
  }
}

TEST(NullTempStorage, ClassReferenceCreatesTheNullStore) {
  const TzbTempStorageClass cls = TzbNullTempStorage::StorageClass();
  EXPECT_EQ(cls->ClassType(), TzbNullTempStorage::StaticClass());
  // The folder is not meant to exist and the size is 0; creation must succeed all the same.
  std::unique_ptr<TzbBaseTempStorage> store = cls->Create("/no/such/folder", 0);
  // ASSERT ends the test here on null, before the pointer is dereferenced below.
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->InheritsFrom(TzbNullTempStorage::StaticClass()));
  EXPECT_FALSE(store->HasSpaceFor(zbbs4k));
}

TEST(BaseTempStorage, StatisticsCaptionsAndValues) {
  TStringList captions;
  TzbNullTempStorage::StorageClass()->GetStatsCaptions(captions);
  EXPECT_EQ(Lines(captions), (std::vector<std::string>{"Temporary Storage Total Size",
                                                       "Temporary Storage Used Size"}));

  TStringList staticValues;
  // No instance exists here, so both values must read zero.
  TzbNullTempStorage::StorageClass()->GetStatsValuesStatic(staticValues);
  EXPECT_EQ(Lines(staticValues), (std::vector<std::string>{"0 kbyte", "0 kbyte"}));

  // Sizes are shown in whole kbyte with thousands separators.
  class TSizedStore : public TzbNullTempStorage {
   public:
    // One byte short of the next kbyte: rounding up or to nearest would show 1,234,568.
    int64_t Size() const override { return 1234567LL * 1024 + 1023; }
    int64_t InUse() const override { return 1023; }
  };
  std::unique_ptr<TSizedStore> store(zbNew<TSizedStore>());
  TStringList values;
  store->GetStatsValues(values);
  EXPECT_EQ(Lines(values), (std::vector<std::string>{"1,234,567 kbyte", "0 kbyte"}));
}

}  // namespace
