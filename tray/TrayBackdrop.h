// The full-screen backdrop behind the prompt forms: a frameless window on top, hidden except while a form
// request runs. Shown, it first notes the window in front and takes a picture of the whole display, then
// shows that frozen picture, whatever the windows below it do meanwhile; hidden, it lets the picture go (a
// picture of the operator's screen lives no longer than the prompt it stood behind).
//
// The window in front is the one the foreground marker of INJECT KEYS names: the root window's
// _NET_ACTIVE_WINDOW where a window manager keeps it, else the window with the input focus. One of this
// program's own windows in front (a form of the last prompt) is no target: the last target stays. Without
// an X display there is no window in front (0). Each capture writes its target at level 3.
//
// A close of its window (the window manager's, at the end of the session) is agreed to and told to
// onClosed. All on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QPixmap>
#include <QWidget>

namespace plat {
class DesktopWindows;
}  // namespace plat

class ZTrayBackdrop : public QWidget {
public:
    explicit ZTrayBackdrop(std::function<void()> onClosed = {});
    ~ZTrayBackdrop() override;

    // Shows the backdrop over the whole screen (the window in front and the picture are taken first).
    void Show();
    // Hides it and wipes the picture.
    void Hide();
    // The window in front when the backdrop was last shown (0 before), and the picture while it shows.
    std::uint32_t CapturedTarget() const { return FCapturedTarget; }
    const QPixmap& Snapshot() const { return FSnapshot; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CaptureScreen();
    // The window is one of this program's.
    static bool OwnWindow(std::uint32_t window);

    std::function<void()> FOnClosed;
    std::unique_ptr<plat::DesktopWindows> FDesktop;
    std::uint32_t FCapturedTarget = 0;
    QPixmap FSnapshot;
};
