#include <gtest/gtest.h>

#include "foundation/zbllPlatformInterface.h"
#include "host/zbpvJournalFrm.h"
#include "host/zbpvLoginFrm.h"
#include "host/zbpvPickServerFrm.h"
#include "host/zbpvPlatformImplementation.h"

namespace {

// As program start does: the prompts of the dialogs, then the general hooks;
// the end goes back in reverse and leaves every hook empty.
TEST(HostHooksInstall, PromptsThenGeneralHooksAndBackInReverse) {
  {
    TzbJournalFrmUnit journal;
    TzbLoginFrmUnit login;
    TzbPickServerFrmUnit pickServer;
    TzbPlatformImplementationUnit platform;
    EXPECT_EQ(zbJournalPrompt, &zbJournalPromptDialog);
    EXPECT_EQ(zbLoginPrompt, &zbLoginPromptDialog);
    EXPECT_EQ(zbPickServerPrompt, &zbChooseServerPrompt);
    EXPECT_EQ(zbAllocateWindowProc, &zbAllocateWindow);
  }
  EXPECT_EQ(zbJournalPrompt, nullptr);
  EXPECT_EQ(zbLoginPrompt, nullptr);
  EXPECT_EQ(zbPickServerPrompt, nullptr);
  EXPECT_EQ(zbHandleExceptionHook, nullptr);
  EXPECT_EQ(zbAllocateWindowProc, nullptr);
}

}  // namespace
