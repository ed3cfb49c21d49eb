// The prompt lists the service sends with a form request, as the tray's forms read them: Buttons, Fields,
// Controls, Responses, Activities and Messages, each a list of lines.
//
// Name-value lines: a name, "=" and a value. A value is looked up by name: the first line whose text
// before its first "=" equals the name, without regard to (ASCII) letter case; a line without "=" has no
// name. Setting a value replaces the value of that first line (which keeps its name as written), or
// appends a line when there is none;
// setting an empty value removes the line instead.
//
// A field line (the Fields list) is split at every "=" into the field name, the caption and the length
// limit; SplitFieldLine says how absent elements are kept from the previous prompt.
//
// The Responses list carries what the operator typed or swiped (card numbers, tracks, PINs). Every line
// these routines replace, remove or move to new storage is wiped first, and values are stripped of CR,
// LF and NUL before they become a line, so one value can never become two lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using XStringList = std::vector<std::string>;

// One parsed field line.
struct XFieldEntry {
    std::string Caption;      // the prompt shown above the entry
    std::string FieldName;    // the name the answer goes under in Responses
    std::int32_t MaxLen = 0;  // the entry takes |MaxLen| characters; negative: masked
};

// The value of the first line named name; empty when there is none.
std::string ListValue(const XStringList& list, const std::string& name);
// The index of the first line named name, or -1.
int ListIndexOfName(const XStringList& list, const std::string& name);
// The setter: replaces the first line's value, appends "name=value" when there is none, and removes the
// line when value is empty. The value is stripped of CR, LF and NUL.
void SetListValue(XStringList& list, const std::string& name, const std::string& value);
// The same without the removal: an empty value leaves (or appends) "name=".
void PutListValue(XStringList& list, const std::string& name, const std::string& value);
// Appends a line (stripped of CR, LF and NUL); the list's old storage is wiped when it grows.
void AddLine(XStringList& list, const std::string& line);
// Appends "name=value" (the value stripped of CR, LF and NUL).
void AddValueLine(XStringList& list, const std::string& name, const std::string& value);
// Removes line index (wiped); the lines after it keep their order.
void RemoveLine(XStringList& list, std::size_t index);
// Wipes and empties every line of the list.
void WipeList(XStringList& list);

// The text without CR, LF and NUL.
std::string StripLineBreaks(const std::string& text);
// text += more, wiping the old storage when the text has to move to a larger one.
void AppendWiped(std::string& text, const std::string& more);

// Splits a field line into entry. Each "=" ends one element, even an empty one; the text after the last
// "=" is an element only when it is not empty. Element 0 is FieldName, 1 Caption, 2 MaxLen (a text that
// is no integer counts as 10); an absent element keeps the entry's previous value. A fourth element makes
// the call return false with error := "Invalid Element(3) in \"<line>\"" (the elements before it are
// already taken, as they were read in order).
bool SplitFieldLine(XFieldEntry& entry, const std::string& line, std::string& error);

// |MaxLen| without overflow (the most negative value is read as the largest positive one).
std::int32_t EntryLimit(std::int32_t maxLen);
