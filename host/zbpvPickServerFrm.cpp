#include "host/zbpvPickServerFrm.h"

#include <mutex>

#include "foundation/zbllPlatformInterface.h"
#include "host/zbuiDialogService.h"
#include "platform/zbStringList.h"

namespace {

std::mutex gPickServerFrmInstallLock;
int gPickServerFrmInstallCount = 0;

}  // namespace

TfrmPickServer::TfrmPickServer() : TzbUiForm("TfrmPickServer") {
  SetCaption("ZorbeDB Server Selection");
  laLoginTo.SetCaption("Login to:");
  OKBtn.SetCaption("OK");
  OKBtn.OnClick = [this] { SetModalResult(TzbModalResult::OK); };
}

bool zbChooseServerPrompt(const TStringList& aServerNames, std::string& aServerName) {
  aServerName.clear();
  if (!zbIsMainThread()) return false;
  TfrmPickServer dialog;
  for (int i = 0; i < aServerNames.Count(); ++i) dialog.CBNames.AddItem(aServerNames.Strings(i));
  if (!dialog.CBNames.Items().empty()) {
    dialog.CBNames.SetItemIndex(0);
    dialog.CBNames.SetText(dialog.CBNames.SelectedText());
  }
  if (zbDialogService().ShowModal(dialog) != TzbModalResult::OK) return false;
  aServerName = dialog.CBNames.Text();
  return true;
}

void zbInstallPickServerPrompt() {
  std::lock_guard<std::mutex> guard(gPickServerFrmInstallLock);
  if (++gPickServerFrmInstallCount == 1) zbPickServerPrompt = &zbChooseServerPrompt;
}

void zbUninstallPickServerPrompt() {
  std::lock_guard<std::mutex> guard(gPickServerFrmInstallLock);
  if (gPickServerFrmInstallCount == 0 || --gPickServerFrmInstallCount != 0) return;
  if (zbPickServerPrompt == &zbChooseServerPrompt) zbPickServerPrompt = nullptr;
}
