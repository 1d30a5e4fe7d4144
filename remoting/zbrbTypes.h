/*
 * Declares the abstract interfaces through which the parts of the remoting layer meet, and two
 * concrete classes, TzbTaggedWriter and TzbTaggedReader, that put the value contracts onto a
 * stream. The interfaces form two halves: class stubs and interface stubs for serving, class
 * proxies and interface proxies for calling. Each of these four has a factory, a control handed
 * out on registration, and a registry that works by GUID. Requests and replies pass between them
 * as IzbWriter and IzbReader objects. Derived interfaces continue after the inherited operations,
 * so a new operation in a base moves the slots of all that derive from it.
 */
#pragma once
// The vocabulary of the remoting layer: the identity of a remote object, the
// routing path of the servers a call passes, this process's remoting
// identity, the value writer and reader contracts every remoting value goes
// through, and the remoting interfaces.
//
// Every interface here is a contract between processes: its GUID and the
// order of its operations (the slots after QueryInterface, _AddRef and
// _Release) are fixed, because the invocation layer names a call by its
// slot. Declare operations in slot order and never reorder them.
//
// Writer and reader operations raise the tagged writer's and reader's errors
// (EWriteError, EReadError) instead of answering a code: a peer's bad bytes
// end the message being read, never the process.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllReaderWriter.h"
#include "platform/zbDateTime.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"

class TStream;

// One remote object on one server.
struct TzbObjectIdentity {
  TGUID oiServerID;    // the process that holds the object
  TGUID oiInstanceID;  // the object within that process
  // Both GUIDs must match: the same instance GUID under two server GUIDs is two different objects.
  friend bool operator==(const TzbObjectIdentity&, const TzbObjectIdentity&) = default;
};

// The hops of a call, in the order it passes them; empty is no path at all.
using TzbRoutingPath = std::vector<TzbObjectIdentity>;

// This process's remoting identity, made once when the process starts and
// never stored: the server of every object it serves, and the test for a
// local object.
const TGUID& zbLocalServerID() noexcept;

// ---------------------------------------------------------------------------
// Value writer and reader

class IzbWriter : public virtual IInterface {
 public:
  // Supports and QueryInterface find the interface by this GUID, so a changed one makes existing
  // objects stop answering it.
  static constexpr TGUID IID{"{F2E2EBE1-408C-4061-B2AF-0F986EA28E9E}"};
  // Writes a bare tag with no data behind it; the filers use it for vaNil, which stands for a null
  // interface, an empty array or an empty path.
  virtual void WriteValue(TValueType aValue) = 0;
  virtual void WriteBoolean(bool aValue) = 0;
  virtual void WriteAnsiChar(char aValue) = 0;
  virtual void WriteWideChar(char16_t aValue) = 0;
  // The type filer sends both single and double values through this operation, and reads them back
  // with ReadFloat.
  virtual void WriteFloat(double aValue) = 0;
  virtual void WriteSingle(float aValue) = 0;
  virtual void WriteDouble(double aValue) = 0;
  virtual void WriteCurrency(TzbCurrency aValue) = 0;
  virtual void WriteDate(TDateTime aValue) = 0;
  virtual void WriteIdent(std::string_view aValue) = 0;
  // The two overloads are separate slots and the argument's static type picks one. A plain size_t
  // matches neither exactly and will not compile, hence the casts at the callers.
  virtual void WriteInteger(int32_t aValue) = 0;
  virtual void WriteInteger(int64_t aValue) = 0;
  // Begin and end must be balanced. The reader's ReadListBegin and ReadListEnd are called at the
  // same places.
  virtual void WriteListBegin() = 0;
  virtual void WriteListEnd() = 0;
  // The type filer uses this for its 8-bit kinds, converted to UTF-16 first, and WriteWideString
  // for the wide ones.
  virtual void WriteString(std::u16string_view aValue) = 0;
  virtual void WriteWideString(std::u16string_view aValue) = 0;
  virtual void WriteVariant(const Variant& aValue) = 0;
  virtual void WriteGuid(const TGUID& aValue) = 0;
  // The size is an int32, so a caller with a larger count has to refuse it, as the dynamic array
  // writer does.
  virtual void WriteBinary(const void* aBuffer, int32_t aSize) = 0;

 protected:
  // Protected and not virtual, here and in the interfaces below, so code cannot delete an object
  // through an interface pointer; its life ends through _Release.
  ~IzbWriter() = default;
};

class IzbReader : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{0042DFCD-DA51-4DA0-B7C1-A4871B8E61D6}"};
  // Consumes the tag, unlike NextValue. Code that meets an optional value peeks with NextValue
  // first and calls this only to swallow the nil marker.
  virtual TValueType ReadValue() = 0;
  virtual bool ReadBoolean() = 0;
  virtual char16_t ReadChar() = 0;
  virtual char ReadAnsiChar() = 0;
  virtual char16_t ReadWideChar() = 0;
  virtual double ReadFloat() = 0;
  virtual float ReadSingle() = 0;
  virtual double ReadDouble() = 0;
  virtual TzbCurrency ReadCurrency() = 0;
  virtual TDateTime ReadDate() = 0;
  virtual std::string ReadIdent() = 0;
  // Used for counts and for ordinals up to 32 bits signed; an unsigned 32-bit value has to be read
  // with ReadInt64, since 4294967295 does not fit here.
  virtual int32_t ReadInteger() = 0;
  virtual int64_t ReadInt64() = 0;
  virtual void ReadListBegin() = 0;
  virtual void ReadListEnd() = 0;
  // Gives UTF-16 even for the 8-bit kinds; the type filer converts to ANSI after reading and
  // checks the length after that.
  virtual std::u16string ReadString() = 0;
  virtual std::u16string ReadWideString() = 0;
  virtual Variant ReadVariant() = 0;
  virtual TGUID ReadGuid() = 0;
  // Requires a binary of exactly aSize bytes.
  virtual void ReadBinary(void* aBuffer, int32_t aSize) = 0;
  virtual bool EndOfList() = 0;  // the next tag is vaNull; not consumed
  virtual TValueType NextValue() = 0;  // not consumed

 protected:
  ~IzbReader() = default;
};

// What a reader has left to give. The value readers check every count and
// size a peer sends against it before they allocate by it; a reader without
// it only ever grows what it has actually read.
class IzbReaderLimit : public virtual IInterface {
 public:
  // A separate interface, found by query, so that a reader may leave it out; zbReaderBytesLeft
  // then answers -1. Reading a dynamic array fails with such a reader, while a routing path can
  // still be read.
  static constexpr TGUID IID{"{6B0C2F5E-93A1-4D7E-8C24-5F1E0A7B3D92}"};
  // In bytes, not values, so callers compare it with the smallest size their count could take.
  virtual int64_t BytesLeft() = 0;

 protected:
  ~IzbReaderLimit() = default;
};

// The IzbWriter over the tagged writer, on a stream the caller keeps.
class TzbTaggedWriter : public TzbInterfacedObject, public IzbWriter {
 public:
  // The stream is held by reference and must outlive this object. Written bytes may still sit in
  // twWriter's buffer, so FlushBuffer has to run before the stream's content is used.
  explicit TzbTaggedWriter(TStream& aStream) : twWriter(aStream) {}
  // Adds IzbWriter to what the base class answers. It does not add IzbInterfaceWriter, which the
  // type filer asks the writer for when an interface travels by reference.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  // These operations forward one to one to twWriter and let its errors pass through unchanged.
  void WriteValue(TValueType aValue) override { twWriter.WriteTag(aValue); }
  void WriteBoolean(bool aValue) override { twWriter.WriteBoolean(aValue); }
  void WriteAnsiChar(char aValue) override { twWriter.WriteAnsiChar(aValue); }
  void WriteWideChar(char16_t aValue) override { twWriter.WriteWideChar(aValue); }
  void WriteFloat(double aValue) override { twWriter.WriteFloat(aValue); }
  void WriteSingle(float aValue) override { twWriter.WriteSingle(aValue); }
  void WriteDouble(double aValue) override { twWriter.WriteDouble(aValue); }
  void WriteCurrency(TzbCurrency aValue) override { twWriter.WriteCurrency(aValue); }
  void WriteDate(TDateTime aValue) override { twWriter.WriteDate(aValue); }
  void WriteIdent(std::string_view aValue) override { twWriter.WriteIdent(aValue); }
  // The two integer overloads are forwarded separately, so the width chosen by the caller reaches
  // twWriter.
  void WriteInteger(int32_t aValue) override { twWriter.WriteInteger(aValue); }
  void WriteInteger(int64_t aValue) override { twWriter.WriteInteger(aValue); }
  void WriteListBegin() override { twWriter.WriteListBegin(); }
  void WriteListEnd() override { twWriter.WriteListEnd(); }
  void WriteString(std::u16string_view aValue) override { twWriter.WriteString(aValue); }
  void WriteWideString(std::u16string_view aValue) override { twWriter.WriteWideString(aValue); }
  void WriteVariant(const Variant& aValue) override { twWriter.WriteVariant(aValue); }
  void WriteGuid(const TGUID& aValue) override { twWriter.WriteGuid(aValue); }
  void WriteBinary(const void* aBuffer, int32_t aSize) override { twWriter.WriteBinary(aBuffer, aSize); }

  // Puts what is buffered into the stream.
  void FlushBuffer() { twWriter.FlushBuffer(); }

 private:
  // Held by value, so its buffer lives and dies with this object.
  TzbWriter twWriter;
};

// The IzbReader over the tagged reader, from the stream's position on.
class TzbTaggedReader : public TzbInterfacedObject, public IzbReader, public IzbReaderLimit {
 public:
  // The stream is kept as well as wrapped, because BytesLeft needs its size. It must outlive this
  // object.
  explicit TzbTaggedReader(TStream& aStream) : trStream(aStream), trReader(aStream) {}
  // Answers IzbReaderLimit besides IzbReader, which is how zbReaderBytesLeft finds BytesLeft from
  // a plain IzbReader reference.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  TValueType ReadValue() override { return trReader.ReadValue(); }
  bool ReadBoolean() override { return trReader.ReadBoolean(); }
  char16_t ReadChar() override { return trReader.ReadChar(); }
  char ReadAnsiChar() override { return trReader.ReadAnsiChar(); }
  char16_t ReadWideChar() override { return trReader.ReadWideChar(); }
  double ReadFloat() override { return trReader.ReadFloat(); }
  float ReadSingle() override { return trReader.ReadSingle(); }
  double ReadDouble() override { return trReader.ReadDouble(); }
  TzbCurrency ReadCurrency() override { return trReader.ReadCurrency(); }
  TDateTime ReadDate() override { return trReader.ReadDate(); }
  std::string ReadIdent() override { return trReader.ReadIdent(); }
  int32_t ReadInteger() override { return trReader.ReadInteger(); }
  int64_t ReadInt64() override { return trReader.ReadInt64(); }
  void ReadListBegin() override { trReader.ReadListBegin(); }
  void ReadListEnd() override { trReader.ReadListEnd(); }
  // Makes the same call as ReadWideString, so both text reads have one behaviour here.
  std::u16string ReadString() override { return trReader.ReadWideString(); }
  std::u16string ReadWideString() override { return trReader.ReadWideString(); }
  Variant ReadVariant() override { return trReader.ReadVariant(); }
  TGUID ReadGuid() override { return trReader.ReadGuid(); }
  void ReadBinary(void* aBuffer, int32_t aSize) override { trReader.ReadBinary(aBuffer, aSize); }
  bool EndOfList() override { return trReader.EndOfList(); }
  TValueType NextValue() override { return trReader.NextValue(); }

  // The stream's size minus the reader's position, and 0 rather than a negative number. With 500
  // bytes in the stream and a position of 120 it gives 380.
  int64_t BytesLeft() override;

 private:
  TStream& trStream;
  TzbReader trReader;
};

// ---------------------------------------------------------------------------
// Identities and paths on the wire

void zbWriteObjectIdentity(IzbWriter& aWriter, const TzbObjectIdentity& aIdentity);
// Reads the server GUID first and then the instance GUID, in the order they were written. If the
// second read raises, aIdentity already holds the new server GUID.
void zbReadObjectIdentity(IzbReader& aReader, TzbObjectIdentity& aIdentity);
// An empty path is the nil marker; else list begin, the count, the
// identities in order, list end.
void zbWriteRoutingPath(IzbWriter& aWriter, const TzbRoutingPath& aPath);
// aPath is emptied first. A negative count, or one whose identities cannot
// fit in what the reader has left, raises EReadError before anything is
// sized by it.
void zbReadRoutingPath(IzbReader& aReader, TzbRoutingPath& aPath);

// The bytes one identity takes on the wire: two GUIDs as 16-byte binaries.
inline constexpr int64_t zbObjectIdentityWireSize = 2 * (1 + 4 + 16);

// What aReader has left (IzbReaderLimit), or -1 when it cannot tell.
int64_t zbReaderBytesLeft(IzbReader& aReader);

// ---------------------------------------------------------------------------
// The remoting interfaces

class IzbClass : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{E7C42807-0571-43CF-B796-2E02B014B35B}"};
  // The GUID that the type filer writes ahead of a by-value object, and by which the receiving
  // process creates its counterpart.
  virtual HRESULT GetClassID(TGUID& aClassID) = 0;

 protected:
  ~IzbClass() = default;
};

// An object that travels by value: its class and its state.
class IzbRemoteableClass : public IzbClass {
 public:
  // Querying for this IID is the type filer's test for travel by value, so implementing the
  // interface changes how an object is passed everywhere it is a parameter.
  static constexpr TGUID IID{"{850D8CEE-08CA-4F45-ADAF-D9E60F3C3AD0}"};
  // Called between a list begin and a list end that the caller writes; the implementation adds
  // just its own values.
  virtual HRESULT WriteState(IzbWriter* aWriter) = 0;
  // Called on a freshly created object, and must read back exactly the values WriteState wrote,
  // since the caller expects the list end next. A result other than S_OK makes the caller drop the
  // object.
  virtual HRESULT ReadState(IzbReader* aReader) = 0;

 protected:
  ~IzbRemoteableClass() = default;
};

class IzbClassFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{4470B7A4-7E67-4013-ACDC-2C59E479141D}"};
  // aInterface is an untyped out pointer, so it has to be read as the interface that aInterfaceID
  // names and no other.
  virtual HRESULT CreateInstance(IInterface* aOuter, const TGUID& aInterfaceID, void** aInterface) = 0;

 protected:
  ~IzbClassFactory() = default;
};

class IzbSingeltonClassFactory : public IzbClassFactory {
 public:
  static constexpr TGUID IID{"{9642CAEA-DC51-40F5-AE1F-FD3A7EE6E2AB}"};
  // The same request exists at three levels: here on one factory, on the control of a registered
  // factory, and as ReleaseSingletons on the whole registry.
  virtual HRESULT ReleaseSingleton() = 0;

 protected:
  ~IzbSingeltonClassFactory() = default;
};

// Held by whoever registered a factory; dropping it withdraws the factory.
class IzbFactoryControl : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5D181EA6-888A-4314-AB3A-0F496854CD69}"};
  // Withdraws the factory explicitly and answers a result, which simply dropping the control
  // cannot do.
  virtual HRESULT Unregister() = 0;

 protected:
  ~IzbFactoryControl() = default;
};

// Extends the plain control, so Unregister keeps its slot and ReleaseSingleton follows it.
class IzbClassFactoryControl : public IzbFactoryControl {
 public:
  static constexpr TGUID IID{"{CA98630F-A76E-41C9-B384-A675D2E0CBFA}"};
  virtual HRESULT ReleaseSingleton() = 0;

 protected:
  ~IzbClassFactoryControl() = default;
};

// Being an IzbClassActivator itself, the registry can serve as the process activator; the type
// filer creates by-value objects through it. Its own slots start after those of that interface.
class IzbClassFactoryRegistry : public IzbClassActivator {
 public:
  static constexpr TGUID IID{"{54F6F091-45F0-4E16-8788-170EA7385BA4}"};
  // The caller has to hold aControl for as long as the factory should serve, since the control's
  // life is tied to the registration.
  virtual HRESULT RegisterClassFactory(const TGUID& aClassID, IzbClassFactory* aClassFactory,
                                       TzbIntf<IzbClassFactoryControl>& aControl) = 0;
  virtual HRESULT ReleaseSingletons() = 0;

 protected:
  ~IzbClassFactoryRegistry() = default;
};

// The common part of both ends of a channel. These operations return their values directly, so
// they have no result code to report a failure with.
class IzbChannel : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{A3E3ECE0-292F-4906-906E-4A3B2EC5CD96}"};
  virtual TGUID GetChannelID() = 0;
  virtual TGUID GetServerID() = 0;
  virtual bool IsConnected() = 0;

 protected:
  ~IzbChannel() = default;
};

class IzbChannelEntrance : public IzbChannel {
 public:
  static constexpr TGUID IID{"{AF602A06-2FAC-4610-AFAC-590D68A5F5CF}"};
  // The first step of a call: the writer obtained here is filled with the request and then given
  // to Send.
  virtual HRESULT CreateRequest(TzbIntf<IzbWriter>& aWriter) = 0;
  // Takes the filled request and gives the reply as a reader, so the caller can go straight on to
  // read results.
  virtual HRESULT Send(IzbWriter* aWriter, TzbIntf<IzbReader>& aReader) = 0;

 protected:
  ~IzbChannelEntrance() = default;
};

// The serving end. IzbChannelSink receives it with each request, so the sink can tell which
// channel the request came by.
class IzbChannelExit : public IzbChannel {
 public:
  static constexpr TGUID IID{"{FFDE0E7E-7A05-47A6-84C2-B2D576C34733}"};
  virtual HRESULT Close() = 0;

 protected:
  ~IzbChannelExit() = default;
};

// Interfaces that travel by reference: the request and reply filers marshal
// them.
class IzbInterfaceWriter : public virtual IInterface {
 public:
  // The type filer queries the value writer itself for this interface; if it is missing, a
  // by-reference interface is refused with RPC_E_INVALID_PARAMETER.
  static constexpr TGUID IID{"{9D5D85E0-78CC-48F9-89C2-DF0695A694D4}"};
  // aInterfaceID is the interface declared for the parameter, taken from its descriptor, and not
  // necessarily the one aInterface points to.
  virtual HRESULT WriteInterface(const TGUID& aInterfaceID, IInterface* aInterface) = 0;

 protected:
  ~IzbInterfaceWriter() = default;
};

class IzbInterfaceReader : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{ACF175CD-1B51-423A-8F94-209884A03C1F}"};
  // Called after the boolean false has been consumed, with aInterface already empty. It must take
  // up exactly what the matching WriteInterface wrote.
  virtual HRESULT ReadInterface(const TGUID& aInterfaceID, TzbIntf<IInterface>& aInterface) = 0;

 protected:
  ~IzbInterfaceReader() = default;
};

class IzbInterfaceFilerInit : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{BF8315FA-9958-44EC-AF4B-BA5B292E9997}"};
  // Gives a filer the server GUID after construction, so a filer can be made before the other
  // side's identity is known.
  virtual HRESULT SetServerID(const TGUID& aServerID) = 0;

 protected:
  ~IzbInterfaceFilerInit() = default;
};

// The base of channel sinks, class proxies and call contexts. An operation added here would shift
// the later slots of those three and of class stubs.
class IzbRoutingPath : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{D0755C92-B265-4AE9-B6FA-A970155563D3}"};
  // Returned by value, so the caller gets its own vector and may change it freely.
  virtual TzbRoutingPath GetPath() = 0;

 protected:
  ~IzbRoutingPath() = default;
};

// Counting from 1 after _Release, GetPath is slot 1, AddChannel 2, RemoveChannel 3 and Process 4.
class IzbChannelSink : public IzbRoutingPath {
 public:
  static constexpr TGUID IID{"{3CD324C8-EEF8-488D-837E-4EA297286359}"};
  virtual void AddChannel(IzbChannelExit* aExit) = 0;
  virtual void RemoveChannel(IzbChannelExit* aExit) = 0;
  // The request comes in through aReader and the reply goes out through aWriter, within one call.
  virtual HRESULT Process(IzbChannelExit* aExit, IzbReader* aReader, IzbWriter* aWriter) = 0;

 protected:
  ~IzbChannelSink() = default;
};

// A class stub is a sink, so channels can deliver to it directly. Its own operations follow the
// inherited four: DisconnectAll is slot 5 and QueryObject slot 8.
class IzbClassStub : public IzbChannelSink {
 public:
  static constexpr TGUID IID{"{C517E61D-C16C-4545-9632-DD7568796E0A}"};
  virtual HRESULT DisconnectAll() = 0;
  // The operation that zbDisconnectRemoteObject ends in, once the stub serving the object has been
  // found.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT WriteVersion(IzbWriter* aWriter) = 0;
  virtual HRESULT QueryObject(const TGUID& aInterfaceID, void** aObj) = 0;

 protected:
  ~IzbClassStub() = default;
};

class IzbClassStubFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{75522482-ED0E-4947-99CA-A644BBA6E4CB}"};
  // An HRESULT and not a bool: S_OK is zero, so the answer used directly as a condition would read
  // backwards.
  virtual HRESULT SupportsClass(const TGUID& aClassID) = 0;
  virtual HRESULT CreateClassStub(const TGUID& aClassID, IInterface* aObject, TzbIntf<IzbClassStub>& aStub) = 0;
  // Looks a stub up by the instance GUID, the form in which an object is named on the wire;
  // FindClassStub starts from the object itself.
  virtual HRESULT FindClassStubByReference(const TGUID& aInstanceID, TzbIntf<IzbClassStub>& aStub) = 0;
  virtual HRESULT FindClassStub(IInterface* aObject, TzbIntf<IzbClassStub>& aStub) = 0;

 protected:
  ~IzbClassStubFactory() = default;
};

// Registration names only the factory. The classes it is to serve are declared afterwards through
// this control, so both steps are needed to state them.
class IzbClassStubFactoryControl : public IzbFactoryControl {
 public:
  static constexpr TGUID IID{"{C41D7924-CA15-4DCB-A9DE-872C502E3993}"};
  virtual HRESULT RegisterForClass(int32_t aLevel, const TGUID& aClassID) = 0;
  // Takes a level but no class, for a factory that is not bound to one class GUID.
  virtual HRESULT RegisterGeneric(int32_t aLevel) = 0;

 protected:
  ~IzbClassStubFactoryControl() = default;
};

class IzbClassStubFactoryRegistry : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2BA981C0-FA02-45B8-AA8C-6EBF7CA614E4}"};
  virtual HRESULT RegisterClassStubFactory(const TGUID& aClassStubID, IzbClassStubFactory* aFactory,
                                           TzbIntf<IzbClassStubFactoryControl>& aControl) = 0;
  // aIDs is an array owned by the caller with room for aCapacity GUIDs; aCount reports back how
  // many.
  virtual HRESULT GetClassStubIDs(const TGUID& aClassID, TGUID* aIDs, int32_t aCapacity, int32_t& aCount) = 0;
  // Takes candidates in the form GetClassStubIDs delivers them and gives one GUID, which can then
  // be passed to CreateClassStub.
  virtual HRESULT SelectClassStub(const TGUID& aClassID, const TGUID* aCandidates, int32_t aCount,
                                  TGUID& aClassStubID) = 0;
  virtual HRESULT CreateClassStub(const TGUID& aClassStubID, const TGUID& aClassID, IInterface* aInterface,
                                  TzbIntf<IzbClassStub>& aStub) = 0;
  // Needs the stub GUID as well as the reference, because a reference alone does not say which
  // factory to ask. FindClassStub takes just the object.
  virtual HRESULT FindClassStubByReference(const TGUID& aClassStubID, const TGUID& aReference,
                                           TzbIntf<IzbClassStub>& aStub) = 0;
  virtual HRESULT FindClassStub(IInterface* aInterface, TzbIntf<IzbClassStub>& aStub) = 0;

 protected:
  ~IzbClassStubFactoryRegistry() = default;
};

class IzbInterfaceStub : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{DAD855D1-2A08-41CC-8E8C-043C4573B4F0}"};
  // Arguments are read from aReader and results written to aWriter, so the stub must follow the
  // same order of values as the calling proxy.
  virtual HRESULT Invoke(IzbReader* aReader, IzbWriter* aWriter) = 0;
  virtual HRESULT WriteInit(IzbWriter* aWriter) = 0;

 protected:
  ~IzbInterfaceStub() = default;
};

class IzbInterfaceStubFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{98307AA5-9CB6-472E-A0E9-BFC2BEBEC840}"};
  // Asks about a class and interface together, so a factory may serve an interface for some
  // classes and decline it for others.
  virtual HRESULT SupportsInterface(const TGUID& aClassID, const TGUID& aInterfaceID) = 0;
  virtual HRESULT CreateInterfaceStub(const TGUID& aClassID, const TGUID& aInterfaceID, IInterface* aInterface,
                                      TzbIntf<IzbInterfaceStub>& aStub) = 0;

 protected:
  ~IzbInterfaceStubFactory() = default;
};

class IzbInterfaceStubFactoryControl : public IzbFactoryControl {
 public:
  static constexpr TGUID IID{"{B01985D3-79F7-429E-A29A-4022832B81EB}"};
  // The four registrations run from narrow to wide: one interface of one class, a class, an
  // interface, and no restriction at all. Each takes its own level.
  virtual HRESULT RegisterForClassInterface(int32_t aLevel, const TGUID& aClassID, const TGUID& aInterfaceID) = 0;
  virtual HRESULT RegisterForClass(int32_t aLevel, const TGUID& aClassID) = 0;
  virtual HRESULT RegisterForInterface(int32_t aLevel, const TGUID& aInterfaceID) = 0;
  virtual HRESULT RegisterGeneric(int32_t aLevel) = 0;

 protected:
  ~IzbInterfaceStubFactoryControl() = default;
};

class IzbInterfaceStubFactoryRegistry : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2E88AFBF-2F7B-4685-B16B-06E48FA54CEC}"};
  virtual HRESULT RegisterInterfaceStubFactory(const TGUID& aStubID, IzbInterfaceStubFactory* aFactory,
                                               TzbIntf<IzbInterfaceStubFactoryControl>& aControl) = 0;
  // Works like GetClassStubIDs with the interface as a second key: the caller supplies the array
  // and its capacity.
  virtual HRESULT GetInterfaceStubIDs(const TGUID& aClassID, const TGUID& aInterfaceID, TGUID* aIDs,
                                      int32_t aCapacity, int32_t& aCount) = 0;
  virtual HRESULT SelectInterfaceStub(const TGUID& aClassID, const TGUID& aInterfaceID, const TGUID* aCandidates,
                                      int32_t aCount, TGUID& aStubID) = 0;
  virtual HRESULT CreateInterfaceStub(const TGUID& aStubID, const TGUID& aClassID, const TGUID& aInterfaceID,
                                      IInterface* aInterface, TzbIntf<IzbInterfaceStub>& aStub) = 0;

 protected:
  ~IzbInterfaceStubFactoryRegistry() = default;
};

// Repeats CreateRequest and Send of the channel entrance with the same parameters, but derives
// from the routing path and not from IzbChannel, so it cannot be passed where a channel is
// expected.
class IzbClassProxy : public IzbRoutingPath {
 public:
  static constexpr TGUID IID{"{DB83A187-6E9A-4336-A7E2-6A4C09CAB674}"};
  virtual HRESULT CreateRequest(TzbIntf<IzbWriter>& aWriter) = 0;
  virtual HRESULT Send(IzbWriter* aWriter, TzbIntf<IzbReader>& aReader) = 0;
  // Gives an existing proxy a channel and a path, so the proxy object can be kept when a
  // connection is made again.
  virtual HRESULT Reuse(IzbChannelEntrance* aChannel, const TzbRoutingPath& aPath) = 0;

 protected:
  ~IzbClassProxy() = default;
};

class IzbClassProxyFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{DC2AC823-39F6-4F59-9A34-B445514E49A3}"};
  virtual HRESULT SupportsClass(const TGUID& aClassID) = 0;
  // The proxy comes back as a plain IInterface, so a caller that needs IzbClassProxy has to query
  // for it.
  virtual HRESULT CreateClassProxy(IInterface* aOuter, IzbChannelEntrance* aChannel, const TGUID& aClassID,
                                   const TzbRoutingPath& aPath, IzbReader* aReader,
                                   TzbIntf<IInterface>& aProxy) = 0;

 protected:
  ~IzbClassProxyFactory() = default;
};

class IzbClassProxyFactoryControl : public IzbFactoryControl {
 public:
  static constexpr TGUID IID{"{7267EDBB-2630-4537-986F-991BEF887D95}"};
  virtual HRESULT RegisterForClass(int32_t aLevel, const TGUID& aClassID) = 0;
  virtual HRESULT RegisterGeneric(int32_t aLevel) = 0;

 protected:
  ~IzbClassProxyFactoryControl() = default;
};

// Unlike the stub registries, the two proxy registries have no select operation: GUIDs can be
// listed and a proxy created by one of them.
class IzbClassProxyFactoryRegistry : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{0DEF7E99-20F9-4179-B358-FDDB02B10777}"};
  virtual HRESULT RegisterClassProxyFactory(const TGUID& aClassProxyID, IzbClassProxyFactory* aFactory,
                                            TzbIntf<IzbClassProxyFactoryControl>& aControl) = 0;
  virtual HRESULT GetClassProxyIDs(const TGUID& aClassID, TGUID* aIDs, int32_t aCapacity, int32_t& aCount) = 0;
  // The factory's parameters plus aClassProxyID, which names the registered factory to use; it
  // stands second, after aOuter.
  virtual HRESULT CreateClassProxy(IInterface* aOuter, const TGUID& aClassProxyID, IzbChannelEntrance* aChannel,
                                   const TGUID& aClassID, const TzbRoutingPath& aPath, IzbReader* aReader,
                                   TzbIntf<IInterface>& aProxy) = 0;

 protected:
  ~IzbClassProxyFactoryRegistry() = default;
};

// Has no operations of its own. Its IID alone lets a query tell an interface proxy from other
// objects.
class IzbInterfaceProxy : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{738581B0-E9DF-4DFD-88DF-46593977E01A}"};

 protected:
  ~IzbInterfaceProxy() = default;
};

class IzbInterfaceProxyFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{4C90607B-C41A-40E4-AE93-6A4AF3C57DA4}"};
  virtual HRESULT SupportsInterface(const TGUID& aClassID, const TGUID& aInterfaceID) = 0;
  // aProxyID reaches the factory as well, so one factory object registered under several GUIDs can
  // tell which was asked for.
  virtual HRESULT CreateInterfaceProxy(const TGUID& aClassID, const TGUID& aInterfaceID, const TGUID& aProxyID,
                                       IzbClassProxy* aClassProxy, IzbReader* aReader,
                                       TzbIntf<IInterface>& aProxy) = 0;

 protected:
  ~IzbInterfaceProxyFactory() = default;
};

class IzbInterfaceProxyFactoryControl : public IzbFactoryControl {
 public:
  static constexpr TGUID IID{"{A39DFEF6-14DC-438C-AADB-AAA7416C3EE5}"};
  // The same four scopes, in the same slot order, as the interface stub control; the two IIDs keep
  // them apart.
  virtual HRESULT RegisterForClassInterface(int32_t aLevel, const TGUID& aClassID, const TGUID& aInterfaceID) = 0;
  virtual HRESULT RegisterForClass(int32_t aLevel, const TGUID& aClassID) = 0;
  virtual HRESULT RegisterForInterface(int32_t aLevel, const TGUID& aInterfaceID) = 0;
  virtual HRESULT RegisterGeneric(int32_t aLevel) = 0;

 protected:
  ~IzbInterfaceProxyFactoryControl() = default;
};

class IzbInterfaceProxyFactoryRegistry : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2684775A-9297-48BE-8ADB-BC01192337A6}"};
  virtual HRESULT RegisterInterfaceProxyFactory(const TGUID& aProxyID, IzbInterfaceProxyFactory* aFactory,
                                                TzbIntf<IzbInterfaceProxyFactoryControl>& aControl) = 0;
  virtual HRESULT GetInterfaceProxyIDs(const TGUID& aClassID, const TGUID& aInterfaceID, TGUID* aIDs,
                                       int32_t aCapacity, int32_t& aCount) = 0;
  // aProxyID comes first here but third in the factory's operation. Since all three are TGUIDs,
  // the compiler will not notice a mix-up.
  virtual HRESULT CreateInterfaceProxy(const TGUID& aProxyID, const TGUID& aClassID, const TGUID& aInterfaceID,
                                       IzbClassProxy* aClassProxy, IzbReader* aReader,
                                       TzbIntf<IInterface>& aProxy) = 0;

 protected:
  ~IzbInterfaceProxyFactoryRegistry() = default;
};

class IzbCallContext : public IzbRoutingPath {
 public:
  static constexpr TGUID IID{"{4BD403B6-C79E-47A3-BAAF-7DF5577E773C}"};
  virtual HRESULT WriteTo(IzbWriter* aWriter) = 0;
  virtual bool IsCallerOf(IzbCallContext* aContext) = 0;
  // Declared void, like Leave, so a caller has no result to test; the two calls belong in pairs.
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  virtual uint32_t ThreadID() = 0;
  virtual bool InCall() = 0;

 protected:
  ~IzbCallContext() = default;
};

// The IIDs of the two automation interface kinds a variant carries.
inline constexpr TGUID zbIID_IDispatch{"{00020400-0000-0000-C000-000000000046}"};
// Differs from the IDispatch GUID only in its first group, 00000000 against 00020400, so a
// comparison must take in the whole GUID.
inline constexpr TGUID zbIID_IUnknown{"{00000000-0000-0000-C000-000000000046}"};
