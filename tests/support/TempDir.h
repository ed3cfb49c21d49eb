// A fresh folder under the system temporary folder, removed with everything in it at the end.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of a name inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Whole-file helpers for fixtures.
    static void WriteFile(const std::string& path, const std::string& content);
    static std::string ReadFile(const std::string& path);

private:
    std::string path_;
};
