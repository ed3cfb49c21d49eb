#include "service/controller/GatewayLink.h"

#include <mutex>
#include <utility>

#include "core/BigIntRsa.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/TextHelpers.h"
#include "core/_VuqClasses.h"
#include "service/controller/TrayLink.h"

#ifndef VUQ_GATEWAY_MODULUS
#define VUQ_GATEWAY_MODULUS ""
#endif

namespace {

constexpr const char* kDefaultExponent = "65537";

void Log(const std::string& Text, int Level) { WriteLog("Main", Text, Level); }

// A decimal text as a number; an empty text (no modulus in this build) gives an empty number.
ZBigInt NumberOf(const std::string& decimal) { return decimal.empty() ? ZBigInt() : BigFromDecimal(decimal); }

// A short mark of a public key's modulus for the log.
std::string KeyMark(const std::string& modulus) { return SHA1Base64(modulus).substr(0, 12); }

}  // namespace

ZGatewayLink::ZGatewayLink(XMainMailboxes& boxes, XGatewayParameters& params, ZTransaction& transaction,
                           const std::unique_ptr<ZSysLogManager>& events)
    : FBoxes(boxes), FParams(params), FTransaction(transaction), FEvents(events)
{
    TakeKey(1, 0, kDefaultExponent, VUQ_GATEWAY_MODULUS);
    TakeKey(2, 0, kDefaultExponent, VUQ_GATEWAY_MODULUS);
}

ZGatewayLink::~ZGatewayLink()
{
    TxBuf.Clear();
    Tx.Clear();
    Rx.Clear();
}

// ----- requests and answers -----

void ZGatewayLink::Prepare(const char* functionCode, const std::string& reference, bool broadcast,
                           const ZVuqApiBuf* base)
{
    Log("TxKwb " + Tx.Summary(), llInfo);
    Tx.Dump(broadcast ? "Vuq/BroadcastTx" : "Vuq/Transmit", [](const std::string& t, int l) { Log(t, l); });
    FReference = reference;
    if (base) {
        CopyRecordByText(TxBuf, *base);
        TxBuf.FunctionCode = functionCode;
        TxBuf.RequestorReference = FReference;
        TxBuf.SetSenderId(ZTrayLink::kSenderId);
        TxBuf.SetControlText(URLEncode(Tx.SaveToText()));
    } else {
        TxBuf = ZVuqApiBuf::New(functionCode, FReference, URLEncode(Tx.SaveToText()), ZTrayLink::kSenderId);
    }
}

void ZGatewayLink::Hand(ZServiceThread* thread, bool broadcast)
{
    {
        std::lock_guard guard(FBoxes.Lock);
        FBoxes.KwbRxBuf.Clear();
    }
    if (thread) thread->QueueRequest(TxBuf);
    Log(broadcast ? TxBuf.ShortTrace("Tx") : TxBuf.LongTrace("Tx"), llInfo);
}

bool ZGatewayLink::TakeAnswer(ZVuqApiBuf& reply)
{
    std::lock_guard guard(FBoxes.Lock);
    const ZVuqApiBuf& box = FBoxes.KwbRxBuf;
    if (box.ApiSignature != "$") return false;
    if (box.RequestorReference != FReference)
        Log(Format("Reply reference %s differs from %s", box.RequestorReference.c_str(), FReference.c_str()), llInfo);
    reply = box;
    return true;
}

void ZGatewayLink::Decode(const ZVuqApiBuf& reply, const char* dumpTag)
{
    ZTrayLink::Decode(reply, Rx, nullptr, "RxKwb ", dumpTag);
}

// ----- what a failed exchange leaves -----

void ZGatewayLink::NoteTimeout(const std::string& LogLine, const std::string& Message, bool TellEventLog)
{
    if (TellEventLog && FEvents) FEvents->ReportError("no response from the KWB");
    Log(LogLine, llError);
    FTransaction.AddMessage("Timeout");
    FTransaction.AddMessage(Message);
}

void ZGatewayLink::NoteError(const ZVuqApiBuf& reply)
{
    if (FEvents) FEvents->ReportError(reply.LongError());
    FTransaction.AddMessage(Format("Error=%d", reply.ErrorCode));
    FTransaction.AddMessage(reply.LongError());
}

// ----- the gateway's place -----

void ZGatewayLink::TakeAddress(const std::string& Address, std::int32_t Port, const char* how)
{
    // The service knew a complete gateway (stored or in use): another one is worth the operator's notice.
    if (!FParams.FKwbAddress.empty() && FParams.FKwbPort != 0 &&
        (Address != FParams.FKwbAddress || Port != FParams.FKwbPort)) {
        const std::string text = Format("Gateway changed from %s %d to %s %d (%s)", FParams.FKwbAddress.c_str(),
                                        FParams.FKwbPort, Address.c_str(), Port, how);
        Log(text, llError);
        if (FEvents) FEvents->ReportWarning(text);
    }
    FParams.FKwbAddress = Address;
    FParams.FKwbPort = Port;
}

// ----- the key slots -----

void ZGatewayLink::TakeKey(int slot, std::int32_t id, const std::string& exponent, const std::string& modulus,
                           ZBigInt e, ZBigInt n)
{
    const bool first = slot == 1;
    (first ? FKey1Id : FKey2Id) = id;
    (first ? FKey1Exponent : FKey2Exponent) = exponent;
    (first ? FKey1Modulus : FKey2Modulus) = modulus;
    (first ? FKey1ExponentBig : FKey2ExponentBig) = std::move(e);
    (first ? FKey1ModulusBig : FKey2ModulusBig) = std::move(n);
}

void ZGatewayLink::TakeKey(int slot, std::int32_t id, const std::string& exponent, const std::string& modulus)
{
    TakeKey(slot, id, exponent, modulus, NumberOf(exponent), NumberOf(modulus));
}

bool ZGatewayLink::TakeKeys(const ZVuqApiBuf& reply, std::string& problem)
{
    ZBigInt e1, n1, e2, n2;
    problem = RsaPublicKeyProblem(reply.GatewayKey1Exponent(), reply.GatewayKey1Modulus(), e1, n1);
    if (!problem.empty()) {
        problem = "key 1: " + problem;
        return false;
    }
    problem = RsaPublicKeyProblem(reply.GatewayKey2Exponent(), reply.GatewayKey2Modulus(), e2, n2);
    if (!problem.empty()) {
        problem = "key 2: " + problem;
        return false;
    }
    // BigCompareMagnitude gives 2 for equal numbers.
    const bool changed = FKeysFromGateway && (reply.GatewayKey1Id() != Key1Id() || reply.GatewayKey2Id() != Key2Id() ||
                                              BigCompareMagnitude(n1, Key1ModulusBig()) != 2 ||
                                              BigCompareMagnitude(n2, Key2ModulusBig()) != 2);
    if (changed) {
        const std::string text = Format(
            "Gateway keys changed: key 1 id %d modulus %s to id %d modulus %s, key 2 id %d modulus %s to id %d modulus %s",
            Key1Id(), KeyMark(Key1Modulus()).c_str(), reply.GatewayKey1Id(),
            KeyMark(reply.GatewayKey1Modulus()).c_str(), Key2Id(), KeyMark(Key2Modulus()).c_str(),
            reply.GatewayKey2Id(), KeyMark(reply.GatewayKey2Modulus()).c_str());
        Log(text, llError);
        if (FEvents) FEvents->ReportWarning(text);
    }
    TakeKey(1, reply.GatewayKey1Id(), reply.GatewayKey1Exponent(), reply.GatewayKey1Modulus(), std::move(e1),
            std::move(n1));
    TakeKey(2, reply.GatewayKey2Id(), reply.GatewayKey2Exponent(), reply.GatewayKey2Modulus(), std::move(e2),
            std::move(n2));
    FKeysFromGateway = true;
    return true;
}

bool ZGatewayLink::TakeUsableKeys(const ZVuqApiBuf& reply)
{
    std::string problem;
    if (TakeKeys(reply, problem)) return true;
    const std::string text = "unusable public key from the KWB, " + problem;
    Log(text, llError);
    if (FEvents) FEvents->ReportError(text);
    FTransaction.AddHistory(text);
    FTransaction.AddMessage("Error");
    FTransaction.AddMessage(text);
    return false;
}
