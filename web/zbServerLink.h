#pragma once
// TTZBServerLink: what administration pages see of the running server. It
// lists the components reachable from the server engine with their display
// names and categories, reads every component's declared settings and their
// stored values, changes a setting and lets the component reload its
// configuration, and reads and writes the server's users and their rights.
// It keeps no server state: every call reads the components and the
// configuration store as they are at that moment.
//
// Safety: password settings (zbstPasswordString, zbstPasswordMemo) read as
// "********", and writing exactly that text keeps the stored value.
// SetSettingValue and ApplySettings change something only for a link whose
// User is an administrator; otherwise they change and save nothing and
// answer False.
//
// Changes are whole or not at all: ApplySettings loads the component with
// its current values and every change together, from a copy of its section
// held in memory, before anything is stored. A load that raises, or that
// reports an error other than a warning ("WARNING..."), is a refusal: the
// component is loaded again with the values it had, the store is not
// written (its rows stay as they were, byte for byte), and the answer is
// False. Otherwise every value is stored in one transaction and the answer
// is True; warnings reach LastErrorMessage either way.
// SetUsers reads the whole text before it changes any user, so a malformed
// text changes nothing.
//
// Errors: a component id that names no component, or an index outside the
// lists, raises (into the page's script). So does the index of a listed
// component that has been freed since the refresh: the link learns of every
// listed component's destruction and never reaches it afterwards; the other
// indexes keep answering for their components. Configuration errors of a
// reload and refused user changes reach LastErrorMessage.
//
// Threads: every call takes one reader/writer portal that all links share
// (reads for queries, the write side for changes, the refresh and the error
// text), so a page that reads while another page's change reloads a
// component sees the state before or after the reload, never one half-way.
// The list of the last refresh has a lock of its own, taken last and held
// only while an entry is read, so a component freed on another thread waits
// for a read of it to end and is then dropped from every link.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zbllComponent.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"

class TzbBaseServerConfiguration;
class IzbLoggedInAdministrator31000;
struct TzbServerLinkListed;

// What links work on: the component the walk starts from (the server engine)
// and the server's configuration store. Either may be nil.
struct TzbServerLinkSource {
  TzbComponent* Engine = nullptr;
  TzbBaseServerConfiguration* Store = nullptr;
};
using TzbServerLinkSourceFunc = std::function<TzbServerLinkSource()>;
// Another source for every link (tests); nil goes back to the server data
// module's engine and store.
void zbSetServerLinkSource(TzbServerLinkSourceFunc aSource);

// The text password settings read as.
inline constexpr const char* zbPasswordMask = "********";

class TTZBServerLink : public TObject {
  ZB_CLASS(TTZBServerLink, TObject)

 public:
  TTZBServerLink();
  ~TTZBServerLink() override;
  TTZBServerLink(const TTZBServerLink&) = delete;
  TTZBServerLink& operator=(const TTZBServerLink&) = delete;

  // The logged-in user on whose behalf changes are made.
  const TzbIntf<IInterface>& User() const noexcept { return fUser; }
  void SetUser(TzbIntf<IInterface> aValue) { fUser = std::move(aValue); }

  // Components, by their index in the list of the last refresh.
  void RefreshComponents();
  int32_t ComponentCount();
  Variant ComponentName(int32_t aIndex);
  Variant ComponentDisplayName(int32_t aIndex);
  Variant ComponentCategory(int32_t aIndex);
  int32_t ComponentID(int32_t aIndex);
  TzbComponent* GetComponent(int32_t aIndex);
  // The component of that id; raises when it names none.
  TzbComponent* ResolveID(int32_t aComponentID);
  void ComponentSettings(int32_t aIndex) { (void)aIndex; }

  // Settings, by the component's id and the index of the declaration.
  int32_t SettingCount(int32_t aComponentID);
  Variant SettingName(int32_t aComponentID, int32_t aIndex);
  Variant SettingLabel(int32_t aComponentID, int32_t aIndex);
  Variant SettingType(int32_t aComponentID, int32_t aIndex);
  std::string SettingPossibleValuesName(int32_t aComponentID, int32_t aIndex);
  Variant SettingPropertyName(int32_t aComponentID, int32_t aIndex);
  bool SettingEnforce(int32_t aComponentID, int32_t aIndex);
  bool SettingVisible(int32_t aComponentID, int32_t aIndex);
  // A caption's display-only value, else the stored value or the default.
  Variant SettingValueFromIndex(int32_t aComponentID, int32_t aIndex);
  // Saves the component's current values first; aDefault when no
  // declaration has that name.
  Variant SettingValueFromName(int32_t aComponentID, const std::string& aSettingName, const Variant& aDefault);
  // A Boolean: true when the value was loaded and stored (see the head);
  // one change applied as ApplySettings applies it.
  Variant SetSettingValue(int32_t aComponentID, const std::string& aName, const Variant& aValue);
  // A set of changes to one component's settings: BeginSettings starts it
  // (dropping one not applied), ChangeSetting adds a value (the last one of
  // a name counts), ApplySettings applies all of them or none and ends the
  // set; True with nothing changed, when nothing is written.
  void BeginSettings(int32_t aComponentID);
  void ChangeSetting(const std::string& aName, const Variant& aValue);
  Variant ApplySettings();

  // The collected error text, cleared by reading it.
  std::string LastErrorMessage();
  void ClearErrorMessage();

  // Lines name=flags ("A", "R", "W"); empty without an administrator.
  std::string GetUsers();
  // Lines (or ";"-separated entries) name=flags[,new password]; every other
  // user is removed. True without an administrator (nothing changes).
  bool SetUsers(const std::string& aValue);

 private:
  template <class F>
  auto WithListed(int32_t aIndex, F&& aRead) const;
  TzbIntf<IzbLoggedInAdministrator31000> Administrator() const;

  // The changes applied together to aComponentID; the caller holds the
  // write side of the portal.
  bool ApplyChanges(int32_t aComponentID, const std::vector<std::pair<std::string, Variant>>& aChanges);

  std::unique_ptr<TzbServerLinkListed> fListed;  // the components of the last refresh, not owned
  std::string fLastErrorMessage;
  TzbIntf<IInterface> fUser;
  int32_t fPendingComponent = -1;  // the set BeginSettings started; -1: none
  std::vector<std::pair<std::string, Variant>> fPending;
};
