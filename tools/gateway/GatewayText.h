// The gateway emulator's own reading and writing of the record texts it exchanges: the header fields it needs
// are taken by their fixed offsets and the sections by their three-digit ids, without the suite's record
// classes, so that a fault in those classes shows up as a disagreement with this peer instead of hiding on
// both sides.
//
// Transport record text: "$", format, function code (2), reference (12), error indicator (1), error code (6),
// sub-code (3), two numbers (10 each), header code (10), account number, then FS + id + body per section.
// Control record text: "4", format, message type (4), reference (12), error indicator (1), error code (6),
// then its sections the same way.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

constexpr char kGatewaySTX = '\x02';
constexpr char kGatewayETX = '\x03';
constexpr char kGatewayFS = '\x1C';
// The trailer of every frame the emulator sends (receivers skip it unread).
constexpr char kGatewayTrailer = '\xBF';

// The sections of a record text by id: the body of each (the last one wins when an id comes twice).
using GatewaySections = std::map<int, std::string>;

// A transport record text as the emulator reads it.
struct GatewayRequestText {
    bool valid = false;  // begins with "$" and holds the whole fixed header
    std::string format, functionCode, reference, errorIndicator;
    std::string account;
    GatewaySections sections;
};
GatewayRequestText ReadRequestText(std::string_view text);

// A control record text as the emulator reads it.
struct GatewayControlText {
    bool valid = false;  // begins with "4" and holds the 25-character header
    int type = 0;
    std::string reference;
    GatewaySections sections;
};
GatewayControlText ReadControlText(std::string_view text);

// Fields of a section body at fixed offsets: the characters [at, at + width) cut to the body, blanks at both
// ends removed; Rest is everything from at on, unchanged.
std::string FieldAt(const std::string& body, std::size_t at, std::size_t width);
std::string RestFrom(const std::string& body, std::size_t at);
// A field as a decimal number; 0 when it is not one.
int NumberAt(const std::string& body, std::size_t at, std::size_t width);

// The writers.
// The header of a reply: format "0", the function code, the reference as received, the error indicator, code
// and sub-code, both numbers 0, header code blank and the account number padded to 19 characters.
std::string ReplyHeader(const std::string& functionCode, const std::string& reference, bool error, int code,
                        int subCode, const std::string& account = "");
// A control record header (format "0", reference blank unless given).
std::string ControlHeader(int type, const std::string& reference, bool error, int code);
// FS, the three-digit id and the body.
std::string Section(int id, const std::string& body);
// printf into a string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// STX, text, ETX, trailer.
std::string GatewayFrame(const std::string& text);

// A receive buffer cut into frames: bytes before STX are dropped; a frame is complete once its ETX and one
// byte after it have come. Returns the whole frames, STX to trailer, in order; the rest stays in the buffer.
std::vector<std::string> CutFrames(std::string& buffer);
// The record text inside a whole frame.
std::string FrameText(const std::string& frame);
