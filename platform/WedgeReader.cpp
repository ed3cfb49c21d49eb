#include "platform/WedgeReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/ClockPoll.h"

namespace plat {

namespace {

constexpr WedgeKey kKeys[] = {
    {KEY_1, '1', '!'},           {KEY_2, '2', '@'},       {KEY_3, '3', '#'},          {KEY_4, '4', '$'},
    {KEY_5, '5', '%'},           {KEY_6, '6', '^'},       {KEY_7, '7', '&'},          {KEY_8, '8', '*'},
    {KEY_9, '9', '('},           {KEY_0, '0', ')'},       {KEY_MINUS, '-', '_'},      {KEY_EQUAL, '=', '+'},
    {KEY_TAB, '\t', '\t'},       {KEY_Q, 'q', 'Q'},       {KEY_W, 'w', 'W'},          {KEY_E, 'e', 'E'},
    {KEY_R, 'r', 'R'},           {KEY_T, 't', 'T'},       {KEY_Y, 'y', 'Y'},          {KEY_U, 'u', 'U'},
    {KEY_I, 'i', 'I'},           {KEY_O, 'o', 'O'},       {KEY_P, 'p', 'P'},          {KEY_LEFTBRACE, '[', '{'},
    {KEY_RIGHTBRACE, ']', '}'},  {KEY_ENTER, '\r', '\r'}, {KEY_A, 'a', 'A'},          {KEY_S, 's', 'S'},
    {KEY_D, 'd', 'D'},           {KEY_F, 'f', 'F'},       {KEY_G, 'g', 'G'},          {KEY_H, 'h', 'H'},
    {KEY_J, 'j', 'J'},           {KEY_K, 'k', 'K'},       {KEY_L, 'l', 'L'},          {KEY_SEMICOLON, ';', ':'},
    {KEY_APOSTROPHE, '\'', '"'}, {KEY_GRAVE, '`', '~'},   {KEY_BACKSLASH, '\\', '|'}, {KEY_Z, 'z', 'Z'},
    {KEY_X, 'x', 'X'},           {KEY_C, 'c', 'C'},       {KEY_V, 'v', 'V'},          {KEY_B, 'b', 'B'},
    {KEY_N, 'n', 'N'},           {KEY_M, 'm', 'M'},       {KEY_COMMA, ',', '<'},      {KEY_DOT, '.', '>'},
    {KEY_SLASH, '/', '?'},       {KEY_SPACE, ' ', ' '},   {KEY_KPASTERISK, '*', '*'}, {KEY_KP7, '7', '7'},
    {KEY_KP8, '8', '8'},         {KEY_KP9, '9', '9'},     {KEY_KPMINUS, '-', '-'},    {KEY_KP4, '4', '4'},
    {KEY_KP5, '5', '5'},         {KEY_KP6, '6', '6'},     {KEY_KPPLUS, '+', '+'},     {KEY_KP1, '1', '1'},
    {KEY_KP2, '2', '2'},         {KEY_KP3, '3', '3'},     {KEY_KP0, '0', '0'},        {KEY_KPDOT, '.', '.'},
    {KEY_KPENTER, '\r', '\r'},   {KEY_KPSLASH, '/', '/'},
};

}  // namespace

std::span<const WedgeKey> WedgeKeys() { return kKeys; }

char WedgeKeyCharacter(unsigned short code, bool shift)
{
    for (const WedgeKey& k : kKeys)
        if (k.code == code) return shift ? k.shifted : k.plain;
    return 0;
}

UniqueFd WedgeReader::Grab(const std::string& path, int& error)
{
    UniqueFd owned(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = owned.get();
    if (fd < 0) {
        error = errno;
        return {};
    }
    struct stat st {};
    int version = 0;
    error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISFIFO(st.st_mode)) {
        // Nothing to grab; whoever may write into it types swipes, so only its owner may.
        if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) error = EACCES;
    } else if (!S_ISCHR(st.st_mode) || ioctl(fd, EVIOCGVERSION, &version) != 0) {
        error = ENOTTY;
    } else if (ioctl(fd, EVIOCGRAB, 1) != 0) {
        error = errno;
    }
    if (error != 0) return {};
    return owned;
}

std::unique_ptr<WedgeReader> WedgeReader::Open(const std::string& path, int& error, std::int32_t gapMs)
{
    UniqueFd fd = Grab(path, error);
    if (!fd) return nullptr;
    return std::unique_ptr<WedgeReader>(new WedgeReader(std::move(fd), path, gapMs));
}

std::unique_ptr<WedgeReader> WedgeReader::Adopt(int fd, std::int32_t gapMs)
{
    if (fd < 0) return nullptr;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return std::unique_ptr<WedgeReader>(new WedgeReader(UniqueFd(fd), std::string(), gapMs));
}

WedgeReader::WedgeReader(UniqueFd fd, std::string path, std::int32_t gapMs)
    : fd_(std::move(fd)), path_(std::move(path)), gapMs_(gapMs)
{
}

WedgeReader::~WedgeReader()
{
    CloseDevice();
    explicit_bzero(held_, sizeof held_);
    explicit_bzero(in_, sizeof in_);
}

void WedgeReader::CloseDevice()
{
    if (!fd_) return;
    fd_.reset();  // also ends the grab
    shift_[0] = shift_[1] = false;
    explicit_bzero(in_, sizeof in_);
    inStart_ = inEnd_ = 0;
}

bool WedgeReader::Take(const input_event& e)
{
    if (e.type == EV_SYN) {
        if (e.code == SYN_DROPPED) {
            dropping_ = true;
            shift_[0] = shift_[1] = false;
        } else if (e.code == SYN_REPORT) {
            dropping_ = false;
        }
        return false;
    }
    if (dropping_ || e.type != EV_KEY) return false;
    if (e.code == KEY_LEFTSHIFT || e.code == KEY_RIGHTSHIFT) {
        shift_[e.code == KEY_RIGHTSHIFT] = e.value != 0;
        return false;
    }
    if (e.value != 1) return false;  // releases and auto-repeats
    const char c = WedgeKeyCharacter(e.code, shift_[0] || shift_[1]);
    if (c == '\r') return true;
    if (c == 0) return false;
    held_[count_++] = static_cast<unsigned char>(c);
    lastKeyNs_ = CurrentClock().SteadyNs();
    return count_ == kMaxSwipe;
}

WedgeReader::Result WedgeReader::ReadSwipe(unsigned char* out, std::size_t size, std::size_t& count,
                                           const Event* cancel)
{
    count = 0;
    for (;;) {
        if (cancel && cancel->IsSet()) return Result::Cancelled;
        if (!fd_) {
            int error = 0;
            if (path_.empty()) return Result::Failed;
            fd_ = Grab(path_, error);
            if (!fd_) return Result::Failed;
        }

        // Events already read first; then wait for more.
        bool complete = false, paused = false;
        while (!complete && inEnd_ - inStart_ >= sizeof(input_event)) {
            input_event e;
            std::memcpy(&e, in_ + inStart_, sizeof e);
            explicit_bzero(in_ + inStart_, sizeof e);
            inStart_ += sizeof e;
            complete = Take(e);
            explicit_bzero(&e, sizeof e);
        }
        if (!complete) {
            std::int64_t deadline = kNoDeadline;
            if (count_ > 0) deadline = lastKeyNs_ + static_cast<std::int64_t>(gapMs_) * 1000000;
            std::vector<pollfd> fds{pollfd{fd_.get(), POLLIN, 0}};
            if (cancel) fds.push_back(pollfd{cancel->Fd(), POLLIN, 0});
            const int n = ClockPoll(fds, deadline);
            if (n < 0) return Result::Failed;
            if (cancel && (fds[1].revents & POLLIN)) return Result::Cancelled;
            if (n == 0) {
                paused = true;  // the keys paused: the swipe typed so far is complete
            } else {
                // Keep a record that came in pieces at the front, then read behind it.
                std::memmove(in_, in_ + inStart_, inEnd_ - inStart_);
                inEnd_ -= inStart_;
                inStart_ = 0;
                explicit_bzero(in_ + inEnd_, kInSize - inEnd_);
                const ssize_t r = read(fd_.get(), in_ + inEnd_, kInSize - inEnd_);
                if (r > 0) {
                    inEnd_ += static_cast<std::size_t>(r);
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    CloseDevice();  // unplugged, or the writer has gone
                    return Result::Failed;
                }
            }
        }
        if (complete || (paused && count_ > 0)) {
            count = count_ < size ? count_ : size;
            std::memcpy(out, held_, count);
            explicit_bzero(held_, sizeof held_);
            count_ = 0;
            return Result::Swipe;
        }
    }
}

}  // namespace plat
