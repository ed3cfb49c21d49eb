#include "utilities/restart/ConsoleBaseThread.h"

#include "core/Format.h"
#include "core/_VuqConsole.h"

namespace {

const char* const kStateNames[] = {"Holding", "Startup",   "Down",   "Error", "Debug",  "Idle",
                                   "Process", "Available", "Halted", "Ready", "Waiting"};

}  // namespace

ZConsoleBaseThread::ZConsoleBaseThread(const std::string& Name) : ZVuqBaseThread(Name) { SetTimer(10); }

void ZConsoleBaseThread::Log(const std::string& Text) { WriteLog(GetName(), Text, llError); }

void ZConsoleBaseThread::Log(const std::string& Text, int) { Log(Text); }

std::string ZConsoleBaseThread::StateName(std::int32_t State)
{
    if (State >= XThreadState::Holding && State <= Waiting) return kStateNames[State - XThreadState::Holding];
    return Format("Unknown State %d", State);
}

void ZConsoleBaseThread::SetTimer(std::uint16_t Seconds)
{
    TDeadline deadline;
    SetDeadline(deadline, Seconds);
    FTimer.store(deadline);
}

bool ZConsoleBaseThread::TimerExpired() const { return DeadlinePassed(FTimer.load()); }
