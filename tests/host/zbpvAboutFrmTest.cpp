#include "host/zbpvAboutFrm.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "foundation/zbllComponent.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

class AboutFrm : public zbpvTest::ScriptedDialogs {};

TEST(AboutFrmVersion, NamesTheServerOrTheClient) {
  // The year is read around the form's own reading: a new year may begin between them.
  const auto thisYear = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900);
  };
  const std::string yearBefore = thisYear();
  TzbAboutFrm about;
  about.IsServer = true;
  about.FormShow();
  const std::string yearAfter = thisYear();
  EXPECT_EQ(about.VersionNumber.Caption(), std::string("64-bit Server: Version 4.1201 ") + zbBuildDescription());
  TzbAboutFrm client;
  client.FormShow();
  EXPECT_EQ(client.VersionNumber.Caption(), std::string("64-bit Client: Version 4.1201 ") + zbBuildDescription());

  const std::string notice = about.lblNotice.Caption();
  EXPECT_TRUE(notice.find(yearBefore) != std::string::npos || notice.find(yearAfter) != std::string::npos)
      << notice;
  EXPECT_EQ(about.lblNotice.Caption().find("%s"), std::string::npos);
}

// The links print their addresses and leave the box open; every other
// click and any key closes it.
TEST_F(AboutFrm, LinksPrintAndEverythingElseCloses) {
  Dialogs->AnswerForm([](TzbUiForm& aForm) {
    auto& about = static_cast<TzbAboutFrm&>(aForm);
    about.lblZorbeLink.Click();
    about.lblNewsGeneral.Click();
    EXPECT_EQ(about.ModalResult(), TzbModalResult::None);
    about.VersionNumber.Click();
  });
  TzbAboutFrm about;
  EXPECT_EQ(zbDialogService().ShowModal(about), TzbModalResult::Cancel);
  EXPECT_EQ(Dialogs->Notes(), (std::vector<std::string>{TzbAboutFrm::cWebAddress, TzbAboutFrm::cNewsAddress}));

  for (const char* name : {"Bevel1", "Image1", "ProgramName", "lblNotice", "lbClose"}) {
    TzbAboutFrm box;
    ASSERT_TRUE(box.FindControl(name)) << name;
    box.FindControl(name)->Click();
    EXPECT_EQ(box.ModalResult(), TzbModalResult::Cancel) << name;
  }
  TzbAboutFrm keyed;
  keyed.KeyPress('x');
  EXPECT_EQ(keyed.ModalResult(), TzbModalResult::Cancel);
}

}  // namespace
