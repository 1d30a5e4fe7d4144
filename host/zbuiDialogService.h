#pragma once
// Every question the administration window asks goes through one dialog
// service: message boxes, modal dialogs and typed paths. The terminal UI
// installs one that draws and waits for keys; tests install a scripted one;
// with neither a terminal nor a service, the headless service answers every
// question with its default at once and logs it, so nothing waits forever.
// In service mode no question is asked at all (the window never calls it).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/zbuiControls.h"

// The types of a message box.
enum TzbMsgDlgType : uint8_t {
  mtWarning = 0,
  mtError = 1,
  mtInformation = 2,
  mtConfirmation = 3,
  mtCustom = 4,
};

// Buttons of a message box, bit i for the button that answers index i.
enum TzbMsgDlgButton : uint32_t {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
  mbHelp = 1u << 10,
};
inline constexpr uint32_t zbMsgDlgAllButtons = (1u << 11) - 1;
// The answer of a box closed without a button.
inline constexpr int32_t zbMsgDlgClosed = 10;

// One question as it was asked (for logs and tests).
struct TzbDialogQuestion {
  std::string Text;
  TzbMsgDlgType Type = mtCustom;
  uint32_t Buttons = 0;
};

class TzbDialogService {
 public:
  virtual ~TzbDialogService() = default;
  // Shows aText with the buttons of aButtons (bits above Help dropped) and
  // answers the index of the pressed button, zbMsgDlgClosed when closed
  // without one.
  virtual int32_t MessageDialog(const std::string& aText, TzbMsgDlgType aType,
                                uint32_t aButtons) = 0;
  // Runs aForm modally: shows it (FormShow), lets the user work its controls
  // until a result is set or it is closed, then FormClose. Answers the form's
  // result (None when closed without one).
  virtual TzbModalResult ShowModal(TzbUiForm& aForm) = 0;
  // Asks for a path, starting from aPath; true and the path when one was
  // given.
  virtual bool PromptPath(const std::string& aTitle, std::string& aPath) = 0;
  // A text to read with nothing to answer (addresses, end-of-session notes).
  virtual void Notify(const std::string& aText) = 0;
};

// The installed service; the headless one until another is installed.
TzbDialogService& zbDialogService();
// Installs aService (nil: back to the headless one); answers the previous
// one so a test can put it back.
std::shared_ptr<TzbDialogService> zbSetDialogService(std::shared_ptr<TzbDialogService> aService);

// Answers at once with each question's default and logs it: the default
// button is the first of Yes, OK, Cancel, No that the box offers (a
// confirmation answers Yes), a modal form ends with its DefaultResult (None
// for most), a path prompt keeps its path and answers false.
class TzbHeadlessDialogService : public TzbDialogService {
 public:
  // aLog receives each question's line; unset, it goes to standard error
  // (the host points it at the server's log).
  explicit TzbHeadlessDialogService(std::function<void(const std::string&)> aLog = {});
  int32_t MessageDialog(const std::string& aText, TzbMsgDlgType aType, uint32_t aButtons) override;
  TzbModalResult ShowModal(TzbUiForm& aForm) override;
  bool PromptPath(const std::string& aTitle, std::string& aPath) override;
  void Notify(const std::string& aText) override;

  // The index a box with aButtons answers by default.
  static int32_t DefaultAnswer(uint32_t aButtons) noexcept;

 private:
  void Log(const std::string& aLine);
  std::function<void(const std::string&)> fLog;
};

// For tests: answers from a script in order and records every question. A
// question with no scripted answer left fails the test through
// Unexpected (the message box then answers zbMsgDlgClosed, a form None).
class TzbScriptedDialogService : public TzbDialogService {
 public:
  using TzbFormScript = std::function<void(TzbUiForm& aForm)>;

  // The next message box answers aIndex; with aExpectedText not empty the
  // box's text must be exactly it.
  void AnswerMessage(int32_t aIndex, std::string aExpectedText = {});
  // The next modal form is handed to aScript after FormShow; the script
  // works its controls (Click, EditText...) and the run ends with the
  // form's result.
  void AnswerForm(TzbFormScript aScript);
  void AnswerPath(bool aGiven, std::string aPath = {});

  int32_t MessageDialog(const std::string& aText, TzbMsgDlgType aType, uint32_t aButtons) override;
  TzbModalResult ShowModal(TzbUiForm& aForm) override;
  bool PromptPath(const std::string& aTitle, std::string& aPath) override;
  void Notify(const std::string& aText) override;

  const std::vector<TzbDialogQuestion>& Questions() const noexcept { return fQuestions; }
  const std::vector<std::string>& Forms() const noexcept { return fForms; }
  const std::vector<std::string>& Notes() const noexcept { return fNotes; }
  // Questions that found no scripted answer, or a text other than expected.
  const std::vector<std::string>& Unexpected() const noexcept { return fUnexpected; }
  bool ScriptDone() const noexcept {
    return fMessages.empty() && fFormScripts.empty() && fPaths.empty();
  }

 private:
  struct TMessageAnswer {
    int32_t Index;
    std::string ExpectedText;
  };
  struct TPathAnswer {
    bool Given;
    std::string Path;
  };
  std::deque<TMessageAnswer> fMessages;
  std::deque<TzbFormScript> fFormScripts;
  std::deque<TPathAnswer> fPaths;
  std::vector<TzbDialogQuestion> fQuestions;
  std::vector<std::string> fForms;
  std::vector<std::string> fNotes;
  std::vector<std::string> fUnexpected;
};
