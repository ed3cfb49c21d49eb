// The serial reader thread "Serial": the card readers on serial ports that the gateway's PORT parameters
// name. AddPort opens a port (on the controller's thread, which then receives the port's events and must
// dispatch its messages); the thread initialises every Fujitsu D22/D25 reader (reset, then tracks 1 and 2
// enabled) after each AddPort, and reads a port when its data arrives: a D22/D25 swipe frame, or a generic
// reader's ASCII track text. Each usable swipe goes to the controller's reader callback as TRACK READ, on
// this thread.
//
// Holding -> Startup -> Waiting; Waiting -> Initialize -> Waiting after a port was added; on the terminate
// event every port is closed and the thread goes Down, then Halted (a thread that ends by its terminated flag
// alone closes them as it ends). A port name is a COM name that the resolver maps to a serial device; a name
// it does not map is not opened. A port whose reads or writes fail (a reader unplugged) is logged and closed,
// and the thread goes on serving the others.
//
// Swiped characters reach the log only as their length, and every buffer that held them is wiped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/_VuqClasses.h"
#include "core/_VuqControlBuf.h"
#include "service/readers/CPort.h"
#include "service/readers/PortList.h"
#include "service/ServiceThread.h"

// The command frames a D22/D25 reader takes: STX, the length (STX and checksum included), the command, the
// sequence number 1, the parameters, and the checksum that makes all bytes add up to 0 modulo 256.
std::string FujitsuCommandFrame(std::uint8_t command, const std::string& parameters);
std::string FujitsuResetFrame();   // command 0x00, parameter 0x00
std::string FujitsuEnableFrame();  // command 0x03 (reading mode), parameters 0x01 0x01 0x03: tracks 1 and 2

// The tracks of a D22/D25 swipe frame, decoded from 6-bit (track 1) and 4-bit (track 2) character codes.
// A status of 0xFF means the track was not read. Error holds the text of a malformed frame. Wiped when it goes.
struct XFujitsuSwipe {
    std::string Track1, Track2;
    std::uint8_t Status1 = 0xFF, Status2 = 0xFF;
    std::string Error;
    ~XFujitsuSwipe();
};
// Parses one burst of bytes: frames one after another, each counted from its own STX.
void ParseFujitsuSwipe(const unsigned char* raw, std::size_t length, XFujitsuSwipe& swipe);

class ZPortListThread : public ZServiceThread {
public:
    ZPortListThread(const std::string& Name, ZControlCallback Callback,
                    TCustomComPort::TDeviceResolver Resolver = nullptr);
    // Stops the thread first, then closes and frees the ports.
    ~ZPortListThread() override;

    // On the controller's thread: opens the port the parameter value defines; false when it names none
    // ("NONE") or the port cannot be opened. Every call asks the thread to initialise its Fujitsu readers.
    bool AddPort(const std::string& Value) override;
    // A port's data handler (on the thread that opened the port): marks the port and wakes the thread.
    void DataReceived(TCustomComPort& Port, std::int32_t Count);

    // How many times ProcessInit reads for an answer (each after a 50 ms pause); 100 unless a test sets it.
    void SetAnswerAttempts(std::int32_t Attempts) { FAnswerAttempts = Attempts; }

protected:
    std::int32_t InitThread() override;
    void ProcessTask() override;
    void DoneThread() override;

private:
    void WaitingStep();
    void InitializeStep();
    void ProcessInit(TCustomComPort& Port);
    void Command(TCustomComPort& Port, const std::string& Frame, const char* What);
    void CollectAnswer(TCustomComPort& Port);
    void ReadPortData(TCustomComPort& Port);
    // Runs the port's I/O; a port failure is logged and closes that port alone.
    void Guarded(TCustomComPort& Port, const std::function<void()>& Work);
    std::int32_t ReadPort(TCustomComPort& Port, unsigned char* Buffer, std::int32_t Count);
    // Reads until a read brings nothing (at most 512 bytes), with a line "bytes read %d" and LineEnd after
    // each read; the count of bytes read.
    std::int32_t ReadBurst(TCustomComPort& Port, unsigned char* Buffer, const char* LineEnd);
    void TrackProc(TCustomComPort& Port);
    void GenericProc(TCustomComPort& Port);
    TCustomComPort* PortAt(std::size_t Index);
    // Closes every open port, with a line for each.
    void CloseAll();

    ZControlCallback FCallback;
    TCustomComPort::TDeviceResolver FResolver;
    ZVuqControlBuf FRecord;
    ZCriticalSection FLock{"ComCrit@40"};
    ZPortList FPorts;
    std::atomic<bool> FInitPending{false};
    std::atomic<std::int32_t> FAnswerAttempts{100};
};
