// Tests only: the controller's private state, for what the fakes (the registry, the scripted threads)
// cannot arrange or show, such as a session key already agreed or a transaction half-way through. The
// controller declares it a friend; Probe(c).Parameters.FKwbPort reads as c's own field would. Its
// collaborators (Gateway, Tray, Transaction, Network: the links, the transaction, the local network) are
// reached through their public methods; the rest is the controller's state and its mailboxes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "service/controller/MainController.h"

class ZControllerProbe {
public:
    explicit ZControllerProbe(ZMainController& c)
        : Gateway(c.FGateway),
          Tray(c.FTray),
          Transaction(c.FTransaction),
          Network(c.FNetwork),
          Parameters(c.FParams),
          State(c.State),
          NextState(c.NextState),
          FDeadline(c.FDeadline),
          FRequestCounter(c.FRequestCounter),
          Mode(c.Mode),
          Boxes(*c.FBoxes),
          MainCS(c.MainCS),
          TrayStatusBuf(c.TrayStatusBuf),
          TrayRxBuf(c.TrayRxBuf),
          KwbRxBuf(c.KwbRxBuf),
          InvokeBuf(c.InvokeBuf),
          UpdateRxBuf(c.UpdateRxBuf),
          DriverBuf(c.DriverBuf),
          AlertQueue(c.AlertQueue),
          FKwbClient(c.FKwbClient),
          FTrayClient(c.FTrayClient),
          FInvokeServer(c.FInvokeServer),
          FUpdate(c.FUpdate),
          FKeyboard(c.FKeyboard),
          FSerial(c.FSerial),
          FFujHid(c.FFujHid),
          FDeviceMonitor(c.FDeviceMonitor),
          FBroadcast(c.FBroadcast),
          FShellPrograms(c.FShellPrograms),
          FTrayProgram(c.FTrayProgram),
          FTrayAccounts(c.FTrayAccounts),
          FBuildManager(c.FBuildManager)
    {
    }

    // The sessions.
    ZGatewayLink& Gateway;
    ZTrayLink& Tray;
    ZTransaction& Transaction;
    ZLocalNetwork& Network;
    // The gateway's parameters and the stored settings.
    XGatewayParameters& Parameters;

    // The controller's own state.
    std::uint8_t& State;
    std::uint8_t& NextState;
    TDeadline& FDeadline;
    std::int32_t& FRequestCounter;
    std::int32_t& Mode;
    // The mailboxes.
    XMainMailboxes& Boxes;
    ZCriticalSection& MainCS;
    ZVuqApiBuf& TrayStatusBuf;
    ZVuqApiBuf& TrayRxBuf;
    ZVuqApiBuf& KwbRxBuf;
    ZVuqApiBuf& InvokeBuf;
    ZVuqApiBuf& UpdateRxBuf;
    ZVuqControlBuf& DriverBuf;
    std::deque<std::string>& AlertQueue;
    // The threads.
    ZServiceThreadPtr& FKwbClient;
    ZServiceThreadPtr& FTrayClient;
    ZServiceThreadPtr& FInvokeServer;
    ZServiceThreadPtr& FUpdate;
    ZServiceThreadPtr& FKeyboard;
    ZServiceThreadPtr& FSerial;
    ZServiceThreadPtr& FFujHid;
    ZServiceThreadPtr& FDeviceMonitor;
    ZServiceThreadPtr& FBroadcast;
    // The programs the start-up looks for.
    std::vector<std::string>& FShellPrograms;
    std::string& FTrayProgram;
    std::vector<std::uint32_t>& FTrayAccounts;
    std::unique_ptr<ZBuildManager>& FBuildManager;
};

inline ZControllerProbe Probe(ZMainController& c) { return ZControllerProbe(c); }
inline ZControllerProbe Probe(ZMainController* c) { return ZControllerProbe(*c); }
