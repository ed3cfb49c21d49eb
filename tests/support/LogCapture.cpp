#include "LogCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/Base64.h"
#include "core/BigInt.h"
#include "core/BigIntRsa.h"
#include "core/LogManager.h"
#include "core/_VuqConsole.h"

LogCapture::LogCapture(int level, const std::string& publicKey, const std::string& name, const std::string& prefix)
    : prefix_(prefix)
{
    StartLog(name, prefix, false);
    SetLogRoot(dir_.Path());
    ConfigureLog(true, dir_.Path(), level, 3650, publicKey);
}

LogCapture::~LogCapture() { StopLog(); }

void LogCapture::FlushAll()
{
    // The first flush after a Configure only filters; each later one writes a batch. The bound ends the loop
    // when the folder cannot be written.
    for (int i = 0; i < 100000; ++i) {
        ZLogManager* log = GlobalLog();
        if (!log || (log->GetState() == lmRunning && log->QueuedLines() == 0)) return;
        FlushLog();
    }
}

std::vector<std::string> LogCapture::Lines()
{
    FlushAll();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
        std::string name = e.path().filename().string();
        if (name.rfind(prefix_, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".LOG") == 0)
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const std::string& f : files) {
        std::string text = TempDir::ReadFile(f);
        std::size_t at = 0;
        for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

std::vector<std::string> LogCapture::Texts()
{
    std::vector<std::string> texts;
    for (const std::string& line : Lines()) {
        std::size_t tab = line.find('\t');
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return texts;
}

bool LogCapture::Contains(const std::string& fragment)
{
    for (const std::string& t : Texts())
        if (t.find(fragment) != std::string::npos) return true;
    return false;
}

int LogCapture::CountLines(const std::string& text)
{
    const std::vector<std::string> texts = Texts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

StderrCapture::StderrCapture()
{
    int fd = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture()
{
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

std::string StderrCapture::Text() { return TempDir::ReadFile(dir_ / "stderr"); }

std::string LogKeyText(const ZBigInt& e, const ZBigInt& n)
{
    return Base64Encode(BinaryTextToBytes(BigToBinaryText(e))) + "," +
           Base64Encode(BinaryTextToBytes(BigToBinaryText(n)));
}

std::string DecryptLogText(const std::string& etext, const XRsaTestKey& key)
{
    if (etext.rfind("@@ETEXT=", 0) != 0) return std::string();
    std::string plain;
    RsaDecryptBytes(Base64Decode(etext.substr(8)), key.D, key.N, ZBigInt(), ZBigInt(), ZBigInt(), ZBigInt(), plain);
    return plain;
}
