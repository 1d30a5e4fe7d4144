#pragma once
// The server selection dialog: which of the servers that discovery found to
// log in to. It has no cancel button. It serves the foundation's
// zbPickServerPrompt.

#include <string>

#include "host/zbuiControls.h"

class TStringList;

class TfrmPickServer : public TzbUiForm {
 public:
  TfrmPickServer();
  // With nobody to choose, the first server is the answer.
  TzbModalResult DefaultResult() const override { return TzbModalResult::OK; }

  TzbUiControl laLoginTo{this, TzbUiControlKind::Label, "laLoginTo"};
  TzbUiControl CBNames{this, TzbUiControlKind::ComboBox, "CBNames"};
  TzbUiControl OKBtn{this, TzbUiControlKind::Button, "OKBtn"};
};

// Clears aServerName, offers aServerNames with the first one chosen; on OK
// aServerName is the chosen name and the answer true. On the main thread
// only (elsewhere not confirmed).
bool zbChooseServerPrompt(const TStringList& aServerNames, std::string& aServerName);

// Counted: the first install fills zbPickServerPrompt, the last uninstall
// clears it while it still holds this dialog.
void zbInstallPickServerPrompt();
void zbUninstallPickServerPrompt();

class TzbPickServerFrmUnit {
 public:
  TzbPickServerFrmUnit() { zbInstallPickServerPrompt(); }
  ~TzbPickServerFrmUnit() { zbUninstallPickServerPrompt(); }
  TzbPickServerFrmUnit(const TzbPickServerFrmUnit&) = delete;
  TzbPickServerFrmUnit& operator=(const TzbPickServerFrmUnit&) = delete;
};
