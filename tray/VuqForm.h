// What every form of the tray shares: the window (caption "Vuq® by Tarvix", a client area of 480 × 592),
// the header picture, modal showing through a host, and the form results.
//
// Forms are created once and shown modally, each time through an XModalHost: the program's host runs the
// form's own event loop (exec); a test's host can drive the real form inside that loop. A form's result is
// one of XFormResult. Closing a window by other means gives 2 (Back, or "10 Key" on the keyboard), and Enter
// and Escape key presses never close a form by themselves: each form acts on key releases by its own rules.
// Everything here runs on the user-interface thread.
#pragma once

#include <vector>

#include <QDialog>
#include <QLabel>

// Results of one showing of a form.
enum XFormResult : int {
    frNone = 0,
    frOK = 1,
    frBack = 2,  // also the keyboard's "10 Key"
    frCancel = 3,
    frFirstAction = 4,
    frSecondAction = 5,
    frSwipe = 6,
    frManage = 7,
    frThirdAction = 8,
};

// Shows a form modally and returns its result.
class XModalHost {
public:
    virtual ~XModalHost() = default;
    virtual int ShowModal(QDialog& form) = 0;
};

// The program's host: the form's own modal event loop.
class ZExecModalHost : public XModalHost {
public:
    int ShowModal(QDialog& form) override { return form.exec(); }
};

// Shows forms through another host until End: then every open form closes with Cancel and every later
// showing answers Cancel at once without showing, so whatever sequence runs comes to its end. EndRequest
// does the same for the request being run only: forms are shown again after Reopen.
class ZEndableHost : public XModalHost {
public:
    explicit ZEndableHost(XModalHost& inner) : FInner(inner) {}
    int ShowModal(QDialog& form) override;
    void End();
    void EndRequest();
    void Reopen() { FRequestEnded = false; }
    bool Ended() const { return FEnded; }

private:
    void CloseOpen();

    XModalHost& FInner;
    std::vector<QDialog*> FOpen;  // innermost last
    bool FEnded = false;
    bool FRequestEnded = false;
};

extern const char* const kFormCaption;  // "Vuq® by Tarvix"

// The header picture (480 × 80), the notice link's small picture and the back arrow.
QPixmap HeaderPicture();
QPixmap PatentPicture();
QPixmap BackArrowPicture();

class ZVuqForm : public QDialog {
public:
    static constexpr int kClientWidth = 480;
    static constexpr int kClientHeight = 592;

    // className names the form (its object name). fixedBorder: a single border without border icons,
    // staying on top, as the prompt and notice forms are.
    ZVuqForm(const char* className, XModalHost& host, bool fixedBorder);

    int ShowModal() { return FHost.ShowModal(*this); }
    // Left and top := the opener's, above the opener (the opener places the form before it runs it).
    void PlaceAt(const QWidget& opener);
    XModalHost& Host() { return FHost; }

    void reject() override { done(frBack); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // (screen - form - 32) div 2 both ways, on the form's screen.
    void CenterForPrompt();
    void BringToFront();

    QLabel* imgHeader;

private:
    XModalHost& FHost;
};
