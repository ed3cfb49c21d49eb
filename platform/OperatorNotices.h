// Notices for the operator that a background program cannot show in a window of its own: each one is
// logged and recorded (one line appended to a file in the run folder) and the caller goes on at once.
#pragma once

#include <functional>
#include <string>

namespace plat {

class OperatorNotices {
public:
    virtual ~OperatorNotices() = default;
    // Never blocks and never fails the caller; safe from any thread.
    virtual void Show(const std::string& title, const std::string& text) = 0;
};

// Logs "Operator notice "title": text" through log and appends "<UTC time> TAB title TAB text" (both
// escaped, so one notice stays one line) to the file.
class FileOperatorNotices : public OperatorNotices {
public:
    FileOperatorNotices(std::string filePath, std::function<void(const std::string&)> log);
    void Show(const std::string& title, const std::string& text) override;

private:
    std::string path_;
    std::function<void(const std::string&)> log_;
};

// The notice file of a run folder: <runFolder>/operator-notices.
std::string OperatorNoticeFile(const std::string& runFolder);

}  // namespace plat
