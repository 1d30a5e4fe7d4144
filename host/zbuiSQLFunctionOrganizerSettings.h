#pragma once
// The settings page of the process-wide SQL function resolver hub: its
// libraries and their functions, each function switched on or off at once.
// Nothing is applied, so the button bar is hidden.
//
// The lists hold the hub's functions and libraries by address, as the hub
// showed them at the last fill. A function or library may leave the hub
// meanwhile (a drop on a client's session), so every action first finds the
// address among what the hub holds now and does nothing when it is gone.

#include <string>
#include <vector>

#include "host/zbpvJournalFrm.h"
#include "host/zbuiBaseSettingsForm.h"

class TzbAbstractServerWideResolverHub;
class TzbAbstractSqlFunction;
class TzbAbstractSqlFunctionResolver;

class TzbServerWideResolverHubSettings : public TzbBaseSettingsForm {
  ZB_CLASS(TzbServerWideResolverHubSettings, TzbBaseSettingsForm)

 public:
  // The filter's items, in order.
  static constexpr const char* cShowAll = "All";
  static constexpr const char* cShowInternal = "Internal";
  static constexpr const char* cShowNet = ".NET";
  static constexpr const char* cShowStored = "SQL Procedures";

  TzbServerWideResolverHubSettings();

  // zbObject as the hub; nil when it is none.
  TzbAbstractServerWideResolverHub* Hub() const noexcept;

  // Fills both tabs from the hub (the function list by the filter).
  void FillLists();
  // Row aIndex of ListBox1: red while its function is disabled, green while
  // enabled (black for a row whose function has left the hub).
  TzbRgbColor FunctionColor(int32_t aIndex);

  void btnAddClick();
  void btnRemoveClick();

  TzbUiControl tsLibraries{this, TzbUiControlKind::Panel, "tsLibraries", &plClient};
  TzbUiControl laKnownLibraries{this, TzbUiControlKind::Label, "laKnownLibraries", &tsLibraries};
  TzbUiControl ListBox2{this, TzbUiControlKind::ListBox, "ListBox2", &tsLibraries};
  TzbUiControl Memo2{this, TzbUiControlKind::Memo, "Memo2", &tsLibraries};
  TzbUiControl btnAdd{this, TzbUiControlKind::Button, "btnAdd", &tsLibraries};
  TzbUiControl btnRemove{this, TzbUiControlKind::Button, "btnRemove", &tsLibraries};
  TzbUiControl tsFunctions{this, TzbUiControlKind::Panel, "tsFunctions", &plClient};
  TzbUiControl laAvailableFunctions{this, TzbUiControlKind::Label, "laAvailableFunctions", &tsFunctions};
  TzbUiControl ListBox1{this, TzbUiControlKind::ListBox, "ListBox1", &tsFunctions};
  TzbUiControl laShow{this, TzbUiControlKind::Label, "laShow", &tsFunctions};
  TzbUiControl cbShow{this, TzbUiControlKind::ComboBox, "cbShow", &tsFunctions};
  TzbUiControl cbEnabled{this, TzbUiControlKind::CheckBox, "cbEnabled", &tsFunctions};
  TzbUiControl Memo1{this, TzbUiControlKind::Memo, "Memo1", &tsFunctions};

 protected:
  void RefreshControls() override;

 private:
  void ListBox1Click();
  void ListBox2Click();
  void cbEnabledClick();
  // Runs aWork on the function of ListBox1's row aIndex while the hub still
  // holds it; false when it does not.
  template <class F>
  bool WithFunction(int32_t aIndex, F&& aWork);
  // The library of ListBox2's selected row while the hub still holds it.
  TzbAbstractSqlFunctionResolver* SelectedLibrary();

  std::vector<TzbAbstractSqlFunction*> fFunctions;           // beside ListBox1's items
  std::vector<TzbAbstractSqlFunctionResolver*> fLibraries;  // beside ListBox2's items
};
