#include "host/zbuiConsoleDialogService.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "host/zbuiControls.h"

namespace {

bool IsYes(std::string aLine) {
  for (char& c : aLine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aLine == "y" || aLine == "yes";
}

// The text shown in front of an edit: its caption, else the label before it.
std::string PromptOf(const TzbUiForm& aForm, const TzbUiControl& aControl) {
  if (!aControl.Caption().empty()) return aControl.Caption();
  std::string label;
  for (const TzbUiControl* control : aForm.Controls()) {
    if (control == &aControl) break;
    if (control->Kind() == TzbUiControlKind::Label && control->IsVisible()) label = control->Caption();
  }
  std::string prompt;
  for (char c : label.empty() ? aControl.Name() : label)
    if (c != '&') prompt += c;
  while (!prompt.empty() && (prompt.back() == ' ' || prompt.back() == ':')) prompt.pop_back();
  return prompt;
}

}  // namespace

TzbConsoleDialogService::TzbConsoleDialogService(std::istream& aIn, std::ostream& aOut, std::ostream& aErr)
    : fIn(aIn), fOut(aOut), fErr(aErr) {}

bool TzbConsoleDialogService::ReadLine(std::string& aLine, bool aHidden) {
  const bool terminal = aHidden && &fIn == &std::cin && isatty(STDIN_FILENO);
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool read = static_cast<bool>(std::getline(fIn, aLine));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fOut << "\n";
  }
  if (!aLine.empty() && aLine.back() == '\r') aLine.pop_back();
  return read;
}

int32_t TzbConsoleDialogService::MessageDialog(const std::string& aText, TzbMsgDlgType aType, uint32_t aButtons) {
  std::ostream& out = aType == mtError || aType == mtWarning ? fErr : fOut;
  if ((aButtons & mbYes) && (aButtons & mbNo)) {
    out << aText << " [y/N] " << std::flush;
    std::string line;
    if (!ReadLine(line, false)) {
      out << "\n";
      return 1;
    }
    return IsYes(line) ? 0 : 1;
  }
  out << aText << std::endl;
  return TzbHeadlessDialogService::DefaultAnswer(aButtons);
}

TzbModalResult TzbConsoleDialogService::ShowModal(TzbUiForm& aForm) {
  aForm.SetModalResult(TzbModalResult::None);
  aForm.FormShow();
  if (!aForm.Caption().empty()) fOut << aForm.Caption() << "\n";
  bool ended = false;
  for (TzbUiControl* control : aForm.Controls()) {
    if (!control->IsVisible() || ended) continue;
    switch (control->Kind()) {
      case TzbUiControlKind::Label:
      case TzbUiControlKind::Memo:
        break;
      case TzbUiControlKind::Edit: {
        if (!control->IsEnabled()) break;
        fOut << PromptOf(aForm, *control);
        if (!control->Text().empty() && !control->Masked()) fOut << " [" << control->Text() << "]";
        fOut << ": " << std::flush;
        std::string line;
        if (!ReadLine(line, control->Masked())) {
          ended = true;
          break;
        }
        if (!line.empty() || control->Masked()) control->SetText(line);
        break;
      }
      case TzbUiControlKind::CheckBox: {
        if (!control->IsEnabled()) break;
        fOut << PromptOf(aForm, *control) << " [y/N] " << std::flush;
        std::string line;
        if (!ReadLine(line, false)) {
          ended = true;
          break;
        }
        control->SetChecked(IsYes(line));
        break;
      }
      default:
        break;
    }
  }
  TzbModalResult result = TzbModalResult::Cancel;
  if (!ended) {
    if (TzbUiControl* ok = aForm.FindControl("btnOK"))
      ok->Click();
    else
      aForm.SetModalResult(aForm.DefaultResult());
    result = aForm.ModalResult() == TzbModalResult::None ? TzbModalResult::Cancel : aForm.ModalResult();
  }
  aForm.SetModalResult(result);
  aForm.FormClose();
  return result;
}

bool TzbConsoleDialogService::PromptPath(const std::string& aTitle, std::string& aPath) {
  fOut << aTitle << " [" << aPath << "]: " << std::flush;
  std::string line;
  if (!ReadLine(line, false) || line.empty()) return false;
  aPath = line;
  return true;
}

void TzbConsoleDialogService::Notify(const std::string& aText) { fOut << aText << std::endl; }
