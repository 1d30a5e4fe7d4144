#pragma once
// The dialog service of the terminal UI: message boxes, modal forms, path
// prompts and notes drawn over the window and answered with keys. While one
// waits for a key it keeps serving the calls other threads hand to the
// main thread, and it gives up (closed without a button) once Interrupted
// says the program is to end.
//
// Keys: Left/Right (or Tab) choose a button, Enter presses it, Esc closes
// the box without one (index 10); in a form Up/Down move between controls;
// a path prompt takes typed text, Enter gives it, Esc keeps the old path.
//
// Threads: the thread that runs the window's loop only.

#include <functional>
#include <string>

#include "host/zbuiDialogService.h"

class TzbTerminalScreen;

class TzbTerminalDialogService : public TzbDialogService {
 public:
  explicit TzbTerminalDialogService(TzbTerminalScreen& aScreen) : fScreen(aScreen) {}

  int32_t MessageDialog(const std::string& aText, TzbMsgDlgType aType, uint32_t aButtons) override;
  TzbModalResult ShowModal(TzbUiForm& aForm) override;
  bool PromptPath(const std::string& aTitle, std::string& aPath) override;
  void Notify(const std::string& aText) override;

  // Draws what lies under the dialogs (the window).
  std::function<void()> DrawBackground;
  // Every key a dialog receives (the window's idle lock counts it).
  std::function<void()> OnInput;
  // True once the program is to end.
  std::function<bool()> Interrupted;

 private:
  // The next key, serving main-thread calls meanwhile; -1 when interrupted.
  int WaitKey();
  bool IsInterrupted() const { return Interrupted && Interrupted(); }

  TzbTerminalScreen& fScreen;
};
