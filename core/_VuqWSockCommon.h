// The three socket calls that the suite's socket code makes through this unit.
#pragma once

#include "core/_VuqWSockTomes.h"

TSocket WSockSocket(plat::SocketKind kind);
TSocket WSockAccept(TSocket listener, TSockAddrIn* peer);
int WSockCloseSocket(TSocket socket);
