#pragma once
// The about box: the product, its version line and the maker's addresses.
// The addresses are printed through the dialog service (there is no browser
// to open them); any key or any other click closes the box.

#include <string>

#include "host/zbuiControls.h"

class TzbAboutFrm : public TzbUiForm {
 public:
  static constexpr const char* cWebAddress = "https://www.zorbedb.example/";
  static constexpr const char* cNewsAddress = "news://news.zorbedb.example/zorbedb.general";

  TzbAboutFrm();

  // "Server" in the version line instead of "Client"; the creator sets it.
  bool IsServer = false;

  // The notice with the current year, then what activation shows.
  void FormShow() override;
  // The version line.
  void FormActivate();
  void KeyPress(char aKey) override;
  // "%d-bit %s: Version %5.4f %s" for this build.
  std::string VersionLine() const;

  TzbUiControl Bevel1{this, TzbUiControlKind::Panel, "Bevel1"};
  TzbUiControl Image1{this, TzbUiControlKind::Label, "Image1", &Bevel1};
  TzbUiControl ProgramName{this, TzbUiControlKind::Label, "ProgramName", &Bevel1};
  TzbUiControl VersionNumber{this, TzbUiControlKind::Label, "VersionNumber", &Bevel1};
  TzbUiControl lblZorbeIntro{this, TzbUiControlKind::Label, "lblZorbeIntro", &Bevel1};
  TzbUiControl lblZorbeLink{this, TzbUiControlKind::Label, "lblZorbeLink", &Bevel1};
  TzbUiControl lblNewsIntro{this, TzbUiControlKind::Label, "lblNewsIntro", &Bevel1};
  TzbUiControl lblNewsGeneral{this, TzbUiControlKind::Label, "lblNewsGeneral", &Bevel1};
  TzbUiControl lblNotice{this, TzbUiControlKind::Label, "lblNotice", &Bevel1};
  TzbUiControl lbClose{this, TzbUiControlKind::Label, "lbClose", &Bevel1};

 private:
  void Close() { SetModalResult(TzbModalResult::Cancel); }
};
