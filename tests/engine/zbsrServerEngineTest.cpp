#include <gtest/gtest.h>

#include "storage/zbsrBufferManager.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using ServerEngine = TEngineTest;

TEST_F(ServerEngine, StartsWithACacheAndStopsFreeingSessionsAndFolders) {
  ASSERT_NE(fEngine->BufferManager(), nullptr);
  EXPECT_EQ(fEngine->BufferManager()->MaxRAM(), 16);
  EXPECT_EQ(fEngine->MaxRAM(), 16);
  EXPECT_EQ(fEngine->SessionCount(), 1);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  EXPECT_EQ(fEngine->seFolders.size(), 1u);
  fEngine->SetState(zbsStopped);
  EXPECT_EQ(fEngine->SessionCount(), 0);
  EXPECT_TRUE(fEngine->seFolders.empty());
  EXPECT_NE(fEngine->BufferManager(), nullptr);
  fEngine->SetActive(false);
  EXPECT_EQ(fEngine->BufferManager(), nullptr);
}

}  // namespace
