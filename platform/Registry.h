// A machine registry of keys ("HKLM\SOFTWARE\...") holding named, typed values (text or 32-bit number).
// The Linux backend keeps it in one text file per machine root, rewritten atomically under a lock, so a
// reader never sees half a change and two writers never lose each other's values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class RegType { String, Dword };

struct RegValue {
    RegType type = RegType::String;
    std::string text;         // a String value
    std::uint32_t dword = 0;  // a Dword value

    static RegValue String(std::string text);
    static RegValue Dword(std::uint32_t number);
    bool operator==(const RegValue& other) const;
};

enum class RegStatus {
    Ok,
    NotFound,   // no such key or value
    WrongType,  // the value exists with the other type
    BadName,    // a key or value name that cannot be stored (control characters, empty parts)
    Failed,     // the store could not be read or written; error says why
};

struct RegResult {
    RegStatus status = RegStatus::Ok;
    std::string error;  // a sentence for the log when status is not Ok
    bool Ok() const { return status == RegStatus::Ok; }
};

// Key paths are parts separated by "\"; key and value names are compared without regard to case
// (ASCII) and keep the case in which they were first written.
class Registry {
public:
    virtual ~Registry() = default;

    virtual RegResult Read(const std::string& key, const std::string& name, RegValue& value) = 0;
    // Creates the key when it is missing.
    virtual RegResult Write(const std::string& key, const std::string& name, const RegValue& value) = 0;
    virtual RegResult DeleteValue(const std::string& key, const std::string& name) = 0;
    virtual RegResult CreateKey(const std::string& key) = 0;
    // Ok when the key, or a key below it, exists; NotFound otherwise.
    virtual RegResult KeyExists(const std::string& key) = 0;

    RegResult ReadString(const std::string& key, const std::string& name, std::string& text);
    RegResult ReadDword(const std::string& key, const std::string& name, std::uint32_t& number);
    RegResult WriteString(const std::string& key, const std::string& name, const std::string& text);
    RegResult WriteDword(const std::string& key, const std::string& name, std::uint32_t number);
};

// The file backend. The file is made 0644 (readable by user programs), its lock file 0600, both
// root-owned when the writer runs as root; the folder is created 0755 at the first write.
class FileRegistry : public Registry {
public:
    explicit FileRegistry(std::string path);

    RegResult Read(const std::string& key, const std::string& name, RegValue& value) override;
    RegResult Write(const std::string& key, const std::string& name, const RegValue& value) override;
    RegResult DeleteValue(const std::string& key, const std::string& name) override;
    RegResult CreateKey(const std::string& key) override;
    RegResult KeyExists(const std::string& key) override;

    const std::string& Path() const { return path_; }

    struct Entry {
        std::string name;
        RegValue value;
    };
    struct Key {
        std::string path;
        std::vector<Entry> values;
    };
    using Content = std::vector<Key>;

    // The text form of a registry (the file's format) and its parser; exposed for tests.
    static std::string Serialize(const Content& content);
    static bool Parse(const std::string& text, Content& content, std::string& error);

private:
    RegResult Load(Content& content) const;
    template <typename Change>
    RegResult Modify(Change change);

    std::string path_;
};

// The registry file of a machine root: <root>/etc/vuq/registry.
std::string RegistryFilePath(const std::string& machineRoot);

}  // namespace plat
