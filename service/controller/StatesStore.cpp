// The controller's states: the card protected and stored with the gateway (STORE SECURE DATA), with one
// renewal of the gateway's keys when it answers that they changed.
#include <cstdint>
#include <string>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/P2PEGlobals.h"
#include "core/SecureWipe.h"
#include "service/controller/MainController.h"
#include "service/CardIdentification.h"
#include "service/SecureBlock.h"
#include "service/SwipeRecord.h"

namespace {

// The gateway's answer when the public keys the request used are no longer its keys.
constexpr std::int32_t kStaleKeys = 9849;
constexpr std::uint16_t kStoreSeconds = 30;
constexpr std::uint16_t kKeySeconds = 5;

// The card record's parts that the second block carries, copied out of FCardRecord (empty on the road where only FTrack
// carries the card); wiped on destruction.
struct XCardExtras {
    std::string cvvIndicator, cvvCode, zipCode, street;
    ~XCardExtras()
    {
        SecureWipe(cvvIndicator);
        SecureWipe(cvvCode);
        SecureWipe(zipCode);
        SecureWipe(street);
    }
};

}  // namespace

// ----- helpers of these states -----

void ZMainController::SendStoreRequest(std::uint8_t waitState, const char* reason)
{
    KwbTxControl = ZVuqControlBuf::New(cmtIdentity);
    KwbTxControl.SetKwbAddress(FParams.FKwbAddress);
    KwbTxControl.SetKwbPort(FParams.FKwbPort);
    FGateway.Prepare("C9", NextRequestorReference());
    KwbTxBuf.SetClerkCardNumber(FTransaction.ClerkBuf.ClerkCardNumber());
    KwbTxBuf.SetClerkHash(FTransaction.ClerkBuf.ClerkHash());
    KwbTxBuf.SetClerkPinRequired(FParams.ClerkPinNeeded());
    if (FParams.FFauxTokens) KwbTxBuf.SetRequestOptions("TRUETOKENS");

    const std::string& track = FTransaction.FTrack.GetTrack();
    Log(Format("CardNumber \"%s\"   Swipe(s) \"%s\"",
               SwipeLength(FTransaction.FTrack.GetAccountNumber().size()).c_str(), SwipeLength(track.size()).c_str()),
        llSensitive);
    XCardExtras extras;
    extras.cvvIndicator = FTransaction.FCardRecord.CVV2Indicator();
    extras.cvvCode = FTransaction.FCardRecord.CVV2Code();
    extras.zipCode = FTransaction.FCardRecord.ZipCode();
    extras.street = FTransaction.FCardRecord.StreetAddress();
    // The encrypting reader's own block travels as it came; its clear track, and any track that is not such a
    // block (a card keyed in this mode), is protected like every other card.
    const bool readerBlock = P2PEActive && IsP2PEBlock(track);
    std::string plain, block, problem;
    bool protectedAll = true;
    if (!readerBlock) {
        plain = KwbPlaintext(track);
        Log("1TimeKey " + SwipeLength(kOneTimeKeySize), llSensitive);
        Log("SecureKWB " + SwipeLength(plain.size()), llSensitive);
        protectedAll = SecureBlock(plain, FGateway.Key1ExponentBig(), FGateway.Key1ModulusBig(), FCipher, block,
                                   problem);
        SecureWipe(plain);
        KwbTxBuf.SetSecureKWBVersion("01");
        KwbTxBuf.SetSecureKWBKeyId(FGateway.Key1Id());
        KwbTxBuf.SetSecureKWBData(block);
    } else {
        KwbTxBuf.SetSecureKWBVersion("00");
    }
    if (protectedAll) {
        plain = EngPlaintext(readerBlock ? std::string() : track, extras.cvvIndicator, extras.cvvCode, extras.zipCode,
                             extras.street);
        Log("SecureENG " + SwipeLength(plain.size()), llSensitive);
        protectedAll = SecureBlock(plain, FGateway.Key2ExponentBig(), FGateway.Key2ModulusBig(), FCipher, block,
                                   problem);
        SecureWipe(plain);
        KwbTxBuf.SetSecureENGVersion("01");
        KwbTxBuf.SetSecureENGKeyId(FGateway.Key2Id());
        KwbTxBuf.SetSecureENGData(block);
    }
    if (protectedAll && readerBlock) {
        KwbTxBuf.SetDeviceType(Format("%2.2d", static_cast<int>(P2PEReaderType.load())));
        protectedAll = KwbTxBuf.SetDeviceData(track);
        if (!protectedAll) problem = "the reader's block is too long";
    }
    if (!protectedAll) {
        KwbTxBuf.Clear();
        StoreFailed("the card data could not be protected: " + problem, "StoreError");
        return;
    }
    HandKwbRequest(FKwbClient.get(), kStoreSeconds, waitState, false, reason);
}

std::string ZMainController::StoreToken(const ZVuqApiBuf& reply, bool secondAttempt)
{
    Log(Format(secondAttempt ? "StoreResponse %s NO ERROR [2nd ATTEMPT]" : "StoreResponse %s NO ERROR",
               reply.LongTrace("Rx").c_str()),
        llInfo);
    std::string track = reply.GetCardTrack();
    if (!secondAttempt) Log("Faux Track: " + track, llInfo);
    std::string token = !track.empty() && track[0] == 'M' ? ManualTrackText(track) : track;
    if (!token.empty()) {
        Log(Format("Faux'd Data \"%s\"", token.c_str()), llSensitive);
    } else {
        Log(Format("UniqueIdentifier \"%s\"", reply.UniqueIdentifier().c_str()), llInfo);
        token = reply.UniqueIdentifier();
        // A keyed form that the MANUALTRACK setting turns into nothing is typed as the gateway gave it.
        if (!track.empty()) token = track;
    }
    Log(Format("  Real Data \"%s\"", SwipeLength(FTransaction.FTrack.GetTrack().size()).c_str()), llSensitive);
    SecureWipe(track);
    return token;
}

void ZMainController::TakeStoreAnswer(const ZVuqApiBuf& reply, bool secondAttempt, const char* reason)
{
    FTransaction.TakeInjectData(StoreToken(reply, secondAttempt));
    if (FTransaction.InjectData.empty()) {
        // An answer without a token leaves the cashier nothing to type: a failure, told as one.
        TakeStraySwipe();
        StoreFailed(secondAttempt ? "no token from KWB for STORE request / 2nd attempt"
                                  : "no token from KWB for STORE request",
                    secondAttempt ? "Store2Error" : "StoreError");
        return;
    }
    FTransaction.FInjectTarget = FTransaction.InvokeTarget != 0       ? FTransaction.InvokeTarget
                                 : FTransaction.ForegroundTarget != 0 ? FTransaction.ForegroundTarget
                                                                      : 0;
    SetState(reason, stSendTrayInjectKeys);
    // A card swiped while the gateway answered is no part of this transaction.
    TakeStraySwipe();
    FTransaction.FCardRecord.Clear();
    SetNextState(secondAttempt ? "WaitKwbStore2" : "WaitKwbStore", stDoneTransaction);
}

void ZMainController::StoreFailed(const std::string& text, const char* reason)
{
    FTransaction.FCardRecord.Clear();
    Log(text, llError);
    FSysLog->ReportError(text);
    FTransaction.AddMessage("Error");
    FTransaction.AddMessage(text);
    SetNextState(reason, stNotAvailable);
    SetState(reason, stSendTrayMessage);
}

// ----- the states -----

bool ZMainController::StepSendKwbStore()
{
    SendStoreRequest(stWaitKwbStore, "SendKwbStore");
    return true;
}

bool ZMainController::StepWaitKwbStore()
{
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        const char* text = "no response from KWB for STORE request";
        Log(text, llError);
        FTransaction.AddMessage("Timeout");
        FTransaction.AddMessage(text);
        FTransaction.FCardRecord.Clear();
        SetNextState("StoreError @4782", stNotAvailable);
        SetState("StoreError @4783", stSendTrayMessage);
        return true;
    }
    Log(reply.LongTrace("Rx"), llInfo);
    if (reply.ErrorIndicator != "N" && reply.ErrorCode == kStaleKeys) {
        // The keys are fetched again and the STORE repeated once with them.
        KwbTxControl = ZVuqControlBuf::New(cmtIdentity);
        KwbTxControl.SetKwbAddress(FParams.FKwbAddress);
        KwbTxControl.SetKwbPort(FParams.FKwbPort);
        SendKwbRequest(FKwbClient.get(), "C8", NextRequestorReference(), kKeySeconds, stWaitKwbKey2);
        return true;
    }
    if (reply.ErrorIndicator != "N") {
        TakeStraySwipe();
        FTransaction.FCardRecord.Clear();
        GatewayErrorPath(reply, "StoreError @4769", "StoreError @4771", "StoreError @4772");
        return true;
    }
    TakeStoreAnswer(reply, false, "Stored");
    return true;
}

bool ZMainController::StepWaitKwbKey2()
{
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        Log("no response to GETPUBLICKEYS from KWB  [2nd ATTEMPT]", llError);
        FTransaction.AddMessage("Timeout");
        FTransaction.AddMessage("no response from KWB for GETPUBLICKEYS / 2nd attempt");
        FTransaction.FCardRecord.Clear();
        SetNextState("Key2Error @4928", stNotAvailable);
        SetState("Key2Error @4929", stSendTrayMessage);
        return true;
    }
    Log(reply.LongTrace("Rx"), llInfo);
    if (reply.ErrorIndicator != "N") {
        FTransaction.FCardRecord.Clear();
        GatewayErrorPath(reply, "Key2Error @4916", "Key2Error @4918", "Key2Error @4919");
        return true;
    }
    // Keys that cannot be used are told like an error answer; the keys in use stay.
    if (!FGateway.TakeUsableKeys(reply)) {
        FTransaction.FCardRecord.Clear();
        SetNextState("Key2Error", stNotAvailable);
        SetState("Key2Error", stSendTrayMessage);
        return true;
    }
    SendStoreRequest(stWaitKwbStore2, "WaitKwbKey2");
    return true;
}

bool ZMainController::StepWaitKwbStore2()
{
    ZVuqApiBuf reply;
    if (!FGateway.TakeAnswer(reply)) {
        if (!DeadlinePassed(FDeadline)) return false;
        const char* text = "no response from KWB for STORE request / 2nd attempt";
        Log(text, llError);
        FSysLog->ReportError(text);
        FTransaction.AddMessage("Timeout");
        FTransaction.AddMessage(text);
        FTransaction.FCardRecord.Clear();
        SetNextState("StoreError @5003", stNotAvailable);
        SetState("Store2Error @5004", stSendTrayMessage);
        return true;
    }
    Log(reply.LongTrace("Rx"), llInfo);
    // A second answer of changed keys is an error like any other: the keys are renewed once per STORE.
    if (reply.ErrorIndicator != "N") {
        TakeStraySwipe();
        FTransaction.FCardRecord.Clear();
        GatewayErrorPath(reply, "Store2Error @4990", "Store2Error @4992", "Store2Error @4993");
        return true;
    }
    TakeStoreAnswer(reply, true, "WaitKwbStore2");
    return true;
}
