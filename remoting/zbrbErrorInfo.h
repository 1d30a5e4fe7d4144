#pragma once
// The thread's error object: what a failed call leaves for its caller (the
// error's GUID, its source, description, help file and help context), made
// through zbCreateErrorInfo and kept per thread.

#include <cstdint>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbInterface.h"

class IzbErrorInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{1CF2B120-547D-101B-8E65-08002B2BD119}"};
  virtual HRESULT GetGUID(TGUID& aGUID) = 0;
  virtual HRESULT GetSource(std::u16string& aSource) = 0;
  virtual HRESULT GetDescription(std::u16string& aDescription) = 0;
  virtual HRESULT GetHelpFile(std::u16string& aHelpFile) = 0;
  virtual HRESULT GetHelpContext(uint32_t& aHelpContext) = 0;

 protected:
  ~IzbErrorInfo() = default;
};

class IzbCreateErrorInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{7D3E51A8-2C64-4B9F-A0E3-94B1C6F2D805}"};
  virtual HRESULT SetGUID(const TGUID& aGUID) = 0;
  virtual HRESULT SetSource(const std::u16string& aSource) = 0;
  virtual HRESULT SetDescription(const std::u16string& aDescription) = 0;
  virtual HRESULT SetHelpFile(const std::u16string& aHelpFile) = 0;
  virtual HRESULT SetHelpContext(uint32_t aHelpContext) = 0;

 protected:
  ~IzbCreateErrorInfo() = default;
};

class TzbErrorInfo : public TzbInterfacedObject, public IzbErrorInfo, public IzbCreateErrorInfo {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  HRESULT GetGUID(TGUID& aGUID) override;
  HRESULT GetSource(std::u16string& aSource) override;
  HRESULT GetDescription(std::u16string& aDescription) override;
  HRESULT GetHelpFile(std::u16string& aHelpFile) override;
  HRESULT GetHelpContext(uint32_t& aHelpContext) override;
  HRESULT SetGUID(const TGUID& aGUID) override;
  HRESULT SetSource(const std::u16string& aSource) override;
  HRESULT SetDescription(const std::u16string& aDescription) override;
  HRESULT SetHelpFile(const std::u16string& aHelpFile) override;
  HRESULT SetHelpContext(uint32_t aHelpContext) override;

 private:
  TGUID eiGUID;
  std::u16string eiSource;
  std::u16string eiDescription;
  std::u16string eiHelpFile;
  uint32_t eiHelpContext = 0;
};

// A new, empty error object.
HRESULT zbCreateErrorInfo(TzbIntf<IzbCreateErrorInfo>& aErrorInfo);
// The calling thread's error object; nil clears it.
void zbSetErrorInfo(IzbErrorInfo* aErrorInfo);
// Takes the calling thread's error object (leaving none): S_OK, or S_FALSE
// and nil when there is none.
HRESULT zbGetErrorInfo(TzbIntf<IzbErrorInfo>& aErrorInfo);
