#pragma once
// The stream engine kind: byte streams kept in a table file, numbered by
// their first block or named (the table's data dictionary is the named
// stream "DICT"). The engine of a file is the one its header names, not the
// one its dictionary names.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "storage/zbsrSubEngineBase.h"

class TStream;
class TStringList;
class TzbBaseStreamDescriptor;
class TzbBaseTransaction;
class TzbDataDictionary;

// As the block layer declares it.
using TzbBlockSignature = std::array<char, 4>;

ZB_DECLARE_EXCEPTION(EzbStreamEngineException, EzbBaseSubEngineException);

class TzbBaseStreamEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseStreamEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseStreamEngine, TzbBaseStreamDescriptor*, TzbBaseStreamDescriptor*, TzbBlockAccess*,
                     TzbBaseTransaction*)

 public:
  // With aTrans the engine lays out its state in a new file; without one it
  // attaches to an existing file. aDescriptor may be nil (id 0).
  TzbBaseStreamEngine(TzbBaseStreamDescriptor* aDescriptor, TzbBlockAccess* aDataFile, TzbBaseTransaction* aTrans);

  TzbBlockAccess* DataFile() const noexcept { return bseDataFile; }

  // The class's own check of a stream descriptor.
  static void CheckDescriptor(TzbBaseStreamDescriptor* /*aDescriptor*/) {}
  // Only a whole dictionary has a stream descriptor.
  static void CheckValidDictionary(TzbBaseTableDescriptor& aTable);
  // Nothing for nil; 15503 when the descriptor's engine is not registered,
  // else that class's CheckDescriptor.
  static void CheckValidFromDescriptor(TzbBaseStreamDescriptor* aDescriptor);
  // The engine named in aDataFile's header; 15503 when it is not registered.
  static std::unique_ptr<TzbBaseStreamEngine> CreateEngine(TzbBaseStreamDescriptor* aDescriptor,
                                                           TzbBlockAccess* aDataFile, TzbBaseTransaction* aTrans);
  static std::unique_ptr<TzbBaseStreamEngine> CreateEngine(TzbDataDictionary& aDictionary,
                                                           TzbBlockAccess* aDataFile, TzbBaseTransaction* aTrans);

  // Takes the descriptor's id (0 for nil).
  virtual void Initialize(TzbBaseStreamDescriptor* aDescriptor);
  void Initialize(TzbDataDictionary& aDictionary);

  // Frees every block of the stream.
  virtual void DeleteStream(TzbBaseTransaction* aTrans, uint32_t aStreamNr) = 0;
  // Replaces aStream's content with the stream and rewinds it.
  virtual void ReadStream(TzbBaseTransaction* aTrans, uint32_t aStreamNr, TStream& aStream) = 0;
  // Writes the whole of aStream: a new stream whose number comes back in
  // aStreamNr (aCreateNew), else stream aStreamNr rewritten in place.
  virtual void WriteStream(TzbBaseTransaction* aTrans, uint32_t& aStreamNr, TStream& aStream, bool aCreateNew,
                           const TzbBlockSignature& aStreamSig) = 0;
  // The named operations answer 0 or an error code (8712: no such stream).
  virtual uint32_t GetNamedStreamList(TzbBaseTransaction* aTrans, TStringList& aStreams) = 0;
  virtual uint32_t GetNamedStreamCount(TzbBaseTransaction* aTrans, uint32_t& aCount) = 0;
  virtual uint32_t DeleteNamedStream(TzbBaseTransaction* aTrans, const std::string& aName) = 0;
  virtual uint32_t ReadNamedStream(TzbBaseTransaction* aTrans, const std::string& aName, TStream& aStream) = 0;
  virtual uint32_t WriteNamedStream(TzbBaseTransaction* aTrans, const std::string& aName, TStream& aStream) = 0;

 protected:
  TzbBlockAccess* bseDataFile;
};
