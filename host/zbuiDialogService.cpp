#include "host/zbuiDialogService.h"

#include <iostream>
#include <mutex>

namespace {

std::mutex& ServiceLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<TzbDialogService>& InstalledService() {
  static std::shared_ptr<TzbDialogService> service;
  return service;
}

TzbHeadlessDialogService& HeadlessService() {
  static TzbHeadlessDialogService service;
  return service;
}

const char* TypeName(TzbMsgDlgType aType) {
  switch (aType) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirmation";
    default: return "Message";
  }
}

}  // namespace

TzbDialogService& zbDialogService() {
  std::lock_guard<std::mutex> guard(ServiceLock());
  if (InstalledService()) return *InstalledService();
  return HeadlessService();
}

std::shared_ptr<TzbDialogService> zbSetDialogService(std::shared_ptr<TzbDialogService> aService) {
  std::lock_guard<std::mutex> guard(ServiceLock());
  std::shared_ptr<TzbDialogService> previous = std::move(InstalledService());
  InstalledService() = std::move(aService);
  return previous;
}

// --- TzbHeadlessDialogService -----------------------------------------------

TzbHeadlessDialogService::TzbHeadlessDialogService(std::function<void(const std::string&)> aLog)
    : fLog(std::move(aLog)) {}

void TzbHeadlessDialogService::Log(const std::string& aLine) {
  if (fLog)
    fLog(aLine);
  else
    std::cerr << aLine << std::endl;
}

int32_t TzbHeadlessDialogService::DefaultAnswer(uint32_t aButtons) noexcept {
  aButtons &= zbMsgDlgAllButtons;
  for (int32_t index : {0, 2, 3, 1})
    if (aButtons & (1u << index)) return index;
  for (int32_t index = 0; index < zbMsgDlgClosed; ++index)
    if (aButtons & (1u << index)) return index;
  return zbMsgDlgClosed;
}

int32_t TzbHeadlessDialogService::MessageDialog(const std::string& aText, TzbMsgDlgType aType,
                                                uint32_t aButtons) {
  const int32_t answer = DefaultAnswer(aButtons);
  Log(std::string(TypeName(aType)) + " (answered " + std::to_string(answer) + " without a user): " + aText);
  return answer;
}

TzbModalResult TzbHeadlessDialogService::ShowModal(TzbUiForm& aForm) {
  const TzbModalResult result = aForm.DefaultResult();
  aForm.SetModalResult(result);
  // What the dialog says is the question: its visible labels.
  std::string said;
  for (const TzbUiControl* control : aForm.Controls())
    if (control->Kind() == TzbUiControlKind::Label && control->IsVisible() && !control->Caption().empty())
      said += (said.empty() ? ": " : " | ") + control->Caption();
  Log("Dialog \"" + aForm.Caption() + "\" closed without a user" +
      (result == TzbModalResult::None ? std::string() : " (its default button)") + said);
  return result;
}

bool TzbHeadlessDialogService::PromptPath(const std::string& aTitle, std::string&) {
  Log("Path prompt \"" + aTitle + "\" closed without a user");
  return false;
}

void TzbHeadlessDialogService::Notify(const std::string& aText) { Log(aText); }

// --- TzbScriptedDialogService -----------------------------------------------

void TzbScriptedDialogService::AnswerMessage(int32_t aIndex, std::string aExpectedText) {
  fMessages.push_back({aIndex, std::move(aExpectedText)});
}

void TzbScriptedDialogService::AnswerForm(TzbFormScript aScript) {
  fFormScripts.push_back(std::move(aScript));
}

void TzbScriptedDialogService::AnswerPath(bool aGiven, std::string aPath) {
  fPaths.push_back({aGiven, std::move(aPath)});
}

int32_t TzbScriptedDialogService::MessageDialog(const std::string& aText, TzbMsgDlgType aType,
                                                uint32_t aButtons) {
  // Types beyond the four named ones are the custom type.
  fQuestions.push_back({aText, aType > mtConfirmation ? mtCustom : aType, aButtons & zbMsgDlgAllButtons});
  if (fMessages.empty()) {
    fUnexpected.push_back("message: " + aText);
    return zbMsgDlgClosed;
  }
  TMessageAnswer answer = std::move(fMessages.front());
  fMessages.pop_front();
  if (!answer.ExpectedText.empty() && answer.ExpectedText != aText)
    fUnexpected.push_back("message: " + aText + " (expected: " + answer.ExpectedText + ")");
  return answer.Index;
}

TzbModalResult TzbScriptedDialogService::ShowModal(TzbUiForm& aForm) {
  fForms.push_back(aForm.FormClassName());
  aForm.SetModalResult(TzbModalResult::None);
  aForm.SetVisible(true);
  aForm.FormShow();
  if (fFormScripts.empty()) {
    fUnexpected.push_back("form: " + aForm.FormClassName());
  } else {
    TzbFormScript script = std::move(fFormScripts.front());
    fFormScripts.pop_front();
    script(aForm);
  }
  aForm.FormClose();
  aForm.SetVisible(false);
  return aForm.ModalResult();
}

bool TzbScriptedDialogService::PromptPath(const std::string& aTitle, std::string& aPath) {
  if (fPaths.empty()) {
    fUnexpected.push_back("path: " + aTitle);
    return false;
  }
  TPathAnswer answer = std::move(fPaths.front());
  fPaths.pop_front();
  if (answer.Given) aPath = answer.Path;
  return answer.Given;
}

void TzbScriptedDialogService::Notify(const std::string& aText) { fNotes.push_back(aText); }
