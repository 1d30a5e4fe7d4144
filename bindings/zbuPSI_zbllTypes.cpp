#include "bindings/zbuPSI_zbllTypes.h"

namespace {

constexpr TzbBindingRow kTypesRows[] = {
    zbbType("TzbMemSize", "Integer"),
    zbbType("TzbByte8", "Byte"),
    zbbType("TzbWord16", "Word"),
    zbbType("TzbDynWord16Array", "array of TzbWord16"),
    zbbType("TzbWord32", "Cardinal"),
    zbbType("TzbInt8", "Shortint"),
    zbbType("TzbInt16", "Smallint"),
    zbbType("TzbInt32", "Integer"),
    zbbType("TzbInt64", "Int64"),
    zbbType("TzbSingle", "Single"),
    zbbType("TzbDouble", "Double"),
    zbbType("TzbExtended", "Extended"),
    zbbType("TzbCurrency", "Currency"),
    zbbType("TzbBcd", "Currency"),
    zbbType("TzbDate", "Integer"),
    zbbType("TzbTime", "Integer"),
    zbbType("TzbDateTime", "Double"),
    zbbType("TzbDynByteArray", "array of Byte"),
    zbbType("TzbDynIntegerArray", "array of Integer"),
    zbbType("TzbResult", "TzbWord32"),
    zbbType("TzbCharSet", "set of Char"),
    zbbType("TzbDynVariantArray", "array of Variant"),
    zbbType("TzbBaseID", "TzbWord32"),
    zbbType("TzbSessionID", "TzbBaseID"),
    zbbType("TzbMsgID", "TzbBaseID"),
    zbbType("TzbTransportID", "TzbBaseID"),
    zbbType("TzbBlockSize", "( zbbs4k, zbbs8k, zbbs16k, zbbs32k, zbbs64k )"),
    zbbType("TzbBlockSizes", "set of TzbBlockSize"),
    zbbType("TzbNetMsgDataType", "( nmdByteArray, nmdStream, nmdStreamLeavePosition )"),
    // The engine's base interface is the platform's own; its name then
    // stands for IUnknown as a type.
    zbbIntf("IzbInterface", "IInterface", "{00000000-0000-0000-C000-000000000046}"),
    zbbType("IzbInterface", "IUnknown"),
    zbbIntf("IzbSessionNotifier", "IzbInterface", "{62A6E9AD-95E2-44E7-9453-521AAA3225DC}"),
    zbbIntfMethod("Disconnected", "Procedure Disconnected"),
    zbbIntf("IzbSessionNotifications", "IzbInterface", "{71FF0375-69C1-44DF-B24A-D4228619DE5A}"),
    zbbDropped(zbbIntfMethod("AddNotifier",
                             "Function AddNotifier( const aNotifier : IzbSessionNotifier) : TzbNotifierID")),
    zbbDropped(zbbIntfMethod("RemoveNotifier", "Procedure RemoveNotifier( aID : TzbNotifierID)")),
    zbbIntf("IzbSessionRequests", "IzbInterface", "{46D1D328-F233-4A87-A3E1-A174196EB260}"),
    zbbDropped(zbbIntfMethod(
        "ProcessRequestDirect",
        "Function ProcessRequestDirect( aRemoteThreadPriority : TzbThreadPriority; aMsgID : TzbMsgID; aTimeout : "
        "TzbWord32; aRequestData : Pointer; aRequestDataLen : TzbWord32; aReply : PPointer; aReplyLen : PzbWord32; "
        "aReplyType : TzbNetMsgDataType) : TzbResult")),
    zbbDropped(zbbIntfMethod("ProcessPost",
                             "Procedure ProcessPost( aSource : TObject; aThreadPriority : TzbThreadPriority; aMsgID "
                             ": TzbMsgID; aTimeout : TzbWord32; aRequestData : Pointer; aRequestDataLen : "
                             "TzbWord32)")),
    zbbType("TSeekOrigin", "( soBeginning, soCurrent, soEnd )"),
};

}  // namespace

const TzbBindingUnit kzbuPSI_zbllTypesUnit{"zbuPSI_zbllTypes", kTypesRows};
