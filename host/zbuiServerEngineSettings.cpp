/*
 * Moves the server engine's settings between the engine and the page's controls. RefreshControls
 * reads them in, the handlers mark the page changed, and Apply writes everything back in one pass.
 * The option rows, their captions and their engine options all come from one table, so filling,
 * reading and writing go by the same row index. The journal choice is not held by the engine but
 * in the global JournalEngineClass, and Apply also reaches beyond the engine to the transports
 * that depend on it.
 */
#include "host/zbuiServerEngineSettings.h"

#include <memory>

#include "engine/zbsdServerEngine.h"
#include "engine/zbsrServerEngine.h"
#include "host/zbuiBrowseFolder.h"
#include "host/zbuiDialogService.h"
#include "storage/zbseJournalEngine.h"
#include "transport/zbllTransport.h"

namespace {

// Both RefreshControls and Apply use these bounds; changing one use alone would make the shown and
// the written range differ.
constexpr int32_t kMaxRAMMin = -1, kMaxRAMMax = 131072;
constexpr int32_t kTempStoreSizeMin = -1, kTempStoreSizeMax = 32767;
constexpr const char* kSignedDigits = "-0123456789";

// One row of the options list. The position in kOptionItems is the row number in clOptions, so a
// new entry is shown, loaded and written without further code.
struct TOptionItem {
  const char* Caption;
  TzbServerEngineOption Option;
};
// seoCloseInactiveFolders and seoCloseInactiveTables are not shown.
constexpr TOptionItem kOptionItems[] = {
    {"Read Only", seoReadOnly},
    {"Force FailSafe", seoForceFailSafe},
    {"InMem only", seoInMemOnly},
    {"Secure Server", seoIsSecure},
    {"Verify Table Names", seoVerifyTableNames},
    {"Close All When Inactive", seoCloseAllWhenInactive},
};
// The row of "Secure Server" in the table above, counted from 0. It must move along when an entry
// is inserted before that one, or clOptionsClickCheck would guard the wrong option.
constexpr int32_t kSecureServerItem = 3;

// Class names, used in two directions: RefreshControls compares them with the current default, and
// Apply looks the class up by them.
constexpr const char* kDialogJournal = "Tzb1xJournalEngine";
constexpr const char* kCommitJournal = "Tzb1xCommitJournalEngine";
constexpr const char* kRollbackJournal = "Tzb1xRollbackJournalEngine";

}  // namespace

TzbServerEngineSettings::TzbServerEngineSettings() : TzbStateComponentSettings("TzbServerEngineSettings") {
  grpGeneral.SetCaption("General");
  edMaxRAM.SetCaption("Max RAM:");
  lblMaxRAMUnit.SetCaption("MBytes");
  edServerName.SetCaption("Server Name:");
  grpEngineOptions.SetCaption("Engine Options");
  for (const TOptionItem& item : kOptionItems) clOptions.AddItem(item.Caption);
  grpTempStore.SetCaption("Temporary Store");
  edTempStoreSize.SetCaption("Size:");
  lblTempStoreSizeUnit.SetCaption("MBytes");
  edTempStorePath.SetCaption("Path:");
  btnTempStorePath.SetCaption("...");
  grpFailsafe.SetCaption("Failsafe mode");
  rbDialog.SetCaption("Dialog");
  rbAlwaysRollback.SetCaption("Always Rollback");
  rbAlwaysCommit.SetCaption("Always Commit");
  grpFolders.SetCaption("Folders");
  edDatabaseRoots.SetCaption("Database Roots:");
  cbFileBlobs.SetCaption("File BLOBs");
  edFileBlobRoots.SetCaption("File BLOB Roots:");

  AcceptOnly(edMaxRAM, kSignedDigits);
  AcceptOnly(edTempStoreSize, kSignedDigits);
  edServerName.OnChange = [this] { ControlChanged(); };
  edTempStorePath.OnChange = [this] { ControlChanged(); };
  edDatabaseRoots.OnChange = [this] { ControlChanged(); };
  edFileBlobRoots.OnChange = [this] { ControlChanged(); };
  cbFileBlobs.OnClick = [this] { ControlChanged(); };
  clOptions.OnClick = [this] { clOptionsClickCheck(); };
  btnTempStorePath.OnClick = [this] { btnTempStorePathClick(); };
  // The pointer is captured by value, so each handler keeps its own button after the loop variable
  // has moved on.
  for (TzbUiControl* radio : {&rbDialog, &rbAlwaysRollback, &rbAlwaysCommit})
    radio->OnClick = [this, radio] { RadioClick(*radio); };
}

TzbServerEngine* TzbServerEngineSettings::ServerEngine() const noexcept {
  // The class test makes the static cast valid; no object, or one of another class, gives nil.
  return bsfObject && bsfObject->InheritsFrom(TzbServerEngine::StaticClass())
             ? static_cast<TzbServerEngine*>(bsfObject)
             : nullptr;
}

void TzbServerEngineSettings::RefreshControls() {
  TzbStateComponentSettings::RefreshControls();
  TzbServerEngine* engine = ServerEngine();
  if (!engine) return;
  SetUpDownValue(edMaxRAM, kMaxRAMMin, kMaxRAMMax, engine->MaxRAM());
  SetUpDownValue(edTempStoreSize, kTempStoreSizeMin, kTempStoreSizeMax, engine->TempStoreSize());
  edTempStorePath.SetText(engine->TempStorePath());
  edServerName.SetText(engine->ServerName());
  edDatabaseRoots.SetText(engine->DatabaseRoots());
  cbFileBlobs.SetChecked(engine->FileBlobs());
  edFileBlobRoots.SetText(engine->FileBlobRoots());
  for (size_t i = 0; i < std::size(kOptionItems); ++i)
    clOptions.ItemChecks()[i] = engine->HasOption(kOptionItems[i].Option);
  // No default class gives an empty name, which matches neither test below and so shows as "Always
  // Rollback", as does any unknown class.
  const std::string journal = JournalEngineClass ? JournalEngineClass->Name : "";
  rbDialog.SetChecked(journal == kDialogJournal);
  rbAlwaysCommit.SetChecked(journal == kCommitJournal);
  // Must follow the other two, whose new states it reads.
  rbAlwaysRollback.SetChecked(!rbDialog.Checked() && !rbAlwaysCommit.Checked());
}

void TzbServerEngineSettings::RadioClick(TzbUiControl& aButton) {
  // The three controls are of the check box kind, so it is this loop that keeps exactly one of
  // them checked, even when the checked one is clicked again.
  for (TzbUiControl* radio : {&rbDialog, &rbAlwaysRollback, &rbAlwaysCommit}) radio->SetChecked(radio == &aButton);
  ControlChanged();
}

void TzbServerEngineSettings::clOptionsClickCheck() {
  const int32_t clicked = clOptions.ItemIndex();
  // The list already holds the new state here, so only switching the option on is tested;
  // switching it off passes straight through.
  if (clicked == kSecureServerItem && clOptions.ItemChecks()[kSecureServerItem]) {
    TzbAbstractSecurityMonitor* monitor = nullptr;
    if (TzbServerEngine* engine = ServerEngine()) {
      const auto reachable = engine->IterateDependents();
      // The loop runs to the end, so with several monitors the last one counts. With none
      // reachable the choice is accepted.
      for (int32_t i = 0; i < reachable->Count(); ++i)
        if (reachable->Items(i)->InheritsFrom(TzbAbstractSecurityMonitor::StaticClass()))
          monitor = static_cast<TzbAbstractSecurityMonitor*>(reachable->Items(i));
    }
    if (monitor && !monitor->HasAdmins()) {
      zbDialogService().MessageDialog("You need to have at least one ADMIN user to activate secure server",
                                      mtError, mbOK);
      clOptions.ItemChecks()[kSecureServerItem] = false;
      // The refused choice still counts as a change of the page.
      SetChanged(true);
      return;
    }
  }
  ControlChanged();
}

void TzbServerEngineSettings::btnTempStorePathClick() {
  TzbBrowseFolderDialog dialog;
  dialog.Title = "Please select the path.";
  dialog.DirName = edTempStorePath.Text();
  // Cancelling the dialog leaves the edit as it was. The engine gets the path only on Apply.
  if (dialog.Execute()) edTempStorePath.EditText(dialog.DirName);
}

void TzbServerEngineSettings::Apply() {
  if (TzbServerEngine* engine = ServerEngine()) {
    // The roots first: one that is refused leaves everything as it was.
    const std::string databaseRoots = engine->DatabaseRoots();
    // A refused value throws from here, before the engine has been given anything else.
    engine->SetDatabaseRoots(edDatabaseRoots.Text());
    try {
      engine->SetFileBlobRoots(edFileBlobRoots.Text());
    } catch (...) {
      // With roots "/a" changed to "/b" and a BLOB root that is refused, the engine has "/b" for a
      // moment, gets "/a" back here, and the exception goes on to the caller with the remaining
      // settings unwritten.
      engine->SetDatabaseRoots(databaseRoots);
      throw;
    }
    engine->SetFileBlobs(cbFileBlobs.Checked());
    engine->SetMaxRAM(UpDownValue(edMaxRAM, kMaxRAMMin, kMaxRAMMax, engine->MaxRAM()));
    // Built up from zero, so the result holds exactly the ticked rows, whatever the engine had
    // before.
    TzbServerEngineOptions options = 0;
    for (size_t i = 0; i < std::size(kOptionItems); ++i)
      if (clOptions.ItemChecks()[i]) options |= zbEngineOption(kOptionItems[i].Option);
    engine->SetOptions(options);
    engine->SetTempStoreSize(
        UpDownValue(edTempStoreSize, kTempStoreSizeMin, kTempStoreSizeMax, engine->TempStoreSize()));
    engine->SetTempStorePath(edTempStorePath.Text());
    engine->SetServerName(edServerName.Text());

    const auto reachable = engine->IterateDependents();
    for (int32_t i = 0; i < reachable->Count(); ++i) {
      if (!reachable->Items(i)->InheritsFrom(TzbBaseTransport::StaticClass())) continue;
      auto* transport = static_cast<TzbBaseTransport*>(reachable->Items(i));
      // An active transport is taken down before its server name changes, and this loop does not
      // start it again.
      if (transport->Active()) transport->SetActive(false);
      transport->SetServerName(edServerName.Text());
    }

    // With neither of the first two checked the choice falls to rollback, the same default that
    // RefreshControls shows.
    const char* journal = rbDialog.Checked()         ? kDialogJournal
                          : rbAlwaysCommit.Checked() ? kCommitJournal
                                                     : kRollbackJournal;
    // A class that is not found leaves the previous default in place.
    if (TzbJournalEngineClass found = zbFindJournalEngineClass(journal)) JournalEngineClass = found;
  }
  // Runs even without an engine, but not when a refused root has thrown above.
  TzbStateComponentSettings::Apply();
}

namespace {
// Its constructor registers the page during static initialisation; no other line here needs to
// name it.
const TzbUiPageRegistration<TzbServerEngineSettings> sServerEnginePage;
}  // namespace
