#include "service/ServiceThread.h"

void ZServiceThread::QueueRequest(const ZVuqApiBuf&) {}

bool ZServiceThread::RecordWaiting() { return false; }

bool ZServiceThread::IsConnected() { return false; }

std::int64_t ZServiceThread::LastSendTime() { return 0; }

bool ZServiceThread::AddPort(const std::string&) { return false; }
