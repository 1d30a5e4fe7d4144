#pragma once
// The bases of the engines that carry out mapper descriptors. For each node
// of a table mapper tree a restructure builds one record mapper engine from
// the node's record mapper descriptor; that engine builds one field mapper
// engine per field mapping, each holding the field mapper of its field. The
// concrete engines belong to the server engine, which registers them here.
//
// An engine class is found from its descriptor's class name, "Descriptor"
// replaced by "Engine" (TzbRecordMapperDescriptor -> TzbRecordMapperEngine),
// in the family's class registry.
//
// Calling protocol of one table node: CreateFor; transaction start and bulk
// load preparation on the target; BeforeFirstRecord once; MapRecord per
// source record (a result other than 0 stops the run, which is rolled
// back); after the bulk load, BeforeCommit once; the commit; free.
//
// Special field mapper engines: per field type at most one engine class that
// runs for every target field of that type beside the ordinary field mapper
// engine (the auto-increment engine for zbtAutoInc). The table is filled
// while the process starts and read without a lock afterwards. An engine is
// used by the one thread of the task that made it.

#include <cstdint>
#include <memory>

#include "dictionary/zbsdTypes.h"
#include "foundation/zbllRegisterable.h"

class TzbAbstractCursor;
class TzbBaseRecordMapperDescriptor;
class TzbFieldMapperDescriptor;

ZB_DECLARE_EXCEPTION(EzbBaseRecordMapperEngineException, EzbBaseRegisterableEngineException);
ZB_DECLARE_EXCEPTION(EzbBaseFieldMapperEngineException, EzbBaseRegisterableEngineException);

class TzbBaseRecordMapperEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseRecordMapperEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseRecordMapperEngine, const TzbBaseRecordMapperDescriptor*, TzbAbstractCursor*,
                                TzbAbstractCursor*)

 public:
  // The base keeps nothing.
  TzbBaseRecordMapperEngine(const TzbBaseRecordMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor,
                            TzbAbstractCursor* aTargetCursor) noexcept;

  // The engine registered for aDescriptor's class; 15503 "Unknown
  // RecordMapper engine: "<name>"" when there is none. The caller owns it.
  static std::unique_ptr<TzbBaseRecordMapperEngine> CreateFor(const TzbBaseRecordMapperDescriptor* aDescriptor,
                                                              TzbAbstractCursor* aSourceCursor,
                                                              TzbAbstractCursor* aTargetCursor);

  virtual void BeforeFirstRecord() = 0;
  virtual void BeforeCommit() = 0;
  // One source record buffer into one target record buffer: 0 or an error
  // code.
  virtual uint32_t MapRecord(const uint8_t* aSource, uint8_t* aTarget) = 0;
};

class TzbBaseFieldMapperEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseFieldMapperEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseFieldMapperEngine, const TzbFieldMapperDescriptor*, TzbAbstractCursor*,
                                TzbAbstractCursor*)

 public:
  TzbBaseFieldMapperEngine(const TzbFieldMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor,
                           TzbAbstractCursor* aTargetCursor) noexcept;

  // As for record mapper engines ("FieldMapper" in the message).
  static std::unique_ptr<TzbBaseFieldMapperEngine> CreateFor(const TzbFieldMapperDescriptor* aDescriptor,
                                                             TzbAbstractCursor* aSourceCursor,
                                                             TzbAbstractCursor* aTargetCursor);

  static bool HasSpecialMapper(TzbFieldType aFieldType);
  // Nil when the type has no special engine.
  static std::unique_ptr<TzbBaseFieldMapperEngine> CreateSpecialMapper(TzbFieldType aFieldType,
                                                                       const TzbFieldMapperDescriptor* aDescriptor,
                                                                       TzbAbstractCursor* aSourceCursor,
                                                                       TzbAbstractCursor* aTargetCursor);
  // Makes T the special engine of aFieldType. Another class there already
  // raises EzbBaseFieldMapperEngineException "A special Field Mapper has
  // already been registered for this FieldType" and keeps it; T again is
  // fine.
  template <class T>
  static void RegisterSpecialMapper(TzbFieldType aFieldType) {
    RegisterSpecial(aFieldType, TzbFamilyClass::For<T>());
  }
  // Clears the entry only when it holds T.
  template <class T>
  static void UnregisterSpecialMapper(TzbFieldType aFieldType) {
    UnregisterSpecial(aFieldType, TzbFamilyClass::For<T>());
  }

  virtual void BeforeFirstRecord() = 0;
  virtual void BeforeCommit() = 0;
  // Whole record buffers, not field addresses: 0 or an error code.
  virtual uint32_t MapField(const uint8_t* aSource, uint8_t* aTarget) = 0;

 private:
  static void RegisterSpecial(TzbFieldType aFieldType, const TzbFamilyClass* aClass);
  static void UnregisterSpecial(TzbFieldType aFieldType, const TzbFamilyClass* aClass);
};
