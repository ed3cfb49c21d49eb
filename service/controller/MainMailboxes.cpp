#include "service/controller/MainMailboxes.h"

#include <mutex>

#include "core/Format.h"
#include "core/LogManager.h"
#include "core/TextHelpers.h"

void XMainMailboxes::ReceiveKwbReply(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (!Closed) CopyRecordByText(KwbRxBuf, record);
}

void XMainMailboxes::ReceiveBroadcastReply(const ZVuqApiBuf& record) { ReceiveKwbReply(record); }

void XMainMailboxes::ReceiveTrayMessage(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (Closed) return;
    WriteLog("Main", record.LongTrace("RxTrayClient"), llError);
    CopyRecordByText(TrayRxBuf, record);
}

void XMainMailboxes::ReceiveTrayStatus(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (Closed) return;
    WriteLog("Main", record.LongTrace("RxTrayStatus"), llError);
    CopyRecordByText(TrayStatusBuf, record);
}

void XMainMailboxes::ReceiveInvokeRequest(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (Closed) return;
    try {
        WriteLog("Main", Format("ReceiveInvokeRequest %s", record.LongTrace("Invoke").c_str()), llDetail);
        CopyRecordByText(InvokeBuf, record);
        SetDeadline(InvokeExpiry, kInvokeMaxAgeSeconds);
    } catch (const std::exception& e) {
        WriteLog("Main", Format("Exception %s occurred", e.what()), llError);
    }
}

void XMainMailboxes::ReceiveUpdateResult(const ZVuqApiBuf& record)
{
    // A refused update comes as an alert, which waits with the others for the gateway; the event log is told
    // at once.
    if (record.FunctionCode == "C5") {
        {
            std::lock_guard guard(Lock);
            if (!Closed) UpdateEvents.emplace_back(plat::EventType::Error, record.AlertText());
        }
        return ReceiveAlert(record);
    }
    int files = 0;
    ForEachLine(record.ControlText(), [&](std::string_view line) { files += line.empty() ? 0 : 1; });
    std::lock_guard guard(Lock);
    if (Closed) return;
    CopyRecordByText(UpdateRxBuf, record);
    UpdateEvents.emplace_back(plat::EventType::Information,
                              Format("An update of %d file%s was received: it is handed to VuqRestart once the tray "
                                     "is closed",
                                     files, files == 1 ? "" : "s"));
}

void XMainMailboxes::ReceiveSwipe(const ZVuqControlBuf& record)
{
    std::lock_guard guard(Lock);
    if (!Closed) CopyRecordByText(DriverBuf, record);
}

void XMainMailboxes::ReceiveAlert(const ZVuqApiBuf& record)
{
    std::lock_guard guard(Lock);
    if (!Closed) AlertQueue.push_back(record.SaveToText());
}

bool XMainMailboxes::TakeAnswer(ZVuqApiBuf& mailbox, const std::string& reference, ZVuqApiBuf* copy)
{
    std::lock_guard guard(Lock);
    if (mailbox.ApiSignature != "$") return false;
    if (mailbox.RequestorReference == reference) {
        if (copy) *copy = mailbox;
        return true;
    }
    WriteLog("Main",
             Format("Dropped a stale reply %s (waiting for %s)", mailbox.RequestorReference.c_str(), reference.c_str()),
             llInfo);
    mailbox.Clear();
    return false;
}
