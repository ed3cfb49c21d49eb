// The process-wide sockets start-up, counted: the first socket thread that attaches creates the one
// ZWinSockets object (start-up, host name and addresses), the last that detaches frees it. The same
// object gives the last socket error and the texts of the error codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/_VuqConsole.h"
#include "core/_VuqWSockTomes.h"

enum XLanStatus : std::uint8_t {
    lsSuccess = 0,  // started
    lsStartup = 1,  // not started (after construction)
    lsPending = 2,  // never set
    lsError = 3,    // start-up failed
};

class ZWinSockets {
public:
    ZWinSockets();
    ~ZWinSockets();
    ZWinSockets(const ZWinSockets&) = delete;
    ZWinSockets& operator=(const ZWinSockets&) = delete;

    // Version 1 asks for 2.2, anything else for 1.1. Log lines only when LogProc is given. Without
    // LookUpHost the host name and addresses are left empty (a program that never uses them need not wait
    // on the name service).
    XLanStatus Startup(std::int32_t Version, const ZLogProc& LogProc, bool LookUpHost = true);
    void Cleanup();

    XLanStatus GetLanStatus() const { return FLanStatus; }
    // The calling thread's last socket error, kept here as well.
    std::int32_t GetLastError();
    std::string GetSocketErrorText();
    static std::string GetSocketErrorTextNo(std::int32_t sockerr);
    std::string GetDescription() const;
    std::string GetHostName() const { return FHostName; }
    static std::string GetAddressText(const TSockAddrIn& address);
    const plat::SocketsInfo& GetWSAData() const { return FWSAData; }

private:
    plat::SocketsInfo FWSAData;
    XLanStatus FLanStatus = lsStartup;
    std::string FHostName;
    std::string FIPAddress;
    bool FActive = false;
    std::vector<std::string> FAddressList;
    std::atomic<std::int32_t> FLastError{0};  // written by every thread that reads an error
};

// The owner (the service's controller, the tray's main form) calls these in its constructor and destructor.
void InitWinSocketsLock();
void DoneWinSocketsLock();

// The first attachment's Version and LookUpHost start the object up.
XLanStatus AttachWinSockets(const std::string& Who, std::int32_t Version, const ZLogProc& LogProc,
                            bool LookUpHost = true);
void DetachWinSockets(const std::string& Who, const ZLogProc& LogProc);

// The process-wide object while any thread is attached, else none.
ZWinSockets* WinSockets();
