#include "utilities/shred/Shredder.h"

#include <cstring>

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// The form's font: 8 points of a sans-serif face at 96 dots per inch.
QFont FormFont(int pixelSize, bool bold = false)
{
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

constexpr int kFormFontPixels = 11;
constexpr int kPanelWidth = 50;
constexpr int kProgressStep = 3;

QString ErrorText(int error, const std::string& path)
{
    return QString("I/O error %1: %2.\nThe file is left as %3")
        .arg(error)
        .arg(std::strerror(error))
        .arg(QString::fromStdString(path));
}

}  // namespace

TShred::TShred(XShredHost host) : FHost(std::move(host))
{
    if (!FHost.ChooseFile)
        FHost.ChooseFile = [this]() -> std::optional<QString> {
            const QString name = QFileDialog::getOpenFileName(this);
            if (name.isEmpty()) return std::nullopt;
            return name;
        };
    if (!FHost.ShowMessage)
        FHost.ShowMessage = [this](const QString& text) { QMessageBox::information(this, kApplicationTitle, text); };
    if (!FHost.ShowError)
        FHost.ShowError = [this](const QString& text) { QMessageBox::critical(this, kApplicationTitle, text); };

    setWindowTitle(kCaption);
    setFont(FormFont(kFormFontPixels));
    setFixedSize(292, 83);

    lFile = new QLabel("File:", this);
    lFile->setGeometry(32, 4, 35, 20);
    lFile->setFont(FormFont(16, true));
    eFile = new QLineEdit(this);
    eFile->setGeometry(72, 4, 121, 21);
    bSelect = new QPushButton("Select File", this);
    bSelect->setGeometry(204, 4, 75, 25);
    bShred = new QPushButton("Shred", this);
    bShred->setGeometry(24, 36, 75, 25);
    bClose = new QPushButton("Close", this);
    bClose->setGeometry(184, 36, 75, 25);
    StatusBar1 = new QWidget(this);
    StatusBar1->setGeometry(0, 64, 292, 19);
    StatusPanel1 = new QLabel("Progress:", StatusBar1);
    StatusPanel1->setGeometry(2, 2, kPanelWidth - 2, 17);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    connect(bSelect, &QPushButton::clicked, this, [this] { bSelectClick(); });
    connect(bShred, &QPushButton::clicked, this, [this] { bShredClick(); });
    connect(bClose, &QPushButton::clicked, this, [this] { bCloseClick(); });
    FormCreate();
}

void TShred::FormCreate()
{
    // The progress bar lives in the status bar's second panel, without a frame of its own.
    ProgressBar1->setParent(StatusBar1);
    ProgressBar1->setTextVisible(false);
    StatusBar1DrawPanel();
}

void TShred::StatusBar1DrawPanel()
{
    // The second panel runs from the end of the first to the status bar's right edge.
    const QRect panel(kPanelWidth, 2, StatusBar1->width() - kPanelWidth, StatusBar1->height() - 2);
    ProgressBar1->setGeometry(panel.adjusted(0, 0, -15, 0));
}

void TShred::bSelectClick()
{
    if (const std::optional<QString> chosen = FHost.ChooseFile()) FLastChosen = *chosen;
    eFile->setText(FLastChosen);
}

void TShred::SetControlsEnabled(bool enabled)
{
    eFile->setReadOnly(!enabled);
    eFile->setEnabled(enabled);
    bSelect->setEnabled(enabled);
    bShred->setEnabled(enabled);
    bClose->setEnabled(enabled);
}

void TShred::bShredClick()
{
    if (FBusy) return;
    FBusy = true;
    SetControlsEnabled(false);
    const bool leftBehind = !Shred(eFile->text().toStdString());
    SetControlsEnabled(true);
    if (!leftBehind) eFile->setText(QString());
    FBusy = false;
}

void TShred::bCloseClick() { close(); }

void TShred::closeEvent(QCloseEvent* event)
{
    if (FBusy)
        event->ignore();
    else
        event->accept();
}

bool TShred::Shred(const std::string& path)
{
    const std::unique_ptr<plat::InPlaceFile> made = FHost.MakeFile ? FHost.MakeFile()
                                                                   : std::make_unique<plat::InPlaceFile>();
    plat::InPlaceFile& file = *made;
    if (file.Open(path) != 0 || (file.Name() != kTemporaryName && file.RenameTo(kTemporaryName) != 0)) {
        FHost.ShowMessage(kCannotOpen);
        return true;
    }
    const std::string temporary = file.Folder() + kTemporaryName;
    const auto fail = [&](int error) {
        ProgressBar1->setValue(0);
        eFile->setText(QString::fromStdString(temporary));
        FHost.ShowError(ErrorText(error, temporary));
        return false;
    };

    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    const std::int64_t blocks = file.Size() / kBlockSize + 1;
    char block[kBlockSize];
    for (int pass = 0; pass < kPasses; ++pass) {
        if (const int e = file.Rewind(); e != 0) return fail(e);
        for (std::int64_t b = 0; b < blocks; ++b) {
            std::memset(block, static_cast<int>(kPattern[(pass + b) % 6]), sizeof block);
            if (const int e = file.Write(block, sizeof block); e != 0) return fail(e);
            QApplication::processEvents();
        }
        // Only data that has reached the disk has overwritten anything.
        if (const int e = file.SyncData(); e != 0) return fail(e);
        ProgressBar1->setValue(std::min(ProgressBar1->value() + kProgressStep, ProgressBar1->maximum()));
    }
    if (const int e = file.Close(); e != 0) return fail(e);
    if (const int e = file.Delete(); e != 0) return fail(e);
    ProgressBar1->setValue(0);
    return true;
}
