// The small controls the prompt forms are built of.
//
// ZEntryField is the one text control of the forms: the prompt's entry, the on-screen keyboard's entry
// and the hidden swipe field that a keyboard-wedge reader types into. Its text lives in a buffer of its
// own (never in a toolkit text object), which is wiped whenever the text is replaced or cleared and when
// the control goes, since it holds card numbers, tracks and PINs. Only the shown form of the text (masked
// where the form asks) is handed to the painter, as a temporary that is wiped after drawing.
//
// Key handling follows the forms' own rules: an editable field takes the characters of key presses (and
// Backspace removes the last one) and reports each key release, other than auto-repeats, as the
// system's virtual-key code (WinKeyCode) to OnKeyUp. Key presses never reach the form, so Enter and
// Escape cannot close a form behind its rules.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

class QKeyEvent;

// Virtual-key codes of the keys the forms act on.
enum XVirtualKey : int {
    vkNone = 0,
    vkBack = 8,
    vkClear = 12,
    vkReturn = 13,
    vkEscape = 27,
    vkDelete = 46,
    vk0 = 48,         // 48..57: the digit keys
    vkNumpad0 = 96,   // 96..105: the numeric-pad digits
    vkDecimal = 110,  // numeric-pad decimal point
    vkPeriod = 190,   // full stop
};

// The virtual-key code of a toolkit key (with its keypad modifier); vkNone for keys the forms ignore.
int WinKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

// Characters in a UTF-8 text (code points).
std::size_t Utf8Length(const std::string& text);

class ZEntryField : public QWidget {
public:
    explicit ZEntryField(QWidget* parent);
    ~ZEntryField() override;

    const std::string& Text() const { return FText; }
    std::size_t Length() const { return Utf8Length(FText); }
    // Replaces the text (the old one wiped); OnChange runs when the text differs.
    void SetText(const std::string& text);
    void Append(const std::string& text);
    void RemoveLast();
    // Wipes and empties the text (OnChange runs when it held any).
    void Clear() { SetText(std::string()); }

    // Every character shown as c (0: shown as it is).
    void SetPasswordChar(char c);
    char PasswordChar() const { return FPasswordChar; }
    // Typing and the buttons that use this limit stop at it; 0: no limit.
    void SetMaxLength(std::int32_t n) { FMaxLength = n; }
    std::int32_t MaxLength() const { return FMaxLength; }
    // Whether key presses type into the field.
    void SetEditable(bool on) { FEditable = on; }
    // Whether the field draws its frame and text (the swipe field does not).
    void SetFramed(bool on) { FFramed = on; }

    std::function<void()> OnChange;
    std::function<void(int virtualKey)> OnKeyUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    std::string FText;
    char FPasswordChar = 0;
    std::int32_t FMaxLength = 0;
    bool FEditable = false;
    bool FFramed = true;
};

// A keypad button: a tag, the caption exactly as the service sent it (shown with "&" kept as text), and
// no keyboard focus, so the focus stays where the form keeps it.
class ZSpeedButton : public QPushButton {
public:
    ZSpeedButton(QWidget* parent, int tag, const QRect& geometry, int pixelSize, bool bold = false);
    int Tag() const { return FTag; }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);

private:
    int FTag;
    std::string FCaption;
};

// A label or picture that acts on a click.
class ZClickLabel : public QLabel {
public:
    explicit ZClickLabel(QWidget* parent) : QLabel(parent) {}
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A read-only, borderless text box that never takes the focus; a click reports to OnClick.
class ZNoticeBox : public QPlainTextEdit {
public:
    ZNoticeBox(QWidget* parent, const QRect& geometry, int pixelSize = 0);
    void SetLines(const std::vector<std::string>& lines);
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A font of the given pixel size (0: the default size).
QFont PixelFont(int pixelSize, bool bold = false);
