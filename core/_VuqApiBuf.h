// The transport record of every framed TCP message: gateway requests and replies, the tray link and the
// invoke request. A fixed header (56 characters and the account number) and numbered sections, each
// present or absent; most messages carry a control record text in section 017.
#pragma once

#include <cstdint>
#include <string>

#include "core/DateTime.h"
#include "core/RecordText.h"

// Money: a signed count of ten-thousandths (four decimal places).
using TMoney = std::int64_t;
constexpr TMoney kMoneyUnit = 10000;

// "PLAINTEXT" for "00", "ENCRYPTED" for "01", else "UNKNOWN" (the tray link's function codes).
std::string ModeName(const std::string& code);

class ZVuqApiBuf : public XSectionFlags {
public:
    ZVuqApiBuf() { Clear(); }
    ~ZVuqApiBuf() { Clear(); }
    ZVuqApiBuf(const ZVuqApiBuf&) = default;
    ZVuqApiBuf& operator=(const ZVuqApiBuf&) = default;

    // Every field empty or 0 (texts wiped), header included; every section absent.
    void Clear();

    // Header, assigned directly (or through the setters below). Full while ApiSignature holds "$".
    XShortText<1> ApiSignature;
    XShortText<1> ApiFormat;
    XShortText<2> FunctionCode;
    XShortText<12> RequestorReference;
    XShortText<1> ErrorIndicator;
    std::int32_t ErrorCode = 0;
    std::int32_t ErrorSubCode = 0;
    std::int32_t HeaderNumber1 = 0;
    std::int32_t HeaderNumber2 = 0;  // the invoke flags
    XShortText<10> HeaderCode;
    XShortText<32> AccountNumber;

    // The function number as two upper-case hexadecimal digits (200 gives "C8"); a wider value keeps
    // its first two digits.
    void SetFunctionCode(std::int32_t n);
    // "N", unless the text is "Y" or "P".
    void SetErrorIndicator(const std::string& text);
    // Indicator "Y" when code or sub-code is not 0; a code outside 0..999999 becomes 989898, a sub-code
    // above 999 (or any with a negative code) 999; the long text falls back to the short one.
    void SetError(std::int32_t code, std::int32_t subCode, const std::string& shortText, const std::string& longText);

    // CardTrack, else the keyed form "M", account, "=", YY, MM, "?" when there is an account number.
    std::string GetCardTrack() const;


    std::string SaveToText() const;
    // Replaces the whole record by the parsed text. Never raises; a wrong signature or format and
    // invalid dates and times are reported as errors in the record itself.
    void LoadFromText(const std::string& text);

    // One-line summaries for the log.
    std::string ShortTrace(const std::string& tag) const;
    std::string LongTrace(const std::string& tag) const;

    // Sections. A setter stores its value (texts without NUL, ETX and FS, cut to their limit) and marks
    // the section present when the value is non-empty, non-zero or true; no setter makes a section absent.
    // 000: the sender identification.
    const std::string& SenderId() const { return FSenderId; }
    void SetSenderId(const std::string& v) { PutText(FSenderId, v, 0, 64); }
    // 001: card fields (the gateway's STORE reply).
    const std::string& CardField1() const { return FCardField1; }
    const std::string& CardField2() const { return FCardField2; }
    const std::string& CardField3() const { return FCardField3; }
    std::int32_t CardExpiration() const { return FCardExpiration; }  // MMYY
    std::int32_t CardField5() const { return FCardField5; }
    TDateTime CardDate() const { return FCardDate; }
    TDateTime CardTime() const { return FCardTime; }
    const std::string& CardField8() const { return FCardField8; }
    TMoney CardAmount1() const { return FCardAmount1; }
    TMoney CardAmount2() const { return FCardAmount2; }
    const std::string& CardField11() const { return FCardField11; }
    const std::string& CardField12() const { return FCardField12; }
    const std::string& CardField13() const { return FCardField13; }
    const std::string& CardField14() const { return FCardField14; }
    const std::string& CardField15() const { return FCardField15; }
    const std::string& CardField16() const { return FCardField16; }
    const std::string& CardTrack() const { return FCardTrack; }
    void SetCardField1(const std::string& v) { PutText(FCardField1, v, 1, 2); }
    void SetCardField2(const std::string& v) { PutText(FCardField2, v, 1, 1); }
    void SetCardField3(const std::string& v) { PutText(FCardField3, v, 1, 1); }
    void SetCardExpiration(std::int32_t v) { PutValue(FCardExpiration, v, 1); }
    void SetCardField5(std::int32_t v) { PutValue(FCardField5, v, 1); }
    void SetCardDate(TDateTime v) { PutValue(FCardDate, v, 1); }
    void SetCardTime(TDateTime v) { PutValue(FCardTime, v, 1); }
    void SetCardField8(const std::string& v) { PutText(FCardField8, v, 1, 1); }
    void SetCardAmount1(TMoney v) { PutValue(FCardAmount1, v, 1); }
    void SetCardAmount2(TMoney v) { PutValue(FCardAmount2, v, 1); }
    void SetCardField11(const std::string& v) { PutText(FCardField11, v, 1, 1); }
    void SetCardField12(const std::string& v) { PutText(FCardField12, v, 1, 6); }
    void SetCardField13(const std::string& v) { PutText(FCardField13, v, 1, 1); }
    void SetCardField14(const std::string& v) { PutText(FCardField14, v, 1, 1); }
    void SetCardField15(const std::string& v) { PutText(FCardField15, v, 1, 1); }
    void SetCardField16(const std::string& v) { PutText(FCardField16, v, 1, 1); }
    void SetCardTrack(const std::string& v) { PutText(FCardTrack, v, 1, 128); }
    // 017: the control record text (URL-encoded or encrypted).
    const std::string& ControlText() const { return FControlText; }
    void SetControlText(const std::string& v) { PutText(FControlText, v, 17); }
    // 018, 023, 039.
    const std::string& Section018Text() const { return FSection018Text; }
    const std::string& RequestOptions() const { return FRequestOptions; }
    const std::string& UniqueIdentifier() const { return FUniqueIdentifier; }
    void SetSection018Text(const std::string& v) { PutText(FSection018Text, v, 18, 32); }
    void SetRequestOptions(const std::string& v) { PutText(FRequestOptions, v, 23); }
    void SetUniqueIdentifier(const std::string& v) { PutText(FUniqueIdentifier, v, 39, 16); }
    // 041, 042: the protected card-data blocks of STORE, one per gateway key.
    const std::string& SecureKWBVersion() const { return FSecureKWBVersion; }
    std::int32_t SecureKWBKeyId() const { return FSecureKWBKeyId; }
    const std::string& SecureKWBData() const { return FSecureKWBData; }
    const std::string& SecureENGVersion() const { return FSecureENGVersion; }
    std::int32_t SecureENGKeyId() const { return FSecureENGKeyId; }
    const std::string& SecureENGData() const { return FSecureENGData; }
    void SetSecureKWBVersion(const std::string& v) { PutText(FSecureKWBVersion, v, 41, 2); }
    void SetSecureKWBKeyId(std::int32_t v) { PutValue(FSecureKWBKeyId, v, 41); }
    void SetSecureKWBData(const std::string& v) { PutText(FSecureKWBData, v, 41); }
    void SetSecureENGVersion(const std::string& v) { PutText(FSecureENGVersion, v, 42, 2); }
    void SetSecureENGKeyId(std::int32_t v) { PutValue(FSecureENGKeyId, v, 42); }
    void SetSecureENGData(const std::string& v) { PutText(FSecureENGData, v, 42); }
    // 043 to 046: the gateway's two public keys (decimal texts).
    std::int32_t GatewayKey1Id() const { return FGatewayKey1Id; }
    const std::string& GatewayKey1Exponent() const { return FGatewayKey1Exponent; }
    const std::string& GatewayKey1Modulus() const { return FGatewayKey1Modulus; }
    std::int32_t GatewayKey2Id() const { return FGatewayKey2Id; }
    const std::string& GatewayKey2Exponent() const { return FGatewayKey2Exponent; }
    const std::string& GatewayKey2Modulus() const { return FGatewayKey2Modulus; }
    void SetGatewayKey1Id(std::int32_t v) { PutValue(FGatewayKey1Id, v, 43); }
    void SetGatewayKey1Exponent(const std::string& v) { PutText(FGatewayKey1Exponent, v, 43); }
    void SetGatewayKey1Modulus(const std::string& v) { PutText(FGatewayKey1Modulus, v, 44); }
    void SetGatewayKey2Id(std::int32_t v) { PutValue(FGatewayKey2Id, v, 45); }
    void SetGatewayKey2Exponent(const std::string& v) { PutText(FGatewayKey2Exponent, v, 45); }
    void SetGatewayKey2Modulus(const std::string& v) { PutText(FGatewayKey2Modulus, v, 46); }
    // 059: an alert.
    const std::string& AlertSource() const { return FAlertSource; }
    std::int32_t AlertCode() const { return FAlertCode; }
    const std::string& AlertField3() const { return FAlertField3; }
    const std::string& AlertCategory() const { return FAlertCategory; }
    std::int32_t AlertField5() const { return FAlertField5; }
    std::int32_t AlertField6() const { return FAlertField6; }
    const std::string& AlertText() const { return FAlertText; }
    void SetAlertSource(const std::string& v) { PutText(FAlertSource, v, 59, 3); }
    void SetAlertCode(std::int32_t v) { PutValue(FAlertCode, v, 59); }
    void SetAlertField3(const std::string& v) { PutText(FAlertField3, v, 59, 10); }
    void SetAlertCategory(const std::string& v) { PutText(FAlertCategory, v, 59, 12); }
    void SetAlertField5(std::int32_t v) { PutValue(FAlertField5, v, 59); }
    void SetAlertField6(std::int32_t v) { PutValue(FAlertField6, v, 59); }
    void SetAlertText(const std::string& v) { PutText(FAlertText, v, 59); }
    // 067: the clerk in STORE.
    const std::string& ClerkCardNumber() const { return FClerkCardNumber; }
    bool ClerkPinRequired() const { return FClerkPinRequired; }
    const std::string& ClerkHash() const { return FClerkHash; }
    void SetClerkCardNumber(const std::string& v) { PutText(FClerkCardNumber, v, 67); }
    void SetClerkPinRequired(bool v) { PutValue(FClerkPinRequired, v, 67); }
    void SetClerkHash(const std::string& v) { PutText(FClerkHash, v, 67); }
    // 076: the encrypting reader's block, counted by its length (any byte values).
    const std::string& DeviceType() const { return FDeviceType; }
    std::int32_t DeviceDataLength() const { return FDeviceDataLength; }
    const std::string& DeviceData() const { return FDeviceData; }
    void SetDeviceType(const std::string& v) { PutText(FDeviceType, v, 76, 2); }
    void SetDeviceDataLength(std::int32_t v) { PutValue(FDeviceDataLength, v, 76); }
    void SetDeviceData(const std::string& bytes) { PutValue(FDeviceData, bytes, 76); }
    // 999: the error texts.
    const std::string& ShortError() const { return FShortError; }
    const std::string& LongError() const { return FLongError; }
    void SetShortError(const std::string& v) { PutText(FShortError, v, 999, 16); }
    void SetLongError(const std::string& v) { PutText(FLongError, v, 999); }

private:
    // Reads the fields of a section through the setters.
    void LoadSection(int id, XRecordReader& reader);
    void LoadCardSection(XRecordReader& reader);
    std::string TraceError() const;

    std::string FSenderId;
    std::string FCardField1, FCardField2, FCardField3;
    std::int32_t FCardExpiration = 0, FCardField5 = 0;
    TDateTime FCardDate = 0, FCardTime = 0;
    std::string FCardField8;
    TMoney FCardAmount1 = 0, FCardAmount2 = 0;
    std::string FCardField11, FCardField12, FCardField13, FCardField14, FCardField15, FCardField16;
    std::string FCardTrack;
    std::string FControlText, FSection018Text, FRequestOptions, FUniqueIdentifier;
    std::string FSecureKWBVersion;
    std::int32_t FSecureKWBKeyId = 0;
    std::string FSecureKWBData;
    std::string FSecureENGVersion;
    std::int32_t FSecureENGKeyId = 0;
    std::string FSecureENGData;
    std::int32_t FGatewayKey1Id = 0;
    std::string FGatewayKey1Exponent, FGatewayKey1Modulus;
    std::int32_t FGatewayKey2Id = 0;
    std::string FGatewayKey2Exponent, FGatewayKey2Modulus;
    std::string FAlertSource;
    std::int32_t FAlertCode = 0;
    std::string FAlertField3, FAlertCategory;
    std::int32_t FAlertField5 = 0, FAlertField6 = 0;
    std::string FAlertText;
    std::string FClerkCardNumber;
    bool FClerkPinRequired = false;
    std::string FClerkHash;
    std::string FDeviceType;
    std::int32_t FDeviceDataLength = 0;
    std::string FDeviceData;
    std::string FShortError, FLongError;
};
