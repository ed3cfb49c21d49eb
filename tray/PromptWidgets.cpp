#include "tray/PromptWidgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "core/SecureWipe.h"

namespace {

// Wipes a temporary toolkit text that held a shown entry.
void WipeQString(QString& text)
{
    if (text.isEmpty()) return;
    SecureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

int WinKeyCode(int qtKey, Qt::KeyboardModifiers modifiers)
{
    bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return (keypad ? vkNumpad0 : vk0) + (qtKey - Qt::Key_0);
    switch (qtKey) {
    case Qt::Key_Backspace: return vkBack;
    case Qt::Key_Clear: return vkClear;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vkReturn;
    case Qt::Key_Escape: return vkEscape;
    case Qt::Key_Delete: return vkDelete;
    case Qt::Key_Period: return keypad ? vkDecimal : vkPeriod;
    default: return vkNone;
    }
}

std::size_t Utf8Length(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text)
        if (!IsContinuationByte(c)) ++n;
    return n;
}

QFont PixelFont(int pixelSize, bool bold)
{
    QFont font;
    if (pixelSize > 0) font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// ---------------------------------------------------------------------------------------------------------

ZEntryField::ZEntryField(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

ZEntryField::~ZEntryField() { SecureWipe(FText); }

void ZEntryField::SetText(const std::string& text)
{
    if (text == FText) return;
    std::string next = text;  // text may be a view of FText's own owner; copy before wiping
    SecureWipe(FText);
    FText = std::move(next);
    update();
    if (OnChange) OnChange();
}

void ZEntryField::Append(const std::string& text)
{
    if (text.empty()) return;
    std::string next;
    next.reserve(FText.size() + text.size());
    next = FText;
    next += text;
    SetText(next);
    SecureWipe(next);
}

void ZEntryField::RemoveLast()
{
    if (FText.empty()) return;
    std::string next = FText;
    std::size_t end = next.size() - 1;
    while (end > 0 && IsContinuationByte(next[end])) --end;
    next.resize(end);
    SetText(next);
    SecureWipe(next);
}

void ZEntryField::SetPasswordChar(char c)
{
    FPasswordChar = c;
    update();
}

void ZEntryField::paintEvent(QPaintEvent*)
{
    if (!FFramed) return;
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = rect();
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    QString shown = FPasswordChar ? QString(static_cast<qsizetype>(Length()), QChar(FPasswordChar))
                                  : QString::fromStdString(FText);
    QRect area = rect().adjusted(4, 0, -4, 0);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.setFont(font());
    QRect used = painter.boundingRect(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (FEditable && hasFocus()) {
        int x = shown.isEmpty() ? area.left() : used.right() + 1;
        painter.drawLine(x, area.top() + 5, x, area.bottom() - 5);
    }
    WipeQString(shown);
}

void ZEntryField::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (!FEditable) return;
    if (event->key() == Qt::Key_Backspace) {
        RemoveLast();
        return;
    }
    QString typed = event->text();
    bool printable = !typed.isEmpty();
    for (QChar c : typed)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) printable = false;
    if (!printable) return;
    if (FMaxLength > 0 && Length() >= static_cast<std::size_t>(FMaxLength)) return;
    std::string bytes = typed.toStdString();
    Append(bytes);
    SecureWipe(bytes);
}

void ZEntryField::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    if (event->isAutoRepeat() || !OnKeyUp) return;
    OnKeyUp(WinKeyCode(event->key(), event->modifiers()));
}

// ---------------------------------------------------------------------------------------------------------

ZSpeedButton::ZSpeedButton(QWidget* parent, int tag, const QRect& geometry, int pixelSize, bool bold)
    : QPushButton(parent), FTag(tag)
{
    setObjectName(QString("btn%1").arg(tag));
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
    setDefault(false);
    setGeometry(geometry);
    setFont(PixelFont(pixelSize, bold));
}

void ZSpeedButton::SetCaption(const std::string& caption)
{
    FCaption = caption;
    setText(QString::fromStdString(caption).replace('&', "&&"));
}

void ZClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

ZNoticeBox::ZNoticeBox(QWidget* parent, const QRect& geometry, int pixelSize) : QPlainTextEdit(parent)
{
    setGeometry(geometry);
    setReadOnly(true);
    setFrameStyle(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setContextMenuPolicy(Qt::NoContextMenu);
    if (pixelSize > 0) setFont(PixelFont(pixelSize));
}

void ZNoticeBox::SetLines(const std::vector<std::string>& lines)
{
    QStringList text;
    for (const std::string& line : lines) text << QString::fromStdString(line);
    setPlainText(text.join('\n'));
}

void ZNoticeBox::mouseReleaseEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && OnClick) OnClick();
}
