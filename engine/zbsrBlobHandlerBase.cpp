#include "engine/zbsrBlobHandlerBase.h"

TzbBlobLinkRead TzbBaseBlobLinkHandler::ReadMethod(TzbBaseBlobLinkHandler* aHandler) {
  if (!aHandler) return {};
  return [aHandler](const std::string& aTableName, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                    TStream& aStream) { return aHandler->BlobLinkRead(aTableName, aBlobNr, aOffset, aLen, aStream); };
}

TzbBlobLinkGetLength TzbBaseBlobLinkHandler::LengthMethod(TzbBaseBlobLinkHandler* aHandler) {
  if (!aHandler) return {};
  return [aHandler](const std::string& aTableName, int64_t aBlobNr, uint32_t& aLength) {
    return aHandler->BlobLinkGetLength(aTableName, aBlobNr, aLength);
  };
}
