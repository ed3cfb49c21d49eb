// Tests only: what the tests of the tray's main form watch and drive beside the service's link and the
// operator's forms: its state and the steps of its state machine, the icon and its menu, the administrator
// switch, the server's port, its backdrop and its prompt forms. The form declares it a friend.
#pragma once

#include <cstdint>
#include <string>

#include "tray/MainForm.h"

class ZTrayFormProbe {
public:
    explicit ZTrayFormProbe(TfrmMain& form) : FForm(form) {}

    XTrayState State() const { return FForm.FState; }
    static std::string StateName(int state) { return TfrmMain::StateName(state); }
    void SetState(const std::string& reason, XTrayState state) { FForm.SetState(reason, state); }
    // One tick of the timer (the icon moves on, then a step) or a step alone.
    void Tick() { FForm.tmrMainTimer(); }
    void Step() { FForm.StepStates(); }
    void ClickShutdown() { FForm.mnuMainShutdownClick(); }

    int IconIndex() const { return FForm.FIconIndex; }
    QSystemTrayIcon* NotifyIcon() const { return FForm.FNotifyIcon.get(); }
    bool Admin() const { return FForm.FAdmin; }
    std::uint16_t ListeningPort() const { return FForm.FServer.ListeningPort(); }
    ZTrayBackdrop& Backdrop() { return FForm.FBackdrop; }
    ZPromptForms& Forms() { return FForm.FForms; }

private:
    TfrmMain& FForm;
};
