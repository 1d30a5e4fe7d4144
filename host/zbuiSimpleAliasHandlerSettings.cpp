/*
 * Lists the aliases of an alias handler and lets the user add, change or delete one, each change
 * going to the handler at once. Selecting a row loads its name and path into the two edits, and
 * the buttons act on those edits and on the selected row. After a change the handlers call
 * Refresh, so the list is rebuilt from the handler instead of being patched here. Without a
 * handler the list stays empty and the three change buttons do nothing.
 */
#include "host/zbuiSimpleAliasHandlerSettings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrAliasHandler.h"
#include "host/zbpvPlatformImplementation.h"
#include "host/zbuiBrowseFolder.h"
#include "host/zbuiDialogService.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"

namespace {

// Takes the error_code overload so that a path that can't be examined counts as no directory
// instead of raising an exception.
bool IsDirectory(const std::string& aPath) {
  std::error_code error;
  return !aPath.empty() && std::filesystem::is_directory(aPath, error);
}


}  // namespace

TzbBaseAliasHandlerSettings::TzbBaseAliasHandlerSettings() : TzbBaseSettingsForm("TzbBaseAliasHandlerSettings") {
  btnApply.SetVisible(false);
  laAliasName.SetCaption("Alias Name: ");
  laPath.SetCaption("Path: ");
  btnBrowse.SetCaption("...");
  btnAdd.SetCaption("&Add");
  btnUpdate.SetCaption("&Update");
  btnDelete.SetCaption("&Delete");
  edAliasName.OnChange = [this] { UpdateAddState(); };
  edPath.OnChange = [this] { UpdateAddState(); };
  // Change and click share one handler, so a click on a row brings its stored name and path back
  // into the edits after they were typed over.
  lvAliases.OnChange = [this] { lvAliasesClick(); };
  lvAliases.OnClick = [this] { lvAliasesClick(); };
  btnAdd.OnClick = [this] { zbGuardedUiAction(this, [this] { btnAddClick(); }); };
  btnUpdate.OnClick = [this] { zbGuardedUiAction(this, [this] { btnUpdateClick(); }); };
  btnDelete.OnClick = [this] { zbGuardedUiAction(this, [this] { btnDeleteClick(); }); };
  btnBrowse.OnClick = [this] { btnBrowseClick(); };
  UpdateAddState();
}

// A dynamic_cast of a null pointer gives null, so no object and an object of another kind look the
// same to the callers, which test the result.
TzbBaseAliasHandler* TzbBaseAliasHandlerSettings::AliasHandler() const noexcept {
  return dynamic_cast<TzbBaseAliasHandler*>(bsfObject);
}

void TzbBaseAliasHandlerSettings::RefreshControls() {
  TzbBaseSettingsForm::RefreshControls();
  // Read before ClearItems, since the selected name is lost with the rows. The selection is kept
  // by name because sorting can move a row when aliases come or go.
  const std::string remembered = lvAliases.SelectedText();
  lvAliases.ClearItems();
  if (TzbBaseAliasHandler* handler = AliasHandler()) {
    TzbBaseAliasHandler::TzbAliasList aliases;
    handler->GetList(aliases);
    // The sort is stable: names that compare equal keep the order the handler gave them.
    std::stable_sort(aliases.begin(), aliases.end(), [](const auto& a, const auto& b) {
      return zbCompareTextAscii(a->adAlias, b->adAlias) < 0;
    });
    // The path goes into the first sub-item cell, where lvAliasesClick reads it back.
    for (const auto& alias : aliases) lvAliases.AddItem(alias->adAlias, false, {alias->adPath});
  }
  const int32_t row = RowOf(remembered);
  // Falls back to the first row when the remembered alias is gone, and to -1 for an empty list.
  // With "Beta" remembered and just "Alpha" and "Gamma" left, row 0 is selected.
  lvAliases.SetItemIndex(row >= 0 ? row : (lvAliases.Items().empty() ? -1 : 0));
  btnUpdate.SetEnabled(!lvAliases.Items().empty());
  btnDelete.SetEnabled(!lvAliases.Items().empty());
  UpdateAddState();
}

// Tests for text alone, as it runs on each edit change; whether the path is a directory is checked
// in btnAddClick.
void TzbBaseAliasHandlerSettings::UpdateAddState() {
  btnAdd.SetEnabled(!edAliasName.Text().empty() && !edPath.Text().empty());
}

int32_t TzbBaseAliasHandlerSettings::RowOf(const std::string& aName) const {
  // An empty name means that nothing was selected, so it must not match a row.
  if (aName.empty()) return -1;
  const auto& items = lvAliases.Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (zbCompareTextAscii(items[i], aName) == 0) return static_cast<int32_t>(i);
  return -1;
}

void TzbBaseAliasHandlerSettings::FocusRow(const std::string& aName) {
  const int32_t row = RowOf(aName);
  if (row >= 0) lvAliases.SetItemIndex(row);
}

void TzbBaseAliasHandlerSettings::lvAliasesClick() {
  const int32_t row = lvAliases.ItemIndex();
  // Covers the -1 of no selection before the index is used for Items and SubItems, which run in
  // parallel.
  if (row < 0 || static_cast<size_t>(row) >= lvAliases.Items().size()) return;
  edAliasName.SetText(lvAliases.Items()[static_cast<size_t>(row)]);
  const auto& cells = lvAliases.SubItems()[static_cast<size_t>(row)];
  edPath.SetText(cells.empty() ? std::string() : cells[0]);
  UpdateAddState();
}

void TzbBaseAliasHandlerSettings::btnAddClick() {
  TzbBaseAliasHandler* handler = AliasHandler();
  if (!handler) return;
  const std::string name = edAliasName.Text();
  const std::string path = edPath.Text();
  const int32_t existing = RowOf(name);
  if (existing >= 0) {
    if (zbDialogService().MessageDialog("There's already an Alias with that name. Do you want to change it?",
                                        mtConfirmation, mbYes | mbNo) == 0) {
      // btnUpdateClick takes the alias to modify from the selection, so the row that holds the
      // name has to be selected first. It then asks its own question before it changes anything.
      lvAliases.SetItemIndex(existing);
      btnUpdateClick();
    }
    return;
  }
  if (!name.empty() && IsDirectory(path))
    handler->Add(name, path, false);
  else
    zbDialogService().MessageDialog("Incomplete or invalid alias", mtError, mbOK);
  // Runs after a refused entry too. FocusRow then leaves the selection alone if the list has no
  // such name.
  Refresh();
  FocusRow(name);
}

// A change or a delete needs a Yes: a box closed without an answer changes
// nothing.
void TzbBaseAliasHandlerSettings::btnUpdateClick() {
  TzbBaseAliasHandler* handler = AliasHandler();
  const std::string selected = lvAliases.SelectedText();
  if (!handler || selected.empty()) return;
  const std::string name = edAliasName.Text();
  const std::string path = edPath.Text();
  if (zbDialogService().MessageDialog(
          Format("Are you sure you want to modify the Alias \"%s\" to \"%s -> %s\"?", {selected, name, path}),
          mtConfirmation, mbYes | mbNo) != 0)
    return;
  // The selected name is the key of the alias to change and the edits hold its new values: with
  // "Data" selected and "Data2" typed, the handler is told to turn "Data" into "Data2".
  handler->Modify(selected, name, path, false);
  Refresh();
}

void TzbBaseAliasHandlerSettings::btnDeleteClick() {
  TzbBaseAliasHandler* handler = AliasHandler();
  const std::string selected = lvAliases.SelectedText();
  if (!handler || selected.empty()) return;
  if (zbDialogService().MessageDialog(Format("Are you sure you want to delete the Alias \"%s\"?", {selected}),
                                      mtConfirmation, mbYes | mbNo) != 0)
    return;
  handler->Delete(selected);
  Refresh();
}

void TzbBaseAliasHandlerSettings::btnBrowseClick() {
  TzbBrowseFolderDialog dialog;
  dialog.Title = "Please select the path.";
  if (!dialog.Execute()) return;
  edPath.SetText(dialog.DirName);
  // Called directly, so the Add button is right whether or not SetText fires OnChange.
  UpdateAddState();
}

namespace {
const TzbUiPageRegistration<TzbBaseAliasHandlerSettings> sAliasHandlerPage;
}  // namespace
