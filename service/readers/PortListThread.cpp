#include "service/readers/PortListThread.h"

#include <exception>
#include <memory>
#include <mutex>

#include "core/Format.h"
#include "core/SecureWipe.h"
#include "core/_VuqConsole.h"
#include "platform/TextCase.h"
#include "service/SwipeRecord.h"

namespace {

constexpr std::size_t kBurstSize = 512;
constexpr std::size_t kAnswerSize = 64;
// Dumps and lines of the reader's bytes go under this name.
const char* const kDumpName = "Serial";

}  // namespace

// ----- the D22/D25 protocol -----

std::string FujitsuCommandFrame(std::uint8_t command, const std::string& parameters)
{
    std::string frame;
    frame += '\x02';
    frame += static_cast<char>(parameters.size() + 5);
    frame += static_cast<char>(command);
    frame += '\x01';
    frame += parameters;
    unsigned sum = 0;
    for (char c : frame) sum += static_cast<unsigned char>(c);
    frame += static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
    return frame;
}

std::string FujitsuResetFrame() { return FujitsuCommandFrame(0x00, std::string(1, '\x00')); }

std::string FujitsuEnableFrame() { return FujitsuCommandFrame(0x03, "\x01\x01\x03"); }

XFujitsuSwipe::~XFujitsuSwipe()
{
    SecureWipe(Track1);
    SecureWipe(Track2);
}

void ParseFujitsuSwipe(const unsigned char* raw, std::size_t length, XFujitsuSwipe& swipe)
{
    int state = 0;
    std::size_t frameLength = 0, consumed = 0;
    std::uint8_t trackId = 0, status = 0, dataLength = 0;
    std::string data;
    data.reserve(kBurstSize);
    for (std::size_t i = 0; i < length && swipe.Error.empty(); ++i) {
        const std::uint8_t b = raw[i];
        consumed = state == 0 ? 1 : consumed + 1;
        switch (state) {
        case 0:
            if (b != 0x02) swipe.Error = Format("first byte is %2.2x not 02", b);
            state = 1;
            break;
        case 1:
            frameLength = b;
            state = 2;
            break;
        case 2:
        case 3: ++state; break;
        case 4:
            if (b != 0x00) swipe.Error = Format("response code is not success (%2.2x)", b);
            state = 5;
            break;
        case 5:
            trackId = b;
            SecureWipe(data);
            state = 6;
            break;
        case 6:
            status = b;
            state = 7;
            break;
        case 7:
            dataLength = b;
            state = 8;
            break;
        case 8:
            data += static_cast<char>(b);
            if (data.size() == dataLength) state = 9;
            break;
        case 9: {
            // The last data byte gives no character.
            std::string* track = trackId == 1 ? &swipe.Track1 : trackId == 2 ? &swipe.Track2 : nullptr;
            if (track) {
                SecureWipe(*track);
                track->reserve(data.size());
                for (std::size_t k = 0; k + 1 < data.size(); ++k) {
                    const auto code = static_cast<unsigned char>(data[k]);
                    *track += static_cast<char>(trackId == 1 ? (code & 0x3F) + 0x20 : (code & 0x0F) + 0x30);
                }
                (trackId == 1 ? swipe.Status1 : swipe.Status2) = status;
            }
            state = consumed < frameLength ? 5 : 0;
            break;
        }
        }
    }
    SecureWipe(data);
}

// ----- the thread -----

ZPortListThread::ZPortListThread(const std::string& Name, ZControlCallback Callback,
                                 TCustomComPort::TDeviceResolver Resolver)
    : ZServiceThread(Name), FCallback(std::move(Callback)), FResolver(std::move(Resolver))
{
}

ZPortListThread::~ZPortListThread()
{
    TerminateAndWait();
    std::lock_guard guard(FLock);
    FPorts.Clear();
}

std::int32_t ZPortListThread::InitThread()
{
    const std::int32_t result = ZServiceThread::InitThread();
    FInitPending = false;
    return result;
}

void ZPortListThread::DoneThread()
{
    // A thread told to end by its flag alone leaves its loop without the terminate event: its ports are
    // closed here all the same.
    CloseAll();
    FRecord.Clear();
    ZServiceThread::DoneThread();
}

void ZPortListThread::CloseAll()
{
    for (std::size_t i = 0; TCustomComPort* port = PortAt(i); ++i) {
        if (!port->Connected()) continue;
        Log("Close port " + port->Port(), llDebug);
        port->Close();
    }
}

bool ZPortListThread::AddPort(const std::string& Value)
{
    std::string fields[9];
    bool present[9] = {};
    std::size_t field = 0;
    std::string current;
    for (char c : Value + ",") {
        if (c != ',') {
            current += c;
            continue;
        }
        if (field < 9) {
            fields[field] = current;
            present[field] = true;
        }
        ++field;
        current.clear();
    }

    bool result = false;
    if (!plat::SameTextIgnoringCase(fields[0], "NONE")) {
        auto port = std::make_unique<TCustomComPort>();
        port->DeviceResolver = FResolver;
        port->SetPort(fields[0]);
        port->Parity.SetBits(TextToParity(fields[3]));
        port->SetDataBits(TextToDataBits(fields[2]));
        port->SetStopBits(TextToStopBits(fields[4]));
        port->SetBaudRate(TextToBaudRate(fields[1]));
        port->ReaderType = plat::SameTextIgnoringCase(fields[8], "FUJITSU D22/25") ? 1 : 0;
        const TFlowControl flow = present[5] ? TextToFlowControl(fields[5]) : fcHardware;
        port->Flow.SetFlowControl(flow);
        if (flow == fcHardware) port->Flow.SetControlDTR(dtrHandshake);
        port->Timeouts.ReadTotalConstant = 100;
        port->OnDataReceived = [this](TCustomComPort& p, std::int32_t count) { DataReceived(p, count); };
        const std::string values = Format("%s %s %s %s %s %s %s", port->Port().c_str(),
                                          BaudRateText(port->BaudRate()).c_str(),
                                          DataBitsText(port->DataBits()).c_str(),
                                          ParityText(port->Parity.Bits()).c_str(),
                                          StopBitsText(port->StopBits()).c_str(),
                                          FlowControlText(port->Flow.FlowControl()).c_str(),
                                          ReaderTypeName(port->ReaderType).c_str());
        try {
            port->Open();
            Log("Port Opened  " + values, llError);
            std::lock_guard guard(FLock);
            FPorts.Append(std::move(port));
            result = true;
        } catch (const std::exception&) {
            Log("Failed to open Port " + values, llError);
        }
    }
    FInitPending = true;
    SleepWalk();
    return result;
}

void ZPortListThread::DataReceived(TCustomComPort& Port, std::int32_t)
{
    Log("Com Data Available", llDebug);
    {
        std::lock_guard guard(FLock);
        FPorts.MarkPending(&Port);
    }
    SleepWalk();
}

TCustomComPort* ZPortListThread::PortAt(std::size_t Index)
{
    std::lock_guard guard(FLock);
    return FPorts.Items(Index);
}

void ZPortListThread::ProcessTask()
{
    if (CommonStep(XThreadState::Waiting, true)) return;
    switch (GetState()) {
    case XThreadState::Waiting: WaitingStep(); break;
    case XThreadState::Initialize:
        InitializeStep();
        SetState(XThreadState::Waiting);
        break;
    default: break;
    }
}

void ZPortListThread::WaitingStep()
{
    Log("-waiting for swipe-", llDetail);
    const std::int32_t woke = WaitEvent(60000);
    if (FInitPending.exchange(false)) SetState(XThreadState::Initialize);
    if (woke == weWakeUp) {
        TCustomComPort* port = nullptr;
        bool found;
        {
            std::lock_guard guard(FLock);
            found = FPorts.FirstPending(port);
        }
        if (found) Log("Process port " + port->Port(), llDebug);
        while (found) {
            Guarded(*port, [this, port] { ReadPortData(*port); });
            std::lock_guard guard(FLock);
            found = FPorts.NextPending(port);
        }
    } else if (woke == weTerminated) {
        CloseAll();
        SetState(XThreadState::Down);
    }
}

void ZPortListThread::ReadPortData(TCustomComPort& Port)
{
    if (!Port.Connected()) return;  // closed after a failure
    if (Port.ReaderType == 0)
        GenericProc(Port);
    else if (Port.ReaderType == 1)
        TrackProc(Port);
}

void ZPortListThread::InitializeStep()
{
    // Ports are only ever appended while the thread runs, so one fetched by index stays valid.
    for (std::size_t i = 0; TCustomComPort* port = PortAt(i); ++i) {
        if (Terminated()) return;
        if (port->ReaderType == 1 && port->Connected()) Guarded(*port, [this, port] { ProcessInit(*port); });
    }
}

void ZPortListThread::Guarded(TCustomComPort& Port, const std::function<void()>& Work)
{
    try {
        Work();
    } catch (const EComPort& e) {
        // One reader that fails (unplugged, its line hung up) must not stop the thread that serves the
        // others: its port is closed, and read or initialised no more.
        Log(Port.Port() + ": EXCEPTION: " + e.what(), llError);
        Log("Close port " + Port.Port(), llDebug);
        Port.Close();
    }
}

void ZPortListThread::ProcessInit(TCustomComPort& Port)
{
    Log("ProcessInit BEGINS " + Port.Port(), llError);
    Command(Port, FujitsuResetFrame(), "Reset");
    CollectAnswer(Port);
    Command(Port, FujitsuEnableFrame(), "Enabled Track 1 and 2");
    CollectAnswer(Port);
    Log("ProcessInit ENDS " + Port.Port(), llError);
}

void ZPortListThread::Command(TCustomComPort& Port, const std::string& Frame, const char* What)
{
    LogHexDump(kDumpName, "Tx", static_cast<int>(Frame.size()), Frame.data(), 0, llSensitive);
    const std::int32_t written = Port.Write(Frame.data(), static_cast<std::int32_t>(Frame.size()));
    Log(Format("%d bytes transmitted to MSR (%s)", written, What), llError);
}

void ZPortListThread::CollectAnswer(TCustomComPort& Port)
{
    unsigned char answer[kAnswerSize] = {};
    std::size_t stored = 0;
    bool complete = false;
    for (std::int32_t attempt = 0; attempt < FAnswerAttempts && stored < kAnswerSize && !Terminated(); ++attempt) {
        SleepAndPump(50);
        stored += static_cast<std::size_t>(Port.Read(answer + stored, 1));
        if (stored >= 2 && stored == answer[1]) {
            complete = true;
            break;
        }
    }
    LogHexDump(kDumpName, complete ? "True Rx" : "False Rx", static_cast<int>(stored), answer, 0, llSensitive);
}

std::int32_t ZPortListThread::ReadPort(TCustomComPort& Port, unsigned char* Buffer, std::int32_t Count)
{
    Log("Start port read", llSensitive);
    return Port.Read(Buffer, Count);
}

std::int32_t ZPortListThread::ReadBurst(TCustomComPort& Port, unsigned char* Buffer, const char* LineEnd)
{
    std::int32_t total = 0;
    for (;;) {
        const std::int32_t n = ReadPort(Port, Buffer + total, static_cast<std::int32_t>(kBurstSize) - total);
        Log(Format("bytes read %d%s", n, LineEnd), llInfo);
        if (n == 0) return total;
        total += n;
    }
}

void ZPortListThread::TrackProc(TCustomComPort& Port)
{
    unsigned char raw[kBurstSize];
    ZWipeOnExit wipe(raw, sizeof raw);
    const std::int32_t total = ReadBurst(Port, raw, " from MSR");
    if (total == 0) return;
    WriteLog(kDumpName, "RawData === " + SwipeLength(total), llSensitive);

    XFujitsuSwipe swipe;
    ParseFujitsuSwipe(raw, static_cast<std::size_t>(total), swipe);
    if (!swipe.Error.empty()) Log(Format("swipe read failed  \"%s\"", swipe.Error.c_str()), llError);

    if (!swipe.Track1.empty())
        WriteLog(kDumpName, Format("Track1+%2.2x === ", swipe.Status1) + SwipeLength(swipe.Track1.size()), llSensitive);
    else
        swipe.Status1 = 0xFF;
    if (!swipe.Track2.empty())
        WriteLog(kDumpName, Format("Track2+%2.2x === ", swipe.Status2) + SwipeLength(swipe.Track2.size()), llSensitive);
    else
        swipe.Status2 = 0xFF;
    if (swipe.Track1.size() <= 10) {
        Log(Format("Track1Data only %d bytes - discarded", static_cast<int>(swipe.Track1.size())), llError);
        swipe.Status1 = 0xFF;
    }
    if (swipe.Track2.size() <= 6) {
        Log(Format("Track2Data only %d bytes - discarded", static_cast<int>(swipe.Track2.size())), llError);
        swipe.Status2 = 0xFF;
    }

    const bool valid1 = swipe.Status1 == 0x00, valid2 = swipe.Status2 == 0x00;
    if (!valid1 && !valid2) {
        Log(Format("Tracks:  \"%s\" and \"%s\" discarded", SwipeLength(swipe.Track1.size()).c_str(),
                   SwipeLength(swipe.Track2.size()).c_str()),
            llSensitive);
        return;
    }
    std::string track;
    track.reserve(swipe.Track1.size() + swipe.Track2.size());
    if (valid1) track += swipe.Track1;
    if (valid2) track += swipe.Track2;
    Log(valid1 && valid2 ? "TrackProc both tracks valid"
        : valid2         ? "TrackProc track 2 valid"
                         : "TrackProc track 1 valid",
        llError);
    HandSwipe(FRecord, cmtTrackRead, track, FCallback);
    SecureWipe(track);
}

void ZPortListThread::GenericProc(TCustomComPort& Port)
{
    unsigned char raw[kBurstSize];
    ZWipeOnExit wipe(raw, sizeof raw);
    const std::int32_t total = ReadBurst(Port, raw, "");
    std::string text;
    text.reserve(kBurstSize);
    for (std::int32_t i = 0; i < total; ++i)
        if (raw[i] >= 0x01 && raw[i] <= 0x7F) text += static_cast<char>(raw[i]);

    bool sent = false;
    if (total > 10) {
        Log(Format("Track:  \"%s\"", SwipeLength(text.size()).c_str()), llSensitive);
        if (text.size() > 4 && (text[0] == '%' || text[0] == ';')) {
            HandSwipe(FRecord, cmtTrackRead, text, FCallback);
            sent = true;
        }
    }
    if (!sent && text.size() > 4)
        Log(Format("Track:  \"%s\" discarded", SwipeLength(text.size()).c_str()), llSensitive);
    SecureWipe(text);
}
