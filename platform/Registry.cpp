#include "platform/Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/AtomicFile.h"
#include "platform/MachineFolders.h"
#include "platform/TextCase.h"
#include "platform/TextEscape.h"

namespace plat {

namespace {

const char kHeader[] = "; machine registry: [key] lines, then \"name\"=sz:\"text\" or \"name\"=dword:XXXXXXXX";
const std::size_t kMaxFileSize = 4 * 1024 * 1024;

RegResult Result(RegStatus status, std::string error = {}) { return RegResult{status, std::move(error)}; }

RegResult CheckKey(const std::string& key)
{
    if (key.empty()) return Result(RegStatus::BadName, "empty registry key name");
    if (HasControlCharacter(key))
        return Result(RegStatus::BadName, "registry key name with a control character: " + EscapeText(key));
    if (key.front() == '\\' || key.back() == '\\' || key.find("\\\\") != std::string::npos)
        return Result(RegStatus::BadName, "registry key name with an empty part: " + key);
    return {};
}

RegResult CheckNames(const std::string& key, const std::string& name)
{
    RegResult r = CheckKey(key);
    if (!r.Ok()) return r;
    if (HasControlCharacter(name))
        return Result(RegStatus::BadName, "registry value name with a control character: " + EscapeText(name));
    return {};
}

FileRegistry::Key* FindKey(FileRegistry::Content& content, const std::string& key)
{
    for (auto& k : content)
        if (SameTextIgnoringCase(k.path, key)) return &k;
    return nullptr;
}

FileRegistry::Entry* FindValue(FileRegistry::Key& key, const std::string& name)
{
    for (auto& v : key.values)
        if (SameTextIgnoringCase(v.name, name)) return &v;
    return nullptr;
}

FileRegistry::Key& AddKey(FileRegistry::Content& content, const std::string& key)
{
    if (FileRegistry::Key* k = FindKey(content, key)) return *k;
    content.push_back(FileRegistry::Key{key, {}});
    return content.back();
}

void SetValue(FileRegistry::Key& key, const std::string& name, const RegValue& value)
{
    if (FileRegistry::Entry* e = FindValue(key, name))
        e->value = value;
    else
        key.values.push_back(FileRegistry::Entry{name, value});
}

// A quoted, escaped text at the start of s; rest is what follows the closing quote.
bool ParseQuoted(std::string_view s, std::string& text, std::string_view& rest)
{
    if (s.empty() || s.front() != '"') return false;
    std::size_t close = s.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (!UnescapeText(s.substr(1, close - 1), text)) return false;
    rest = s.substr(close + 1);
    return true;
}

bool ParseValueLine(std::string_view line, FileRegistry::Entry& entry)
{
    std::string_view rest;
    if (!ParseQuoted(line, entry.name, rest) || HasControlCharacter(entry.name)) return false;
    if (rest.substr(0, 4) == "=sz:") {
        std::string_view after;
        entry.value.type = RegType::String;
        return ParseQuoted(rest.substr(4), entry.value.text, after) && after.empty();
    }
    if (rest.substr(0, 7) == "=dword:" && rest.size() == 15) {
        std::uint32_t v = 0;
        for (char c : rest.substr(7)) {
            int d = HexDigitValue(c);
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        entry.value = RegValue::Dword(v);
        return true;
    }
    return false;
}

}  // namespace

RegValue RegValue::String(std::string text)
{
    RegValue v;
    v.type = RegType::String;
    v.text = std::move(text);
    return v;
}

RegValue RegValue::Dword(std::uint32_t number)
{
    RegValue v;
    v.type = RegType::Dword;
    v.dword = number;
    return v;
}

bool RegValue::operator==(const RegValue& other) const
{
    if (type != other.type) return false;
    return type == RegType::String ? text == other.text : dword == other.dword;
}

RegResult Registry::ReadString(const std::string& key, const std::string& name, std::string& text)
{
    RegValue v;
    RegResult r = Read(key, name, v);
    if (!r.Ok()) return r;
    if (v.type != RegType::String) return Result(RegStatus::WrongType, "registry value " + name + " is not a text");
    text = v.text;
    return r;
}

RegResult Registry::ReadDword(const std::string& key, const std::string& name, std::uint32_t& number)
{
    RegValue v;
    RegResult r = Read(key, name, v);
    if (!r.Ok()) return r;
    if (v.type != RegType::Dword) return Result(RegStatus::WrongType, "registry value " + name + " is not a number");
    number = v.dword;
    return r;
}

RegResult Registry::WriteString(const std::string& key, const std::string& name, const std::string& text)
{
    return Write(key, name, RegValue::String(text));
}

RegResult Registry::WriteDword(const std::string& key, const std::string& name, std::uint32_t number)
{
    return Write(key, name, RegValue::Dword(number));
}

FileRegistry::FileRegistry(std::string path) : path_(std::move(path)) {}

std::string FileRegistry::Serialize(const Content& content)
{
    std::string out = kHeader;
    out += '\n';
    for (const Key& key : content) {
        out.append("[").append(key.path).append("]\n");
        for (const Entry& e : key.values) {
            out.append("\"").append(EscapeText(e.name, "\"")).append("\"=");
            if (e.value.type == RegType::String) {
                out.append("sz:\"").append(EscapeText(e.value.text, "\"")).append("\"\n");
            } else {
                char hex[9];
                std::snprintf(hex, sizeof hex, "%08X", e.value.dword);
                out.append("dword:").append(hex).append("\n");
            }
        }
    }
    return out;
}

bool FileRegistry::Parse(const std::string& text, Content& content, std::string& error)
{
    Content result;
    Key* current = nullptr;
    std::size_t lineNo = 0, pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line.front() == ';') continue;
        bool ok = false;
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            std::string key(line.substr(1, line.size() - 2));
            ok = CheckKey(key).Ok();
            if (ok) current = &AddKey(result, key);
        } else if (current) {
            Entry entry;
            ok = ParseValueLine(line, entry);
            if (ok) SetValue(*current, entry.name, entry.value);
        }
        if (!ok) {
            const std::string at = "registry line " + std::to_string(lineNo);
            if (line.find('\r') != std::string_view::npos)
                error = at + " holds CR (its lines must end in LF alone)";
            else if (line.find('\0') != std::string_view::npos)
                error = at + " holds a NUL byte";
            else
                error = "malformed " + at;
            return false;
        }
    }
    content = std::move(result);
    return true;
}

RegResult FileRegistry::Load(Content& content) const
{
    std::string text;
    struct stat st {};
    int e = ReadWholeFile(path_, text, kMaxFileSize, &st);
    if (e == ENOENT) {
        content.clear();
        return {};
    }
    if (e != 0) return Result(RegStatus::Failed, FileErrorText("cannot read the registry", path_, e));
    // Only root may change what a program running as root takes from the machine registry.
    if (::geteuid() == 0 && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return Result(RegStatus::Failed, "registry " + path_ + " may be changed by users other than root; refused");
    std::string error;
    if (!Parse(text, content, error)) return Result(RegStatus::Failed, error + " in " + path_);
    return {};
}

template <typename Change>
RegResult FileRegistry::Modify(Change change)
{
    std::string error;
    if (!MakeFolders(ParentFolder(path_), 0755, error)) return Result(RegStatus::Failed, error);
    FileLock lock(path_ + ".lock");  // held by writers for a whole read-change-write
    if (!lock.Held()) return Result(RegStatus::Failed, lock.Error());
    Content content;
    RegResult r = Load(content);
    if (!r.Ok()) return r;
    const std::string before = Serialize(content);
    r = change(content);
    if (!r.Ok()) return r;
    const std::string after = Serialize(content);
    if (after == before) return r;
    ReplaceOptions options;
    options.mode = 0644;
    options.tempPath = path_ + ".tmp";
    if (!ReplaceFile(path_, after, options, error)) return Result(RegStatus::Failed, error);
    return r;
}

RegResult FileRegistry::Read(const std::string& key, const std::string& name, RegValue& value)
{
    RegResult r = CheckNames(key, name);
    if (!r.Ok()) return r;
    Content content;
    r = Load(content);
    if (!r.Ok()) return r;
    Key* k = FindKey(content, key);
    if (!k) return Result(RegStatus::NotFound, "no registry key " + key);
    Entry* e = FindValue(*k, name);
    if (!e) return Result(RegStatus::NotFound, "no registry value " + name + " in " + key);
    value = e->value;
    return r;
}

RegResult FileRegistry::Write(const std::string& key, const std::string& name, const RegValue& value)
{
    RegResult r = CheckNames(key, name);
    if (!r.Ok()) return r;
    return Modify([&](Content& content) {
        SetValue(AddKey(content, key), name, value);
        return RegResult{};
    });
}

RegResult FileRegistry::DeleteValue(const std::string& key, const std::string& name)
{
    RegResult r = CheckNames(key, name);
    if (!r.Ok()) return r;
    return Modify([&](Content& content) {
        Key* k = FindKey(content, key);
        Entry* e = k ? FindValue(*k, name) : nullptr;
        if (!e) return Result(RegStatus::NotFound, "no registry value " + name + " in " + key);
        k->values.erase(k->values.begin() + (e - k->values.data()));
        return RegResult{};
    });
}

RegResult FileRegistry::CreateKey(const std::string& key)
{
    RegResult r = CheckKey(key);
    if (!r.Ok()) return r;
    return Modify([&](Content& content) {
        AddKey(content, key);
        return RegResult{};
    });
}

RegResult FileRegistry::KeyExists(const std::string& key)
{
    RegResult r = CheckKey(key);
    if (!r.Ok()) return r;
    Content content;
    r = Load(content);
    if (!r.Ok()) return r;
    for (const Key& k : content) {
        if (SameTextIgnoringCase(k.path, key)) return r;
        if (k.path.size() > key.size() && k.path[key.size()] == '\\' &&
            SameTextIgnoringCase(std::string_view(k.path).substr(0, key.size()), key))
            return r;
    }
    return Result(RegStatus::NotFound, "no registry key " + key);
}

std::string RegistryFilePath(const std::string& machineRoot) { return ConfigFolder(machineRoot) + "/registry"; }

}  // namespace plat
