// The service program vuq run by a test as a program of its own ("foreground"), in a machine root of the
// test's, and ended (SIGTERM, then waited for) with the object.
#pragma once

#include <string>

#include "platform/ProcessSpawner.h"

class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess() { Stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts the program file with VUQ_ROOT set to machineRoot; the result says why it failed.
    plat::SpawnResult Start(const std::string& program, const std::string& machineRoot);
    void Stop();

private:
    int pid_ = -1;
};
