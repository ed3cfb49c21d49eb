// Lets a test see the log lines its code writes, through the real log: starts the process-wide log into a
// temporary folder and reads back the day files, flushing until nothing is queued.
#pragma once

#include <string>
#include <vector>

#include "RsaTestKeys.h"
#include "TempDir.h"

class LogCapture {
public:
    // StartLog (name, prefix, no mirror) with the temporary folder as log root and log folder, the given level
    // and key, and files kept for ten years (so a test that crosses midnight loses no day file).
    explicit LogCapture(int level = 3, const std::string& publicKey = "", const std::string& name = "Test",
                        const std::string& prefix = "TS");
    // StopLog.
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Flushes until nothing is queued, then every line of the day files, oldest day first, without CR LF.
    std::vector<std::string> Lines();
    // The same lines cut to the text after the head (the part after the first TAB).
    std::vector<std::string> Texts();
    // True when some text contains the fragment.
    bool Contains(const std::string& fragment);
    // How many texts are exactly this.
    int CountLines(const std::string& text);
    // Flushes until nothing is queued (FlushLog, at most as often as it takes).
    void FlushAll();

    const std::string& Folder() const { return dir_.Path(); }
    const std::string& Prefix() const { return prefix_; }

private:
    TempDir dir_;
    std::string prefix_;
};

// Catches what is written to standard error (file descriptor 2) while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string Text();

private:
    TempDir dir_;
    int saved_ = -1;
};

// The log public key text of a test key pair (Base64 of the exponent's and the modulus's bytes, a comma between).
std::string LogKeyText(const ZBigInt& e, const ZBigInt& n);
// The clear text of a level-4 line written under the key pair ("@@ETEXT=" and Base64); empty when it is not one.
std::string DecryptLogText(const std::string& etext, const XRsaTestKey& key);
