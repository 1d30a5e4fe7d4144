#include "host/zbuiBaseTransportSettings.h"

#include "platform/zbStringList.h"
#include "transport/zbllTransport.h"

std::string zbuiCommaText(const TStringList& aList) {
  std::string text;
  for (int i = 0; i < aList.Count(); ++i) {
    const std::string& item = aList.Strings(i);
    if (i > 0) text += ',';
    if (item.find_first_of(" ,\"") == std::string::npos) {
      text += item;
      continue;
    }
    text += '"';
    for (const char c : item) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

void zbuiSetCommaText(TStringList& aList, const std::string& aText) {
  aList.Clear();
  std::string item;
  bool quoted = false;
  bool hasItem = false;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (quoted) {
      if (c != '"') {
        item += c;
      } else if (i + 1 < aText.size() && aText[i + 1] == '"') {
        item += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
      hasItem = true;
    } else if (c == ',' || c == ' ') {
      if (hasItem || !item.empty()) aList.Add(item);
      item.clear();
      hasItem = false;
    } else {
      item += c;
    }
  }
  if (hasItem || !item.empty()) aList.Add(item);
}

TzbBaseTransportSettings::TzbBaseTransportSettings(std::string aFormClassName)
    : TzbStateComponentSettings(std::move(aFormClassName)) {
  plGeneral.SetCaption("General");
  clRespondToBroadcasts.AddItem("Respond to broadcasts?");
  clRespondToBroadcasts.OnClick = [this] { ControlChanged(); };
  plServerAddresses.SetCaption("Server Addresses");
}

TzbBaseTransport* TzbBaseTransportSettings::Transport() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbBaseTransport::StaticClass())
             ? static_cast<TzbBaseTransport*>(bsfObject)
             : nullptr;
}

void TzbBaseTransportSettings::RefreshControls() {
  TzbStateComponentSettings::RefreshControls();
  TzbBaseTransport* transport = Transport();
  if (!transport) return;
  clRespondToBroadcasts.ItemChecks()[0] = transport->RespondToBroadcasts();
  TStringList addresses;
  transport->GetBoundAddresses(addresses);
  const std::string text = zbuiCommaText(addresses);
  lblServerAddresses.SetCaption(text);
  lblServerAddresses.SetVisible(text.find_first_not_of(" \t") != std::string::npos);
}

void TzbBaseTransportSettings::Apply() {
  if (TzbBaseTransport* transport = Transport())
    transport->SetRespondToBroadcasts(clRespondToBroadcasts.ItemChecks()[0]);
  TzbStateComponentSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbBaseTransportSettings> sBaseTransportPage;
}  // namespace
