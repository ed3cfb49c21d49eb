// The tray's end of the tray link, scripted, for tests of the service's end: a listener on a loopback port in
// this test's own process (so the service's peer check finds the test program holding it) that cuts the
// frames the service sends and answers the handshake as the tray program does: HASH RESPONSE with its public
// key, KEY RESPONSE after taking the session key out of KEY REQUEST (and, when asked, the logging, hot-key and
// shutdown requests of a keyed session). What it received is kept for the test.
// A test written against its port and the service's log can run later against the real tray program.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "RsaTestKeys.h"
#include "core/_VuqControlBuf.h"

struct XScriptedTrayScript {
    bool AnswerHash = true;
    bool AnswerKey = true;
    // Replace the key texts of HASH RESPONSE (when ReplaceKey is set), to send a bad or empty key.
    bool ReplaceKey = false;
    std::string PublicKey, Modulus;
    std::int32_t TrayBuild = 4711;
    // Also answer as the tray program does once keyed: SET LOGGING RESPONSE to SET LOGGING REQUEST and
    // SET HOTKEYS to SET HOTKEYS (plain), SHUTDOWN to SHUTDOWN (sealed, with the request's reference).
    bool AnswerSession = false;
};

class ScriptedTray {
public:
    // Port 0: a free port chosen by the system.
    explicit ScriptedTray(XScriptedTrayScript script = {}, std::uint16_t port = 0);
    // Ends the connection it serves (as a tray that exits does), then stops listening.
    ~ScriptedTray();

    bool Listening() const { return FPeer->Listening(); }
    std::uint16_t Port() const { return FPeer->Port(); }
    int Connections() const { return FPeer->Connections(); }
    const XRsaTestKey& Key() const { return FKey; }

    // The control records received, in order: plain ones as they came, sealed ones opened with the session
    // key of the time (a record that does not open is kept empty).
    std::vector<ZVuqControlBuf> Received();
    // The function codes of the frames received ("00", "01"), read at their fixed place in the text.
    std::vector<std::string> FunctionCodes();
    // The session keys received, the latest last.
    std::vector<std::string> SessionKeys();
    // Frames whose trailer was not the service's 0xBE.
    int BadTrailers();

private:
    void Serve(int fd);
    void Handle(int fd, const std::string& text);

    const XScriptedTrayScript FScript;
    const XRsaTestKey& FKey;
    std::mutex FLock;
    std::vector<ZVuqControlBuf> FReceived;
    std::vector<std::string> FCodes, FSessionKeys;
    int FBadTrailers = 0;
    std::atomic<int> FServing{-1};        // the connection being served
    std::unique_ptr<LoopbackPeer> FPeer;  // last: its thread stops before the members it uses go
};
