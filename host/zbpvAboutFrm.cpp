#include "host/zbpvAboutFrm.h"

#include <ctime>

#include "foundation/zbllComponent.h"
#include "foundation/zbllTypes.h"
#include "host/zbuiDialogService.h"
#include "platform/zbFormat.h"

namespace {

constexpr const char* cNoticeFormat = "Copyright (c) %s ZorbeDB. All rights reserved.";

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

}  // namespace

TzbAboutFrm::TzbAboutFrm() : TzbUiForm("TzbAboutFrm") {
  SetCaption("About ZorbeDB");
  Image1.SetCaption("[ZorbeDB]");
  ProgramName.SetCaption("ZorbeDB Database Server");
  lblZorbeIntro.SetCaption("Visit us on the web:");
  lblZorbeLink.SetCaption(cWebAddress);
  lblNewsIntro.SetCaption("Join the support newsgroup:");
  lblNewsGeneral.SetCaption(cNewsAddress);
  lblNotice.SetCaption(cNoticeFormat);
  lbClose.SetCaption("Close");
  lblZorbeLink.OnClick = [] { zbDialogService().Notify(cWebAddress); };
  lblNewsGeneral.OnClick = [] { zbDialogService().Notify(cNewsAddress); };
  for (TzbUiControl* control : {&Bevel1, &Image1, &ProgramName, &VersionNumber, &lblZorbeIntro, &lblNewsIntro,
                                &lblNotice, &lbClose})
    control->OnClick = [this] { Close(); };
}

void TzbAboutFrm::FormShow() {
  lblNotice.SetCaption(Format(cNoticeFormat, {std::to_string(CurrentYear())}));
  FormActivate();
}

void TzbAboutFrm::FormActivate() { VersionNumber.SetCaption(VersionLine()); }

std::string TzbAboutFrm::VersionLine() const {
  return Format("%d-bit %s: Version %5.4f %s", {static_cast<int32_t>(sizeof(void*) * 8), IsServer ? "Server" : "Client",
                                                zbVersionNumber / 10000.0, zbBuildDescription()});
}

void TzbAboutFrm::KeyPress(char) { Close(); }
