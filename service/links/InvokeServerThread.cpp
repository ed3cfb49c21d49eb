#include "service/links/InvokeServerThread.h"

#include <utility>

XPipeServerProfile InvokeServerProfile(std::vector<std::uint16_t> Ports)
{
    XPipeServerProfile profile;
    profile.Ports = std::move(Ports);
    profile.PipeSuffix = "P";
    profile.NoPortsMessage = "Failure:  No listen ports available.  Tried 9187 and 30913";
    profile.PeerName = "Vuq Trigger DLL";
    profile.TransmitName = "TransmitToVuqTriggerDLL";
    profile.EchoFrames = true;
    return profile;
}

ZInvokeServerThread::ZInvokeServerThread(const std::string& Name, XRecordCallback Callback,
                                         plat::OperatorNotices* Notices, XPipeServerProfile Profile)
    : ZPipeServerThread(Name, std::move(Callback), std::move(Profile), Notices)
{
}

// The thread ends here, while the pipe kind made by CreatePipe is still this class's.
ZInvokeServerThread::~ZInvokeServerThread() { TerminateAndWait(); }

std::unique_ptr<ZPipeThread> ZInvokeServerThread::CreatePipe(const std::string& Name)
{
    return std::make_unique<ZInvokePipeThread>(Name, FServer, 1);
}
