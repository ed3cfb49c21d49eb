// The service's local entry point for the invoke library: the listener "IServer" on 127.0.0.1 port 9187
// (30913 when 9187 is taken) and its connection thread "IServerP". Each request that arrives goes to the
// controller's invoke callback and is then returned byte for byte as the acknowledgement.
//
// A request starts a transaction whose token is typed into a window it names, so only the accounts that may
// start one are served: the display's operator (the user of the seat's active session, else the accounts
// of TrayAccounts), root, and the accounts of InvokeAccounts (a POS that runs under an account of its own).
// Each connection's far end is judged before any byte of it is read; a refused connection is closed unread
// and the connection being served goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/VuqContract.h"
#include "core/_VuqPipeServer.h"
#include "service/links/InvokePeers.h"
#include "service/ServiceThread.h"

// The accounts allowed at this moment: root, the seat's active user (else OperatorAccounts), and Accounts.
std::vector<std::uint32_t> AllowedInvokeAccounts(const XInvokePeers& Peers);

// The ports, the names and texts of the invoke server; tests give other ports and their own lookup.
XPipeServerProfile InvokeServerProfile(XInvokePeers Peers = {},
                                       std::vector<std::uint16_t> Ports = {kInvokePort, kInvokeAltPort},
                                       XPeerSocketLookup Lookup = {});

class ZInvokePipeThread : public ZPipeThread {
public:
    using ZPipeThread::ZPipeThread;
};

class ZInvokeServerThread : public ZPipeServerThread<ZServiceThread> {
public:
    ZInvokeServerThread(const std::string& Name, XRecordCallback Callback, plat::OperatorNotices* Notices = nullptr,
                        XPipeServerProfile Profile = InvokeServerProfile());
    ~ZInvokeServerThread() override;

protected:
    std::unique_ptr<ZPipeThread> CreatePipe(const std::string& Name) override;
};
