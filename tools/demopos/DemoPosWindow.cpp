#include "tools/demopos/DemoPosWindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The title of the tray's backdrop, shown behind its prompts and messages.
const char kBackdropTitle[] = "Vuq by Tarvix";
constexpr int kFollowMs = 250;

std::string Hex(std::uint32_t n)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(n));
    return text;
}

}  // namespace

DemoPosWindow::DemoPosWindow(const std::string& libraryPath)
    : pay_(new QPushButton("Pay by card", this)), field_(new QLineEdit(this)), status_(new QLabel(this))
{
    setWindowTitle("Vuq demo POS");
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pay_);
    layout->addWidget(new QLabel("Received:", this));
    field_->setReadOnly(true);
    field_->setPlaceholderText("the token is typed here");
    field_->installEventFilter(this);
    layout->addWidget(field_);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    // The button never takes the focus from the field, so a click leaves the keys going there.
    pay_->setFocusPolicy(Qt::NoFocus);
    setFocusProxy(field_);
    field_->setFocus();
    connect(pay_, &QPushButton::clicked, this, [this] { PayByCard(); });
    followTimer_.setInterval(kFollowMs);
    connect(&followTimer_, &QTimer::timeout, this, [this] { Follow(); });

    // Loaded for the program's life, as a POS program keeps it: the library's process-wide state stays valid.
    if (library_.Open(libraryPath, true) != 0) {
        Show("The invoke library " + libraryPath + " does not load: " + library_.Error());
    } else if (!(invoke_ = reinterpret_cast<InvokeFunction>(library_.Symbol("Invoke")))) {
        Show("The invoke library " + libraryPath + " has no Invoke");
    } else {
        Show("Ready: Pay by card starts a transaction through " + libraryPath);
    }
    pay_->setEnabled(CanPay());
}

DemoPosWindow::~DemoPosWindow()
{
    if (call_.joinable()) call_.join();
}

bool DemoPosWindow::CanPay() const { return invoke_ && !calling_; }

std::uint32_t DemoPosWindow::WindowId() { return static_cast<std::uint32_t>(window()->winId()); }

void DemoPosWindow::PayByCard()
{
    if (!CanPay()) return;
    if (call_.joinable()) call_.join();  // the last call has returned already
    calling_ = true;
    followTimer_.stop();
    pay_->setEnabled(false);
    received_.clear();
    field_->clear();
    const std::uint32_t window = WindowId();
    Show("Calling Invoke(" + Hex(window) + ") ...");
    call_ = std::thread([this, window, invoke = invoke_] {
        const std::int32_t result = invoke(static_cast<std::int32_t>(window));
        QMetaObject::invokeMethod(
            this, [this, result, window] { Finished(result, window); }, Qt::QueuedConnection);
    });
}

void DemoPosWindow::Finished(std::int32_t result, std::uint32_t window)
{
    calling_ = false;
    pay_->setEnabled(CanPay());
    Show("Invoke(" + Hex(window) + ") returned " + std::to_string(result) +
         (result == 0 ? ": the service took the request; swipe or key the card at the tray's form"
                      : ": the service did not take the request"));
    if (result == 0) {
        follow_.Start();
        followTimer_.start();
    }
    if (InvokeDone) InvokeDone(result);
}

void DemoPosWindow::Follow()
{
    const std::string status = follow_.Look(BackdropShown(), received_, DemoFollow::Clock::now());
    if (!status.empty()) Show(status);
    if (!follow_.Following()) followTimer_.stop();
}

bool DemoPosWindow::BackdropShown()
{
    for (plat::XWindowId w : desktop_.ClientWindows())
        if (desktop_.WindowTitle(w, 64) == kBackdropTitle) return true;
    return false;
}

std::string DemoPosWindow::Status() const { return status_->text().toStdString(); }

void DemoPosWindow::Show(const std::string& status) { status_->setText(QString::fromStdString(status)); }

bool DemoPosWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != field_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    QString shown;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        received_ += '\r';
        shown = QString::fromUtf8("\u23CE");
        break;
    case Qt::Key_Escape:
        received_ += '\x1b';
        shown = QString::fromUtf8("\u238B");
        break;
    default: {
        const QString text = key->text();
        if (text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() < 0x7F) {
            received_ += static_cast<char>(text[0].unicode());
            shown = text;
        }
    }
    }
    if (!shown.isEmpty()) field_->setText(field_->text() + shown);
    return true;
}
