#pragma once
// The server engine's security monitor contract: the abstract monitor that
// logs users in and the interfaces of a logged-in user, an administrator and
// a session's security extender. The concrete monitor belongs to the host.
// The abstract server objects themselves live in dictionary/zbsdServerServices.h.

#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"

ZB_DECLARE_EXCEPTION(EzbAbstractSecurityMonitorException, EzbStateComponentException);

class IzbLoggedInUser31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{6BF2AC76-CB7F-4051-B770-73AF46CA627F}"};
  virtual std::string GetUserName() = 0;
  virtual bool GetIsUser() = 0;
  virtual bool GetIsAdmin() = 0;
  virtual bool GetHasReadAccess() = 0;
  virtual bool GetHasWriteAccess() = 0;
  virtual void ChangePassword(const std::string& aPassword) = 0;

 protected:
  ~IzbLoggedInUser31000() = default;
};

class IzbModifyUser31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{36B7586D-FE19-4F89-B658-8DC3B616DEFA}"};
  virtual void AddTablePassword(const std::string& aAlias, const std::string& aTable, const std::string& aPassword) = 0;
  virtual void RemoveTablePassword(const std::string& aAlias, const std::string& aTable,
                                   const std::string& aPassword) = 0;
  virtual void RemoveAllTablePasswords() = 0;
  virtual bool GetIsAdmin() = 0;
  virtual bool GetHasReadAccess() = 0;
  virtual void SetHasReadAccess(bool aValue) = 0;
  virtual bool GetHasWriteAccess() = 0;
  virtual void SetHasWriteAccess(bool aValue) = 0;

 protected:
  ~IzbModifyUser31000() = default;
};

class IzbLoggedInAdministrator31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{D8E30E37-4A36-4979-A7A7-9B3DFB1849C4}"};
  virtual std::vector<std::string> UserList() = 0;
  virtual std::vector<std::string> AdminList() = 0;
  virtual bool UserExists(const std::string& aUserName) = 0;
  virtual void AddUser(const std::string& aUserName, const std::string& aPassword, bool aAsAdmin, bool aReadAccess,
                       bool aWriteAccess) = 0;
  virtual void RemoveUser(const std::string& aUserName) = 0;
  virtual TzbIntf<IzbModifyUser31000> ModifyUser(const std::string& aUserName) = 0;
  virtual void GrantAdminKey(const std::string& aUserName) = 0;
  virtual void RevokeAdminKey(const std::string& aUserName) = 0;
  virtual void SetUserDisabled(const std::string& aUserName, bool aDisabled) = 0;
  virtual void SetUserPassword(const std::string& aUserName, const std::string& aPassword) = 0;

 protected:
  ~IzbLoggedInAdministrator31000() = default;
};

class IzbAbstractSecurityMonitorComponentInfo31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{1A809D8E-B96D-4680-925C-401D9734AB2D}"};
  virtual TzbIntf<IzbLoggedInUser31000> LogIn(const std::string& aUserName, const std::string& aPassword) = 0;

 protected:
  ~IzbAbstractSecurityMonitorComponentInfo31000() = default;
};

class IzbSecurityExtender31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{13666417-78F9-48A0-9B10-0694185F91AA}"};
  virtual TzbIntf<IzbAbstractSecurityMonitorComponentInfo31000> GetSecurityMonitor() = 0;
  virtual TzbIntf<IzbLoggedInUser31000> GetLoggedInUser() = 0;

 protected:
  ~IzbSecurityExtender31000() = default;
};

// The engine's own sessions, such as the statement log's, log in with the
// monitor's internal login instead of a user's name and password: the first
// session opened on this thread while a scope is held claims it, and no
// other does. Only in-process code can hold a scope; no request, transport
// or statement reaches one.
class TzbInternalLoginScope {
 public:
  TzbInternalLoginScope() noexcept;
  ~TzbInternalLoginScope();
  TzbInternalLoginScope(const TzbInternalLoginScope&) = delete;
  TzbInternalLoginScope& operator=(const TzbInternalLoginScope&) = delete;
  // True once per scope, for the session being created on this thread.
  static bool Claim() noexcept;

 private:
  bool ilsSaved;
};

// Held by a transport while a logon it took opens its session: the
// transport's logon throttle warns of a failed login with the peer's address
// (once a minute per user and address), so the security monitor writes no
// line of its own for it.
class TzbLogonWarnedScope {
 public:
  TzbLogonWarnedScope() noexcept;
  ~TzbLogonWarnedScope();
  TzbLogonWarnedScope(const TzbLogonWarnedScope&) = delete;
  TzbLogonWarnedScope& operator=(const TzbLogonWarnedScope&) = delete;
  static bool Held() noexcept;

 private:
  bool lwsSaved;
};

// The class identifier under which a session's security extender answers a
// request for "<Extenders>" (see TzbExtendableServerObject::CreateInstanceFor).
inline constexpr TGUID zbSecurityExtenderClassID{"{AB65C05B-90BA-44BC-8D73-09132DE3D55B}"};

// Logs users in and decides their rights; its extenders check what sessions do.
class TzbAbstractSecurityMonitor : public TzbBaseEngineMonitor {
  ZB_CLASS(TzbAbstractSecurityMonitor, TzbBaseEngineMonitor)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbAbstractSecurityMonitorException)

 public:
  using TzbBaseEngineMonitor::TzbBaseEngineMonitor;

  // Meaning given by the concrete monitor.
  int32_t aseMaxSessionCount = 0;
  bool aseAlwaysLoginAdmins = false;
  int32_t MaxSessionCount() const noexcept { return aseMaxSessionCount; }
  bool AlwaysLoginAdmins() const noexcept { return aseAlwaysLoginAdmins; }

  virtual bool IsAdmin(const std::string& aUserName, const std::string& aPassword) = 0;
  virtual bool IsUser(const std::string& aUserName, const std::string& aPassword) = 0;
  virtual bool HasUsers() = 0;
  virtual bool HasAdmins() = 0;
  virtual TzbIntf<IzbLoggedInUser31000> LogIn(const std::string& aUserName, const std::string& aPassword) = 0;
  // The login of a session opened inside a TzbInternalLoginScope: an
  // administrator with every right and no password. Nil for a monitor that
  // has none, which a secured engine then refuses.
  virtual TzbIntf<IzbLoggedInUser31000> InternalLogIn() { return {}; }

 protected:
  bool UIStateVisible() override { return false; }
  TzbIntf<IzbComponentInfo31000> zbcGetComponentInfo() override;
};

// The monitor's information object: lets a client log in through it.
class TzbAbstractSecurityMonitorComponentInfo : public TzbStateComponentInfo,
                                                public IzbAbstractSecurityMonitorComponentInfo31000 {
 public:
  using TzbStateComponentInfo::TzbStateComponentInfo;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbStateComponentInfo::_AddRef(); }
  int32_t _Release() override { return TzbStateComponentInfo::_Release(); }
  TzbIntf<IzbLoggedInUser31000> LogIn(const std::string& aUserName, const std::string& aPassword) override;
};
