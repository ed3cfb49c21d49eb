#include "tray/InputForm.h"

#include <algorithm>

#include <QColor>

#include "core/GlobalFlags.h"
#include "core/NumberText.h"
#include "core/P2PEGlobals.h"
#include "core/SecureWipe.h"
#include "platform/TextCase.h"
#include "tray/KeyboardForm.h"

namespace {

struct XButtonPlace {
    int Tag;
    QRect Geometry;
};

constexpr QRect Key(int x, int y) { return QRect(x, y, 64, 64); }
constexpr QRect Side(int x, int y) { return QRect(x, y, 97, 65); }

const XButtonPlace kKeypad[] = {
    {11, Key(32, 156)},   {12, Key(104, 156)},  {13, Key(176, 156)},
    {21, Key(32, 228)},   {22, Key(104, 228)},  {23, Key(176, 228)},
    {31, Key(32, 300)},   {32, Key(104, 300)},  {33, Key(176, 300)},
    {41, Key(32, 372)},   {42, Key(104, 372)},  {43, Key(176, 372)},
    {14, Side(248, 156)}, {24, Side(248, 228)}, {344, QRect(248, 300, 96, 137)},
    {15, Side(352, 156)}, {25, Side(352, 228)}, {35, Side(352, 300)},
    {45, Side(352, 372)},
};

// The buttons that type their caption, and those an encrypting-reader card prompt disables.
constexpr int kTypingButtons[] = {11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42};
constexpr int kP2PEDisabled[] = {11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43, 344};

const XPromptLayout kInputLayout{QRect(0, 8, 480, 20), QPoint(32, 442), QPoint(121, 522)};

bool Contains(const int* begin, const int* end, int tag) { return std::find(begin, end, tag) != end; }

// The part of a swipe from its first "%" or ";" on; empty without either.
std::string TrackFromSentinel(const std::string& text)
{
    std::size_t start = text.find_first_of("%;");
    return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

TfrmInput::TfrmInput(TfrmKeyboard& keyboard, TfrmPatent& patent, XModalHost& host)
    : ZPromptForm("TfrmInput", kInputLayout, patent, host),
      FKeyboard(keyboard),
      lblHeader(new QLabel(this)),
      edInput(new ZEntryField(this)),
      pnlStatus(new QLabel(this))
{
    lblHeader->setObjectName("lblHeader");
    lblHeader->setGeometry(32, 88, 416, 30);
    lblHeader->setFont(PixelFont(21, true));

    edInput->setObjectName("edInput");
    edInput->setGeometry(32, 118, 313, 33);
    edInput->setFont(PixelFont(21));
    edInput->OnChange = [this] { edInputChange(); };

    pnlStatus->setObjectName("pnlStatus");
    pnlStatus->setGeometry(352, 118, 97, 32);
    pnlStatus->setFont(PixelFont(0, true));
    pnlStatus->setAlignment(Qt::AlignCenter);
    pnlStatus->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnlStatus->setAutoFillBackground(true);
    pnlStatus->setText("Status");

    for (const XButtonPlace& place : kKeypad) {
        auto* button = new ZSpeedButton(this, place.Tag, place.Geometry, 24);
        button->setEnabled(false);
        QObject::connect(button, &QPushButton::clicked, this, [this, button] { btnSpeedClick(*button); });
        FButtons[place.Tag] = button;
    }

    tmrInput.setInterval(250);
    QObject::connect(&tmrInput, &QTimer::timeout, this, [this] { tmrInputTimer(); });
    tmrInput.start();
}

TfrmInput::~TfrmInput() { WipeBuffers(); }

ZSpeedButton* TfrmInput::Button(int tag) const
{
    auto it = FButtons.find(tag);
    return it == FButtons.end() ? nullptr : it->second;
}

bool TfrmInput::CardNumberPrompt() const { return plat::SameTextIgnoringCase(FEntry.FieldName, "CARDNUMBER"); }

std::string TfrmInput::Run(const XStringList& Buttons, const XStringList& Fields, const XStringList& Controls,
                           XStringList& Responses, const XStringList& Activities, std::int32_t ServiceBuild,
                           std::int32_t TrayBuild, const std::string& ServiceIP, const std::string& ServiceMAC)
{
    edInput->setEnabled(true);
    StartRun(Activities, ServiceBuild, TrayBuild, ServiceIP, ServiceMAC);
    for (int tag : kListedButtons) {
        std::string caption = ListValue(Buttons, "btn" + std::to_string(tag));
        FButtons[tag]->SetCaption(caption);
        FButtons[tag]->setEnabled(!caption.empty());
    }
    const std::string prior = ListValue(Controls, "prior");
    FMaskCardInput = ListValue(Controls, "maskcardinput") == "1";
    const std::string swipeText = plat::LowerAscii(ListValue(Controls, "swipe"));
    XSwipeOption swipe = swipeText == "next"   ? XSwipeOption::Next
                         : swipeText == "skip" ? XSwipeOption::Skip
                         : swipeText == "done" ? XSwipeOption::Done
                                               : XSwipeOption::Unused;

    std::string error;
    std::size_t i = 0;
    bool ended = false;
    while (!ended) {
        if (i >= Fields.size()) {
            AddLine(Responses, "Result=OK");
            break;
        }
        if (!prior.empty()) {
            ZSpeedButton& back = *FButtons[45];
            back.SetCaption(i == 0 ? std::string() : prior);
            back.setEnabled(i != 0);
        }
        if (!SplitFieldLine(FEntry, Fields[i], error)) break;
        lblHeader->setText(QString::fromStdString(FEntry.Caption));
        edInput->SetPasswordChar(FEntry.MaxLen < 0 ? '*' : 0);
        // The value starts from the answer the field already has, as the entry does.
        SecureWipe(FValue);
        FValue = ListValue(Responses, FEntry.FieldName);
        edInput->SetText(FValue);
        if (P2PEActive && CardNumberPrompt()) {
            // The card can only be swiped.
            for (int tag : kP2PEDisabled) FButtons[tag]->setEnabled(false);
            HideVerboseWarning();
            edInput->setEnabled(false);
        }

        switch (ShowModal()) {
        case frOK:
            StoreAnswer(Responses);
            ++i;
            break;
        case frBack:
            if (i > 0) {
                SetListValue(Responses, FEntry.FieldName, FValue);
                --i;
            }
            break;
        case frCancel:
            AddLine(Responses, "Result=CANCEL");
            ended = true;
            break;
        case frSwipe:
            SecureWipe(FValue);
            if (swipe == XSwipeOption::Unused) break;  // the same prompt again; the swipe field keeps it
            if (swipe == XSwipeOption::Done) AddLine(Responses, "Result=OK");
            AddValueLine(Responses, "TrackInfo", edSwipe->Text());
            edSwipe->Clear();
            if (swipe == XSwipeOption::Done)
                ended = true;
            else
                i += swipe == XSwipeOption::Skip ? 2 : 1;
            break;
        case frManage:
            AddLine(Responses, "Result=MANAGE");
            ended = true;
            break;
        default: break;  // the same prompt again
        }
        SecureWipe(FValue);
    }
    WipeBuffers();
    return error;
}

void TfrmInput::StoreAnswer(XStringList& Responses)
{
    int line = ListIndexOfName(Responses, FEntry.FieldName);
    if (line >= 0 && Responses[line].size() > FEntry.FieldName.size() + 1) {
        SetListValue(Responses, FEntry.FieldName, FValue);  // replaced; removed when the value was emptied
    } else {
        // Appended, or given to a line that has no value yet rather than hidden behind it in a second line.
        PutListValue(Responses, FEntry.FieldName, FValue);
    }
}

void TfrmInput::WipeBuffers()
{
    SecureWipe(FValue);
    SecureWipe(FParkedTrack);
    // Quietly: the change handler would alter the card-number state that outlives the sequence.
    auto change = std::move(edInput->OnChange);
    edInput->OnChange = nullptr;
    edInput->Clear();
    edInput->OnChange = std::move(change);
    edSwipe->Clear();
    FKeyboard.WipeText();
}

void TfrmInput::FormShow()
{
    SetStatus("Ready!", QColor(0x00, 0xFF, 0x00));
    if (CardNumberPrompt()) {
        // A number kept from before (Prior back to this prompt) that was complete can be confirmed at once.
        FCardNumberComplete = edInput->isEnabled() && edInput->Length() > 8;
        FButtons[344]->setEnabled(FCardNumberComplete);
    }
}

void TfrmInput::SetStatus(const char* text, const QColor& colour)
{
    QPalette palette = pnlStatus->palette();
    palette.setColor(QPalette::Window, colour);
    pnlStatus->setPalette(palette);
    pnlStatus->setText(text);
}

// Keypad, by tag: 11-42 type the caption; 14 clears; 15 Manage (only captioned exactly "Manage"); 24
// Cancel; 25 nothing; 35 the keyboard (only with a caption); 43 removes the last character; 45 Back (only
// with a caption); 344 OK.
void TfrmInput::btnSpeedClick(ZSpeedButton& button)
{
    const int tag = button.Tag();
    if (Contains(std::begin(kTypingButtons), std::end(kTypingButtons), tag)) {
        TypeText(button.Caption(), true);
        return;
    }
    switch (tag) {
    case 14: ClearValue(); break;
    case 15:
        if (button.Caption() == "Manage") done(frManage);
        break;
    case 24: done(frCancel); break;
    case 35:
        if (!button.Caption().empty()) ShowKeyboard();
        break;
    case 43: RemoveLastCharacter(); break;
    case 45:
        if (!button.Caption().empty()) done(frBack);
        break;
    case 344: done(frOK); break;
    default: break;
    }
}

void TfrmInput::TypeText(const std::string& t, bool intoEntry)
{
    if (edInput->Length() >= static_cast<std::size_t>(EntryLimit(FEntry.MaxLen))) return;
    AppendWiped(FValue, t);
    if (intoEntry) edInput->Append(t);
}

void TfrmInput::RemoveLastCharacter()
{
    if (!FValue.empty()) FValue.pop_back();
    edInput->RemoveLast();
}

void TfrmInput::ClearValue()
{
    SecureWipe(FValue);  // first: the entry's change handler rewrites a masked entry from the value
    edInput->Clear();
}

// Keys released in the swipe field: Backspace and Delete as button 43; Clear empties; Enter (the Enter
// rule); Escape Cancel; digits (and the numeric pad's) are typed, into the entry only while it is enabled;
// the full stop and the pad's decimal point type "." the same way when button 42 is captioned "."; every
// other key is swallowed.
void TfrmInput::edSwipeKeyUp(int virtualKey)
{
    const bool intoEntry = edInput->isEnabled();
    if (virtualKey >= vk0 && virtualKey <= vk0 + 9) {
        TypeText(std::string(1, static_cast<char>('0' + virtualKey - vk0)), intoEntry);
    } else if (virtualKey >= vkNumpad0 && virtualKey <= vkNumpad0 + 9) {
        TypeText(std::string(1, static_cast<char>('0' + virtualKey - vkNumpad0)), intoEntry);
    } else {
        switch (virtualKey) {
        case vkBack:
        case vkDelete: RemoveLastCharacter(); break;
        case vkClear: ClearValue(); break;
        case vkReturn: EnterRule(); break;
        case vkEscape: done(frCancel); break;
        case vkDecimal:
        case vkPeriod:
            if (FButtons[42]->Caption() == ".") TypeText(".", intoEntry);
            break;
        default: break;
        }
    }
}

void TfrmInput::EnterRule()
{
    std::string s = edSwipe->Text();
    edSwipe->Clear();
    std::string track;
    if (P2PEActive || IsP2PEBlock(s)) {
        std::int32_t number = 0;
        if (edInput->isEnabled() && TryStrToInt(s, number) && number != -1) {
            // Digits typed for a numeric prompt in encrypting-reader mode.
            SecureWipe(FValue);
            FValue = s;
            SecureWipe(s);
            done(frOK);
            return;
        }
        track = s;
    } else {
        track = TrackFromSentinel(s);
    }
    SecureWipe(s);
    if (!track.empty()) {
        AcceptSwipe(track);
        SecureWipe(track);
    } else if (FCardNumberComplete) {
        done(frOK);
    }
}

void TfrmInput::AcceptSwipe(const std::string& text)
{
    edSwipe->SetText(text);
    SetStatus("Please Wait", QColor(0xFF, 0xFF, 0x00));
    done(frSwipe);
}

void TfrmInput::TakeSwipe(const std::string& Data)
{
    if (!isVisible()) {
        ParkSwipe(Data);
        return;
    }
    std::string track = P2PEActive ? Data : TrackFromSentinel(Data);
    if (!track.empty()) AcceptSwipe(track);
    SecureWipe(track);
}

void TfrmInput::ParkSwipe(const std::string& Data)
{
    SecureWipe(FParkedTrack);
    FParkedTrack = Data;
}

void TfrmInput::DropParkedSwipe() { SecureWipe(FParkedTrack); }

void TfrmInput::tmrInputTimer()
{
    if (!isVisible() || FParkedTrack.empty()) return;
    std::string parked = std::move(FParkedTrack);
    FParkedTrack.clear();
    TakeSwipe(parked);
    SecureWipe(parked);
}

void TfrmInput::edInputChange()
{
    if (!CardNumberPrompt()) {
        FButtons[344]->setEnabled(true);
        return;
    }
    FCardNumberComplete = edInput->Length() > 8;
    FButtons[344]->setEnabled(FCardNumberComplete);
    if (!FMaskCardInput) return;
    std::string shown;
    if (FValue.size() < 5) {
        shown = FValue;
    } else {
        shown.assign(FValue.size() - 4, 'X');
        shown.append(FValue, FValue.size() - 4, 4);
    }
    edInput->SetText(shown);
    SecureWipe(shown);
}

void TfrmInput::ShowKeyboard()
{
    FKeyboard.PlaceAt(*this);
    switch (FKeyboard.Run(FEntry.Caption, edInput->Text(), FEntry.MaxLen, edInput->PasswordChar())) {
    case frOK:
        SecureWipe(FValue);
        FValue = FKeyboard.Text();
        edInput->SetText(FValue);
        FKeyboard.WipeText();
        done(frOK);
        break;
    case frCancel: done(frCancel); break;
    default: break;  // "10 Key": back to the keypad
    }
}
