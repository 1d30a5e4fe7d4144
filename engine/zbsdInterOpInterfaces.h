#pragma once
// The interfaces through which applications hosted inside the server process
// reach its data without a network connection: an engine that opens
// sessions, a session that opens databases by alias, a database that lists
// and opens tables and runs queries, and a debug sink. Every operation
// answers an HRESULT; an engine failure comes back in aResult, with its text
// as the wrapper's last error.

#include <cstdint>
#include <string>

#include "platform/zbInterface.h"

// A boolean as the hosted side passes it: 0 is false, anything else true.
using TzbInterOpBool = int16_t;

// The HRESULT of an operation that raised; its message is the last error.
inline constexpr HRESULT zbInterOpFailed = static_cast<HRESULT>(0x80004005u);

class IzbInterOpDebug : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{78C7A30E-BB23-46F0-A534-9244418D3611}"};
  virtual HRESULT AddDebug(const std::u16string& aText) = 0;

 protected:
  ~IzbInterOpDebug() = default;
};

class IzbSession;
class IzbDatabase;

class IzbServerEngine : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{090A8646-79F1-4B8B-8F93-6114F3EEEAD8}"};
  virtual HRESULT GetSession(const std::u16string& aUserName, const std::u16string& aPassword, int32_t aTimeout,
                             TzbIntf<IzbSession>& aSession, int32_t& aResult) = 0;
  virtual HRESULT GetADOInterface(TzbIntf<IInterface>& aInterface, int32_t& aResult) = 0;

 protected:
  ~IzbServerEngine() = default;
};

class IzbSession : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{7AC870A6-31E3-4C00-8157-D3E8DA9C60F4}"};
  virtual HRESULT DatabaseByName(const std::u16string& aAliasName, TzbInterOpBool aReadOnly,
                                 TzbInterOpBool aExclusive, int32_t aTimeout, TzbIntf<IzbDatabase>& aDatabase,
                                 int32_t& aResult) = 0;
  virtual HRESULT AliasCount(int32_t& aCount, int32_t& aResult) = 0;
  virtual HRESULT AliasName(int32_t aIndex, std::u16string& aName, int32_t& aResult) = 0;

 protected:
  ~IzbSession() = default;
};

class IzbDatabase : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{22C2D1D8-4A67-4084-876B-D409CD585044}"};
  virtual HRESULT DatabaseName(std::u16string& aName) = 0;
  virtual HRESULT TableCount(int32_t& aCount) = 0;
  virtual HRESULT TableName(int32_t aIndex, std::u16string& aName) = 0;
  // aCursor: the cursor wrapper, positioned on the first record.
  virtual HRESULT GetTable(const std::u16string& aTableName, const std::u16string& aPassword,
                           TzbInterOpBool aReadOnly, TzbInterOpBool aExclusive, int32_t aTimeout,
                           TzbIntf<IInterface>& aCursor, int32_t& aResult) = 0;
  // aCursor: the result's cursor wrapper, nil for a statement without one.
  virtual HRESULT ExecuteQuery(const std::u16string& aQueryText, int32_t aTimeout, TzbIntf<IInterface>& aCursor,
                               int32_t& aResult) = 0;
  virtual HRESULT Open() = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IzbDatabase() = default;
};
