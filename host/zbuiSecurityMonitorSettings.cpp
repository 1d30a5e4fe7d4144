/*
 * Shows the monitor's users and its two session settings, and edits them along two separate paths.
 * User changes go straight to the running monitor: a button handler gets an administrator from
 * GetAdministrator, makes its change, marks the page changed and refreshes it. The session
 * settings wait in their controls until Apply writes them. RefreshControls fills both parts, and
 * RefreshButtons works out from the edits and the selected row which buttons can be pressed.
 * Without an administrator the handlers return with nothing written, so changing users needs a
 * started monitor and a login that succeeds.
 */
#include "host/zbuiSecurityMonitorSettings.h"

#include <algorithm>

#include "host/zbpvPlatformImplementation.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbuiDialogService.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"

namespace {

// RefreshControls and Apply must pass the same bounds, so that a value shown is read back by the
// same range.
constexpr int32_t kMaxSessionsMin = -1, kMaxSessionsMax = 10000;

// Every byte up to the space counts as blank, tabs and line ends included, and an empty text is
// blank too. The unsigned parameter keeps bytes from 128 up, as in UTF-8 names, from turning
// negative and passing for blanks.
bool IsBlank(const std::string& aText) {
  return std::all_of(aText.begin(), aText.end(), [](unsigned char c) { return c <= ' '; });
}

// Builds the text beside a name in the user list: an administrator who may read but not write
// gives "AR", a user without rights gives an empty text.
std::string TokensOf(IzbModifyUser31000& aUser) {
  std::string tokens;
  if (aUser.GetIsAdmin()) tokens += 'A';
  if (aUser.GetHasReadAccess()) tokens += 'R';
  if (aUser.GetHasWriteAccess()) tokens += 'W';
  return tokens;
}

}  // namespace

TzbSecurityMonitorSettings::TzbSecurityMonitorSettings() : TzbStateComponentSettings("TzbSecurityMonitorSettings") {
  lblReadOnly.SetCaption(
      "Component currently active. Please stop it to change Session settings. Users can be changed while active!");
  laUserName.SetCaption("User Name: ");
  laPassword.SetCaption("Password: ");
  edPassword.SetMasked(true);
  // The order of these items must match cAdmin, cRead and cWrite (0, 1, 2), which index the checks
  // everywhere else.
  clbTokens.AddItem("Admin");
  clbTokens.AddItem("Read");
  clbTokens.AddItem("Write");
  btnAdd.SetCaption("&Add");
  btnUpdate.SetCaption("&Update");
  btnDelete.SetCaption("&Delete");
  cbAlwaysLoginAdmins.SetCaption("Always allow Admins to log on");
  edMaxSessions.SetCaption("Max Sessions:");
  // These edits only re-evaluate the buttons and do not call ControlChanged: their content is
  // written by the buttons, not by Apply.
  edUserName.OnChange = [this] { RefreshButtons(); };
  edPassword.OnChange = [this] { RefreshButtons(); };
  clbTokens.OnClick = [this] { RefreshButtons(); };
  lvUsers.OnChange = [this] { zbGuardedUiAction(this, [this] { lvUsersChange(); }); };
  btnAdd.OnClick = [this] { zbGuardedUiAction(this, [this] { btnAddClick(); }); };
  btnUpdate.OnClick = [this] { zbGuardedUiAction(this, [this] { btnUpdateClick(); }); };
  btnDelete.OnClick = [this] { zbGuardedUiAction(this, [this] { btnDeleteClick(); }); };
  cbAlwaysLoginAdmins.OnClick = [this] { ControlChanged(); };
  AcceptOnly(edMaxSessions, "-0123456789", true);
  RefreshButtons();
}

TzbAbstractSecurityMonitor* TzbSecurityMonitorSettings::SecurityMonitor() const noexcept {
  // The cast gives nil for a missing object as well as for one of another type, so callers need a
  // single test.
  return dynamic_cast<TzbAbstractSecurityMonitor*>(bsfObject);
}

TzbIntf<IzbLoggedInAdministrator31000> TzbSecurityMonitorSettings::GetAdministrator() {
  TzbAbstractSecurityMonitor* monitor = SecurityMonitor();
  if (!monitor || monitor->State() != zbsStarted) return {};
  TzbBaseServer* server = nullptr;
  const auto reachable = monitor->IterateDependents();
  // The search ends at the first server found among the monitor's dependents.
  for (int32_t i = 0; i < reachable->Count() && !server; ++i)
    server = dynamic_cast<TzbBaseServer*>(reachable->Items(i));
  if (!server) return {};
  TzbIntf<IzbLoggedInAdministrator31000> admin =
      monitor->LogIn(server->Username(), server->Password()).Query<IzbLoggedInAdministrator31000>();
  // The credentials are read from the server again, because Authenticate may just have replaced
  // the ones that failed above.
  if (!admin && server->Authenticate(1, true))
    admin = monitor->LogIn(server->Username(), server->Password()).Query<IzbLoggedInAdministrator31000>();
  return admin;
}

bool TzbSecurityMonitorSettings::Token(int32_t aIndex) const {
  const auto& checks = clbTokens.ItemChecks();
  // A negative index turns into a huge unsigned number, so the one comparison refuses it together
  // with an index past the end.
  return static_cast<size_t>(aIndex) < checks.size() && checks[static_cast<size_t>(aIndex)];
}

void TzbSecurityMonitorSettings::RefreshControls() {
  // A running monitor whose administrator does not log in leaves the page
  // as it was. One that is not running has no users to show, but its state
  // and session settings still follow it: they are edited while it is
  // stopped.
  TzbAbstractSecurityMonitor* monitor = SecurityMonitor();
  // Stays empty for a monitor that is not running, and that is what leaves the user list empty
  // further down.
  TzbIntf<IzbLoggedInAdministrator31000> admin;
  if (monitor && monitor->State() == zbsStarted) {
    // The login comes before any control is touched, so that a failed one can return with the
    // lists and edits intact.
    admin = GetAdministrator();
    if (!admin) {
      // The lock follows the state even so: a page that never loaded must
      // not write what it shows into the running monitor.
      plSettings.SetEnabled(false);
      lblReadOnly.SetVisible(true);
      return;
    }
  }
  TzbStateComponentSettings::RefreshControls();
  lvUsers.ClearItems();
  if (admin) {
    std::vector<std::string> names = admin->UserList();
    // Names that compare equal keep the order in which the server gave them.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b) < 0; });
    for (const std::string& name : names) {
      TzbIntf<IzbModifyUser31000> user = admin->ModifyUser(name);
      // A user whose handle cannot be had is still listed, with no tokens beside the name.
      lvUsers.AddItem(name, false, {user ? TokensOf(*user.Get()) : std::string()});
    }
  }
  edUserName.SetText("");
  edPassword.SetText("");
  for (size_t i = 0; i < clbTokens.ItemChecks().size(); ++i) clbTokens.ItemChecks()[i] = false;
  if (monitor) {
    cbAlwaysLoginAdmins.SetChecked(monitor->AlwaysLoginAdmins());
    SetUpDownValue(edMaxSessions, kMaxSessionsMin, kMaxSessionsMax, monitor->MaxSessionCount());
  }
  // Comes last because it reads the edits and the selection that were reset above.
  RefreshButtons();
}

void TzbSecurityMonitorSettings::RefreshButtons() {
  TzbStateComponentSettings::RefreshButtons();
  const bool named = !edUserName.Text().empty();
  const bool selected = lvUsers.ItemIndex() >= 0;
  // Add needs a password but Update does not, since an empty one there means the old one stays.
  // btnAddClick tests again and also refuses a name made of blanks.
  btnAdd.SetEnabled(named && !IsBlank(edPassword.Text()));
  btnUpdate.SetEnabled(named && selected);
  btnDelete.SetEnabled(selected);
}

void TzbSecurityMonitorSettings::lvUsersChange() {
  const std::string name = lvUsers.SelectedText();
  if (name.empty()) return;
  TzbIntf<IzbLoggedInAdministrator31000> admin = GetAdministrator();
  if (!admin) return;
  edUserName.SetText(name);
  // Emptied so that choosing a user and pressing Update does not overwrite that user's password
  // with text left from an earlier entry.
  edPassword.SetText("");
  if (TzbIntf<IzbModifyUser31000> user = admin->ModifyUser(name)) {
    clbTokens.ItemChecks()[cAdmin] = user->GetIsAdmin();
    clbTokens.ItemChecks()[cRead] = user->GetHasReadAccess();
    clbTokens.ItemChecks()[cWrite] = user->GetHasWriteAccess();
  }
  RefreshButtons();
}

void TzbSecurityMonitorSettings::btnAddClick() {
  const std::string name = edUserName.Text();
  const std::string password = edPassword.Text();
  if (IsBlank(name) || IsBlank(password)) {
    zbDialogService().MessageDialog("User name and password must not be empty", mtError, mbOK);
    return;
  }
  TzbIntf<IzbLoggedInAdministrator31000> admin = GetAdministrator();
  if (!admin) return;
  if (admin->UserExists(name)) {
    // Answer 0 is Yes. btnUpdateClick then reads the edits and logs in by itself; it hands back to
    // btnAddClick only when the name does not exist, so the two do not call each other in circles
    // while the users stay the same.
    if (zbDialogService().MessageDialog("There's already a user with that name. Do you want to change it?",
                                        mtConfirmation, mbYes | mbNo) == 0)
      btnUpdateClick();
    return;
  }
  admin->AddUser(name, password, Token(cAdmin), Token(cRead), Token(cWrite));
  SetChanged(true);
  Refresh();
}

// Acts on the name typed in the edit, not on the selected row.
void TzbSecurityMonitorSettings::btnUpdateClick() {
  TzbIntf<IzbLoggedInAdministrator31000> admin = GetAdministrator();
  if (!admin) return;
  const std::string name = edUserName.Text();
  const std::string password = edPassword.Text();
  if (!admin->UserExists(name)) {
    if (zbDialogService().MessageDialog("There's no user with that name. Do you want to add a new user?",
                                        mtConfirmation, mbYes | mbNo) == 0)
      btnAddClick();
    return;
  }
  // The admin right goes through the administrator's grant and revoke calls, while read and write
  // access are set on the user's own handle, fetched afterwards.
  if (Token(cAdmin))
    admin->GrantAdminKey(name);
  else
    admin->RevokeAdminKey(name);
  if (TzbIntf<IzbModifyUser31000> user = admin->ModifyUser(name)) {
    user->SetHasReadAccess(Token(cRead));
    user->SetHasWriteAccess(Token(cWrite));
  }
  // An empty password edit keeps the password.
  if (!password.empty()) admin->SetUserPassword(name, password);
  SetChanged(true);
  Refresh();
}

void TzbSecurityMonitorSettings::btnDeleteClick() {
  // Takes the selected row, unlike Update, so a different name typed in the edit has no influence
  // on who is deleted.
  const std::string name = lvUsers.SelectedText();
  if (name.empty()) return;
  TzbIntf<IzbLoggedInAdministrator31000> admin = GetAdministrator();
  if (!admin) return;
  if (zbDialogService().MessageDialog(Format("Are you sure you want to delete the user \"%s\"?", {name}),
                                      mtConfirmation, mbYes | mbNo) == 0)
    admin->RemoveUser(name);
  SetChanged(true);
  Refresh();
}

void TzbSecurityMonitorSettings::Apply() {
  // Only the session settings are written here; the users were already changed by the buttons.
  // Without a monitor just the inherited part runs.
  if (TzbAbstractSecurityMonitor* monitor = SecurityMonitor()) {
    monitor->aseAlwaysLoginAdmins = cbAlwaysLoginAdmins.Checked();
    monitor->aseMaxSessionCount =
        UpDownValue(edMaxSessions, kMaxSessionsMin, kMaxSessionsMax, monitor->MaxSessionCount());
  }
  TzbStateComponentSettings::Apply();
}

namespace {
// Nothing refers to this object by name: its constructor does the work during static
// initialisation.
const TzbUiPageRegistration<TzbSecurityMonitorSettings> sSecurityMonitorPage;
}  // namespace
