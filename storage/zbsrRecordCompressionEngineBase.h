#pragma once
// The record compression kind: engines that turn a record buffer into the
// shorter form a variable record engine stores, and back. The stored form is
// part of the table file's format.
//
// "Null" (this unit) never compresses: CompressRecord answers 0, which asks
// the caller to store the record as it is.

#include <cstdint>
#include <memory>

#include "storage/zbsrSubEngineBase.h"

class TzbBaseRecordCompressionDescriptor;

ZB_DECLARE_EXCEPTION(EzbBaseRecordCompressionEngineException, EzbBaseSubEngineException);
ZB_DECLARE_EXCEPTION(EzbNullRecordCompressionEngineException, EzbBaseRecordCompressionEngineException);

class TzbBaseRecordCompressionEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseRecordCompressionEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseRecordCompressionEngine, TzbBaseRecordCompressionDescriptor*,
                     TzbBaseRecordCompressionDescriptor*, int32_t)

 public:
  // aDescriptor (not owned, may be nil) gives the engine its id.
  TzbBaseRecordCompressionEngine(TzbBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion);

  static void CheckDescriptor(TzbBaseRecordCompressionDescriptor* /*aDescriptor*/) {}
  // Nothing for nil; 15503 when the descriptor's engine is not registered,
  // else that class's CheckDescriptor.
  static void CheckValidBaseFromDescriptor(TzbBaseRecordCompressionDescriptor* aDescriptor);
  // A Null engine for nil; 15503 when the descriptor's engine is not
  // registered.
  static std::unique_ptr<TzbBaseRecordCompressionEngine> CreateEngine(TzbBaseRecordCompressionDescriptor* aDescriptor,
                                                                      int32_t aTableVersion);

  TzbBaseRecordCompressionDescriptor* Descriptor() const noexcept { return brceDescriptor; }

  // Writes the stored form of the record buffer aSource to aTarget (room for
  // the record buffer length + 8 bytes) and answers its length; 0: store the
  // record as it is.
  virtual uint16_t CompressRecord(const uint8_t* aSource, uint8_t* aTarget) = 0;
  // Rebuilds the whole record buffer aTarget from the aSize bytes of a
  // stored form. A form that does not fit the record raises 8962.
  virtual void DecompressRecord(const uint8_t* aSource, uint16_t aSize, uint8_t* aTarget) = 0;

 protected:
  TzbBaseRecordCompressionDescriptor* brceDescriptor;
};

class TzbNullRecordCompressionEngine : public TzbBaseRecordCompressionEngine {
  ZB_CLASS(TzbNullRecordCompressionEngine, TzbBaseRecordCompressionEngine)

 public:
  using TzbBaseRecordCompressionEngine::TzbBaseRecordCompressionEngine;

  uint16_t CompressRecord(const uint8_t* /*aSource*/, uint8_t* /*aTarget*/) override { return 0; }
  // 12289: a Null engine has no stored form to read.
  void DecompressRecord(const uint8_t* aSource, uint16_t aSize, uint8_t* aTarget) override;
};
