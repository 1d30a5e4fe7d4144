#pragma once
// The tagged value format in which every request and reply body, data
// dictionary, settings block and exception-data block is written, with
// its writer and reader, and the client-side request writer / reply reader.
//
// A value stream has no header, count or alignment: it is the values in the
// order they were written, each a one-byte tag (TValueType) and its payload;
// every number is little-endian. It is the contract with clients and files
// and is reproduced byte for byte:
//
//   tag  name          payload
//    0   vaNull        none; also the end tag of a list or collection
//    1   vaList        values up to and including an end tag
//    2   vaInt8        int8            3  vaInt16   int16
//    4   vaInt32       int32
//    5   vaExtended    10 bytes: 80-bit float (64-bit significand with explicit
//                      integer bit, then sign and 15-bit exponent biased 16383)
//    6   vaString      uint8 n, n bytes 8-bit text (process default code page)
//    7   vaIdent       uint8 n, n bytes UTF-8
//    8   vaFalse, 9 vaTrue, 13 vaNil: none
//   10   vaBinary      int32 n, n bytes
//   11   vaSet         identifiers (uint8 n + UTF-8) up to an empty one
//   12   vaLString     int32 n, n bytes 8-bit text
//   14   vaCollection  items up to an end tag; an item is an optional integer,
//                      tag 1, properties (uint8-length name + value), tag 0
//   15   vaSingle      IEEE single     16 vaCurrency  int64 in 1/10000
//   17   vaDate        IEEE double, days since 1899-12-30
//   18   vaWString     int32 n, 2n bytes UTF-16LE
//   19   vaInt64       int64           20 vaUTF8String  int32 n, n bytes UTF-8
//   21   vaDouble      IEEE double
//
// Tags 11 and 14 come only from component-property streaming; the reader
// skips them but nothing here writes them.
//
// Writers and readers belong to one thread, like the stream under them; they
// do not own the stream. Reader failures raise EReadError ("Invalid property
// value" for a tag or size other than required, "Stream read error" for a
// stream that ends inside a value or a length it cannot hold); writer
// failures EWriteError ("Stream write error"). After a failure the body is
// abandoned.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"
#include "platform/zbInterface.h"
#include "platform/zbStream.h"

class TStringList;
class Variant;

enum TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

inline constexpr int32_t zbReaderWriterBufferSize = 4096;

// Collects bytes in a buffer and hands them to the stream when it is full,
// on FlushBuffer and on destruction. A failure of the destructor's flush
// cannot be raised: call FlushBuffer first where the stream can fail.
class TzbWriter : public TObject {
 public:
  explicit TzbWriter(TStream& aStream) : fStream(aStream) {}
  TzbWriter(const TzbWriter&) = delete;
  TzbWriter& operator=(const TzbWriter&) = delete;
  ~TzbWriter() override;

  void FlushBuffer();
  // Raw bytes, no tag.
  void Write(const void* aBuffer, int32_t aCount);
  // The tag byte alone (engine code writes list tags this way).
  void WriteTag(TValueType aTag) { Put8(aTag); }
  void WriteListBegin() { Put8(vaList); }
  void WriteListEnd() { Put8(vaNull); }

  // The smallest of vaInt8, vaInt16, vaInt32 (vaInt64 beyond 32 bits).
  void WriteInteger(int32_t aValue);
  void WriteInteger(int64_t aValue);
  void WriteBoolean(bool aValue) { Put8(aValue ? vaTrue : vaFalse); }
  // UTF-8 or UTF-16 text; the tag follows the string rule: vaWString when the
  // UTF-8 form takes at least two bytes per UTF-16 unit (the empty string
  // included), else vaUTF8String when not plain ASCII, else vaLString above
  // 255 bytes, else vaString.
  void WriteString(std::string_view aText);
  void WriteString(std::u16string_view aText);
  void WriteChar(char16_t aChar) { WriteString(std::u16string_view(&aChar, 1)); }
  void WriteWideChar(char16_t aChar) { WriteChar(aChar); }
  // "False", "True", "Null", "nil" (any case) as their tags; else vaIdent
  // with the UTF-8 bytes cut to 255.
  void WriteIdent(std::string_view aIdent);
  // vaExtended; the 80-bit form is built bit by bit, the same on every platform.
  void WriteFloat(double aValue);
  void WriteSingle(float aValue);
  void WriteDouble(double aValue);
  void WriteCurrency(int64_t aValue);  // 1/10000 units
  void WriteDate(TDateTime aValue);
  // EWriteError for an array or a value without a text form.
  void WriteVariant(const Variant& aValue);

  // 8-bit bytes unchanged: vaLString from 256 bytes on, else vaString.
  void WriteAnsiString(std::string_view aBytes);
  void WriteAnsiChar(char aChar) { WriteAnsiString(std::string_view(&aChar, 1)); }
  // Always vaWString.
  void WriteWideString(std::u16string_view aText);
  void WriteBinary(const void* aBuffer, int32_t aSize);
  void WriteBytes(const std::vector<uint8_t>& aBytes);
  // vaBinary of 16 bytes: D1, D2, D3 little-endian, then D4.
  void WriteGuid(const TGUID& aGuid);
  // A list of the entries: by WriteString, by WriteAnsiString in the process
  // default code page (unmappable characters become "?"), or by WriteWideString.
  void WriteStrings(const TStringList& aList);
  void WriteAnsiStrings(const TStringList& aList);
  void WriteWideStrings(const TStringList& aList);

  TzbWriter& TheWriter() noexcept { return *this; }

  // Set for streams that leave the server for a client: writers then put
  // an empty value where a secret (such as a stored password) would go,
  // keeping the format unchanged.
  bool OmitSecrets() const noexcept { return fOmitSecrets; }
  void SetOmitSecrets(bool aValue) noexcept { fOmitSecrets = aValue; }

 private:
  void Put8(uint8_t aByte) {
    if (fBufPos == zbReaderWriterBufferSize) FlushBuffer();
    fBuffer[fBufPos++] = aByte;
  }
  void PutTagged(TValueType aTag, const void* aPayload, int32_t aSize);
  void PutLength(TValueType aTag, size_t aLength);

  TStream& fStream;
  int32_t fBufPos = 0;
  bool fOmitSecrets = false;
  uint8_t fBuffer[zbReaderWriterBufferSize];
};

// Reads ahead up to 4096 bytes at a time, so the stream runs ahead of what
// was consumed; FlushBuffer and destruction move it back to just after the
// last byte consumed. Lengths read from the stream are checked against the
// bytes that remain before anything is allocated, and nesting is followed to
// zbReaderMaxDepth levels.
class TzbReader : public TObject {
 public:
  explicit TzbReader(TStream& aStream) : fStream(aStream) {}
  TzbReader(const TzbReader&) = delete;
  TzbReader& operator=(const TzbReader&) = delete;
  ~TzbReader() override;

  void FlushBuffer();
  // The stream position less the unread buffered bytes; setting it
  // repositions the stream and empties the buffer.
  int32_t Position();
  void SetPosition(int32_t aPosition);
  // Raw bytes, no tag.
  void Read(void* aBuffer, int32_t aCount);

  TValueType ReadValue();
  TValueType NextValue();  // not consumed
  // Consumes aTag; any other value is skipped whole, then "Invalid property value".
  void CheckValue(TValueType aTag);
  bool EndOfList() { return NextValue() == vaNull; }
  void ReadListBegin() { CheckValue(vaList); }
  void ReadListEnd() { CheckValue(vaNull); }

  int32_t ReadInteger();  // vaInt8/16/32 only
  int64_t ReadInt64();    // vaInt64 or as ReadInteger
  bool ReadBoolean();
  // Any text tag, as UTF-8 / UTF-16; 8-bit text is decoded with the process
  // default code page.
  std::string ReadString();
  std::u16string ReadWideString();
  // A text of exactly one UTF-16 unit.
  char16_t ReadChar();
  char16_t ReadWideChar() { return ReadChar(); }
  // A one-byte 8-bit text gives its byte; other text forms their one unit
  // cut to the low 8 bits.
  char ReadAnsiChar();
  // vaIdent, or "Null", "False", "True", "nil" for their tags.
  std::string ReadIdent();
  double ReadFloat();  // vaExtended rounded to nearest, or as ReadDouble
  double ReadDouble();
  float ReadSingle();
  int64_t ReadCurrency();  // 1/10000 units; an integer counts whole units
  TDateTime ReadDate();
  Variant ReadVariant();
  void SkipValue();

  // The size must equal aSize.
  void ReadBinary(void* aBuffer, int32_t aSize);
  std::vector<uint8_t> ReadBytes();
  TGUID ReadGuid();
  // Replaces the list's entries inside BeginUpdate/EndUpdate.
  void ReadStrings(TStringList& aList);

  TzbReader& TheReader() noexcept { return *this; }

 private:
  void Fill();
  uint8_t Get8() {
    if (fBufPos == fBufEnd) Fill();
    return fBuffer[fBufPos++];
  }
  int32_t ReadInt32Raw();
  // EReadError "Stream read error" unless 0 <= aCount <= the bytes left.
  void CheckAvailable(int64_t aCount);
  void SkipBytes(int64_t aCount);
  int32_t ReadLength();  // an int32 length, checked against what is left
  int64_t ReadIntegerPayload(TValueType aTag);
  void SkipValueAt(int aDepth);
  // Text payload after aTag (one of the four text tags).
  std::u16string ReadTextAsUtf16(TValueType aTag);
  std::string ReadTextAsUtf8(TValueType aTag);

  TStream& fStream;
  int32_t fBufPos = 0;
  int32_t fBufEnd = 0;
  uint8_t fBuffer[zbReaderWriterBufferSize];
};

inline constexpr int zbReaderMaxDepth = 64;

// The send routine of a request writer. It sends the request body for
// aMsgID and returns the reply's error code (0 for success). With
// aReplyStream not nil it writes the reply body into *aReplyStream, or
// stores a stream of its own making there, whose ownership then passes to
// the caller (the stream it replaced stays with its owner).
using TzbProcessStreamedRequest = std::function<uint32_t(
    TzbMsgID aMsgID, TzbMemoryStream& aRequestStream, TStream** aReplyStream)>;

namespace zbReaderWriterDetail {
// Hold a stream that must outlive the reader or writer base built over it.
struct ReplyStreamHolder {
  std::unique_ptr<TStream> rrStream;
};
struct RequestStreamHolder {
  std::unique_ptr<TzbMemoryStream> rwRequestStream;
};
}  // namespace zbReaderWriterDetail

// A reader over a reply stream it owns.
class TzbReplyReader : private zbReaderWriterDetail::ReplyStreamHolder, public TzbReader {
 public:
  // A nil stream gives a reader over an empty one.
  explicit TzbReplyReader(std::unique_ptr<TStream> aStream);
  ~TzbReplyReader() override;
  TStream& Stream() noexcept { return *rrStream; }
};

// Builds one request: write its fields, then Request (or RequestNoReply,
// RequestIntoStream), test the result code, read the reply from the reader.
// Owned by one thread.
class TzbRequestWriter : private zbReaderWriterDetail::RequestStreamHolder, public TzbWriter {
 public:
  explicit TzbRequestWriter(TzbProcessStreamedRequest aProcessStreamedRequest);
  ~TzbRequestWriter() override;

  // Sends the request and returns a reader over the reply, whatever aResult
  // is; the reader stays owned by this writer until ReleaseReply. Calling it
  // while a reply reader is held is a programming error (raises Exception).
  TzbReplyReader* Request(TzbMsgID aMsgID, uint32_t& aResult);
  uint32_t RequestNoReply(TzbMsgID aMsgID);
  // The reply lands in aStream.
  uint32_t RequestIntoStream(TzbMsgID aMsgID, TStream& aStream);
  std::unique_ptr<TzbReplyReader> ReleaseReply() noexcept { return std::move(rwReplyReader); }

  TzbMemoryStream& RequestStream() noexcept { return *rwRequestStream; }

 private:
  TzbProcessStreamedRequest rwProcessStreamedRequest;
  std::unique_ptr<TzbMemoryStream> rwReplyStream;
  std::unique_ptr<TzbReplyReader> rwReplyReader;
};

// A session's request channel to its peer, implemented by the client
// session and by the transports' session callbacks. ProcessRequest sends
// aRequestData for aMsgID on the session's connection, waits for the reply
// with the same message id and source, and returns its error code (0 for
// success), 10756 when no reply came, 15522 when a reply for another message
// id came. aReply by aReplyType: nmdByteArray - a pointer variable receiving
// an engine-allocator block the caller frees (nil: the body is dropped), with
// its length in *aReplyLen; nmdStream - a stream variable, emptied, filled
// and rewound; nmdStreamLeavePosition - filled without repositioning. A
// stream type with a nil aReply drops the body.
class IzbSessionRequests : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{46D1D328-F233-4A87-A3E1-A174196EB260}"};

  virtual uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority,
                                  TzbMsgID aMsgID, uint32_t aTimeout, const void* aRequestData,
                                  uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                                  TzbNetMsgDataType aReplyType) = 0;
  // ProcessRequest for a caller that is no component of its own.
  virtual uint32_t ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                               uint32_t aTimeout, const void* aRequestData,
                                               uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                                               TzbNetMsgDataType aReplyType) = 0;
  // Sends aRequestData for aMsgID without waiting: no reply comes, and a
  // failure to send is not reported.
  virtual void ProcessPost(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                           uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen) = 0;

 protected:
  ~IzbSessionRequests() = default;
};
