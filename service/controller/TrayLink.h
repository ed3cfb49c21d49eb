// The service's link to the tray program, as every tray exchange of the controller uses it: the session
// (the ports the tray is looked for on and the one being tried, the tray's build and public key, the
// session key agreed with it and the envelope that seals records under that key), the record to send (Tx)
// and the answer last decoded (Rx), and the exchange itself: a record handed to the tray client, its
// answer matched by reference in the tray mailbox and decoded, the wait's outcome, and the lines of each.
//
// The link never changes the controller's state: what it decides comes back as a result, and the
// controller's Step functions pick the next state from it. It runs on the controller's thread only; the
// mailboxes it reads are the threads' (XMainMailboxes), taken under their lock. Its lines go to the
// controller's log ("Main").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/BigInt.h"
#include "core/TrayEnvelope.h"
#include "core/VuqContract.h"
#include "core/_VuqApiBuf.h"
#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"
#include "service/ServiceThread.h"
#include "service/SysLogManager.h"
#include "service/controller/MainMailboxes.h"

class ZTrayLink {
public:
    static constexpr int kTrayPortCount = 4;
    static constexpr const char* kSenderId = "TzC/Vuq.revA";

    // What a wait for the tray's answer came to.
    enum class XAnswer {
        None,        // no answer yet, and the deadline has not passed
        Expected,    // the answer of the type waited for, decoded into Rx
        Unexpected,  // an answer of another type, decoded into Rx (told to the event log and the log)
        TimedOut,    // no answer by the deadline (nothing written)
    };

    // The mailboxes, the tray client and the event log are the controller's and outlive the link; an empty
    // client sends nowhere and is never connected, an empty event log takes no entry.
    ZTrayLink(XMainMailboxes& boxes, const ZServiceThreadPtr& client, const std::unique_ptr<ZSysLogManager>& events);
    ~ZTrayLink();
    ZTrayLink(const ZTrayLink&) = delete;
    ZTrayLink& operator=(const ZTrayLink&) = delete;

    // The record to send, and the answer last decoded.
    ZVuqControlBuf Tx, Rx;

    // ----- the search over the ports -----
    // The ports the tray is looked for on, in their order (tests put their own listeners' here).
    std::array<std::int32_t, kTrayPortCount> Ports = {kTrayPorts[0], kTrayPorts[1], kTrayPorts[2], kTrayPorts[3]};
    // The search starts again at the first port / moves on to the next one (false when none is left).
    void FirstPort() { FPortIndex = 0; }
    bool NextPort() { return ++FPortIndex < kTrayPortCount; }
    // The port being tried; 0 when the search stands outside the ports (past the last one after a search
    // that failed on all of them).
    std::int32_t CurrentTrayPort() const;
    // Tx := TRAY CONNECT to the current port on 127.0.0.1, which makes the tray client connect there; its
    // reference is kept for the answer (ConnectReference).
    void NewConnect(const std::string& Reference);
    const std::string& ConnectReference() const { return FConnectReference; }

    // ----- the tray and the session key -----
    // The tray's public key := the key of these decimal texts, already read as the numbers e and n; and the
    // build the tray told.
    void TakeTrayKey(const std::string& exponent, const std::string& modulus, ZBigInt e, ZBigInt n, std::int32_t build);
    std::int32_t TrayBuild() const { return FTrayBuild; }
    const std::string& TrayModulus() const { return FTrayModulus; }
    // The session key := key (the previous one wiped). SessionKeyForTray: the key encrypted under the
    // tray's public key, in Base64, as KEY REQUEST carries it.
    void TakeSessionKey(std::string key);
    const std::string& SessionKey() const { return FSessionKey; }
    std::string SessionKeyForTray() const;

    // ----- the exchange -----
    // Whether the tray client is connected. RequireLink: when it is not, "not ready" is written (after the
    // event-log entry "no connection to the Tray Application" when TellEventLog) and false returned.
    bool Connected() const;
    bool RequireLink(bool TellEventLog);
    // Tx as the control text of a new record ("00" plain, "01" sealed under the session key) with the
    // reference: its summary line with the tag and its dump; the answer's mailbox emptied first when asked;
    // the record handed to the tray client; the short or long trace line.
    void Hand(const std::string& Tag, bool Sealed, const std::string& Reference, bool LongTrace,
              bool EmptyAnswers = true);
    // When the tray mailbox holds the answer to the reference (see XMainMailboxes::TakeAnswer): its "Rx" trace, its
    // control text decoded the given way into Rx with the receipt lines under the tag; Answer, when given, receives the
    // API record. A sealed answer too short to be opened reads as an empty record.
    bool TakeAnswer(const std::string& Reference, bool Sealed, const std::string& Tag, ZVuqApiBuf* Answer = nullptr);
    // The answer of the Expected type, by Deadline (see XAnswer). An unexpected one is told as the event-log
    // error entry "unexpected response(<type>) from the <From>" and its line.
    XAnswer Await(const std::string& Reference, bool Sealed, const std::string& Tag, std::int32_t Expected,
                  const std::string& From, TDeadline Deadline, ZVuqApiBuf* Answer = nullptr);
    // The sealed answer of the type, decoded into Rx. An answer of another type is no answer to what waits:
    // it is dropped (Rx and the mailbox emptied) with a line. False while there is none of the type.
    bool TakeAnswerOfType(std::int32_t Type);
    // HeartbeatDue: the link has been silent for 300 s and no record still waits in the client's one-record
    // outbox (the heartbeat would replace it; its send is the link's next sign of life); never without a
    // client. Heartbeat: HEARTBEAT FROM SERVICE to the current port (0 after a search that failed on all
    // of them), plain, with the reference; the tray answers none, so its mailbox is left as it is.
    bool HeartbeatDue() const;
    void Heartbeat(const std::string& Reference);
    // The tray client told a change of the link (its status mailbox holds a record) / that record dropped.
    bool StatusWaiting() const;
    void EmptyStatus();
    // Empties the tray mailbox.
    void EmptyAnswers();

    // The control record of an answer (the tray's, or the gateway's, whose control text has the plain form
    // of the tray envelope) into record, with the Summary line under summaryTag and the dump under dumpTag.
    // SealedWith: opened with that key (false, and an empty record, when it cannot be); none: plain.
    static bool Decode(const ZVuqApiBuf& reply, ZVuqControlBuf& record, const std::string* SealedWith,
                       const char* summaryTag, const char* dumpTag = "Vuq/Receive");

private:
    XMainMailboxes& FBoxes;
    const ZServiceThreadPtr& FClient;
    const std::unique_ptr<ZSysLogManager>& FEvents;
    std::int32_t FPortIndex = 0;
    std::string FConnectReference;  // the reference of the last TRAY CONNECT
    std::int32_t FTrayBuild = 0;
    std::string FSessionKey;
    ZTrayEnvelope FEnvelope;
    ZVuqApiBuf FTxBuf;
    std::string FTrayExponent, FTrayModulus;  // decimal texts
    ZBigInt FTrayExponentBig, FTrayModulusBig;
};
