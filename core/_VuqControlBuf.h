// The control record: the suite's own messages between service and tray, the identity and clerk data
// inside every gateway request, the records reader threads hand to the controller, and the discovery
// datagram. A fixed 25-character header and numbered sections, each present or absent; it crosses
// threads and programs only as text (SaveToText / LoadFromText).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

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
    // Taking a record that is going (record = ZVuqControlBuf::New(type)) wipes what this one held first.
    ZVuqControlBuf& operator=(ZVuqControlBuf&& other);

    // A new outbound record: cleared, signature "4", format "0" and the message type.
    static ZVuqControlBuf New(std::int32_t type);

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

    // Sections: every field of the table in core/ControlFields.def has a getter Name() and a setter
    // SetName(value). A setter stores its value (texts without NUL, ETX and FS, cut to their limit) and
    // marks the section present when the value is non-empty, non-zero or true (so a Y/N field only when
    // true); no setter makes a section absent.
#define VUQ_CONTROL_FIELD(section, name, type, limit, ...)   \
    XFieldArg<XField##type> name() const { return F##name; } \
    void Set##name(XFieldArg<XField##type> v) { Put(F##name, v, section, limit); }
#include "core/ControlFields.def"
#undef VUQ_CONTROL_FIELD

private:
    using XSpec = XFieldSpec<ZVuqControlBuf>;
    // The table of the sections, in the order of the text.
    static std::span<const XSpec> Table();
    void WriteField(const XSpec& f, XRecordWriter& w) const;
    void ReadField(const XSpec& f, XRecordReader& r);
    TDateTime ReadTimeStamp(XRecordReader& reader);
    void DumpField(const XSpec& f, const std::function<void(const std::string&, std::string_view)>& line) const;

#define VUQ_CONTROL_FIELD(section, name, type, ...) XField##type F##name{};
#include "core/ControlFields.def"
#undef VUQ_CONTROL_FIELD
};
