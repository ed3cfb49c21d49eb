#include "tray/KeyboardForm.h"

#include <QKeyEvent>
#include <QPushButton>

#include "core/SecureWipe.h"

namespace {

// The letter and digit rows: their keys, left to right, and their y.
struct XKeyRow {
    const char* Keys;
    int Y;
};
constexpr XKeyRow kRows[] = {{"ABCDE", 146}, {"FGHIJ", 194}, {"KLMNO", 242}, {"PQRST", 290},
                             {"UVWXY", 338}, {"Z", 386},     {"12345", 434}, {"67890", 482}};
constexpr int kRowX[] = {32, 96, 158, 222, 286};

}  // namespace

TfrmKeyboard::TfrmKeyboard(TfrmPatent& patent, XModalHost& host)
    : ZVuqForm("TfrmKeyboard", host, false),
      lblHeader(new QLabel(this)),
      edInput(new ZEntryField(this)),
      FPatentLink(*this, patent)
{
    lblHeader->setObjectName("lblHeader");
    lblHeader->setGeometry(32, 80, 313, 30);
    lblHeader->setFont(PixelFont(21, true));

    edInput->setObjectName("edInput");
    edInput->setGeometry(32, 110, 313, 33);
    edInput->setFont(PixelFont(21));
    edInput->SetEditable(true);
    edInput->setFocusPolicy(Qt::StrongFocus);
    edInput->OnKeyUp = [this](int key) { FormKeyUp(key); };

    for (const XKeyRow& row : kRows) {
        for (int i = 0; row.Keys[i]; ++i) {
            const char key[2] = {row.Keys[i], 0};
            AddButton((std::string("btn") + key).c_str(), key, QRect(kRowX[i], row.Y, 58, 45), true);
        }
    }
    AddButton("btnBackspace", "Backspace", QRect(352, 146, 113, 45), false);
    AddButton("btnNumeric", "10 Key", QRect(352, 290, 113, 45), false);
    AddButton("btnCancel", "Cancel", QRect(352, 386, 113, 45), false);
    AddButton("btnEnter", "Enter", QRect(352, 482, 113, 45), false);
}

TfrmKeyboard::~TfrmKeyboard() { SecureWipe(FText); }

void TfrmKeyboard::AddButton(const char* name, const char* caption, const QRect& geometry, bool bold)
{
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setFont(PixelFont(16, bold));
    std::string id = name;
    std::string letter = caption;
    QObject::connect(button, &QPushButton::clicked, this, [this, id, letter] {
        if (id == "btnBackspace")
            btnBackspaceClick();
        else if (id == "btnNumeric")
            btnCancelClick(frBack);
        else if (id == "btnCancel")
            btnCancelClick(frCancel);
        else if (id == "btnEnter")
            btnEnterClick();
        else
            LetterClick(letter);
    });
}

int TfrmKeyboard::Run(const std::string& Caption, const std::string& Text, std::int32_t MaxLen, char PasswordChar)
{
    lblHeader->setText(QString::fromStdString(Caption));
    edInput->SetPasswordChar(PasswordChar);
    edInput->SetMaxLength(EntryLimit(MaxLen));
    edInput->SetText(Text);
    int result = ShowModal();
    if (result != frOK) WipeText();
    return result;
}

void TfrmKeyboard::WipeText()
{
    SecureWipe(FText);
    edInput->Clear();
}

void TfrmKeyboard::showEvent(QShowEvent* event)
{
    ZVuqForm::showEvent(event);
    FocusEntry();
}

void TfrmKeyboard::keyReleaseEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat()) return;
    FormKeyUp(WinKeyCode(event->key(), event->modifiers()));
}

void TfrmKeyboard::FocusEntry()
{
    edInput->setFocus();  // the caret always follows the last character
}

void TfrmKeyboard::LetterClick(const std::string& letter)
{
    std::int32_t limit = edInput->MaxLength();
    if (limit == 0 || edInput->Length() < static_cast<std::size_t>(limit)) edInput->Append(letter);
    FocusEntry();
}

void TfrmKeyboard::btnBackspaceClick()
{
    edInput->RemoveLast();
    FocusEntry();
}

void TfrmKeyboard::btnEnterClick()
{
    SecureWipe(FText);
    FText = edInput->Text();
    done(frOK);
}

void TfrmKeyboard::btnCancelClick(int result)
{
    SecureWipe(FText);
    edInput->Clear();
    done(result);
}

void TfrmKeyboard::FormKeyUp(int virtualKey)
{
    if (virtualKey == vkReturn)
        btnEnterClick();
    else if (virtualKey == vkEscape)
        btnCancelClick(frCancel);
}
