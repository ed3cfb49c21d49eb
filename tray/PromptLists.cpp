#include "tray/PromptLists.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/Format.h"
#include "core/NumberText.h"
#include "core/SecureWipe.h"
#include "platform/TextCase.h"

namespace {

// True when the line's text before its first "=" equals name (without regard to case).
bool LineHasName(const std::string& line, const std::string& name)
{
    const std::size_t eq = line.find('=');
    return eq != std::string::npos && plat::SameTextIgnoringCase(std::string_view(line).substr(0, eq), name);
}

// "name=value" with the value stripped of CR, LF and NUL, built in place so no copy of the value is left.
std::string MakeValueLine(const std::string& name, const std::string& value)
{
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name);
    line += '=';
    for (char c : value)
        if (c != '\r' && c != '\n' && c != '\0') line += c;
    return line;
}

// Adds a line built by the caller (already free of line breaks), growing the list's storage by hand so the
// old storage (short texts live inside it) is wiped before it is freed.
void PushLine(XStringList& list, std::string line)
{
    if (list.size() == list.capacity()) {
        XStringList grown;
        grown.reserve(list.empty() ? 8 : list.size() * 2);
        for (std::string& old : list) {
            grown.push_back(old);
            SecureWipe(old);
        }
        list.swap(grown);
    }
    list.push_back(std::move(line));
}

}  // namespace

int ListIndexOfName(const XStringList& list, const std::string& name)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (LineHasName(list[i], name)) return static_cast<int>(i);
    return -1;
}

std::string ListValue(const XStringList& list, const std::string& name)
{
    int i = ListIndexOfName(list, name);
    return i < 0 ? std::string() : list[i].substr(name.size() + 1);
}

std::string StripLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

void AppendWiped(std::string& text, const std::string& more)
{
    if (text.size() + more.size() > text.capacity()) {
        std::string grown;
        grown.reserve(std::max(text.capacity() * 2, text.size() + more.size()));
        grown.append(text);
        SecureWipe(text);
        text.swap(grown);
    }
    text.append(more);
}

void AddLine(XStringList& list, const std::string& line) { PushLine(list, StripLineBreaks(line)); }

void AddValueLine(XStringList& list, const std::string& name, const std::string& value)
{
    PushLine(list, MakeValueLine(name, value));
}

void RemoveLine(XStringList& list, std::size_t index)
{
    if (index >= list.size()) return;
    SecureWipe(list[index]);
    // Swapped down rather than moved, so no line leaves a stale copy of its text behind.
    for (std::size_t i = index; i + 1 < list.size(); ++i) list[i].swap(list[i + 1]);
    list.pop_back();
}

void WipeList(XStringList& list)
{
    for (std::string& line : list) SecureWipe(line);
    list.clear();
}

void PutListValue(XStringList& list, const std::string& name, const std::string& value)
{
    int i = ListIndexOfName(list, name);
    if (i < 0) {
        AddValueLine(list, name, value);
        return;
    }
    // The line keeps its own name (which may differ in case).
    std::string line = MakeValueLine(list[i].substr(0, name.size()), value);
    SecureWipe(list[i]);
    list[i].swap(line);
}

void SetListValue(XStringList& list, const std::string& name, const std::string& value)
{
    if (!value.empty()) {
        PutListValue(list, name, value);
        return;
    }
    int i = ListIndexOfName(list, name);
    if (i >= 0) RemoveLine(list, static_cast<std::size_t>(i));
}

std::int32_t EntryLimit(std::int32_t maxLen)
{
    if (maxLen == std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::max();
    return maxLen < 0 ? -maxLen : maxLen;
}

bool SplitFieldLine(XFieldEntry& entry, const std::string& line, std::string& error)
{
    std::size_t start = 0;
    int element = 0;
    while (start <= line.size()) {
        std::size_t eq = line.find('=', start);
        if (eq == std::string::npos && start == line.size()) break;  // nothing after the last "="
        std::string text = line.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
        switch (element) {
        case 0: entry.FieldName = text; break;
        case 1: entry.Caption = text; break;
        case 2:
            if (!TryStrToInt(text, entry.MaxLen)) entry.MaxLen = 10;
            break;
        default: error = Format("Invalid Element(%d) in \"%s\"", element, line.c_str()); return false;
        }
        ++element;
        if (eq == std::string::npos) break;
        start = eq + 1;
    }
    return true;
}
