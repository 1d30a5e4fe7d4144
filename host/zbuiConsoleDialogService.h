#pragma once
// The dialog service of a command run: messages are printed (errors to
// standard error), questions are answered with a line of standard input
// ("y" or "yes" for Yes; anything else, or the end of the input, for No),
// and a modal form is filled in one line per visible edit and check box
// before its default button is pressed. Masked edits are read without echo
// when the input is a terminal.
//
// Threads: the main thread of a command run.

#include <iosfwd>

#include "host/zbuiDialogService.h"

class TzbConsoleDialogService : public TzbDialogService {
 public:
  TzbConsoleDialogService(std::istream& aIn, std::ostream& aOut, std::ostream& aErr);

  int32_t MessageDialog(const std::string& aText, TzbMsgDlgType aType, uint32_t aButtons) override;
  TzbModalResult ShowModal(TzbUiForm& aForm) override;
  bool PromptPath(const std::string& aTitle, std::string& aPath) override;
  void Notify(const std::string& aText) override;

 private:
  // False at the end of the input.
  bool ReadLine(std::string& aLine, bool aHidden);

  std::istream& fIn;
  std::ostream& fOut;
  std::ostream& fErr;
};
