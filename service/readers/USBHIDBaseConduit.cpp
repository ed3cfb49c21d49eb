#include "service/readers/USBHIDBaseConduit.h"

#include <algorithm>
#include <exception>

#include "core/Format.h"
#include "core/RecordText.h"
#include "core/SecureWipe.h"
#include "core/TextHelpers.h"
#include "core/_VuqConsole.h"

namespace {

std::string LowerHex4(std::uint32_t value)
{
    std::string text = Format("%4.4x", value);
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

std::uint8_t ByteChecksum(const XBytes& Bytes)
{
    std::uint8_t sum = 0;
    for (std::uint8_t b : Bytes) sum = static_cast<std::uint8_t>(sum + b);
    return static_cast<std::uint8_t>(-sum);
}

std::string BytesToHex(const XBytes& Bytes)
{
    std::string text;
    text.reserve(Bytes.size() * 2);
    for (std::uint8_t b : Bytes) text += Format("%2.2X", b);
    return text;
}

XHIDDeviceRec::~XHIDDeviceRec() { SecureWipe(InputReport); }

// ----- construction -----

ZUSBHIDBaseConduit::ZUSBHIDBaseConduit(const std::string& Name, plat::HidBackend& Backend)
    : FName(Name), FHidGuid(HidD_GetHidGuid()), FBackend(Backend)
{
}

ZUSBHIDBaseConduit::~ZUSBHIDBaseConduit()
{
    CancelDeviceIO();
    FDevices.clear();
}

void ZUSBHIDBaseConduit::Log(const std::string& Text, int Level) { WriteLog(FName, Text, Level); }

// ----- finding and opening -----

bool ZUSBHIDBaseConduit::HIDDeviceExists(std::vector<std::string>& List)
{
    List.clear();
    if (FVendorID == 0) {
        Log("Device Not Found - VendorID not set, cannot be 0 @532", llError);
        return false;
    }
    if (FProductID == 0) {
        Log("Device Not Found - ProductID not set, cannot be 0 @535", llError);
        return false;
    }
    try {
        const std::vector<std::string> present = FBackend.Enumerate();
        const std::string vendor = LowerHex4(FVendorID);
        const std::string product = LowerHex4(FProductID);
        for (const std::string& path : present) {
            if (!Contains(path, vendor) || !Contains(path, product)) continue;
            if (!FInterfaceText.empty() && !Contains(path, FInterfaceText)) continue;
            List.push_back(path);
            Log(Format("HIDDevice Match Found(%s) @609", path.c_str()), llError);
        }
        if (List.empty())
            Log(Format("NO HIDDevices Match VID(%s) & PID(%s) %s", vendor.c_str(), product.c_str(),
                       present.empty() ? "@616" : "@614"),
                llError);
    } catch (const std::exception&) {
        Log("HIDDeviceExists Exception @586", llDebug);
    }
    return !List.empty();
}

bool ZUSBHIDBaseConduit::RegisterForHIDDeviceNotifications(const std::string& Path)
{
    try {
        int error = 0;
        std::unique_ptr<plat::HidDevice> device = FBackend.Open(Path, error);
        if (!device) {
            FLastError = error;
            Log(Format("Failed to Register for USBHID notification(%s) @650", Path.c_str()), llError);
            return false;
        }
        FDevices.push_back(std::make_unique<XHIDDeviceRec>());
        XHIDDeviceRec& rec = *FDevices.back();
        rec.DevicePath = Path.substr(0, 255);
        rec.Handle = std::move(device);
        rec.Deadline = 0;
        FlushQueue(rec.Handle.get());
        // Device arrival and removal are the device monitor's to watch; the device is registered here.
        Log(Format("Registered for USBHID notification(%s) @672", Path.c_str()), llDebug);
        Log("Getting Device Attributes (" + Path + ") @682", llDebug);
        GetDeviceAttributes(*rec.Handle, rec.Attributes);
        Log("Getting Device Capabilities (" + Path + ") @695", llDebug);
        const bool result = GetDeviceCapabilities(*rec.Handle, rec.Caps);
        if (result) {
            rec.OutputReport.assign(rec.Caps.Output, 0);
            rec.InputReport.assign(rec.Caps.Input, 0);
        }
        return result;
    } catch (const std::exception&) {
        Log("RegisterForHIDDeviceNotifications Exception @700", llDebug);
        return false;
    }
}

bool ZUSBHIDBaseConduit::GetDeviceCapabilities(plat::HidDevice& Handle, plat::HidReportLengths& Caps)
{
    try {
        XBytes descriptor;
        if (!Handle.GetReportDescriptor(descriptor)) {
            Log("GetDeviceCapabilities Failed @446", llError);
            return false;
        }
        if (!plat::ParseReportDescriptor(descriptor, Caps))
            LogNTStatus("GetDeviceCapabilities Failed @423", HIDP_STATUS_INVALID_PREPARSED_DATA);
        return true;
    } catch (const std::exception&) {
        Log("GetDeviceCapabilities Exception @449", llDebug);
        return false;
    }
}

bool ZUSBHIDBaseConduit::GetDeviceAttributes(plat::HidDevice& Handle, plat::HidAttributes& Attributes)
{
    if (Handle.GetAttributes(Attributes)) return true;
    Log("Failed to get HidD_GetAttributes @796", llDebug);
    return false;
}

void ZUSBHIDBaseConduit::LogNTStatus(const std::string& Heading, std::uint32_t Status)
{
    const NTSTATUSRec r = DecodeNTStatus(Status);
    Log(Heading, llDebug);
    Log("NTSTATUSRec BLOCK BEGINS", llDebug);
    Log(Format("Severity           : %2.2d", r.Severity), llDebug);
    Log(Format("CustomerCodeFlag   : %s", BoolToText(r.CustomerCodeFlag).c_str()), llDebug);
    Log(Format("ReservedBit        : %s", BoolToText(r.ReservedBit).c_str()), llDebug);
    Log(Format("FacilityCode       : %8.8d", r.FacilityCode), llDebug);
    Log(Format("FacilityStatusCode : %8.8d", r.FacilityStatusCode), llDebug);
    Log("NTSTATUSRec BLOCK ENDS", llDebug);
}

// ----- per device -----

XHIDDeviceRec* ZUSBHIDBaseConduit::FindDeviceRec(const std::string& Path)
{
    const auto trimmed = [](std::string text) {
        TrimControlChars(text);
        return text;
    };
    const std::string wanted = trimmed(Path);
    for (auto& rec : FDevices)
        if (trimmed(rec->DevicePath) == wanted) return rec.get();
    return nullptr;
}

XHIDDeviceRec* ZUSBHIDBaseConduit::DeviceRec(const std::string& Path)
{
    for (auto& rec : FDevices)
        if (rec->DevicePath == Path) return rec.get();
    return nullptr;
}

void ZUSBHIDBaseConduit::SetOutputReport(const std::string& Path, const XBytes& Bytes)
{
    XHIDDeviceRec* rec = DeviceRec(Path);
    if (!rec) return;
    std::fill(rec->OutputReport.begin(), rec->OutputReport.end(), 0);
    std::copy_n(Bytes.begin(), std::min(Bytes.size(), rec->OutputReport.size()), rec->OutputReport.begin());
}

void ZUSBHIDBaseConduit::ClearInputReport(const std::string& Path)
{
    if (XHIDDeviceRec* rec = DeviceRec(Path)) SecureWipe(rec->InputReport.data(), rec->InputReport.size());
}

bool ZUSBHIDBaseConduit::FlushQueue(plat::HidDevice* Handle)
{
    if (!Handle) return false;
    try {
        return Handle->Flush();
    } catch (const std::exception&) {
        Log("FlushQueue Exception @356", llDebug);
        return false;
    }
}

bool ZUSBHIDBaseConduit::FlushDeviceQueue(const std::string& Path)
{
    XHIDDeviceRec* rec = DeviceRec(Path);
    return rec && FlushQueue(rec->Handle.get());
}

void ZUSBHIDBaseConduit::SetDeviceDeadline(const std::string& Path, std::uint16_t Milliseconds)
{
    if (XHIDDeviceRec* rec = DeviceRec(Path)) SetDeadlineMs(rec->Deadline, Milliseconds);
}

void ZUSBHIDBaseConduit::CancelDeviceIO(const std::string& Path)
{
    if (XHIDDeviceRec* rec = DeviceRec(Path)) rec->ReadPending = false;
}

void ZUSBHIDBaseConduit::CancelDeviceIO()
{
    for (auto& rec : FDevices) rec->ReadPending = false;
}

void ZUSBHIDBaseConduit::GetInputReport(const std::string& Path, XBytes& Bytes)
{
    SecureWipe(Bytes);
    if (XHIDDeviceRec* rec = DeviceRec(Path)) Bytes.assign(rec->InputReport.begin(), rec->InputReport.end());
}

bool ZUSBHIDBaseConduit::ArmRead(XHIDDeviceRec& Rec)
{
    Rec.ReadPending = true;
    return CompleteRead(Rec);
}

bool ZUSBHIDBaseConduit::CompleteRead(XHIDDeviceRec& Rec)
{
    if (!Rec.ReadPending || !Rec.Handle) return true;
    std::size_t count = 0;
    int error = 0;
    switch (Rec.Handle->Read(Rec.InputReport, count, error)) {
    case plat::HidIo::Done: Rec.ReadPending = false; return true;
    case plat::HidIo::WouldBlock: return true;
    case plat::HidIo::Failed: break;
    }
    Rec.ReadPending = false;
    FLastError = error;
    Log(Format("Reading Input Report Failed (0x%x) (%s) @1113", error, Rec.DevicePath.c_str()), llError);
    return false;
}

int ZUSBHIDBaseConduit::GetReadStatus(const std::string& Path)
{
    XHIDDeviceRec* rec = DeviceRec(Path);
    if (!rec) return 1;
    CompleteRead(*rec);
    if (std::any_of(rec->InputReport.begin(), rec->InputReport.end(), [](std::uint8_t b) { return b != 0; })) return 0;
    return DeadlinePassed(rec->Deadline) ? 2 : 1;
}

bool ZUSBHIDBaseConduit::AnyDeadlinePending()
{
    return std::any_of(FDevices.begin(), FDevices.end(),
                       [](const auto& rec) { return !DeadlinePassed(rec->Deadline); });
}

std::vector<std::string> ZUSBHIDBaseConduit::ListDevicePaths()
{
    std::vector<std::string> paths;
    for (auto& rec : FDevices)
        if (!rec->DevicePath.empty()) paths.push_back(rec->DevicePath);
    return paths;
}

bool ZUSBHIDBaseConduit::WriteToAllAsync(bool ReadAfter)
{
    Log("WriteToAllAsync BEGINS @1063", llDebug);
    const std::vector<std::string> paths = ListDevicePaths();
    CancelDeviceIO();
    bool result = false;
    // Each device's own outcome, so one failing reader among several is seen in the log.
    std::vector<bool> deviceOk(paths.size(), true);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        XHIDDeviceRec* rec = FindDeviceRec(paths[i]);
        if (!rec) {
            Log("DeviceRecord not found for (" + paths[i] + ") @1096", llError);
            deviceOk[i] = false;
            continue;
        }
        FlushQueue(rec->Handle.get());
        if (rec->OutputReport.empty()) {
            Log("Device does not have an output report (" + paths[i] + ") @1091", llDebug);
            deviceOk[i] = false;
            continue;
        }
        Log("Sending Output Report @1081", llDebug);
        int error = 0;
        result = rec->Handle->Write(rec->OutputReport, error) == plat::HidIo::Done;
        if (!result) {
            FLastError = error;
            Log(Format("Sending Output Report Failed (0x%x) (%s) @1081", error, paths[i].c_str()), llError);
            deviceOk[i] = false;
        }
    }
    if (ReadAfter) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            XHIDDeviceRec* rec = FindDeviceRec(paths[i]);
            if (!rec) {
                Log("DeviceRecord not found for (" + paths[i] + ") @1128", llDebug);
                deviceOk[i] = false;
                continue;
            }
            if (rec->InputReport.empty()) {
                Log("Device does not have an input report (" + paths[i] + ") @1123", llDebug);
                deviceOk[i] = false;
                continue;
            }
            Log("Setting Read Event @1113", llDebug);
            result = ArmRead(*rec);
            if (!result) deviceOk[i] = false;
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        Log(std::string(deviceOk[i] ? "WriteToAllAsync Successful (" : "WriteToAllAsync Failed (") + paths[i] +
                (deviceOk[i] ? ") @1133" : ") @1135"),
            llDebug);
    if (paths.empty()) Log("WriteToAllAsync Failed () @1135", llDebug);
    Log("WriteToAllAsync ENDS @1138", llDebug);
    return result;
}
