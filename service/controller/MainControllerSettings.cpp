// The controller's settings: the registry under the service's key and the parameter replies of the gateway,
// both read and written through the table of parameters (GatewayParameters.h).
#include <cstdint>
#include <optional>
#include <utility>

#include "core/Format.h"
#include "core/GlobalFlags.h"
#include "core/NumberText.h"
#include "platform/ComPortMap.h"
#include "platform/TextCase.h"
#include "service/controller/MainController.h"

// ----- the registry -----

int ZMainController::ReadRegistry()
{
    plat::Registry* registry = FHost.Registry;
    bool usable = false;
    if (registry) {
        const plat::RegResult opened = registry->KeyExists(kVuqRegistryKey);
        NoteRegistryResult(opened);
        usable = opened.Ok();
    }
    // A value that is missing (or not a text), or a key that is, reads as empty.
    return FParams.ReadStored([&](const char* name) {
        std::string text;
        if (!usable) return text;
        const plat::RegResult result = registry->ReadString(kVuqRegistryKey, name, text);
        NoteRegistryResult(result);
        if (!result.Ok()) text.clear();
        return text;
    });
}

void ZMainController::WriteRegistry()
{
    if (!FHost.Registry) return;
    for (const auto& [name, text] : FParams.StoredValues()) {
        const plat::RegResult result = FHost.Registry->WriteString(kVuqRegistryKey, name, text);
        if (result.Ok()) continue;
        // The values written so far stay.
        Log("Exception " + result.error, llError);
        return;
    }
}

// ----- the gateway's parameters -----

void ZMainController::ApplyParameter(int n, const std::string& Line)
{
    XParameterOffers offers;
    offers.Port = [this](const std::string& value) { OfferPort(value); };
    FParams.Apply(n, Line, offers);
}

void ZMainController::OfferPort(const std::string& Value)
{
    // A definition opens the device its COM name maps to; any other name would let the gateway open any file.
    const std::string port = Value.substr(0, Value.find(','));
    if (!plat::SameTextIgnoringCase(port, "NONE")) {
        std::string map;
        if (FHost.Registry) {
            const plat::RegResult result = FHost.Registry->ReadString(kVuqRegistryKey, kComPortMapValue, map);
            NoteRegistryResult(result);
            if (!result.Ok()) map.clear();
        }
        if (!plat::ComPortDevice(port, map)) {
            Log(Format("Port \"%s\" is not a serial port of this machine", port.c_str()), llError);
            Log(Value + " not added", llInfo);
            return;
        }
    }
    if (!FSerial || !FSerial->AddPort(Value)) Log(Value + " not added", llInfo);
}
