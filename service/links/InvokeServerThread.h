// The service's local entry point for the invoke library: the listener "IServer" on 127.0.0.1 port 9187
// (30913 when 9187 is taken) and its connection thread "IServerP". Each request that arrives goes to the
// controller's invoke callback and is then returned byte for byte as the acknowledgement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/VuqContract.h"
#include "core/_VuqPipeServer.h"
#include "service/ServiceThread.h"

// The ports, the names and texts of the invoke server; tests give other ports.
XPipeServerProfile InvokeServerProfile(std::vector<std::uint16_t> Ports = {kInvokePort, kInvokeAltPort});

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
