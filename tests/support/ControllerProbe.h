// Tests only: the controller's private state, for what the fakes (the registry, the scripted threads)
// cannot arrange or show, such as a session key already agreed or a transaction half-way through. The
// controller declares it a friend; Probe(c).Gateway.FKwbPort reads as c's own field would.
#pragma once

#include "service/controller/MainController.h"

class ZControllerProbe {
public:
    explicit ZControllerProbe(ZMainController& c) : Gateway(c), Tray(c), Transaction(c), Network(c) {}

    XGatewaySession& Gateway;
    XTraySession& Tray;
    XTransaction& Transaction;
    XLocalNetwork& Network;
};

inline ZControllerProbe Probe(ZMainController& c) { return ZControllerProbe(c); }
inline ZControllerProbe Probe(ZMainController* c) { return ZControllerProbe(*c); }
