#include "service/controller/TrayLink.h"

#include <mutex>
#include <utility>

#include "core/Base64.h"
#include "core/BigIntRsa.h"
#include "core/Format.h"
#include "core/LogManager.h"
#include "core/SecureWipe.h"
#include "platform/Clock.h"

namespace {

void Log(const std::string& Text, int Level) { WriteLog("Main", Text, Level); }

void DumpControl(const ZVuqControlBuf& record, const char* tag)
{
    record.Dump(tag, [](const std::string& t, int l) { Log(t, l); });
}

constexpr std::int64_t kHeartbeatSilenceSeconds = 300;

}  // namespace

ZTrayLink::ZTrayLink(XMainMailboxes& boxes, const ZServiceThreadPtr& client,
                     const std::unique_ptr<ZSysLogManager>& events)
    : FBoxes(boxes), FClient(client), FEvents(events)
{
}

ZTrayLink::~ZTrayLink()
{
    FTxBuf.Clear();
    Tx.Clear();
    Rx.Clear();
    SecureWipe(FSessionKey);
}

std::int32_t ZTrayLink::CurrentTrayPort() const
{
    return FPortIndex >= 0 && FPortIndex < kTrayPortCount ? Ports[static_cast<std::size_t>(FPortIndex)] : 0;
}

void ZTrayLink::NewConnect(const std::string& Reference)
{
    Tx = ZVuqControlBuf::New(cmtTrayConnect);
    Tx.SetTrayAddress("127.0.0.1");
    Tx.SetTrayPort(CurrentTrayPort());
    FConnectReference = Reference;
}

void ZTrayLink::TakeTrayKey(const std::string& exponent, const std::string& modulus, ZBigInt e, ZBigInt n,
                            std::int32_t build)
{
    FTrayExponent = exponent;
    FTrayModulus = modulus;
    FTrayExponentBig = std::move(e);
    FTrayModulusBig = std::move(n);
    FTrayBuild = build;
}

void ZTrayLink::TakeSessionKey(std::string key)
{
    SecureWipe(FSessionKey);
    FSessionKey = std::move(key);
}

std::string ZTrayLink::SessionKeyForTray() const
{
    std::string encrypted;
    RsaEncryptBytes(FSessionKey, FTrayExponentBig, FTrayModulusBig, encrypted);
    return Base64Encode(encrypted);
}

bool ZTrayLink::Connected() const { return FClient && FClient->IsConnected(); }

bool ZTrayLink::RequireLink(bool TellEventLog)
{
    if (Connected()) return true;
    if (TellEventLog && FEvents) FEvents->ReportError("no connection to the Tray Application");
    Log("not ready", llError);
    return false;
}

void ZTrayLink::Hand(const std::string& Tag, bool Sealed, const std::string& Reference, bool LongTrace,
                     bool EmptyAnswers)
{
    Log(Tag + Tx.Summary(), llInfo);
    DumpControl(Tx, "Vuq/Transmit");
    const std::string text = Tx.SaveToText();
    FTxBuf = ZVuqApiBuf::New(Sealed ? "01" : "00", Reference,
                             Sealed ? FEnvelope.Seal(text, FSessionKey) : ZTrayEnvelope::SealPlain(text), kSenderId);
    if (EmptyAnswers) this->EmptyAnswers();
    if (FClient) FClient->QueueRequest(FTxBuf);
    Log(LongTrace ? FTxBuf.LongTrace("Tx") : FTxBuf.ShortTrace("Tx"), llInfo);
}

bool ZTrayLink::TakeAnswer(const std::string& Reference, bool Sealed, const std::string& Tag, ZVuqApiBuf* Answer)
{
    ZVuqApiBuf answer;
    if (!FBoxes.TakeAnswer(FBoxes.TrayRxBuf, Reference, &answer)) return false;
    Log(answer.ShortTrace("Rx"), llInfo);
    Decode(answer, Rx, Sealed ? &FSessionKey : nullptr, Tag.c_str());
    if (Answer) *Answer = answer;
    return true;
}

ZTrayLink::XAnswer ZTrayLink::Await(const std::string& Reference, bool Sealed, const std::string& Tag,
                                    std::int32_t Expected, const std::string& From, TDeadline Deadline,
                                    ZVuqApiBuf* Answer)
{
    if (!TakeAnswer(Reference, Sealed, Tag, Answer))
        return DeadlinePassed(Deadline) ? XAnswer::TimedOut : XAnswer::None;
    if (Rx.FunctionCode == Expected) return XAnswer::Expected;
    const std::string text = Format("unexpected response(%s) from the %s", ControlTypeName(Rx.FunctionCode).c_str(),
                                    From.c_str());
    if (FEvents) FEvents->ReportError(text);
    Log(text, llError);
    return XAnswer::Unexpected;
}

bool ZTrayLink::TakeAnswerOfType(std::int32_t Type)
{
    if (!TakeAnswer("", true, "RxTray ")) return false;
    if (Rx.FunctionCode == Type) return true;
    Log(Format("Answer %s to the prompt %s ignored", ControlTypeName(Rx.FunctionCode).c_str(),
               ControlTypeName(Type).c_str()),
        llInfo);
    Rx.Clear();
    EmptyAnswers();
    return false;
}

bool ZTrayLink::HeartbeatDue() const
{
    if (!FClient || FClient->RecordWaiting()) return false;
    const std::int64_t silentNs = plat::CurrentClock().SteadyNs() - FClient->LastSendTime();
    return silentNs / 1000000000LL >= kHeartbeatSilenceSeconds;
}

void ZTrayLink::Heartbeat(const std::string& Reference)
{
    Tx = ZVuqControlBuf::New(cmtHeartbeatFromService);
    Tx.SetTrayAddress("127.0.0.1");
    Tx.SetTrayPort(CurrentTrayPort());
    Hand("TxTrayClient ", false, Reference, true, false);
}

bool ZTrayLink::StatusWaiting() const
{
    std::lock_guard guard(FBoxes.Lock);
    return FBoxes.TrayStatusBuf.ApiSignature == "$";
}

void ZTrayLink::EmptyStatus()
{
    std::lock_guard guard(FBoxes.Lock);
    FBoxes.TrayStatusBuf.Clear();
}

void ZTrayLink::EmptyAnswers()
{
    std::lock_guard guard(FBoxes.Lock);
    FBoxes.TrayRxBuf.Clear();
}

bool ZTrayLink::Decode(const ZVuqApiBuf& reply, ZVuqControlBuf& record, const std::string* SealedWith,
                       const char* summaryTag, const char* dumpTag)
{
    std::string text;
    bool opened = true;
    if (SealedWith) {
        opened = ZTrayEnvelope::Open(reply.ControlText(), *SealedWith, text);
    } else {
        text = ZTrayEnvelope::OpenPlain(reply.ControlText());
    }
    record.LoadFromText(text);
    SecureWipe(text);
    Log(summaryTag + record.Summary(), llInfo);
    DumpControl(record, dumpTag);
    return opened;
}
