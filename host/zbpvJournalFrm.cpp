#include "host/zbpvJournalFrm.h"

#include <mutex>

#include "foundation/zbllThread.h"
#include "host/zbuiDialogService.h"

namespace {

struct TStateLook {
  const char* OkCaption;
  bool Rollback;
  const char* Completeness;
  const char* Action;
  TzbRgbColor Color;
  bool ShowsException;
};

const TStateLook& LookOf(TzbJournalState aState) {
  static const TStateLook cComplete{"&Commit", true, "Complete journal file found!", "Recovery is possible!",
                                    TfrmJournal::cGreen, false};
  static const TStateLook cIncomplete{"&OK", false, "Incomplete journal file found!", "Recovery is impossible!",
                                      TfrmJournal::cRed, false};
  static const TStateLook cTrash{"&OK", false, "Error processing journal file!", "Cannot recover!",
                                 TfrmJournal::cRed, true};
  static const TStateLook cSkipping{"&OK", false, "Error processing file! Skipped the file", "Cannot recover!",
                                    TfrmJournal::cRed, true};
  switch (aState) {
    case jsComplete: return cComplete;
    case jsIncomplete: return cIncomplete;
    case jsTrash: return cTrash;
    default: return cSkipping;
  }
}

std::mutex gInstallLock;
int gInstallCount = 0;

}  // namespace

TfrmJournal::TfrmJournal() : TzbUiForm("TfrmJournal") {
  SetCaption("ZorbeDB Journal Recovery");
  OKBtn.SetCaption("&OK");
  RollbackBtn.SetCaption("&Rollback");
  OKBtn.OnClick = [this] { SetModalResult(TzbModalResult::OK); };
  RollbackBtn.OnClick = [this] { SetModalResult(TzbModalResult::Cancel); };
}

void TfrmJournal::Setup(TzbJournalState aJournalState, const std::string& aAlias, const std::string& aPath,
                        const std::string& aFilename, const std::string& aExceptionString) {
  ExceptionLabel.SetVisible(false);
  const TStateLook& look = LookOf(aJournalState);
  OKBtn.SetCaption(look.OkCaption);
  RollbackBtn.SetVisible(look.Rollback);
  CompletenessLabel.SetCaption(look.Completeness);
  ActionLabel.SetCaption(look.Action);
  fStateColor = look.Color;
  if (look.ShowsException) {
    ExceptionLabel.SetVisible(true);
    ExceptionLabel.SetCaption(aExceptionString);
  }
  AliasLabel.SetCaption(aAlias);
  PathLabel.SetCaption(aPath);
  FilenameLabel.SetCaption(aFilename);
}

void TfrmJournal::KeyPress(char aKey) {
  // Escape reaches the cancel button only while it is shown.
  if (aKey == 27 && RollbackBtn.IsVisible()) RollbackBtn.Click();
}

bool zbJournalPromptDialog(TzbJournalState aJournalState, const std::string& aAlias, const std::string& aPath,
                           const std::string& aFilename, const std::string& aExceptionString) {
  // The check runs on whatever thread opens the folder; the dialog lives on
  // the main thread. A main thread that takes no more calls is ending: the
  // answer is then the one without a dialog.
  bool accepted = true;
  try {
    zbCallInMainThread([&] {
      TfrmJournal dialog;
      dialog.Setup(aJournalState, aAlias, aPath, aFilename, aExceptionString);
      accepted = zbDialogService().ShowModal(dialog) == TzbModalResult::OK;
    });
  } catch (const EzbThread&) {
  }
  return accepted;
}

void zbInstallJournalPrompt() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (++gInstallCount == 1) zbJournalPrompt = &zbJournalPromptDialog;
}

void zbUninstallJournalPrompt() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (gInstallCount == 0 || --gInstallCount != 0) return;
  zbClearJournalPromptForService();
}

void zbClearJournalPromptForService() {
  if (zbJournalPrompt == &zbJournalPromptDialog) zbJournalPrompt = nullptr;
}
