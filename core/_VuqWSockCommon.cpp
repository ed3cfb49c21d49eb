#include "core/_VuqWSockCommon.h"

TSocket WSockSocket(plat::SocketKind kind) { return plat::CreateSocket(kind); }

TSocket WSockAccept(TSocket listener, TSockAddrIn* peer) { return plat::Accept(listener, peer); }

int WSockCloseSocket(TSocket socket) { return plat::CloseSocket(socket) ? 0 : SOCKET_ERROR; }
