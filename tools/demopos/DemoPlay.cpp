#include "tools/demopos/DemoPlay.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <utility>
#include <vector>

#include "tools/demopos/DemoPosWindow.h"

namespace {

using namespace std::chrono_literals;

// The caption of the tray's prompt forms.
const char kFormCaption[] = "Vuq\u00AE by Tarvix";
// A test card's track 2 as a keyboard-wedge reader types it.
const char kSwipe[] = ";4111111111111111=2512101?";
// How long a form that took the focus is given to paint itself before its screenshot.
constexpr auto kPaintTime = 700ms;

}  // namespace

DemoPlay::DemoPlay(DemoPosWindow& window, std::string shots, std::function<void(int, const std::string&)> done)
    : window_(window), shots_(std::move(shots)), done_(std::move(done))
{
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    window_.InvokeDone = [this](std::int32_t result) {
        invokeResult_ = result;
        invokeDone_ = true;
    };
}

void DemoPlay::Start()
{
    if (!desktop_.Opened() || !keyboard_.Ready()) return Fail("the display has no test extension (XTest) to type with");
    Enter(Step::Pay, 10s);
    timer_.start();
}

std::string DemoPlay::Readable(const std::string& received)
{
    std::string text, run;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : " + ") + part; };
    auto endRun = [&] {
        if (!run.empty()) add("\"" + run + "\"");
        run.clear();
    };
    for (char c : received) {
        if (c != '\r' && c != '\x1b') {
            run += c;
            continue;
        }
        endRun();
        add(c == '\r' ? "Return" : "Escape");
    }
    endRun();
    return text.empty() ? "nothing" : text;
}

void DemoPlay::Enter(Step step, std::chrono::seconds timeout)
{
    step_ = step;
    deadline_ = std::chrono::steady_clock::now() + timeout;
}

void DemoPlay::Tick()
{
    const bool late = std::chrono::steady_clock::now() > deadline_;
    switch (step_) {
    case Step::Pay:
        if (window_.CanPay() && window_.isVisible()) {
            std::printf("demo: Pay by card\n");
            std::fflush(stdout);
            window_.PayByCard();
            Enter(Step::Invoke, 40s);
        } else if (late) {
            Fail("Pay by card could not be clicked: " + window_.Status());
        }
        break;
    case Step::Invoke:
        if (invokeDone_ && invokeResult_ != 0) {
            Fail("Invoke returned " + std::to_string(invokeResult_) + ": the service did not take the request");
        } else if (invokeDone_) {
            std::printf("demo: Invoke returned 0; waiting for the tray's input form\n");
            std::fflush(stdout);
            Enter(Step::Form, 60s);
        } else if (late) {
            Fail("Invoke did not return within 40 s");
        }
        break;
    case Step::Form:
        if (const plat::XWindowId form = FocusedForm(); form != 0 && form == form_) {
            if (std::chrono::steady_clock::now() - formSeen_ < kPaintTime) break;
            QScreen* screen = QGuiApplication::primaryScreen();
            if (!Save(screen ? screen->grabWindow(form) : QPixmap(), "input-form.png")) return;
            std::printf("demo: typing a test card's wedge swipe (%zu characters) and Enter into the form\n",
                        sizeof kSwipe - 1);
            std::fflush(stdout);
            for (const char* c = kSwipe; *c; ++c)
                if (!keyboard_.TypeCharacter(*c)) return Fail("the keyboard map cannot type the swipe");
            keyboard_.Key(plat::kKeyReturn, true);
            keyboard_.Key(plat::kKeyReturn, false);
            keyboard_.Sync();
            Enter(Step::Token, 60s);
        } else if (form != 0) {
            form_ = form;
            formSeen_ = std::chrono::steady_clock::now();
        } else if (late) {
            Fail("the tray's input form did not take the input focus within 60 s");
        }
        break;
    case Step::Token: {
        const std::string& received = window_.Received();
        if (received.find('\x1b') != std::string::npos) {
            Fail("the POS window received Escape instead of a token: " + Readable(received));
        } else if (const std::size_t end = received.find('\r'); end != std::string::npos) {
            if (end < 5) return Fail("the POS window received less than a token: " + Readable(received));
            // The status line has followed (within a look or two).
            if (window_.Status().rfind("Token received", 0) != 0) {
                if (late) Fail("the status line did not follow the token: " + window_.Status());
                break;
            }
            std::printf("demo: status: %s\n", window_.Status().c_str());
            std::fflush(stdout);
            if (!Save(window_.grab(), "pos-window.png")) return;
            Succeed();
        } else if (late) {
            Fail("no token and Return reached the POS window within 60 s (it received " + Readable(received) + ")");
        }
        break;
    }
    case Step::Ended: break;
    }
}

plat::XWindowId DemoPlay::FocusedForm()
{
    for (plat::XWindowId w : desktop_.ClientWindows())
        if (desktop_.WindowTitle(w, 64) == kFormCaption && keyboard_.FocusWithin(w)) return w;
    return 0;
}

bool DemoPlay::Save(const QPixmap& shot, const std::string& name)
{
    const std::string path = shots_ + "/" + name;
    if (shot.isNull() || !shot.save(QString::fromStdString(path), "PNG")) {
        Fail("the screenshot " + path + " could not be taken or written");
        return false;
    }
    std::printf("demo: screenshot %s\n", path.c_str());
    std::fflush(stdout);
    return true;
}

void DemoPlay::Fail(const std::string& why)
{
    step_ = Step::Ended;
    timer_.stop();
    done_(1, why);
}

void DemoPlay::Succeed()
{
    step_ = Step::Ended;
    timer_.stop();
    done_(0, Readable(window_.Received()));
}
