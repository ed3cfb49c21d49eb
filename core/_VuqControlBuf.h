// The control record: the suite's own messages between service and tray, the identity and clerk data
// inside every gateway request, the records reader threads hand to the controller, and the discovery
// datagram. A fixed 25-character header and numbered sections, each present or absent; it crosses
// threads and programs only as text (SaveToText / LoadFromText).
#pragma once

#include <cstdint>
#include <string>

#include "core/DateTime.h"
#include "core/RecordText.h"
#include "core/_VuqConsole.h"

// The message types (the value of ZVuqControlBuf::FunctionCode).
enum ControlMessageType : std::int32_t {
    cmtHashRequest = 1,
    cmtHashResponse = 2,
    cmtKeyRequest = 3,
    cmtKeyResponse = 4,
    cmtIdentity = 5,
    cmtTrackRead = 6,
    cmtVuqBroadcast = 7,
    cmtTrayBroadcast = 8,
    cmtKwbBroadcast = 9,
    cmtInvoke = 10,
    cmtSetUpdate = 11,
    cmtShutdown = 12,
    cmtSetLoggingRequest = 13,
    cmtSetLoggingResponse = 14,
    cmtInvokeManager = 15,
    cmtValidateClerk = 16,
    cmtAddClerk = 17,
    cmtChangeClerk = 18,
    cmtRemoveClerk = 19,
    cmtInvokeMessage = 20,
    cmtTrackData = 21,
    cmtMsrReadFailed = 22,
    cmtInvokeActiveMenu = 23,
    cmtTrayConnect = 24,
    cmtInjectKeys = 25,
    cmtSetHotkeys = 26,
    cmtHotkeyPressed = 27,
    cmtParameterHotkeyPressed = 28,
    cmtHeartbeatFromService = 29,
};

// "HASH REQUEST" ... "HEARTBEAT FROM SERVICE"; "UNKNOWN" outside 1..29.
std::string ControlTypeName(std::int32_t n);
// "%4.4d %s" of the number and its name.
std::string ControlTypeText(std::int32_t n);

class ZVuqControlBuf : public XSectionFlags {
public:
    ZVuqControlBuf() { Clear(); }
    ~ZVuqControlBuf() { Clear(); }
    ZVuqControlBuf(const ZVuqControlBuf&) = default;
    ZVuqControlBuf& operator=(const ZVuqControlBuf&) = default;

    // Every field empty or 0 (texts wiped), every section absent; then ApiFormat "0", ErrorIndicator "N".
    void Clear();

    // Header, assigned directly. The record is full while ApiSignature holds "4".
    XShortText<1> ApiSignature;
    XShortText<1> ApiFormat;
    std::int32_t FunctionCode = 0;  // a ControlMessageType
    XShortText<12> RequestorReference;
    XShortText<1> ErrorIndicator;
    std::int32_t ErrorCode = 0;

    // ErrorIndicator "Y" for a non-zero code, else "N"; ErrorCode; SetLongError (text).
    void SetError(std::int32_t code, const std::string& text);

    std::string SaveToText() const;
    // Replaces the whole record by the parsed text. Never raises and never rejects a text.
    void LoadFromText(const std::string& text);

    std::string TypeText() const { return ControlTypeText(FunctionCode); }
    std::string Summary() const;
    // One line per field through logProc at level 2, every credential masked; nothing without a logProc.
    void Dump(const std::string& tag, const ZLogProc& logProc) const;

    // Sections. A setter stores its value (texts without NUL, ETX and FS, cut to their limit) and marks
    // the section present when the value is non-empty, non-zero or true; no setter makes a section absent.
    // 000: where the gateway client connects.
    const std::string& KwbAddress() const { return FKwbAddress; }
    std::int32_t KwbPort() const { return FKwbPort; }
    void SetKwbAddress(const std::string& v) { PutText(FKwbAddress, v, 0, 16); }
    void SetKwbPort(std::int32_t v) { PutValue(FKwbPort, v, 0); }
    // 001
    const std::string& ClientState() const { return FClientState; }
    const std::string& ClientStatus() const { return FClientStatus; }
    void SetClientState(const std::string& v) { PutText(FClientState, v, 1, 20); }
    void SetClientStatus(const std::string& v) { PutText(FClientStatus, v, 1, 32); }
    // 002: the discovery datagram.
    const std::string& Source() const { return FSource; }
    const std::string& Target() const { return FTarget; }
    std::int32_t Sequence() const { return FSequence; }
    TDateTime TimeStamp() const { return FTimeStamp; }
    const std::string& ListenAddress() const { return FListenAddress; }
    const std::string& BroadcastAddress() const { return FBroadcastAddress; }
    void SetSource(const std::string& v) { PutText(FSource, v, 2, 12); }
    void SetTarget(const std::string& v) { PutText(FTarget, v, 2, 12); }
    void SetSequence(std::int32_t v) { PutValue(FSequence, v, 2); }
    void SetTimeStamp(TDateTime v) { PutValue(FTimeStamp, v, 2); }
    void SetListenAddress(const std::string& v) { PutText(FListenAddress, v, 2, 16); }
    void SetBroadcastAddress(const std::string& v) { PutText(FBroadcastAddress, v, 2, 16); }
    // 003: the workstation identity.
    std::int32_t Serial() const { return FSerial; }
    std::int32_t Slot() const { return FSlot; }
    const std::string& IPAddress() const { return FIPAddress; }
    const std::string& MACAddress() const { return FMACAddress; }
    std::int32_t ServiceBuild() const { return FServiceBuild; }
    std::int32_t TrayBuild() const { return FTrayBuild; }
    void SetSerial(std::int32_t v) { PutValue(FSerial, v, 3); }
    void SetSlot(std::int32_t v) { PutValue(FSlot, v, 3); }
    void SetIPAddress(const std::string& v) { PutText(FIPAddress, v, 3, 16); }
    void SetMACAddress(const std::string& v) { PutText(FMACAddress, v, 3, 20); }
    void SetServiceBuild(std::int32_t v) { PutValue(FServiceBuild, v, 3); }
    void SetTrayBuild(std::int32_t v) { PutValue(FTrayBuild, v, 3); }
    // 004 to 008: the gateway's parameter list, the peer token, the tray's RSA key, the session key.
    const std::string& Parameters() const { return FParameters; }
    const std::string& Hash() const { return FHash; }
    const std::string& PublicKey() const { return FPublicKey; }
    const std::string& Modulus() const { return FModulus; }
    const std::string& EncryptedKey() const { return FEncryptedKey; }
    void SetParameters(const std::string& v) { PutText(FParameters, v, 4); }
    void SetHash(const std::string& v) { PutText(FHash, v, 5); }
    void SetPublicKey(const std::string& v) { PutText(FPublicKey, v, 6); }
    void SetModulus(const std::string& v) { PutText(FModulus, v, 7); }
    void SetEncryptedKey(const std::string& v) { PutText(FEncryptedKey, v, 8); }
    // 009: clerk data. The Y/N fields mark the section only when true.
    const std::string& ClerkCardNumber() const { return FClerkCardNumber; }
    bool ClerkIsManager() const { return FClerkIsManager; }
    bool ClerkFromCache() const { return FClerkFromCache; }
    bool ClerkPinRequired() const { return FClerkPinRequired; }
    const std::string& ClerkName() const { return FClerkName; }
    const std::string& ClerkHash() const { return FClerkHash; }
    void SetClerkCardNumber(const std::string& v) { PutText(FClerkCardNumber, v, 9); }
    void SetClerkIsManager(bool v) { PutValue(FClerkIsManager, v, 9); }
    void SetClerkFromCache(bool v) { PutValue(FClerkFromCache, v, 9); }
    void SetClerkPinRequired(bool v) { PutValue(FClerkPinRequired, v, 9); }
    void SetClerkName(const std::string& v) { PutText(FClerkName, v, 9); }
    void SetClerkHash(const std::string& v) { PutText(FClerkHash, v, 9); }
    // 010: card data typed or swiped.
    const std::string& CVV2Indicator() const { return FCVV2Indicator; }
    const std::string& CVV2Code() const { return FCVV2Code; }
    const std::string& StreetAddress() const { return FStreetAddress; }
    const std::string& ZipCode() const { return FZipCode; }
    const std::string& TrackInfo() const { return FTrackInfo; }
    void SetCVV2Indicator(const std::string& v) { PutText(FCVV2Indicator, v, 10, 1); }
    void SetCVV2Code(const std::string& v) { PutText(FCVV2Code, v, 10, 4); }
    void SetStreetAddress(const std::string& v) { PutText(FStreetAddress, v, 10, 30); }
    void SetZipCode(const std::string& v) { PutText(FZipCode, v, 10, 9); }
    void SetTrackInfo(const std::string& v) { PutText(FTrackInfo, v, 10); }
    // 011 to 016: the prompt lists of the tray forms (CR LF lines).
    const std::string& Buttons() const { return FButtons; }
    const std::string& Fields() const { return FFields; }
    const std::string& Controls() const { return FControls; }
    const std::string& Responses() const { return FResponses; }
    const std::string& Activities() const { return FActivities; }
    const std::string& Messages() const { return FMessages; }
    void SetButtons(const std::string& v) { PutText(FButtons, v, 11); }
    void SetFields(const std::string& v) { PutText(FFields, v, 12); }
    void SetControls(const std::string& v) { PutText(FControls, v, 13); }
    void SetResponses(const std::string& v) { PutText(FResponses, v, 14); }
    void SetActivities(const std::string& v) { PutText(FActivities, v, 15); }
    void SetMessages(const std::string& v) { PutText(FMessages, v, 16); }
    // 017: the tray's address and port.
    const std::string& TrayAddress() const { return FTrayAddress; }
    std::int32_t TrayPort() const { return FTrayPort; }
    void SetTrayAddress(const std::string& v) { PutText(FTrayAddress, v, 17, 16); }
    void SetTrayPort(std::int32_t v) { PutValue(FTrayPort, v, 17); }
    // 020: keystroke injection (0xFFFFBEEF: the window that was in front when the tray showed its form).
    std::int32_t InjectTarget() const { return FInjectTarget; }
    const std::string& InjectData() const { return FInjectData; }
    void SetInjectTarget(std::int32_t v) { PutValue(FInjectTarget, v, 20); }
    void SetInjectData(const std::string& v) { PutText(FInjectData, v, 20); }
    // 021: the hot key.
    std::int32_t HotkeyModifier() const { return FHotkeyModifier; }
    const std::string& HotkeyText() const { return FHotkeyText; }
    void SetHotkeyModifier(std::int32_t v) { PutValue(FHotkeyModifier, v, 21); }
    void SetHotkeyText(const std::string& v) { PutText(FHotkeyText, v, 21); }
    // 040, 041: logging settings.
    bool LogEnabled() const { return FLogEnabled; }
    std::int32_t LogLevel() const { return FLogLevel; }
    std::int32_t LogDays() const { return FLogDays; }
    const std::string& LogDirectory() const { return FLogDirectory; }
    const std::string& LogPublicKey() const { return FLogPublicKey; }
    void SetLogEnabled(bool v) { PutValue(FLogEnabled, v, 40); }
    void SetLogLevel(std::int32_t v) { PutValue(FLogLevel, v, 40); }
    void SetLogDays(std::int32_t v) { PutValue(FLogDays, v, 40); }
    void SetLogDirectory(const std::string& v) { PutText(FLogDirectory, v, 40); }
    void SetLogPublicKey(const std::string& v) { PutText(FLogPublicKey, v, 41); }
    // 042: the encrypting reader's block (hexadecimal text).
    const std::string& DeviceType() const { return FDeviceType; }
    std::int32_t DeviceDataLength() const { return FDeviceDataLength; }
    const std::string& DeviceData() const { return FDeviceData; }
    void SetDeviceType(const std::string& v) { PutText(FDeviceType, v, 42, 2); }
    void SetDeviceDataLength(std::int32_t v) { PutValue(FDeviceDataLength, v, 42); }
    void SetDeviceData(const std::string& v) { PutText(FDeviceData, v, 42); }
    // 999: the error text.
    const std::string& LongError() const { return FLongError; }
    void SetLongError(const std::string& v) { PutText(FLongError, v, 999); }

private:
    // Reads the fields of a section through the setters.
    void LoadSection(int id, XRecordReader& reader);
    TDateTime ReadTimeStamp(XRecordReader& reader);

    std::string FKwbAddress;
    std::int32_t FKwbPort = 0;
    std::string FClientState, FClientStatus;
    std::string FSource, FTarget;
    std::int32_t FSequence = 0;
    TDateTime FTimeStamp = 0;
    std::string FListenAddress, FBroadcastAddress;
    std::int32_t FSerial = 0, FSlot = 0;
    std::string FIPAddress, FMACAddress;
    std::int32_t FServiceBuild = 0, FTrayBuild = 0;
    std::string FParameters, FHash, FPublicKey, FModulus, FEncryptedKey;
    std::string FClerkCardNumber;
    bool FClerkIsManager = false, FClerkFromCache = false, FClerkPinRequired = false;
    std::string FClerkName, FClerkHash;
    std::string FCVV2Indicator, FCVV2Code, FStreetAddress, FZipCode, FTrackInfo;
    std::string FButtons, FFields, FControls, FResponses, FActivities, FMessages;
    std::string FTrayAddress;
    std::int32_t FTrayPort = 0;
    std::int32_t FInjectTarget = 0;
    std::string FInjectData;
    std::int32_t FHotkeyModifier = 0;
    std::string FHotkeyText;
    bool FLogEnabled = false;
    std::int32_t FLogLevel = 0, FLogDays = 0;
    std::string FLogDirectory, FLogPublicKey;
    std::string FDeviceType;
    std::int32_t FDeviceDataLength = 0;
    std::string FDeviceData;
    std::string FLongError;
};
