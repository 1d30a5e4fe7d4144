#pragma once
// The settings page of the server engine: memory, the engine options shown
// (six of eight), the temporary store, the server name every transport
// takes, the default journal engine, and the folders clients' databases
// and file BLOBs may lie in.

#include "host/zbuiStateComponentSettings.h"

class TzbServerEngine;

class TzbServerEngineSettings : public TzbStateComponentSettings {
  ZB_CLASS(TzbServerEngineSettings, TzbStateComponentSettings)

 public:
  TzbServerEngineSettings();

  TzbServerEngine* ServerEngine() const noexcept;
  // Writes the engine's settings (the options not shown are cleared; a root
  // that is not absolute raises 9986 before anything is written), takes
  // every reachable transport down to Inactive and gives it the server
  // name, sets the default journal engine, then the state page's Apply.
  void Apply() override;

  TzbUiControl grpGeneral{this, TzbUiControlKind::Panel, "grpGeneral", &plSettings};
  // Numeric edits take backspace, "-" and digits. -1..131072, step 5.
  TzbUiControl edMaxRAM{this, TzbUiControlKind::Edit, "edMaxRAM", &grpGeneral};
  TzbUiControl lblMaxRAMUnit{this, TzbUiControlKind::Label, "lblMaxRAMUnit", &grpGeneral};
  TzbUiControl edServerName{this, TzbUiControlKind::Edit, "edServerName", &grpGeneral};
  TzbUiControl grpEngineOptions{this, TzbUiControlKind::Panel, "grpEngineOptions", &plSettings};
  // "Read Only", "Force FailSafe", "InMem only", "Secure Server", "Verify
  // Table Names", "Close All When Inactive".
  TzbUiControl clOptions{this, TzbUiControlKind::CheckList, "clOptions", &grpEngineOptions};
  TzbUiControl grpTempStore{this, TzbUiControlKind::Panel, "grpTempStore", &plSettings};
  // -1..32767, step 5.
  TzbUiControl edTempStoreSize{this, TzbUiControlKind::Edit, "edTempStoreSize", &grpTempStore};
  TzbUiControl lblTempStoreSizeUnit{this, TzbUiControlKind::Label, "lblTempStoreSizeUnit", &grpTempStore};
  TzbUiControl edTempStorePath{this, TzbUiControlKind::Edit, "edTempStorePath", &grpTempStore};
  // Asks for a folder ("Please select the path.") into the path edit.
  TzbUiControl btnTempStorePath{this, TzbUiControlKind::Button, "btnTempStorePath", &grpTempStore};
  // Radio buttons: checking one unchecks the others.
  TzbUiControl grpFailsafe{this, TzbUiControlKind::Panel, "grpFailsafe", &plSettings};
  TzbUiControl rbDialog{this, TzbUiControlKind::CheckBox, "rbDialog", &grpFailsafe};
  TzbUiControl rbAlwaysRollback{this, TzbUiControlKind::CheckBox, "rbAlwaysRollback", &grpFailsafe};
  TzbUiControl rbAlwaysCommit{this, TzbUiControlKind::CheckBox, "rbAlwaysCommit", &grpFailsafe};
  // Folders with ";" between them; empty database roots stand for the
  // server's data folder.
  TzbUiControl grpFolders{this, TzbUiControlKind::Panel, "grpFolders", &plSettings};
  TzbUiControl edDatabaseRoots{this, TzbUiControlKind::Edit, "edDatabaseRoots", &grpFolders};
  TzbUiControl cbFileBlobs{this, TzbUiControlKind::CheckBox, "cbFileBlobs", &grpFolders};
  TzbUiControl edFileBlobRoots{this, TzbUiControlKind::Edit, "edFileBlobRoots", &grpFolders};

 protected:
  void RefreshControls() override;

 private:
  void clOptionsClickCheck();
  void btnTempStorePathClick();
  void RadioClick(TzbUiControl& aButton);
};
