#pragma once
// The base of the client components and the error they raise: every error
// of a session, database or transaction context reaches the caller as an
// EzbDatabaseError whose message names the component.

#include <cstdint>
#include <memory>
#include <string>

#include "client/zbDB.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStateComponent.h"

// The error of the client components and datasets. The text a raiser gives
// may carry name=value entries a server embedded in it: they are taken out
// into CustomInfos (OSError and the exception data apart), never shown.
class EzbDatabaseError : public EDatabaseError, public IzbException {
 public:
  // With the component named in the message ("ZorbeDB: S1: text [$2734/10036]").
  // A code alone takes the thread's pending server text for that code.
  static EzbDatabaseError zbcCreate(const TComponent* aComponent, int64_t aErrorCode);
  static EzbDatabaseError zbcCreate(const TComponent* aComponent, int64_t aErrorCode, const std::string& aAltMsg);
  static EzbDatabaseError zbcCreate(const TComponent* aComponent, int64_t aErrorCode, const std::string& aAltMsg,
                                    TzbFormatArgs aArgs);
  static EzbDatabaseError zbcCreate(const TComponent* aComponent, const std::string& aMsg);
  static EzbDatabaseError zbcCreate(const TComponent* aComponent, const std::string& aMsg, TzbFormatArgs aArgs);
  // Without a component ("ZorbeDB: text [$2734/10036]").
  static EzbDatabaseError zbCreate(int64_t aErrorCode);
  static EzbDatabaseError zbCreate(int64_t aErrorCode, const std::string& aAltMsg);
  static EzbDatabaseError zbCreate(int64_t aErrorCode, const std::string& aAltMsg, TzbFormatArgs aArgs);
  static EzbDatabaseError zbCreate(const std::string& aMsg);
  static EzbDatabaseError zbCreate(const std::string& aMsg, TzbFormatArgs aArgs);
  // From an error the component framework made (its code, text and entries
  // already taken from the pending slot), naming aComponent.
  static EzbDatabaseError zbcCreate(const TComponent* aComponent, const EzbBaseException& aParsed);

  EzbDatabaseError(const EzbDatabaseError& aOther);
  EzbDatabaseError& operator=(const EzbDatabaseError&) = delete;
  ~EzbDatabaseError() override;

  const char* ClassName() const noexcept override { return "EzbDatabaseError"; }
  static std::string GetStandardErrorText(uint32_t aErrorCode);
  // How a component is named in messages: a field by its dataset and name,
  // another component by its name, or by its class when it has none.
  static std::string GetComponentText(const TComponent* aComponent);

  uint32_t GetErrorCode() const noexcept override { return deParsed->GetErrorCode(); }
  const std::string& GetErrorString() const noexcept override { return deParsed->GetErrorString(); }
  std::string GetProcessedErrorString() const override;
  bool GetExtendedMsg() const noexcept override { return deParsed->GetExtendedMsg(); }
  uint32_t GetOSError() const noexcept override { return deParsed->GetOSError(); }
  TzbCustomInfos& GetCustomInfos() override { return deParsed->GetCustomInfos(); }
  TzbIntf<IzbExceptionDataContainer> GetExceptionData() override { return deParsed->GetExceptionData(); }

  uint32_t ErrorCode() const noexcept { return GetErrorCode(); }
  const std::string& ErrorString() const noexcept { return GetErrorString(); }
  std::string ProcessedErrorString() const { return GetProcessedErrorString(); }
  bool ExtendedMsg() const noexcept { return GetExtendedMsg(); }
  uint32_t OSError() const noexcept { return GetOSError(); }
  TzbCustomInfos& CustomInfos() { return GetCustomInfos(); }
  TzbIntf<IzbExceptionDataContainer> ExceptionData() { return GetExceptionData(); }

 private:
  EzbDatabaseError(bool aNamed, const TComponent* aComponent, std::unique_ptr<EzbBaseException> aParsed);

  // The code, the text without its entries, and the entries; parsed by the
  // foundation's exception so the rules are the same everywhere.
  std::unique_ptr<EzbBaseException> deParsed;
};

// Raises zbCreate(aErrorCode) unless it is 0.
void zbCheckDatabaseError(uint32_t aErrorCode);

// Sets aField from aValue, where an empty OLE or 8-bit string means Null for
// a field that does not hold text (ftString, ftFixedChar, ftWideString): a
// blank edit of a number or date clears it instead of failing to convert.
void zbSetFieldFromVariant(TField* aField, const Variant& aValue);

// Used when a session's own user name or password is empty; nothing here
// sets them, a host may.
extern std::string zbDefaultUserName;
extern std::string zbDefaultPassword;

// Builds EzbDatabaseError from the framework's raise helpers, naming the
// component that raises (nil for the class-wide instance).
class TzbDatabaseErrorClass final : public TzbComponentExceptionClass {
 public:
  explicit TzbDatabaseErrorClass(const TComponent* aComponent) noexcept : decComponent(aComponent) {}
  std::exception_ptr Create(const EzbComponentException& aPrototype) const override;

 private:
  const TComponent* decComponent;
};

// The base of every client component: the landed raise helpers
// (zbcRaiseIfError, zbcRaiseError, zbcRaiseErrorRes) raise EzbDatabaseError.
class TzbDataAccessStateComponent : public TzbStateComponent {
  ZB_CLASS(TzbDataAccessStateComponent, TzbStateComponent)

 public:
  explicit TzbDataAccessStateComponent(TComponent* aOwner) : TzbStateComponent(aOwner), daExceptionClass(this) {}

  static const TzbComponentExceptionClass* zbcStaticExceptionClass() noexcept;
  const TzbComponentExceptionClass* zbcExceptionClass() const noexcept override { return &daExceptionClass; }
  static const TzbComponentExceptionClass* GetExceptionClass() noexcept { return zbcStaticExceptionClass(); }

  [[noreturn]] void RaiseErrorMsg(int64_t aErrorCode, const std::string& aMsg) const;

 private:
  TzbDatabaseErrorClass daExceptionClass;
};

class TzbBaseSession;

// The base of the components that belong to a session: the Session link,
// the thread's default session and the effective timeout.
class TzbSessionOwnedDataAccessStateComponent : public TzbDataAccessStateComponent {
  ZB_CLASS(TzbSessionOwnedDataAccessStateComponent, TzbDataAccessStateComponent)

 public:
  explicit TzbSessionOwnedDataAccessStateComponent(TComponent* aOwner);
  ~TzbSessionOwnedDataAccessStateComponent() override;

  TzbBaseSession* Session() const noexcept { return soSession; }
  virtual void SetSession(TzbBaseSession* aValue);
  int32_t Timeout() const noexcept { return soTimeout; }
  void SetTimeout(int32_t aValue);
  // Own timeout when 0 or more, else the session's, else 10000 ms.
  uint32_t GetEffectiveTimeout() const;
  // Passes the effective timeout to the open server object.
  virtual void TimeoutChanged() = 0;

  void Loaded() override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  // When Session is nil: the calling thread's default session (concrete
  // classes call it at the end of their constructors).
  virtual void AssignDefaultSession();
  void CheckHasSession() const;
  bool scDependsOn(TzbStateComponent* aOther) override;

 private:
  TzbBaseSession* soSession = nullptr;  // linked
  int32_t soTimeout = -1;
};
