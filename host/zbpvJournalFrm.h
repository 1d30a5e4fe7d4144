#pragma once
// The journal recovery dialog: what the journal check asks when it opens a
// folder whose commit journal survived a crash. It serves the foundation's
// zbJournalPrompt.

#include <cstdint>
#include <string>

#include "foundation/zbllPlatformInterface.h"
#include "host/zbuiControls.h"

struct TzbRgbColor {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  friend bool operator==(const TzbRgbColor&, const TzbRgbColor&) = default;
};

class TfrmJournal : public TzbUiForm {
 public:
  static constexpr TzbRgbColor cGreen{0, 128, 0};
  static constexpr TzbRgbColor cRed{255, 0, 0};

  TfrmJournal();

  // Fills the dialog for one journal: captions and colour by state, the
  // three names, the exception's text for the two error states.
  void Setup(TzbJournalState aJournalState, const std::string& aAlias, const std::string& aPath,
             const std::string& aFilename, const std::string& aExceptionString);

  // The colour of CompletenessLabel and ActionLabel.
  const TzbRgbColor& StateColor() const noexcept { return fStateColor; }

  // Escape: the cancel button, Rollback (False).
  void KeyPress(char aKey) override;
  TzbModalResult DefaultResult() const override { return TzbModalResult::OK; }

  TzbUiControl paLeft{this, TzbUiControlKind::Panel, "paLeft"};
  TzbUiControl CompletenessLabel{this, TzbUiControlKind::Label, "CompletenessLabel", &paLeft};
  TzbUiControl ActionLabel{this, TzbUiControlKind::Label, "ActionLabel", &paLeft};
  TzbUiControl ExceptionLabel{this, TzbUiControlKind::Label, "ExceptionLabel", &paLeft};
  TzbUiControl FilenameLabel{this, TzbUiControlKind::Label, "FilenameLabel", &paLeft};
  TzbUiControl PathLabel{this, TzbUiControlKind::Label, "PathLabel", &paLeft};
  TzbUiControl AliasLabel{this, TzbUiControlKind::Label, "AliasLabel", &paLeft};
  TzbUiControl paRight{this, TzbUiControlKind::Panel, "paRight"};
  TzbUiControl OKBtn{this, TzbUiControlKind::Button, "OKBtn", &paRight};
  TzbUiControl RollbackBtn{this, TzbUiControlKind::Button, "RollbackBtn", &paRight};

 private:
  TzbRgbColor fStateColor = cRed;
};

// Shows the dialog modally (on the main thread: a call from another thread
// is handed to it and waits) and answers True exactly when it was closed
// with OK ("&Commit" for a complete journal).
bool zbJournalPromptDialog(TzbJournalState aJournalState, const std::string& aAlias,
                           const std::string& aPath, const std::string& aFilename,
                           const std::string& aExceptionString);

// Counted: the first install fills zbJournalPrompt, the last uninstall
// clears it while it still holds the dialog.
void zbInstallJournalPrompt();
void zbUninstallJournalPrompt();
// Service mode: recovery never waits for a user, the check decides by the
// journal setting. Clears the hook while it holds the dialog.
void zbClearJournalPromptForService();

class TzbJournalFrmUnit {
 public:
  TzbJournalFrmUnit() { zbInstallJournalPrompt(); }
  ~TzbJournalFrmUnit() { zbUninstallJournalPrompt(); }
  TzbJournalFrmUnit(const TzbJournalFrmUnit&) = delete;
  TzbJournalFrmUnit& operator=(const TzbJournalFrmUnit&) = delete;
};
