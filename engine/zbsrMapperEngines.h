#pragma once
// The engines that carry out record and field mapper descriptors between two
// open cursors: a record engine runs one field engine per target field, in
// order; a field engine converts its value with the field mapper the registry
// binds for the pair of fields, applies the data-loss action and the target
// field's default, and hands the field on to the special engine of the
// target field's type (the auto-increment engine).
//
// Calling protocol (see dictionary/zbsdMapperEngineBase.h): BeforeFirstRecord
// once; per source record, on a target buffer with every field null,
// MapRecord, after which the caller writes the target record; BeforeCommit
// before each commit of the target's transaction. A result other than 0
// carries its text for the calling thread: the failing field, the source
// value, the source table and, where an index identifies it, the record's
// key.
//
// The unit registers the two engines under their class names and the
// auto-increment engine as the special engine of zbtAutoInc.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdMapperEngineBase.h"

class TzbBaseDefaultValueEngine;
class TzbFieldDescriptor;
class TzbFieldsDescriptor;
class TzbServerBaseCursor;

ZB_DECLARE_EXCEPTION(EzbFieldMapperEngineException, EzbBaseFieldMapperEngineException);

class TzbFieldMapperEngine : public TzbBaseFieldMapperEngine {
  ZB_CLASS(TzbFieldMapperEngine, TzbBaseFieldMapperEngine)

 public:
  // 10038 for a target or source field the cursors' tables do not have;
  // 10002 when no field mapper serves the pair.
  TzbFieldMapperEngine(const TzbFieldMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor,
                       TzbAbstractCursor* aTargetCursor);
  ~TzbFieldMapperEngine() override;

  void BeforeFirstRecord() override;
  void BeforeCommit() override;
  uint32_t MapField(const uint8_t* aSource, uint8_t* aTarget) override;
  // For 10002: the fields and the source value added to the thread's text.
  // Returns aCode.
  virtual uint32_t DescribeError(uint32_t aCode, const uint8_t* aSource);

  TzbFieldDescriptor* SourceField() const noexcept { return fmeSourceFieldDesc; }
  TzbFieldDescriptor* TargetField() const noexcept { return fmeTargetFieldDesc; }

 private:
  // The target field's default, or null when there is none (or it gave
  // nothing); without a default engine only when aNullOtherwise.
  void ApplyDefault(uint8_t* aTarget, bool aNullOtherwise);
  std::string SourceValueText(const uint8_t* aSource);

  TzbFieldsDescriptor* fmeSourceFieldsDescriptor = nullptr;
  TzbFieldDescriptor* fmeSourceFieldDesc = nullptr;
  uint32_t fmeSourceFieldNumber = 0;
  int32_t fmeSourceFieldOffset = 0;
  TzbFieldsDescriptor* fmeTargetFieldsDescriptor = nullptr;
  TzbFieldDescriptor* fmeTargetFieldDesc = nullptr;
  uint32_t fmeTargetFieldNumber = 0;
  int32_t fmeTargetFieldOffset = 0;
  TzbDataLossAction fmeDataLossAction = dlaFail;
  TzbMappingMethod fmeFieldMapperMethod;
  std::unique_ptr<TzbBaseFieldMapper> fmeFieldMapper;
  std::unique_ptr<TzbBaseDefaultValueEngine> fmeDefaultValueEngine;
  std::unique_ptr<TzbBaseFieldMapperEngine> fmeSpecialMapperEngine;
};

class TzbFieldMapperEngineAutoInc : public TzbBaseFieldMapperEngine {
  ZB_CLASS(TzbFieldMapperEngineAutoInc, TzbBaseFieldMapperEngine)

 public:
  // Both cursors server cursors (9986 otherwise); 10038 for a target field
  // the target table does not have.
  TzbFieldMapperEngineAutoInc(const TzbFieldMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor,
                              TzbAbstractCursor* aTargetCursor);

  // Starts the target's counter at the source's (0 without a source).
  void BeforeFirstRecord() override;
  // Carries the highest value seen so far, and the source's counter, to the
  // target.
  void BeforeCommit() override;
  // Raises the target's counter to the value the record holds, or numbers a
  // null field when ApplyDefault is set. Always 0.
  uint32_t MapField(const uint8_t* aSource, uint8_t* aTarget) override;

  uint32_t HighAutoInc() const noexcept { return fmeaHighAutoInc; }

 private:
  TzbServerBaseCursor* fmeaSourceCursor = nullptr;
  TzbServerBaseCursor* fmeaTargetCursor = nullptr;
  TzbFieldsDescriptor* fmeaTargetFieldsDescriptor = nullptr;
  uint32_t fmeaTargetFieldNumber = 0;
  bool fmeaApplyToNull = false;
  uint32_t fmeaHighAutoInc = 0;
};

class TzbRecordMapperEngine : public TzbBaseRecordMapperEngine {
  ZB_CLASS(TzbRecordMapperEngine, TzbBaseRecordMapperEngine)

 public:
  // One field engine per field mapping of aDescriptor (a
  // TzbRecordMapperDescriptor), then one for each unmapped target field that
  // has a default to apply or a special engine.
  TzbRecordMapperEngine(const TzbBaseRecordMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor,
                        TzbAbstractCursor* aTargetCursor);
  ~TzbRecordMapperEngine() override;

  void BeforeFirstRecord() override;
  void BeforeCommit() override;
  // Each field engine in order; the first result other than 0 (or an
  // exception, as its code) stops the run and comes back through
  // DescribeError.
  uint32_t MapRecord(const uint8_t* aSource, uint8_t* aTarget) override;
  // Adds the source table and, where an index identifies the record, its key
  // to the thread's text for aCode. Returns aCode.
  virtual uint32_t DescribeError(uint32_t aCode, const uint8_t* aSource);

  int32_t FieldEngineCount() const noexcept { return static_cast<int32_t>(rmeFieldMapper.size()); }
  TzbBaseFieldMapperEngine* FieldEngine(int32_t aIndex) const { return rmeFieldMapper.at(aIndex).get(); }

 private:
  TzbAbstractCursor* rmeSourceCursor;
  // Declared before the engines, which may refer to them, so they go last.
  std::vector<std::unique_ptr<TzbFieldMapperDescriptor>> rmeFieldMapperDescriptors;
  std::vector<std::unique_ptr<TzbBaseFieldMapperEngine>> rmeFieldMapper;
};
