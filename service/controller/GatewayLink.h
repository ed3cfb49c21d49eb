// The service's link to its gateway, as every gateway exchange and discovery of the controller uses it:
// the request being built (Tx, the control record, and TxBuf, the API record that carries it with its own
// sections), its hand-over to the gateway client or the discovery thread, the answer taken from the
// gateway mailbox and decoded (Rx), the gateway's two public keys (the key slots), the gateway's place as
// the parameters keep it, and what an error answer or a silent gateway leaves behind: the event-log
// entries, the lines of the log and the lines the operator's next message shows (the transaction's).
//
// The link never changes the controller's state: the Step functions set the deadline and pick the next
// state from what it returns. It runs on the controller's thread only; the mailbox it reads is the
// threads' (XMainMailboxes), taken under its lock. Its lines go to the controller's log ("Main").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/BigInt.h"
#include "core/_VuqApiBuf.h"
#include "core/_VuqControlBuf.h"
#include "service/ServiceThread.h"
#include "service/SysLogManager.h"
#include "service/controller/GatewayParameters.h"
#include "service/controller/MainMailboxes.h"
#include "service/controller/Transaction.h"

class ZGatewayLink {
public:
    // The error code of a gateway request the gateway client could not deliver.
    static constexpr std::int32_t kCantConnectCode = 12001;

    // The parts are the controller's and outlive the link: the mailboxes, the gateway's place (Params), the
    // transaction whose messages tell the operator, and the event log (empty: no entry).
    // Both key slots start with the build's default key (exponent 65537 and the built-in modulus; no
    // modulus in a build without one), with id 0.
    ZGatewayLink(XMainMailboxes& boxes, XGatewayParameters& params, ZTransaction& transaction,
                 const std::unique_ptr<ZSysLogManager>& events);
    ~ZGatewayLink();
    ZGatewayLink(const ZGatewayLink&) = delete;
    ZGatewayLink& operator=(const ZGatewayLink&) = delete;

    // The request being built, the record that carries it, and the answer last decoded.
    ZVuqControlBuf Tx, Rx;
    ZVuqApiBuf TxBuf;

    // ----- requests and answers -----
    // Prepare: Tx becomes TxBuf with the function code, the reference and the service's sender id, and its
    // "TxKwb " line and dump ("Vuq/BroadcastTx" for a discovery, else "Vuq/Transmit") are written; with a
    // base, TxBuf starts as a copy of it (its sections kept) instead of a new record. The reference is kept
    // for TakeAnswer. Hand: the gateway mailbox emptied, TxBuf handed to the thread (none: it goes nowhere
    // and the wait runs out), and its "Tx" trace (the short one for a discovery).
    void Prepare(const char* functionCode, const std::string& reference, bool broadcast = false,
                 const ZVuqApiBuf* base = nullptr);
    void Hand(ZServiceThread* thread, bool broadcast = false);
    // The answer to the last request or discovery, copied out of the mailbox (which stays full); false while
    // there is none. The gateway need not echo the reference (its client thread drops the answers to
    // replaced requests): a reference that differs is only logged.
    bool TakeAnswer(ZVuqApiBuf& reply);
    // The control record of an answer decoded into Rx, with the "RxKwb " summary line and the dump under
    // dumpTag (ZTrayLink::Decode, plain).
    void Decode(const ZVuqApiBuf& reply, const char* dumpTag = "Vuq/Receive");

    // ----- what a failed exchange leaves -----
    // A gateway that did not answer: the event-log entry "no response from the KWB" (when TellEventLog), the
    // level-0 LogLine, and "Timeout" and Message appended to the transaction's messages.
    void NoteTimeout(const std::string& LogLine, const std::string& Message, bool TellEventLog = true);
    // An error answer: its long error to the event log, and "Error=<code>" and the long error appended to
    // the transaction's messages.
    void NoteError(const ZVuqApiBuf& reply);
    // The answer tells that the gateway client could not deliver the request (kCantConnectCode).
    static bool CouldNotConnect(const ZVuqApiBuf& reply) { return reply.ErrorCode == kCantConnectCode; }

    // ----- the gateway's place -----
    // The gateway to use from now on, with a level-0 line and an event-log warning when the service knew a
    // complete gateway and this is another one (how: where the new one came from).
    void TakeAddress(const std::string& Address, std::int32_t Port, const char* how);

    // ----- the key slots -----
    // Key slot n (1 or 2) := the key of these decimal texts, already read as the numbers e and n. The
    // ...Big readers always give the numbers of the texts beside them.
    void TakeKey(int slot, std::int32_t id, const std::string& exponent, const std::string& modulus, ZBigInt e,
                 ZBigInt n);
    // Key slot n := the key of these decimal texts (an empty text gives an empty number).
    void TakeKey(int slot, std::int32_t id, const std::string& exponent, const std::string& modulus);
    // Both public keys of a GET PUBLIC KEYS reply after checking them; false (nothing taken, problem says
    // why) when one of them is unusable. A change of keys the gateway sent earlier in this run is logged
    // and told to the event log as a warning.
    bool TakeKeys(const ZVuqApiBuf& reply, std::string& problem);
    // TakeKeys; keys it refuses are told like an error answer: "unusable public key from the KWB, <why>" to
    // the log, the event log and the history, and "Error" and that text to the messages.
    bool TakeUsableKeys(const ZVuqApiBuf& reply);

    // The two public keys: exponent and modulus as decimal texts, and as numbers (the ...Big readers).
    std::int32_t Key1Id() const { return FKey1Id; }
    std::int32_t Key2Id() const { return FKey2Id; }
    const std::string& Key1Exponent() const { return FKey1Exponent; }
    const std::string& Key1Modulus() const { return FKey1Modulus; }
    const std::string& Key2Exponent() const { return FKey2Exponent; }
    const std::string& Key2Modulus() const { return FKey2Modulus; }
    const ZBigInt& Key1ExponentBig() const { return FKey1ExponentBig; }
    const ZBigInt& Key1ModulusBig() const { return FKey1ModulusBig; }
    const ZBigInt& Key2ExponentBig() const { return FKey2ExponentBig; }
    const ZBigInt& Key2ModulusBig() const { return FKey2ModulusBig; }

    // Both key slots hold keys the gateway sent in this run (not the built-in default); set by TakeKeys.
    bool FKeysFromGateway = false;

private:
    XMainMailboxes& FBoxes;
    XGatewayParameters& FParams;
    ZTransaction& FTransaction;
    const std::unique_ptr<ZSysLogManager>& FEvents;
    // The reference of the last request or discovery, which its answer must carry.
    std::string FReference;
    std::int32_t FKey1Id = 0, FKey2Id = 0;
    std::string FKey1Exponent, FKey1Modulus, FKey2Exponent, FKey2Modulus;
    ZBigInt FKey1ExponentBig, FKey1ModulusBig, FKey2ExponentBig, FKey2ModulusBig;
};
