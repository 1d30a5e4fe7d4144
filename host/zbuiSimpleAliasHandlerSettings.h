#pragma once
// The settings page of the engine's alias handler: the list of aliases and
// the buttons that add, change and delete one at once (there is nothing to
// apply). What the list shows is read from the handler on every refresh.

#include <string>

#include "host/zbuiBaseSettingsForm.h"

class TzbBaseAliasHandler;

class TzbBaseAliasHandlerSettings : public TzbBaseSettingsForm {
  ZB_CLASS(TzbBaseAliasHandlerSettings, TzbBaseSettingsForm)

 public:
  TzbBaseAliasHandlerSettings();

  // zbObject as an alias handler; nil when it is none.
  TzbBaseAliasHandler* AliasHandler() const noexcept;

  void FormShow() override { Refresh(); }

  void btnAddClick();
  void btnUpdateClick();
  void btnDeleteClick();
  void btnBrowseClick();

  TzbUiControl lvAliases{this, TzbUiControlKind::ListView, "lvAliases", &plClient};
  TzbUiControl laAliasName{this, TzbUiControlKind::Label, "laAliasName", &plClient};
  TzbUiControl edAliasName{this, TzbUiControlKind::Edit, "edAliasName", &plClient};
  TzbUiControl laPath{this, TzbUiControlKind::Label, "laPath", &plClient};
  TzbUiControl edPath{this, TzbUiControlKind::Edit, "edPath", &plClient};
  TzbUiControl btnBrowse{this, TzbUiControlKind::Button, "btnBrowse", &plClient};
  TzbUiControl btnAdd{this, TzbUiControlKind::Button, "btnAdd", &plClient};
  TzbUiControl btnUpdate{this, TzbUiControlKind::Button, "btnUpdate", &plClient};
  TzbUiControl btnDelete{this, TzbUiControlKind::Button, "btnDelete", &plClient};

 protected:
  void RefreshControls() override;

 private:
  void UpdateAddState();
  void lvAliasesClick();
  // The row of aName (ignoring case), -1 when there is none.
  int32_t RowOf(const std::string& aName) const;
  void FocusRow(const std::string& aName);
};
