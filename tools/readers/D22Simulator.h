// A Fujitsu D22/D25 magnetic-stripe reader (or a plain ASCII serial reader) on a pseudo-terminal, for tests
// and demonstrations: the service opens the terminal's slave device as its serial port, and the simulator
// plays the reader on the master side. It answers the reset and reading-mode commands and sends a swipe frame
// when asked; as a generic reader it only sends the track text as typed characters.
//
// The simulator keeps the slave open itself (so the master never sees a hang-up before the service opens
// the port) and puts it in raw mode. A thread reads the master until the simulator goes.
//
// Its swipe frame: STX, the frame length, 0x03, 0x01, result 0x00, then per track its id (1 or 2), status,
// the data length n and n data bytes (the n-1 character codes, 6-bit for track 1 and 4-bit for track 2,
// then their exclusive or), then one byte: 0x00 between tracks, the frame's checksum after the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"

class D22Simulator {
public:
    D22Simulator();
    ~D22Simulator();
    D22Simulator(const D22Simulator&) = delete;
    D22Simulator& operator=(const D22Simulator&) = delete;

    // False when no pseudo-terminal could be made (Error says why).
    bool Ok() const { return master_ >= 0; }
    const std::string& Error() const { return error_; }
    // The device the service opens, and the simulator's own descriptor of it (for a look at its settings).
    const std::string& SlavePath() const { return slavePath_; }
    int SlaveFd() const { return slave_; }

    // Whether commands are answered (a silent reader when false).
    void SetAnswering(bool answering);
    // The command frames received so far, whole, oldest first.
    std::vector<std::string> Commands();
    // Waits (real time) until at least n command frames have arrived.
    bool WaitForCommands(std::size_t n, int timeoutMs);
    // Every byte received so far, frames or not; and a wait (real time) for at least n of them.
    std::string Received();
    bool WaitForReceived(std::size_t n, int timeoutMs);
    // Closes the master side, as a reader that is unplugged: the port sees a hang-up.
    void HangUp();

    // Sends a swipe frame with the tracks given (an empty text leaves its track out).
    bool Swipe(const std::string& track1, const std::string& track2, std::uint8_t status1 = 0,
               std::uint8_t status2 = 0);
    // Sends bytes as they are (a generic reader's text, or a malformed frame).
    bool Send(const std::string& bytes);

    static std::string SwipeFrame(const std::string& track1, const std::string& track2, std::uint8_t status1 = 0,
                                  std::uint8_t status2 = 0);
    // The answer to a command frame: STX, 6, the command, the sequence number, result 0, checksum.
    static std::string AnswerFrame(std::uint8_t command, std::uint8_t sequence);

private:
    void Run();
    void Take(unsigned char byte);

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_, error_;
    plat::Event stop_{plat::Event::ManualReset};
    std::mutex lock_;
    bool answering_ = true;
    std::string frame_;  // the command being received
    std::string received_;
    std::vector<std::string> commands_;
    std::thread thread_;
};
