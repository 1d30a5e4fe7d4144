#pragma once
// What expression nodes ask of a bound column: its type, whether the current
// record holds Null there, the field's bytes in the record buffer and its
// locale. The SQL engine's field proxy implements it over a table proxy;
// until it exists, tests stand in with fakes that own a record buffer.
//
// A proxy belongs to one table proxy of one statement and is used by the
// thread that runs the statement; the buffer it answers belongs to the
// current record and is valid until the table moves.

#include <cstdint>
#include <string>

#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"

class TzbLocaleDescriptor;
class TzbSqlTableProxy;

class TzbSqlFieldProxy : public TzbObject {
  ZB_CLASS(TzbSqlFieldProxy, TzbObject)

 public:
  ~TzbSqlFieldProxy() override = default;

  // The column's field type, fixed when the proxy is made.
  TzbFieldType GetType() const noexcept { return sfpType; }
  // The column's name as errors show it; empty when the proxy has none.
  virtual std::string Name() { return {}; }

  // True when the current record holds Null in the field.
  virtual bool IsNull() = 0;
  // The field's bytes in the current record buffer, in the native record
  // layout of its type.
  virtual const uint8_t* GetFieldBuffer() = 0;
  // The field's stored length in bytes: what GetFieldBuffer may be read to.
  virtual int32_t GetFieldLength() = 0;
  // The LCID of the field's locale; 0 when it has none.
  virtual uint32_t GetLocale() = 0;
  // The field's locale descriptor; nil when it has none.
  virtual TzbLocaleDescriptor* GetLocaleDesc() = 0;
  // The current record's value, character values padded to their size when
  // aPadded; "Method not implemented" until the engine's proxy supplies it.
  virtual Variant GetValue(bool aPadded);
  // Whether an index of the table leads with the field, so that a Null
  // test on it can be answered from the index; False until the engine's
  // proxy says.
  virtual bool IsIndexed() { return false; }
  // The declared size and decimals of the column.
  virtual int32_t GetSize() { return GetFieldLength(); }
  virtual int32_t GetDecimals() { return 0; }
  // The table the column belongs to, and that table's lifetime monitor (nil
  // when it cannot go away under the statement).
  virtual TzbSqlTableProxy* Table() { return nullptr; }
  virtual TzbIntf<IzbLifetimeMonitorRef> TableLifetimeMonitor() { return nullptr; }

 protected:
  explicit TzbSqlFieldProxy(TzbFieldType aType) noexcept : sfpType(aType) {}

 private:
  TzbFieldType sfpType;
};
